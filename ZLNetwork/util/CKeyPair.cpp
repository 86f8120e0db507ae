/*
 * Holds one typed value as raw bytes and converts it to and from a serialised form. That form is a
 * type byte, a two-byte little-endian length for strings and byte buffers only, then the value.
 * FromBuffer reads what Serialise writes, and rejected input goes through Refuse, which logs, sets
 * the last error and returns false.
 */
#include <ZLNetwork/CKeyPair.h>
#include <string.h>

#include <CantixCommon/Log.h>
#include <win/types.h>

namespace {

bool Refuse(const wchar_t* text) {
  melodex::WriteLog(4, L"ZLDL: %s", text);
  SetLastError(ERROR_INVALID_DATA);
  return false;
}

}  // namespace

// The width follows from the type alone and is not stored with a number: kLong and kULong are 4
// bytes whatever the platform's long is. Zero means the type has no fixed width.
size_t CKeyPair::NumberWidth(Type type) {
  switch (type) {
    case kInt8: case kUInt8: return 1;
    case kInt16: case kUInt16: return 2;
    case kInt32: case kUInt32: case kLong: case kULong: case kFloat: return 4;
    case kDouble: case kInt64: return 8;
    default: return 0;
  }
}

// n should equal NumberWidth(type): FromBuffer reads back that many bytes, and AsInt64 refuses
// another size.
void CKeyPair::SetNumber(Type type, const void* bytes, size_t n) {
  m_type = type;
  m_value.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + n);
}

bool CKeyPair::FromString(const std::string& text, CKeyPair* out) {
  // The terminator added below counts too: 65534 characters become 65535 bytes, the most a
  // two-byte length can hold.
  if (text.size() >= 65535)
    return Refuse(L"string is too long!");
  out->m_type = kString;
  out->m_value.assign(text.begin(), text.end());
  out->m_value.push_back('\0');
  return true;
}

bool CKeyPair::FromBytes(const std::vector<char>& bytes, CKeyPair* out) {
  if (bytes.size() >= 65535)
    return Refuse(L"buffer is too large!");
  out->m_type = kBytes;
  out->m_value = bytes;
  return true;
}

bool CKeyPair::FromBuffer(const char* data, size_t length, CKeyPair* out, size_t* used) {
  if (!data || length < 1)
    return Refuse(L"invalid buffer size in CKeyPair");
  uint8_t code = static_cast<uint8_t>(data[0]);
  if (code > kBytes)
    return Refuse(L"invalid type in CKeyPair");
  Type type = static_cast<Type>(code);
  size_t head = 1, n = NumberWidth(type);
  if (type == kString || type == kBytes) {
    if (length < 3)
      return Refuse(L"invalid buffer size in CKeyPair");
    // Low byte first: 0x02 followed by 0x01 means 2 + 256 = 258 bytes.
    n = static_cast<uint8_t>(data[1]) | (static_cast<size_t>(static_cast<uint8_t>(data[2])) << 8);
    head = 3;
  }
  if (length < head + n)
    return Refuse(L"invalid buffer size in CKeyPair");
  out->m_type = type;
  out->m_value.assign(data + head, data + head + n);
  // The number of bytes consumed lets a caller step to the next pair in the same buffer.
  if (used)
    *used = head + n;
  return true;
}

// Must agree with Serialise. The string "abc" is stored as 4 bytes with its terminator, so it
// takes 3 + 4 = 7.
size_t CKeyPair::SerialisedLength() const {
  return (m_type == kString || m_type == kBytes ? 3 : 1) + m_value.size();
}

void CKeyPair::Serialise(std::vector<char>* out) const {
  out->push_back(static_cast<char>(m_type));
  if (m_type == kString || m_type == kBytes) {
    out->push_back(static_cast<char>(m_value.size() & 0xFF));
    out->push_back(static_cast<char>(m_value.size() >> 8));
  }
  out->insert(out->end(), m_value.begin(), m_value.end());
}

bool CKeyPair::AsInt64(int64_t* out) const {
  if (m_type == kString || m_type == kBytes || m_value.size() != NumberWidth(m_type))
    return false;
  // The stored bytes have no promised alignment, so wider values are copied out with memcpy.
  // Signed types keep their sign: the byte 0xFF gives -1 as kInt8 and 255 as kUInt8.
  const char* p = m_value.data();
  switch (m_type) {
    case kInt8: *out = static_cast<int8_t>(p[0]); break;
    case kUInt8: *out = static_cast<uint8_t>(p[0]); break;
    case kInt16: { int16_t v; memcpy(&v, p, 2); *out = v; break; }
    case kUInt16: { uint16_t v; memcpy(&v, p, 2); *out = v; break; }
    case kInt32: case kLong: { int32_t v; memcpy(&v, p, 4); *out = v; break; }
    case kUInt32: case kULong: { uint32_t v; memcpy(&v, p, 4); *out = v; break; }
    case kFloat: { float v; memcpy(&v, p, 4); *out = static_cast<int64_t>(v); break; }
    case kDouble: { double v; memcpy(&v, p, 8); *out = static_cast<int64_t>(v); break; }
    default: { int64_t v; memcpy(&v, p, 8); *out = v; break; }
  }
  return true;
}

bool CKeyPair::AsString(std::string* out) const {
  if (m_type != kString || m_value.empty())
    return false;
  // Leaves out the terminator that FromString appended; the empty case was refused above, so the
  // subtraction cannot wrap.
  out->assign(m_value.data(), m_value.size() - 1);
  return true;
}
