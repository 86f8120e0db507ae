/*
 * Holds one block of bytes in memory: Write replaces the whole content and Read copies from its
 * start, with no read position kept between calls.
 */
#include "lumo/LMMemStream.h"

#include <cstring>
#include <new>

namespace lumo {

LMMemStream::LMMemStream(UINT nCapacity) : m_pBuffer(new (std::nothrow) BYTE[nCapacity]()), m_nCapacity(0) {
  if (m_pBuffer) m_nCapacity = nCapacity;
}

UINT LMMemStream::Read(void* pDest, UINT nCount) {
  UINT n = nCount < m_nSize ? nCount : m_nSize;
  if (n) std::memcpy(pDest, m_pBuffer.get(), n);
  return n;
}

UINT LMMemStream::Write(const void* pSrc, UINT nLength) {
  if (m_nCapacity < nLength) {
    // Doubling runs in 64 bits so it cannot wrap: from 16, a write of 50 bytes gives 64. A failure
    // returns 0 and leaves the old content in place.
    unsigned long long capacity = m_nCapacity ? m_nCapacity : 1;
    while (capacity < nLength) capacity *= 2;
    if (capacity > 0xFFFFFFFFull) return 0;
    std::unique_ptr<BYTE[]> grown(new (std::nothrow) BYTE[size_t(capacity)]());
    if (!grown) return 0;
    if (m_nSize) std::memcpy(grown.get(), m_pBuffer.get(), m_nSize);
    m_pBuffer = std::move(grown);
    m_nCapacity = UINT(capacity);
  }
  if (nLength) std::memcpy(m_pBuffer.get(), pSrc, nLength);
  m_nSize = nLength;
  return nLength;
}

}  // namespace lumo
