#pragma once
// A Win32 event. Wait() waits on this event and up to five further handles; a null handle in the list reads as
// signalled: the index of the first null handle comes back at once.
#include <win/sync.h>

class CZLPEvent {
 public:
  explicit CZLPEvent(BOOL manualReset = FALSE, BOOL initialState = FALSE, LPCWSTR name = nullptr)
      : m_hEvent(CreateEventW(nullptr, manualReset, initialState, name)) {}
  ~CZLPEvent() {
    if (m_hEvent)
      CloseHandle(m_hEvent);
  }
  CZLPEvent(const CZLPEvent&) = delete;
  CZLPEvent& operator=(const CZLPEvent&) = delete;

  void Set() {
    if (m_hEvent)
      SetEvent(m_hEvent);
  }
  void Reset() {
    if (m_hEvent)
      ResetEvent(m_hEvent);
  }
  HANDLE Get() const { return m_hEvent; }

  DWORD Wait(DWORD ms) { return m_hEvent ? WaitForSingleObject(m_hEvent, ms) : 0; }
  DWORD Wait(HANDLE h1, DWORD ms) {
    HANDLE list[] = {m_hEvent, h1};
    return WaitList(list, 2, ms);
  }
  DWORD Wait(HANDLE h1, HANDLE h2, DWORD ms) {
    HANDLE list[] = {m_hEvent, h1, h2};
    return WaitList(list, 3, ms);
  }
  DWORD Wait(HANDLE h1, HANDLE h2, HANDLE h3, DWORD ms) {
    HANDLE list[] = {m_hEvent, h1, h2, h3};
    return WaitList(list, 4, ms);
  }
  DWORD Wait(HANDLE h1, HANDLE h2, HANDLE h3, HANDLE h4, DWORD ms) {
    HANDLE list[] = {m_hEvent, h1, h2, h3, h4};
    return WaitList(list, 5, ms);
  }
  DWORD Wait(HANDLE h1, HANDLE h2, HANDLE h3, HANDLE h4, HANDLE h5, DWORD ms) {
    HANDLE list[] = {m_hEvent, h1, h2, h3, h4, h5};
    return WaitList(list, 6, ms);
  }

 private:
  static DWORD WaitList(const HANDLE* list, DWORD count, DWORD ms) {
    for (DWORD i = 0; i < count; ++i) {
      if (!list[i])
        return i;
    }
    return WaitForMultipleObjects(count, list, FALSE, ms);
  }

  HANDLE m_hEvent;
};
