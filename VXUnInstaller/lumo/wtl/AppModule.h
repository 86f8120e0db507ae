#pragma once
// The application module: knows the message loop of each UI thread. One per process (GetAppModule()).
#include <win/window.h>

#include <map>
#include <mutex>

#include "wtl/MessageLoop.h"

namespace lumo::wtl {

class CAppModule {
 public:
  HRESULT Init(HINSTANCE hInstance);
  void Term();
  BOOL AddMessageLoop(CMessageLoop* loop);
  BOOL RemoveMessageLoop();
  // The loop of the calling thread, or null.
  CMessageLoop* GetMessageLoop(DWORD threadId = 0) const;
  HINSTANCE GetModuleInstance() const { return m_hInst; }
  std::mutex& Lock() { return m_lock; }

 private:
  mutable std::mutex m_lock;
  HINSTANCE m_hInst = nullptr;
  std::map<DWORD, CMessageLoop*> m_loops;
};

CAppModule& GetAppModule();

}  // namespace lumo::wtl
