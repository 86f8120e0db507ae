/*
 * Writes values in the form BceReader reads, into a buffer of fixed capacity. WriteInt and
 * WriteString pick the shortest form that fits, emit the tag and type through WriteHead, then the
 * payload, with multi-byte numbers high byte first. The bytes go through Put, which advances
 * m_position and throws BceNotEnoughBuff when the room is used up.
 */
#include <CantixCommon/Bce.h>
#include <string.h>

#include <win/text.h>

namespace tarn {

void BceWriter::Put(const void* bytes, size_t count) {
  // Checked before every write, so a failed write leaves the buffer's earlier bytes as they were.
  if (count > m_capacity - m_position)
    throw BceNotEnoughBuff();
  memcpy(m_buffer + m_position, bytes, count);
  m_position += count;
}

void BceWriter::WriteHead(uint8_t tag, uint8_t type) {
  if (tag < 15) {
    uint8_t head = static_cast<uint8_t>((tag << 4) | type);
    Put(&head, 1);
  } else {
    uint8_t head[2] = {static_cast<uint8_t>(0xF0 | type), tag};
    Put(head, 2);
  }
}

// The ranges are signed, so 200 does not fit one byte and goes out as the 16-bit 00 C8, while zero
// is a head alone with no payload.
void BceWriter::WriteInt(int32_t value, uint8_t tag) {
  if (value == 0) {
    WriteHead(tag, kBceZero);
  } else if (value >= -128 && value <= 127) {
    WriteHead(tag, kBceInt8);
    int8_t b = static_cast<int8_t>(value);
    Put(&b, 1);
  } else if (value >= -32768 && value <= 32767) {
    WriteHead(tag, kBceInt16);
    uint16_t v = static_cast<uint16_t>(value);
    uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    Put(b, 2);
  } else {
    WriteHead(tag, kBceInt32);
    uint32_t v = static_cast<uint32_t>(value);
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
    Put(b, 4);
  }
}

void BceWriter::WriteString(const std::string& text, uint8_t tag) {
  size_t length = text.size();
  if (length <= 255) {
    WriteHead(tag, kBceString1);
    uint8_t n = static_cast<uint8_t>(length);
    Put(&n, 1);
  } else if (length <= kBceMaxStringSize) {
    WriteHead(tag, kBceString4);
    uint32_t v = static_cast<uint32_t>(length);
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
    Put(b, 4);
  } else {
    // Thrown before any byte is written, so the position has not moved.
    throw BceDecodeInvalidValue(win::FormatA("invalid string size, tag: %d, size: %u", int(tag),
                                             static_cast<unsigned>(length)));
  }
  Put(text.data(), length);
}

}  // namespace tarn
