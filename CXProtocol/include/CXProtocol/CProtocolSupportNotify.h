#pragma once
// Notify base of the server requests: a list of windows to tell about results, under its own lock. The reports
// never register windows in it; it is kept for the shape the request classes share.
#include <list>

#include <win/sync.h>
#include <win/types.h>

class CProtocolSupportNotify {
 public:
  CProtocolSupportNotify();
  CProtocolSupportNotify(const CProtocolSupportNotify&) = delete;
  CProtocolSupportNotify& operator=(const CProtocolSupportNotify&) = delete;
  virtual ~CProtocolSupportNotify();

 private:
  std::list<HWND> m_windows;
  CRITICAL_SECTION m_lock;
};
