#pragma once
// The companion side of the call channel (see IProcessCallee.h). Calls arrive on the channel socket that our
// parent placed at descriptor 3; StopWaiting's WM_QUIT reaches the waiting thread through its message queue
// and a wake descriptor of this object.
#include <CantixCommon/IProcessCallee.h>

class CProcessCallee : public IProcessCallee {
 public:
  CProcessCallee();
  long Release() override;
  HMODULE GetModuleInstance() override;
  bool WaitForCall(IProcessReader** reader, IProcessWriter** writer) override;
  bool OpenChannel(IProcessReader** reader, IProcessWriter** writer, HANDLE read, HANDLE write) override;
  bool StopWaiting() override;

 private:
  ~CProcessCallee() override;
  bool TakeCall(IProcessReader** reader, IProcessWriter** writer, bool* gone);

  DWORD m_threadId = 0;
  int m_wake = -1;  // eventfd: StopWaiting wakes a wait at once
};
