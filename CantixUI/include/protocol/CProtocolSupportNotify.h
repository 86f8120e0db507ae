#pragma once
// Notify list of a server request: the windows that learn its results, under its own lock (windows may register
// from any thread). Part of the protocol bases that the client library and the updater share (one object library
// compiled into both).
//
// The report library has bases of the same names of its own, loaded into the same process; these live in the
// namespace ProtocolBase (brought into the global scope at the end), so neither library's symbols can stand in for
// the other's.
//
// Records: PostNotifyRecord posts a new copy of a result record to every registered window, and each window frees
// its own copy. Posting one pointer to several windows would have every one of them free it.
#include <vector>

#include <win/sync.h>
#include <win/types.h>
#include <win/window.h>

namespace ProtocolBase {

class CProtocolSupportNotify {
 public:
  CProtocolSupportNotify();
  CProtocolSupportNotify(const CProtocolSupportNotify&) = delete;
  CProtocolSupportNotify& operator=(const CProtocolSupportNotify&) = delete;
  virtual ~CProtocolSupportNotify();

  // Adds the window unless it is listed already (a null handle is not listed).
  void RegNotifyWnd(HWND hWnd);
  void UnRegNotifyWnd(HWND hWnd);
  // Posts the message to every listed window, in registration order, under the lock.
  void PostNotifyMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  // Posts a new copy of `record` as lParam to every listed window; a copy that cannot be posted is freed here.
  template <class Record>
  void PostNotifyRecord(UINT msg, WPARAM wParam, const Record& record);
  // The same with the copy as wParam.
  template <class Record>
  void PostNotifyRecordAsWParam(UINT msg, const Record& record, LPARAM lParam);
  std::vector<HWND> NotifyWindows();

 private:
  CRITICAL_SECTION m_lock;
  std::vector<HWND> m_windows;
};

template <class Record>
void CProtocolSupportNotify::PostNotifyRecord(UINT msg, WPARAM wParam, const Record& record) {
  EnterCriticalSection(&m_lock);
  for (HWND hWnd : m_windows) {
    Record* copy = new Record(record);
    if (!win::PostMessageOwning(hWnd, msg, wParam, reinterpret_cast<LPARAM>(copy),
                                [](WPARAM, LPARAM lp) { delete reinterpret_cast<Record*>(lp); }))
      delete copy;
  }
  LeaveCriticalSection(&m_lock);
}

template <class Record>
void CProtocolSupportNotify::PostNotifyRecordAsWParam(UINT msg, const Record& record, LPARAM lParam) {
  EnterCriticalSection(&m_lock);
  for (HWND hWnd : m_windows) {
    Record* copy = new Record(record);
    if (!win::PostMessageOwning(hWnd, msg, reinterpret_cast<WPARAM>(copy), lParam,
                                [](WPARAM wp, LPARAM) { delete reinterpret_cast<Record*>(wp); }))
      delete copy;
  }
  LeaveCriticalSection(&m_lock);
}

}  // namespace ProtocolBase

using ProtocolBase::CProtocolSupportNotify;
