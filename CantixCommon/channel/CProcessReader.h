#pragma once
// The companion side's frame reader on one channel descriptor, which it owns.
#include <CantixCommon/IProcessReader.h>

class CProcessReader : public IProcessReader {
 public:
  long Release() override;
  HMODULE GetModuleInstance() override;
  void Attach(HANDLE handle) override;
  bool Read(char** text) override;

 private:
  ~CProcessReader() override;
  HANDLE m_handle = nullptr;
};
