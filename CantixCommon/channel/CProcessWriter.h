#pragma once
// The companion side's frame writer on one channel descriptor, which it owns.
#include <CantixCommon/IProcessWriter.h>

class CProcessWriter : public IProcessWriter {
 public:
  long Release() override;
  HMODULE GetModuleInstance() override;
  void Attach(HANDLE handle) override;
  bool Write(const char* text) override;

 private:
  ~CProcessWriter() override;
  HANDLE m_handle = nullptr;
};
