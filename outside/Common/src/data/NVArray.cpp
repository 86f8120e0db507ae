/*
 * Stores raw pointers and takes one reference per insertion, given back on removal, Clear or
 * destruction; an object added twice is held twice. The byte form is left to NVSerial. There is no
 * lock here, so threads that share an array must coordinate.
 */
#include "data/NVArray.h"

#include "data/NVSerial.h"

namespace nvcommon {

NVArray::~NVArray() {
  Clear();
}

STDMETHODIMP_(DWORD) NVArray::GetCount() {
  return static_cast<DWORD>(items_.size());
}

STDMETHODIMP NVArray::Add(INVData* data) {
  return Insert(static_cast<DWORD>(items_.size()), data);
}

STDMETHODIMP NVArray::Insert(DWORD index, INVData* data) {
  if (!data)
    return E_POINTER;
  // An index equal to the count is valid and appends, which Add relies on.
  if (index > items_.size())
    return E_INVALIDARG;
  data->AddRef();
  items_.insert(items_.begin() + index, data);
  return S_OK;
}

STDMETHODIMP NVArray::GetAt(DWORD index, INVData** data) {
  if (!data)
    return E_POINTER;
  *data = nullptr;
  if (index >= items_.size())
    return E_INVALIDARG;
  *data = items_[index];
  (*data)->AddRef();
  return S_OK;
}

STDMETHODIMP NVArray::RemoveAt(DWORD index) {
  if (index >= items_.size())
    return E_INVALIDARG;
  INVData* gone = items_[index];
  items_.erase(items_.begin() + index);
  // Released after the erase, since this may destroy an object whose destructor reaches the array
  // again.
  gone->Release();
  return S_OK;
}

STDMETHODIMP NVArray::Clear() {
  std::vector<INVData*> gone;
  // The swap empties the array first for the same reason.
  gone.swap(items_);
  for (INVData* d : gone)
    d->Release();
  return S_OK;
}

STDMETHODIMP NVArray::Serialize(INVBuffer** bytes) {
  return SerializeArray(this, bytes);
}

STDMETHODIMP NVArray::Load(const void* bytes, DWORD size) {
  return LoadArray(this, bytes, size);
}

}  // namespace nvcommon
