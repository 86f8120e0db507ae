#pragma once
// One entry's value as bytes, a snapshot taken when INVData::GetValue was called.
#include <Common/NVData.h>
#include <Common/NVObject.h>

#include <vector>

namespace nvcommon {

class NVValue : public Util::Com::TObject<INVValue> {
 public:
  NVValue(DWORD type, std::vector<BYTE> bytes) : type_(type), bytes_(std::move(bytes)) {}
  STDMETHODIMP_(DWORD) GetType() override { return type_; }
  STDMETHODIMP_(const BYTE*) GetBytes() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  STDMETHODIMP_(DWORD) GetSize() override { return static_cast<DWORD>(bytes_.size()); }

 private:
  DWORD type_;
  std::vector<BYTE> bytes_;
};

}  // namespace nvcommon
