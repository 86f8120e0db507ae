#pragma once
// The library's memory stream: a growable buffer with no read position. Write replaces the whole content
// (the capacity doubles until it holds it); Read copies from the start.
#include <memory>

#include "lumo/LMDrawing.h"

namespace lumo {

class LMMemStream : public ILMStream {
 public:
  explicit LMMemStream(UINT nCapacity = 1024);
  UINT Read(void* pDest, UINT nCount) override;
  UINT Write(const void* pSrc, UINT nLength) override;
  UINT GetSize() override { return m_nSize; }
  UINT GetCapacity() const { return m_nCapacity; }

 private:
  std::unique_ptr<BYTE[]> m_pBuffer;
  UINT m_nCapacity = 0;
  UINT m_nSize = 0;
};

}  // namespace lumo
