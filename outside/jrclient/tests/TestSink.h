/*
 * Collects what the engine reports during a test, so that the test can check the order, the
 * content and the thread of the callbacks. Most callbacks go through Add, which stamps the event
 * with the current thread; a test runs Pump to let queued messages through and then looks at Kinds
 * or Find. Calls from a page into its host are kept apart, in one list shared by the whole
 * process.
 */
#pragma once
// A page-event sink for the engine's tests: records every event with the thread it ran on, and pumps the
// calling thread's queue.
#include <jrclient/JRClient.h>
#include <win/process.h>
#include <win/sync.h>
#include <win/thread.h>

#include <string>
#include <vector>

namespace jrtest {

// code stays 0 for events that carry no number.
struct Event {
  std::wstring kind;
  std::wstring text;
  long code = 0;
  DWORD thread = 0;
};

// The thread that constructs the sink becomes its owner, and GetOwnerThreadId and IsOnOwnerThread
// answer from that.
class TestSink : public IUIWebBrowserEvents, public IUIWebBrowserEvents2 {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    // Both bases derive from IUnknown, so IUnknown is answered through one fixed base; every query
    // then gives the same pointer, as COM identity asks.
    if (riid == IID_IUnknown || riid == IID_IUIWebBrowserEvents2)
      *ppv = static_cast<IUIWebBrowserEvents2*>(this);
    else if (riid == IID_IUIWebBrowserEvents)
      *ppv = static_cast<IUIWebBrowserEvents*>(this);
    else
      return *ppv = nullptr, E_NOINTERFACE;
    return S_OK;
  }
  // The counts are fixed and nothing is ever deleted here: the test owns the sink and must keep it
  // alive while the engine can still call it.
  STDMETHOD_(ULONG, AddRef)() override { return 1; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD_(DWORD, GetOwnerThreadId)() override { return owner; }
  STDMETHOD_(BOOL, IsOnOwnerThread)() override { return GetCurrentThreadId() == owner; }
  STDMETHOD(OnNavigateError)(const wchar_t* url, long code) override { return Add(L"error", url, code); }
  STDMETHOD(OnDocumentComplete)(const wchar_t* url) override { return Add(L"complete", url); }
  STDMETHOD(OnNavigateComplete)(const wchar_t* url) override { return Add(L"navigated", url); }
  STDMETHOD(OnCrashed)(UINT status) override { return Add(L"crashed", L"", static_cast<long>(status)); }
  // The sink takes over the mapping handle and holds the newest one open for the test to read. The
  // earlier one is closed only when a different handle arrives, because closing on a repeat would
  // close the handle still in use.
  STDMETHOD(OnOsrPaint)(HANDLE mapping, HWND) override {
    if (mapping != lastMapping && lastMapping)
      CloseHandle(lastMapping);
    lastMapping = mapping;
    ++paints;
    return Add(L"paint", L"");
  }
  STDMETHOD(OnCertificateError)(const wchar_t* error, const wchar_t*, const wchar_t*, const wchar_t* url) override {
    return Add(L"certificate", std::wstring(error) + L" " + url);
  }
  STDMETHOD(OnCloseWindow)() override { return Add(L"close", L""); }
  STDMETHOD(OnCommonMessage)(UINT, UINT, long) override { return S_OK; }
  STDMETHOD(OnFakeLButtonDown)(int) override { return S_OK; }
  STDMETHOD(OnRedirect)(const wchar_t*, const wchar_t*) override { return S_OK; }
  STDMETHOD(OnCursorChange)(HANDLE cursor) override {
    // The cursor handle also belongs to the receiver, and nothing here needs it.
    CloseHandle(cursor);
    return 0;
  }
  STDMETHOD(OnJSDialog)(const wchar_t*, const wchar_t*, BOOL*) override { return E_NOTIMPL; }
  STDMETHOD_(int, GetContextMenuMode)() override { return 2; }

  HRESULT Add(const wchar_t* kind, const std::wstring& text, long code = 0) {
    events.push_back({kind, text, code, GetCurrentThreadId()});
    return S_OK;
  }
  std::vector<std::wstring> Kinds() const {
    std::vector<std::wstring> out;
    for (const Event& e : events)
      out.push_back(e.kind);
    return out;
  }
  // Gives the first event of the kind, or null. The pointer leads into events, so the next Add may
  // leave it dangling.
  const Event* Find(const std::wstring& kind) const {
    for (const Event& e : events) {
      if (e.kind == kind)
        return &e;
    }
    return nullptr;
  }

  DWORD owner = GetCurrentThreadId();
  std::vector<Event> events;
  HANDLE lastMapping = nullptr;
  int paints = 0;
};

// Runs the messages waiting in this thread's queue.
inline void Pump() {
  MSG msg;
  // Does not wait: it returns once the queue is empty, but messages posted by the handlers
  // meanwhile are run too.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&msg);
}

// One external-method call a page made.
struct ExternalCall {
  // Kept as a plain pointer without a reference, so it does not keep the host alive.
  IWebPageHost* host;
  std::wstring a;
  std::wstring b;
  DWORD thread;
};
inline std::vector<ExternalCall>& ExternalCalls() {
  // A static inside an inline function is one object for all source files. It outlives each test,
  // so a test that counts calls has to clear it first.
  static std::vector<ExternalCall> calls;
  return calls;
}
inline void RecordExternal(IWebPageHost* host, const wchar_t* a, const wchar_t* b) {
  ExternalCalls().push_back({host, a, b, GetCurrentThreadId()});
}

}  // namespace jrtest
