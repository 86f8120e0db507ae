#pragma once
// The window-object layer under lumo: message filters, idle handlers and the message loop that asks them.
// One loop per UI thread, registered with the application module (AppModule.h). UI thread only.
#include <win/window.h>

#include <vector>

namespace lumo::wtl {

class CMessageFilter {
 public:
  virtual ~CMessageFilter() = default;
  // TRUE: the message is consumed and not dispatched.
  virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;
};

class CIdleHandler {
 public:
  virtual ~CIdleHandler() = default;
  // FALSE: nothing more to do while the queue is empty.
  virtual BOOL OnIdle() = 0;
};

class CMessageLoop {
 public:
  BOOL AddMessageFilter(CMessageFilter* filter);
  BOOL RemoveMessageFilter(CMessageFilter* filter);
  BOOL AddIdleHandler(CIdleHandler* handler);
  BOOL RemoveIdleHandler(CIdleHandler* handler);
  int MessageFilterCount(CMessageFilter* filter) const;
  // Filters are asked in reverse order of adding; the first that consumes the message wins.
  BOOL PreTranslateMessage(MSG* pMsg);
  // Calls the idle handlers in order of adding; answers FALSE as soon as one does (and with none).
  virtual BOOL OnIdle(int nIdleCount);
  virtual ~CMessageLoop() = default;

 private:
  std::vector<CMessageFilter*> m_filters;
  std::vector<CIdleHandler*> m_idle;
};

}  // namespace lumo::wtl
