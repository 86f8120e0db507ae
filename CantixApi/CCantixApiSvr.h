#pragma once
// The bridge server. Its sinks (_ICCantixApiSvrEvents) hear what reaches the bridge window: page commands of
// bridge clients and the command lines of second starts. The window "Cantix_COM_WND_..." is made at the first
// Advise, on the advising thread (the UI thread, which runs the message loop and on which every event is
// called), and destroyed at the last Unadvise: an object that was never advised publishes nothing, so a second
// start can make one just to call RollbackCmdLine. The window takes WM_COPYDATA blocks only from processes of
// the same user (the platform refuses other peers) and answers FALSE to a malformed block. Reference counted;
// Advise and Unadvise belong on one thread, RollbackCmdLine may be called from any.
#include "CantixInterface_Common.h"

#include <atomic>
#include <mutex>

class CCantixApiSvr : public ICCantixApiSvr, public IConnectionPointContainer {
 public:
  CCantixApiSvr();
  virtual ~CCantixApiSvr();
  CCantixApiSvr(const CCantixApiSvr&) = delete;
  CCantixApiSvr& operator=(const CCantixApiSvr&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // No type information and no late-bound members: callers use the interface.
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
  STDMETHODIMP RollbackCmdLine(BSTR commandLine) override;
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

 private:
  // The point of _ICCantixApiSvrEvents: its first sink brings the window up, its last takes it down.
  class EventsPoint : public win::ConnectionPointImpl {
   public:
    explicit EventsPoint(CCantixApiSvr* owner);
    STDMETHODIMP Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    STDMETHODIMP Unadvise(DWORD dwCookie) override;

   private:
    CCantixApiSvr* const m_owner;
  };

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // Adds a reference unless the object is already being destroyed.
  bool TryAddRef();
  bool WindowUp();
  void WindowDown();
  BOOL OnCopyData(const COPYDATASTRUCT* cds);

  std::atomic<ULONG> m_refs{0};
  EventsPoint m_point;
  std::recursive_mutex m_adviseLock;  // Advise and Unadvise with the window's coming and going
  HWND m_hWnd = nullptr;
  DWORD m_wndThread = 0;
  int m_dispatching = 0;  // the window's procedure is firing (on the window's thread)
};
