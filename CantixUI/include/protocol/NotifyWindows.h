#pragma once
// The windows a download manager tells about its songs, with the lock that guards the list (windows may register
// from any thread). A record is copied for every window, so each receiver frees its own; a window gone before it
// reads the message leaves its copies to the queue, which frees them; a copy that cannot be posted is freed here.
#include <algorithm>
#include <vector>

#include <CantixCommon/Log.h>
#include <win/sync.h>
#include <win/window.h>

class CNotifyWindows {
 public:
  // `owner` names the manager in the log lines ("CDownloadSongs").
  explicit CNotifyWindows(const wchar_t* owner) : m_owner(owner) { InitializeCriticalSection(&m_lock); }
  ~CNotifyWindows() { DeleteCriticalSection(&m_lock); }
  CNotifyWindows(const CNotifyWindows&) = delete;
  CNotifyWindows& operator=(const CNotifyWindows&) = delete;

  void Reg(HWND hWnd) {
    melodex::WriteLog(melodex::kLogInfo, L"%s::RegNotifyWnd(), hWnd = %d", m_owner, int(intptr_t(hWnd)));
    EnterCriticalSection(&m_lock);
    if (hWnd && std::find(m_windows.begin(), m_windows.end(), hWnd) == m_windows.end())
      m_windows.push_back(hWnd);
    LeaveCriticalSection(&m_lock);
  }
  void UnReg(HWND hWnd) {
    EnterCriticalSection(&m_lock);
    auto found = std::find(m_windows.begin(), m_windows.end(), hWnd);
    const bool listed = found != m_windows.end();
    if (listed)
      m_windows.erase(found);
    LeaveCriticalSection(&m_lock);
    if (!listed)
      melodex::WriteLog(melodex::kLogError, L"%s::UnRegNotifyWnd(), hWnd = %d", m_owner, int(intptr_t(hWnd)));
  }
  void Post(UINT msg, WPARAM wParam, LPARAM lParam) {
    EnterCriticalSection(&m_lock);
    for (HWND hWnd : m_windows)
      if (hWnd)
        PostMessageW(hWnd, msg, wParam, lParam);
    LeaveCriticalSection(&m_lock);
  }
  // wParam is a copy of `wRecord` when given, else `wParam`; lParam a copy of `lRecord` (or 0).
  template <class Record>
  void PostRecords(UINT msg, WPARAM wParam, const Record* wRecord, const Record* lRecord) {
    EnterCriticalSection(&m_lock);
    for (HWND hWnd : m_windows) {
      if (!hWnd)
        continue;
      Record* w = wRecord ? new Record(*wRecord) : nullptr;
      Record* l = lRecord ? new Record(*lRecord) : nullptr;
      win::PostedRecordDrop drop = w ? [](WPARAM wp, LPARAM lp) {
        delete reinterpret_cast<Record*>(wp);
        delete reinterpret_cast<Record*>(lp);
      } : [](WPARAM, LPARAM lp) { delete reinterpret_cast<Record*>(lp); };
      if (!win::PostMessageOwning(hWnd, msg, w ? reinterpret_cast<WPARAM>(w) : wParam, reinterpret_cast<LPARAM>(l),
                                  drop)) {
        delete w;
        delete l;
      }
    }
    LeaveCriticalSection(&m_lock);
  }
  void Clear() {
    EnterCriticalSection(&m_lock);
    m_windows.clear();
    LeaveCriticalSection(&m_lock);
  }

 private:
  const wchar_t* m_owner;
  std::vector<HWND> m_windows;
  CRITICAL_SECTION m_lock;
};
