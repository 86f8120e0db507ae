#pragma once
// Scope timer of a named step: the destructor writes "funcName=[name],costTime=[n ms]" to the log at debug
// level. Time comes from the platform clock (GetTickCount, with 32-bit wrap-around).
#include <win/cstring.h>
#include <win/types.h>

#include <string>

class CObserveTime {
 public:
  explicit CObserveTime(CStringW name);
  ~CObserveTime();
  CObserveTime(const CObserveTime&) = delete;
  CObserveTime& operator=(const CObserveTime&) = delete;

  // The line the destructor writes, as UTF-8 (for callers that want it elsewhere).
  std::string ComposeLine() const;

 private:
  DWORD m_dwStart;
  CStringW m_strName;
};
