/*
 * Decodes tagged binary values and builds and parses the messages that carry them. ReadHead yields
 * a tag and a type, ReadBody turns the bytes that follow into a BceValue, and containers recurse
 * from there. BceReader gets its bytes through Take, which advances one position and throws when
 * the input runs out; UniAttribute::Decode turns a BceException into false. BceBody goes the other
 * way, appending fields through BceWriter, and the frame functions handle the fixed big-endian
 * head in front of a body.
 */
#include <CantixCommon/Bce.h>
#include <string.h>

#include <win/text.h>

namespace tarn {

// Returns a pointer into the input itself, not a copy, so it is good only while that buffer lives.
const uint8_t* BceReader::Take(size_t count) {
  if (count > left())
    throw BceNotEnoughBuff();
  const uint8_t* at = m_data + m_position;
  m_position += count;
  return at;
}

// The low four bits hold the type and the high four the tag; 15 there means the real tag is in the
// next byte. The bytes F1 14 thus give type 1 and tag 20.
void BceReader::ReadHead(uint8_t* tag, uint8_t* type) {
  uint8_t head = *Take(1);
  *type = head & 0x0F;
  *tag = head >> 4;
  if (*tag == 15)
    *tag = *Take(1);
}

uint32_t BceReader::ReadCount() {
  uint8_t tag, type;
  ReadHead(&tag, &type);
  if (tag != 0 || (type != kBceZero && type != kBceInt8 && type != kBceInt16 && type != kBceInt32))
    throw BceDecodeInvalidValue("count expected");
  int32_t count = ReadBody(type).number;
  // Every element takes at least one byte: a larger count cannot be real, and it must not size anything.
  if (count < 0 || size_t(count) > left())
    throw BceDecodeInvalidValue(win::FormatA("bad count %d", int(count)));
  return uint32_t(count);
}

// depth is the number of containers around this value; nested calls add one, so kMaxDepth bounds
// the recursion.
BceValue BceReader::ReadBody(uint8_t type, int depth) {
  if (depth > kMaxDepth)
    throw BceDecodeInvalidValue("nested too deep");
  BceValue value;
  switch (type) {
    case kBceZero:
      return value;
    case kBceInt8:
      value.number = int8_t(*Take(1));
      return value;
    case kBceInt16: {
      const uint8_t* b = Take(2);
      // The cast to int16_t restores the sign: FF 7F becomes 0xFF7F, which is -129.
      value.number = int16_t(uint16_t(b[0] << 8 | b[1]));
      return value;
    }
    case kBceInt32: {
      const uint8_t* b = Take(4);
      value.number = int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
      return value;
    }
    case kBceString1:
    case kBceString4: {
      uint32_t length;
      if (type == kBceString1) {
        length = *Take(1);
      } else {
        const uint8_t* b = Take(4);
        length = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
      }
      if (length > kBceMaxStringSize)
        throw BceDecodeInvalidValue(win::FormatA("invalid string size: %u", unsigned(length)));
      value.kind = BceValue::kString;
      const uint8_t* bytes = Take(length);
      value.text.assign(reinterpret_cast<const char*>(bytes), length);
      return value;
    }
    case kBceMap: {
      value.kind = BceValue::kMap;
      uint32_t count = ReadCount();
      for (uint32_t i = 0; i < count; ++i) {
        // An entry is a key with tag 0, then a value with tag 1. Duplicate keys are kept here in
        // input order; UniAttribute::Decode later lets the last one win.
        BceValue key = ReadTagged(0, depth + 1);
        BceValue item = ReadTagged(1, depth + 1);
        value.entries.push_back({std::move(key), std::move(item)});
      }
      return value;
    }
    case kBceList: {
      value.kind = BceValue::kList;
      uint32_t count = ReadCount();
      for (uint32_t i = 0; i < count; ++i)
        value.items.push_back(ReadTagged(0, depth + 1));
      return value;
    }
    case kBceStructBegin: {
      value.kind = BceValue::kStruct;
      for (;;) {
        uint8_t tag, inner;
        ReadHead(&tag, &inner);
        // The end type closes the structure whatever its tag; if it never comes, Take throws once
        // the input is used up. A repeated tag overwrites the earlier member.
        if (inner == kBceStructEnd)
          return value;
        value.members[tag] = ReadBody(inner, depth + 1);
      }
    }
    default:
      throw BceDecodeInvalidValue(win::FormatA("unknown type %d", int(type)));
  }
}

BceValue BceReader::ReadTagged(uint8_t tag, int depth) {
  uint8_t got, type;
  ReadHead(&got, &type);
  if (got != tag)
    throw BceDecodeInvalidValue(win::FormatA("tag %d expected, %d found", int(tag), int(got)));
  return ReadBody(type, depth);
}

// Reads bare fields to the end of the data, with no structure marks around them, so empty data
// gives an empty map. A repeated tag keeps its last value.
std::map<uint8_t, BceValue> ReadFields(const void* data, size_t size) {
  BceReader reader(data, size);
  std::map<uint8_t, BceValue> fields;
  while (reader.left()) {
    uint8_t tag, type;
    reader.ReadHead(&tag, &type);
    if (type == kBceStructEnd)
      throw BceDecodeInvalidValue("unexpected structure end");
    fields[tag] = reader.ReadBody(type);
  }
  return fields;
}

// Grows the buffer by the largest size the value can take, lets the writer fill it, then cuts it
// to what was used. If most is too small, the writer throws BceNotEnoughBuff.
template <class F>
void BceBody::Append(size_t most, F write) {
  size_t at = m_bytes.size();
  m_bytes.resize(at + most);
  BceWriter writer(m_bytes.data() + at, most);
  write(writer);
  m_bytes.resize(at + writer.position());
}

BceBody& BceBody::Int(uint8_t tag, int32_t value) {
  Append(7, [&](BceWriter& w) { w.WriteInt(value, tag); });
  return *this;
}

BceBody& BceBody::Text(uint8_t tag, const std::string& text) {
  Append(text.size() + 7, [&](BceWriter& w) { w.WriteString(text, tag); });
  return *this;
}

BceBody& BceBody::IntList(uint8_t tag, const std::vector<int32_t>& values) {
  // At most two bytes for the list head, five for the count and five per element. For tag 1 and
  // the values 1 and 300 that reserves 17 bytes, of which 1 + 2 + 2 + 3 = 8 are kept.
  Append(2 + 5 + values.size() * 5, [&](BceWriter& w) {
    w.WriteHead(tag, kBceList);
    w.WriteInt(int32_t(values.size()), 0);
    for (int32_t v : values)
      w.WriteInt(v, 0);
  });
  return *this;
}

static uint32_t Be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
static uint16_t Be16(const uint8_t* b) { return uint16_t(b[0] << 8 | b[1]); }

// *out is written only on success. The length field counts the body alone, without the head.
bool ParseFrameHead(const uint8_t* head, size_t size, uint32_t maxBody, FrameHead* out) {
  if (size < kFrameHeadSize || memcmp(head, "VCUP", 4) != 0)
    return false;
  FrameHead h;
  h.length = Be32(head + 4);
  h.command = Be16(head + 8);
  h.version = Be16(head + 10);
  h.seq = Be32(head + 12);
  if (h.version != 1 || h.length > maxBody)
    return false;
  *out = h;
  return true;
}

void WriteFrameHead(uint8_t* out, uint16_t command, uint32_t seq, uint32_t length) {
  const uint8_t head[kFrameHeadSize] = {'V', 'C', 'U', 'P', uint8_t(length >> 24), uint8_t(length >> 16),
                                        uint8_t(length >> 8), uint8_t(length), uint8_t(command >> 8),
                                        uint8_t(command), 0, 1, uint8_t(seq >> 24), uint8_t(seq >> 16),
                                        uint8_t(seq >> 8), uint8_t(seq)};
  memcpy(out, head, kFrameHeadSize);
}

std::string MakeFrame(uint16_t command, uint32_t seq, std::string_view body) {
  std::string frame(kFrameHeadSize, '\0');
  WriteFrameHead(reinterpret_cast<uint8_t*>(frame.data()), command, seq, uint32_t(body.size()));
  frame.append(body.data(), body.size());
  return frame;
}

bool UniAttribute::Decode(const void* data, size_t size) {
  // Cleared first, so after a failure the object is empty instead of holding the previous
  // message's values.
  m_values.clear();
  try {
    BceReader reader(data, size);
    BceValue map = reader.ReadTagged(0);
    if (map.kind != BceValue::kMap)
      return false;
    std::map<std::string, BceValue> values;
    for (auto& [key, value] : map.entries) {
      if (key.kind != BceValue::kString)
        return false;
      values[key.text] = std::move(value);
    }
    m_values = std::move(values);
    return true;
  } catch (const BceException&) {
    return false;
  }
}

// Gives 0 for a missing name or another kind, where GetString throws.
int32_t UniAttribute::GetInt32(const std::string& name) const {
  auto found = m_values.find(name);
  return found != m_values.end() && found->second.kind == BceValue::kInt ? found->second.number : 0;
}

std::string UniAttribute::GetString(const std::string& name) const {
  auto found = m_values.find(name);
  if (found == m_values.end())
    throw std::runtime_error("UniAttribute not found key:" + name + ",type:string");
  if (found->second.kind != BceValue::kString) {
    // Indexed by the value's kind, so the order must follow that enumeration.
    static const char* const kNames[] = {"int32", "string", "list", "map", "struct"};
    throw std::runtime_error("UniAttribute type match fail,key:" + name + ",type:string,may be:" +
                             kNames[found->second.kind]);
  }
  return found->second.text;
}

}  // namespace tarn
