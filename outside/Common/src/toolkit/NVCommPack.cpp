/*
 * Appends bytes to a growing output buffer, with a two-byte length in front where asked.
 */
#include <Common/NVCommPack.h>

BOOL CNVCommPack::AddBuf(const void* bytes, DWORD length) {
  if (!bytes && length)
    return FALSE;
  out_.insert(out_.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
  return TRUE;
}

BOOL CNVCommPack::AddBufLenWord(const void* bytes, DWORD length, int withLength) {
  if (!withLength)
    return AddBuf(bytes, length);
  if (length > 0xFFFF || (!bytes && length))
    return FALSE;
  // High byte first: a length of 0x0102 goes out as 01 02.
  out_.push_back(static_cast<uint8_t>(length >> 8));
  out_.push_back(static_cast<uint8_t>(length));
  return AddBuf(bytes, length);
}
