#pragma once
// Starts and stops the outside client component through a process caller (see IProcessHost.h).
#include <CantixCommon/IProcessHost.h>

#include <memory>

namespace melodex::channel {
struct HostState;
}

class CProcessHost : public IProcessHost {
 public:
  CProcessHost();
  long Release() override;
  HMODULE GetModuleInstance() override;
  bool Init(const wchar_t* file) override;
  bool StartClient() override;
  bool StopClient() override;
  unsigned GetLastResult() override;

 private:
  ~CProcessHost() override;
  bool PostAction(const char* action);

  // The caller and the last result, shared with the jobs still queued on the worker.
  std::shared_ptr<melodex::channel::HostState> m_state;
};
