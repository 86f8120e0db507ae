#pragma once
// The engine's array of data objects: one reference to each element, in order.
#include <Common/NVData.h>
#include <Common/NVObject.h>

#include <vector>

namespace nvcommon {

class NVArray : public Util::Com::TObject<INVArray> {
 public:
  ~NVArray() override;

  STDMETHODIMP_(DWORD) GetCount() override;
  STDMETHODIMP Add(INVData* data) override;
  STDMETHODIMP Insert(DWORD index, INVData* data) override;
  STDMETHODIMP GetAt(DWORD index, INVData** data) override;
  STDMETHODIMP RemoveAt(DWORD index) override;
  STDMETHODIMP Clear() override;
  STDMETHODIMP Serialize(INVBuffer** bytes) override;
  STDMETHODIMP Load(const void* bytes, DWORD size) override;

 private:
  std::vector<INVData*> items_;
};

}  // namespace nvcommon
