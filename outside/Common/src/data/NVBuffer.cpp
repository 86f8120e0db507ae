/*
 * While lent_ is set, reads and size changes work on the caller's block; otherwise they use own_.
 * SetData ends the loan without writing to that block, and the block is not freed here.
 */
#include "data/NVBuffer.h"

#include <string.h>

namespace nvcommon {

STDMETHODIMP NVBuffer::SetData(const void* data, DWORD size) {
  if (data == nullptr && size != 0)
    return E_POINTER;
  // The source may lie inside our own memory: copy before replacing it.
  std::vector<BYTE> copy(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
  lent_ = nullptr;
  lentSize_ = 0;
  own_ = std::move(copy);
  return S_OK;
}

STDMETHODIMP_(BYTE*) NVBuffer::GetData() {
  if (lent_)
    return lent_;
  return own_.empty() ? nullptr : own_.data();
}

STDMETHODIMP_(DWORD) NVBuffer::GetSize() {
  return lent_ ? lentSize_ : static_cast<DWORD>(own_.size());
}

STDMETHODIMP NVBuffer::SetSize(DWORD size) {
  if (lent_) {
    // A lent block can only shrink: 100 to 40 works, but 50 is refused afterwards, because
    // lentSize_ is then 40.
    if (size > lentSize_)
      return E_INVALIDARG;
    lentSize_ = size;
    return S_OK;
  }
  try {
    // New bytes are zero. Growing may move the memory and invalidate pointers from GetData.
    own_.resize(size, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP NVBuffer::Attach(void* memory, DWORD size) {
  if (memory == nullptr && size != 0)
    return E_POINTER;
  own_.clear();
  own_.shrink_to_fit();
  lent_ = static_cast<BYTE*>(memory);
  lentSize_ = memory ? size : 0;
  return S_OK;
}

STDMETHODIMP NVBuffer::Detach() {
  bool had = lent_ != nullptr;
  lent_ = nullptr;
  lentSize_ = 0;
  return had ? S_OK : S_FALSE;
}

}  // namespace nvcommon
