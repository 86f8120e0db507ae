#pragma once
// CBrowserFrame: the page frame of every web window that shows a page of the service in the outside browser
// engine. The owner makes it with `new` and its IBrowserCallBack, binds it to a frame element of its window
// (AttachToElementByName, e.g. "BrowserFrame"), calls OpenUrl for every page and, when its window goes, Destroy
// and delete. The frame creates the browser control inside the element at the first OpenUrl, forwards the
// page's events to the callback and runs InterfaceForClient on the page (execJScript).
//
// Identifiers count from 1, one per frame made; page commands of the frame's page carry it (m_nIdentifier,
// IsIdentifierEqual). m_mapAllBrowserFrames holds the living frames by identifier (the destructor takes the
// frame out). UI thread only.
#include <CantixCommon/CZLPEvent.h>
#include <CantixCommon/CZLPThreadSink.h>
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <CantixHBWrapper/Browser/PWHBIEBrowser2.h>
#include <CantixHBWrapper/HBMessageListenerHelper.h>
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBTimerWindow.h>

#include <list>
#include <map>
#include <vector>

class CBrowserFrame : public CPWHBFrame, public CPWHBTimerWindow, public CZLPThreadSink, public IPWHBIECallBack {
 public:
  explicit CBrowserFrame(IBrowserCallBack* pCallBack);
  ~CBrowserFrame() override;

  // ---- construction and teardown ----
  void Destroy();
  void DestroyBrowser();

  // ---- navigation ----
  BOOL ShowWindow(int nCmd) override;
  virtual void OpenUrl(const wchar_t* url, IHBElement* parent = nullptr, int nParam1 = 0, int nParam2 = 0,
                       int bDragDrop = 0);
  BOOL OnlyCreateBrowser(IHBElement* parent, CString url, RECT rect, int nParam1, int nParam2, int nParam3);
  BOOL OpenUrlByNowUrl();
  BOOL ReplaceUrl(CString& url);
  void OpenLocalFile(const wchar_t* path);
  void OpenErrorURL(int& handled);
  void Backward() { m_IEBrowser.Backward(); }
  void Forward() { m_IEBrowser.Forward(); }
  void Refresh(BOOL bForce) { m_IEBrowser.Refresh(bForce); }
  void SetDraw(BOOL bDraw) { m_IEBrowser.SetDraw(bDraw); }
  void Resize() { m_IEBrowser.Resize(); }
  void SetLoadingPage(const wchar_t* url) { m_strLoadingUrl = url ? url : L""; }
  void SetErrPage(const wchar_t* url);

  // ---- state ----
  BOOL IsBrowser() const { return m_IEBrowser.IsBrowser(); }
  BOOL IsIdentifierEqual(int nIdentifier) const { return nIdentifier == m_nIdentifier; }
  BOOL IsLastNavError() { return m_IEBrowser.IsLastNavError(); }
  HWND GetIEHwnd() { return m_IEBrowser.GetIEHwnd(); }
  CComBSTR GetDocumentUrl() { return m_IEBrowser.GetDocumentUrl(); }
  HWND GetAxHwnd();
  CPWHBIEBrowser2& GetIEBrowser() { return m_IEBrowser; }

  // ---- script: InterfaceForClient(strFunc, strParam); TRUE without a page or on about:blank ----
  BOOL execJScript(const CString& strFunc, const CString& strParam);

  // ---- timers (armed by the owner): 257 shows the control, 1 retries the page, 2 opens the backup address ----
  BOOL SetTimeout(UINT nId, UINT nElapse);
  BOOL KillTimer(UINT nId);
  STDMETHODIMP OnTimer(UINT id) override;

  // ---- the blank-page check on a pooled thread (started by an owner; m_hCheckEvent wakes it) ----
  unsigned ThreadPoolRun(int n) override;
  void StopThread(CZLPThreadPtr& thread, unsigned long ms) override;

  // ---- cookies kept for owners ----
  void FormatCookieString(CString& strOut, CString strCookie);
  void ClearCookies() { m_lstCookies.clear(); }
  void SetDomainAndCookies(CString& strDomain, std::vector<CString>& vecCookies);
  void ReportGSLB(BOOL, CString, CString) {}

  // ---- page events of the control (virtual: derived frames receive them) ----
  virtual HRESULT OnHBEvent_Portal_BeforeNavigate2(INVData* data);
  virtual HRESULT OnHBEvent_Portal_Complete(INVData* data);
  virtual HRESULT OnHBEvent_Portal_AllNavigateComplete(INVData*) { return S_OK; }
  virtual HRESULT OnHBEvent_Portal_CSChange(INVData* data);
  virtual HRESULT OnHBEvent_Portal_NavigateError(INVData* data);
  virtual HRESULT OnHBEvent_Portal_NavigateComplete2(INVData* data);
  virtual HRESULT OnHBEvent_Portal_Close(INVData* data);
  virtual HRESULT OnHBEvent_KeyDown(INVData*) { return S_OK; }
  virtual HRESULT OnHBEvent_OnCrash(INVData* data);
  virtual HRESULT OnHBEvent_OnCertificateError(INVData* data);

  // The frame element's pre-messages: 902 is marked handled.
  HRESULT HBPreMessage(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);

  // ---- IPWHBIECallBack ----
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override { return 1; }
  STDMETHODIMP OnShowMessage() override { return 1; }

  IBrowserCallBack* m_pBrowserCallBack;
  CPWHBIEBrowser2 m_IEBrowser;
  CString m_strLoadingUrl;
  CString m_strErrorUrl;
  CString m_strUrl;
  CString m_strBackupUrl;
  int m_bFirstNav = 1;
  std::list<CString> m_lstCookies;
  int m_bUseBackupHost1 = 0;
  int m_bUseBackupHost2 = 0;
  int m_nRetryCount = 0;
  int m_bAddTimeTag = 0;
  int m_nIdentifier;
  CZLPEvent m_hCheckEvent;
  CZLPThreadPtr m_spThread;
  int m_bNavError = 0;

  static int m_nBrowserFrameIdentifiers;
  static std::map<int, CBrowserFrame*> m_mapAllBrowserFrames;

  // The two pairs of a primary web host and its backup host of ReplaceUrl (configuration of the client).
  static void SetBackupHosts(const CString& primary1, const CString& backup1, const CString& primary2,
                             const CString& backup2);

 private:
  CHBEventListenerHelper<CBrowserFrame> m_listener;
  CHBMessageListenerHelper<CBrowserFrame> m_messages;
  CComPtr<IHBElement> m_control;
};
