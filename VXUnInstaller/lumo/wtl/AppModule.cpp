/*
 * Maps each UI thread's id to its message loop, in a table guarded by one mutex. The loops are not
 * owned. The mutex is not recursive and Lock() hands out the same one, so a caller holding it must
 * not call these methods.
 */
#include "wtl/AppModule.h"

#include <win/thread.h>

namespace lumo::wtl {

HRESULT CAppModule::Init(HINSTANCE hInstance) {
  std::lock_guard g(m_lock);
  m_hInst = hInstance;
  return S_OK;
}

void CAppModule::Term() {
  std::lock_guard g(m_lock);
  m_loops.clear();
  m_hInst = nullptr;
}

BOOL CAppModule::AddMessageLoop(CMessageLoop* loop) {
  std::lock_guard g(m_lock);
  DWORD tid = GetCurrentThreadId();
  // A second loop for the same thread is refused; the first must be removed before another can
  // take its place.
  if (m_loops.count(tid))
    return FALSE;
  m_loops[tid] = loop;
  return TRUE;
}

BOOL CAppModule::RemoveMessageLoop() {
  std::lock_guard g(m_lock);
  return m_loops.erase(GetCurrentThreadId()) ? TRUE : FALSE;
}

CMessageLoop* CAppModule::GetMessageLoop(DWORD threadId) const {
  std::lock_guard g(m_lock);
  auto it = m_loops.find(threadId ? threadId : GetCurrentThreadId());
  return it == m_loops.end() ? nullptr : it->second;
}

CAppModule& GetAppModule() {
  // Never deleted, so it stays usable while static destructors run at exit.
  static CAppModule* module = new CAppModule();
  return *module;
}

}  // namespace lumo::wtl
