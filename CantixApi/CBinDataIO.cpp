/*
 * Turns a command's kind, identifier and text into one flat block and back. The block is four
 * little-endian 32-bit numbers (version, kind, identifier, count of UTF-16 units), then the text
 * as UTF-16LE.
 */
#include <CantixApi/CBinDataIO.h>

#include <win/text.h>

#include <new>

namespace {

void PutU32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = BYTE(v >> (8 * i));
}

uint32_t GetU32(const BYTE* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

CBinDataIO::CBinDataIO(Kind kind, int32_t identifier, std::wstring text)
    : m_kind(kind), m_identifier(identifier), m_text(std::move(text)) {}

// The block is built aside and swapped in last, so `out` keeps its old contents when this returns
// false.
bool CBinDataIO::Write(std::vector<BYTE>& out) const {
  if (win::Utf16Length(m_text) > kMaxUnits)
    return false;
  const std::string units = win::ToUtf16LE(m_text);
  std::vector<BYTE> block;
  try {
    block.resize(kHeaderSize + units.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  PutU32(&block[0], kVersion);
  PutU32(&block[4], m_kind);
  PutU32(&block[8], uint32_t(m_identifier));
  PutU32(&block[12], uint32_t(units.size() / 2));
  std::copy(units.begin(), units.end(), block.begin() + kHeaderSize);
  out.swap(block);
  return true;
}

bool CBinDataIO::Read(ULONG_PTR dwData, const void* data, size_t size) {
  if (!data || size < kHeaderSize)
    return false;
  const BYTE* p = static_cast<const BYTE*>(data);
  const uint32_t version = GetU32(p);
  const uint32_t kind = GetU32(p + 4);
  const uint32_t units = GetU32(p + 12);
  // The size must match exactly: three units need the header plus 6 bytes. Members are set only
  // after this check, so a refused block changes nothing.
  if (version != kVersion || (kind != kCmdLine && kind != kXmlCmd) || dwData != kind || units > kMaxUnits ||
      size != kHeaderSize + size_t(units) * 2)
    return false;
  m_text = win::FromUtf16LE(p + kHeaderSize, size_t(units) * 2);
  m_kind = Kind(kind);
  m_identifier = int32_t(GetU32(p + 8));
  return true;
}
