#pragma once
// The engine's byte buffer: own memory, or a caller's block lent to it (Attach ... Detach).
#include <Common/NVData.h>
#include <Common/NVObject.h>

#include <vector>

namespace nvcommon {

class NVBuffer : public Util::Com::TObject<INVBuffer> {
 public:
  STDMETHODIMP SetData(const void* data, DWORD size) override;
  STDMETHODIMP_(BYTE*) GetData() override;
  STDMETHODIMP_(DWORD) GetSize() override;
  STDMETHODIMP SetSize(DWORD size) override;
  STDMETHODIMP Attach(void* memory, DWORD size) override;
  STDMETHODIMP Detach() override;

 private:
  std::vector<BYTE> own_;
  BYTE* lent_ = nullptr;  // the attached block, or null
  DWORD lentSize_ = 0;
};

}  // namespace nvcommon
