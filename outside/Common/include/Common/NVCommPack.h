#pragma once
// Packs byte runs one after another into one buffer, for the blocks the packaging tools sign and store.
// Not thread-safe: one packer is used by one thread.
#include <win/types.h>

#include <cstdint>
#include <vector>

class CNVCommPack {
 public:
  // Appends the bytes as they are.
  BOOL AddBuf(const void* bytes, DWORD length);
  // With `withLength` non-zero: a 16-bit big-endian length, then the bytes; FALSE (nothing appended) when the
  // length does not fit in 16 bits. With 0: as AddBuf.
  BOOL AddBufLenWord(const void* bytes, DWORD length, int withLength = 1);
  // Everything appended, in order.
  const std::vector<uint8_t>& GetBufferOut() const { return out_; }

 private:
  std::vector<uint8_t> out_;
};
