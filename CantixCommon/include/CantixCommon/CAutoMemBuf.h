#pragma once
// A growable scratch buffer owned by one object (and so by one thread at a time); the destructor frees it.
#include <cstddef>

class CAutoMemBuf {
 public:
  CAutoMemBuf() = default;
  ~CAutoMemBuf();
  CAutoMemBuf(const CAutoMemBuf&) = delete;
  CAutoMemBuf& operator=(const CAutoMemBuf&) = delete;

  // At least `bytes` bytes, keeping the old contents; grows to (bytes + 2048) rounded down to a multiple of
  // 2048. Null (and a log line) for a size of 0 or less or when memory runs out.
  char* AllocBuf(int bytes);
  size_t Capacity() const { return m_nAlloc; }

 private:
  char* m_pBuf = nullptr;
  size_t m_nAlloc = 0;
};
