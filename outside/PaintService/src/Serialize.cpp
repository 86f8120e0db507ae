/*
 * Turns message fields into bytes and back for both ends of a channel. The WriteSerialize
 * overloads append to a CRenderWriter and the ReadSerialize overloads take from a CRenderReader,
 * so fields must be read in the order and widths in which they were written.
 */
#include <PaintService/PaintService.h>
#include <win/text.h>


void CRenderWriter::PutU32(uint32_t v) {
  for (int i = 0; i < 4; ++i)
    bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Null is written as an empty string. An overlong string is still appended; failed_ is what makes
// the send functions refuse the message.
void CRenderWriter::PutString(const wchar_t* s) {
  std::string bytes = win::ToUtf16LE(s ? std::wstring_view(s) : std::wstring_view());
  if (bytes.size() / 2 > kRenderMaxStringUnits)
    failed_ = true;
  PutU32(static_cast<uint32_t>(bytes.size() / 2));
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

bool CRenderReader::GetU32(uint32_t* v) {
  // pos_ never passes size_, so the subtraction cannot wrap.
  if (failed_ || size_ - pos_ < 4) {
    failed_ = true;
    return false;
  }
  const uint8_t* p = data_ + pos_;
  *v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  pos_ += 4;
  return true;
}

bool CRenderReader::GetString(const wchar_t** s) {
  uint32_t count = 0;
  if (!GetU32(&count))
    return false;
  // Compares in whole units: 7 bytes left hold 3 units, so a count of 4 fails.
  if (count > kRenderMaxStringUnits || (size_ - pos_) / 2 < count) {
    failed_ = true;
    return false;
  }
  strings_.push_back(win::FromUtf16LE(data_ + pos_, 2 * static_cast<size_t>(count)));
  pos_ += 2 * static_cast<size_t>(count);
  *s = strings_.back().c_str();
  return true;
}

bool WriteSerialize(CRenderWriter* writer, int value) {
  writer->PutU32(static_cast<uint32_t>(value));
  return true;
}
bool WriteSerialize(CRenderWriter* writer, unsigned int value) {
  writer->PutU32(value);
  return true;
}
// Only the low 32 bits travel; the reader takes them as int32_t, so -1 goes out as FFFFFFFF and
// comes back as -1.
bool WriteSerialize(CRenderWriter* writer, long value) {
  writer->PutU32(static_cast<uint32_t>(static_cast<int32_t>(value)));
  return true;
}
bool WriteSerialize(CRenderWriter* writer, SIZE value) {
  writer->PutU32(static_cast<uint32_t>(value.cx));
  writer->PutU32(static_cast<uint32_t>(value.cy));
  return true;
}
bool WriteSerialize(CRenderWriter* writer, const wchar_t* value) {
  writer->PutString(value);
  return true;
}

// A failed read gives 0, so a caller may read several fields and check Failed() once.
bool ReadSerialize(CRenderReader* reader, int* value) {
  uint32_t v = 0;
  bool ok = reader->GetU32(&v);
  *value = static_cast<int32_t>(v);
  return ok;
}
bool ReadSerialize(CRenderReader* reader, unsigned int* value) {
  uint32_t v = 0;
  bool ok = reader->GetU32(&v);
  *value = v;
  return ok;
}
bool ReadSerialize(CRenderReader* reader, long* value) {
  uint32_t v = 0;
  bool ok = reader->GetU32(&v);
  *value = static_cast<int32_t>(v);
  return ok;
}
bool ReadSerialize(CRenderReader* reader, unsigned long* value) {
  uint32_t v = 0;
  bool ok = reader->GetU32(&v);
  *value = v;
  return ok;
}
bool ReadSerialize(CRenderReader* reader, SIZE* value) {
  int cx = 0, cy = 0;
  bool ok = ReadSerialize(reader, &cx) && ReadSerialize(reader, &cy);
  value->cx = cx;
  value->cy = cy;
  return ok;
}
// GetString leaves the pointer alone when it fails, so the caller then holds an empty string, not
// null.
bool ReadSerialize(CRenderReader* reader, const wchar_t** value) {
  static const wchar_t kEmpty[] = L"";
  *value = kEmpty;
  return reader->GetString(value);
}
