#pragma once
// CIECompProxy hosts one page in the outside browser engine (jrclient, "jrclient\jrclient.dll" beside the
// program, loaded once per process): it makes the engine's page host, gives it the client's settings and
// switches (proxy, cache folder), registers the page's external methods "ClientInterfaceForWeb" and
// "CloseFrame", receives the page's events for its control (CNVPWHBCustomIE) and paints the page's frames into
// the control's element. It also keeps the process-wide maps by which pages are found by frame identifier and
// by page host, and chooses the engine's cache folder (two folders taking turns, checked once per process).
//
// UI thread, apart from the cache check, which runs on a pooled thread. A missing engine leaves the proxy
// without page: navigation answers E_FAIL, script and content calls FALSE, and creation still succeeds.
#include <CantixCommon/CZLPCritSec.h>
#include <CantixCommon/CZLPEvent.h>
#include <CantixCommon/CZLPThreadSink.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixHBWrapper/ZLRender.h>
#include <HB/HB.h>
#include <jrclient/JRClient.h>
#include <jrclient/WebBrowser.h>
#include <win/cstring.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

class CNVPWHBCustomIE;
class CIECompProxy;

// The engine's sink of one page: passes the page's events to its proxy on the thread that made it. Counted:
// the engine may still hold it (a queued event) after the proxy is gone, so the proxy only detaches from it.
class CUIWebEvents : public IUIWebBrowserEvents, public IUIWebBrowserEvents2 {
 public:
  CUIWebEvents(CIECompProxy* proxy, DWORD threadId) : m_pProxy(proxy), m_dwThreadId(threadId) {}
  virtual ~CUIWebEvents() = default;
  // The proxy is gone: later events are dropped.
  void Detach() { m_pProxy = nullptr; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --m_refs;
    if (!left)
      delete this;
    return left;
  }
  STDMETHODIMP_(DWORD) GetOwnerThreadId() override { return m_dwThreadId; }
  STDMETHODIMP_(BOOL) IsOnOwnerThread() override;
  STDMETHODIMP OnNavigateError(const wchar_t* url, long code) override;
  STDMETHODIMP OnDocumentComplete(const wchar_t* url) override;
  STDMETHODIMP OnNavigateComplete(const wchar_t* url) override;
  STDMETHODIMP OnCrashed(UINT status) override;
  STDMETHODIMP OnOsrPaint(HANDLE mapping, HWND hwnd) override;
  STDMETHODIMP OnCertificateError(const wchar_t* error, const wchar_t* subject, const wchar_t* issuer,
                                  const wchar_t* url) override;
  STDMETHODIMP OnCloseWindow() override;
  STDMETHODIMP OnCommonMessage(UINT msg, UINT wParam, long lParam) override;
  STDMETHODIMP OnFakeLButtonDown(int type) override;
  STDMETHODIMP OnRedirect(const wchar_t* from, const wchar_t* to) override;
  // Closes the handle it is given.
  STDMETHODIMP OnCursorChange(HANDLE cursor) override;
  STDMETHODIMP OnJSDialog(const wchar_t* type, const wchar_t* message, BOOL* accept) override { return E_NOTIMPL; }
  STDMETHODIMP_(int) GetContextMenuMode() override { return 2; }

 private:
  CIECompProxy* m_pProxy;
  DWORD m_dwThreadId;
  std::atomic<ULONG> m_refs{1};
};

class CIECompProxy : public CZLPThreadSink {
 public:
  CIECompProxy();
  ~CIECompProxy() override;
  CIECompProxy(const CIECompProxy&) = delete;
  CIECompProxy& operator=(const CIECompProxy&) = delete;

  // The cache pass (on the pooled thread).
  unsigned ThreadPoolRun(int n) override;
  void StopThread(CZLPThreadPtr& thread, unsigned long ms) override;

  // ---- creation and teardown (by the control) ----
  BOOL CreateIWebBroser(HWND hWnd, int bDragDrop, CNVPWHBCustomIE* pCustomIE, int nIdentifier, IHBElement* pElement,
                        CString url, RECT rc, int nParam1, int nParam2);
  BOOL CreateInProcess(HWND hWnd, int bDragDrop, IHBElement* pElement, CString url, RECT rc, int nParam1,
                       int nParam2);
  // Quits the page and takes the proxy out of every map.
  void FinalDestroy();

  // ---- navigation ----
  HRESULT Load(const wchar_t* url);
  HRESULT ReLoad();
  HRESULT Stop();
  HRESULT Forward();
  HRESULT Backward();
  HRESULT Refresh(BOOL bForce);
  CString GetNowLoadingUrl() const { return m_strUrl; }
  CComBSTR GetDocumentUrl();
  BOOL IsLastNavError() const { return m_bLastNavError; }

  // ---- content and script ----
  BOOL IsHtmlEmpty(BSTR* pReason);
  BOOL GetContent(BSTR* pContent);
  BOOL execJScript(const CString& script, const CString& unused);
  CString GetPageCookieFromIHTMLDocument(const wchar_t* url);
  BOOL SetGLSBHostIP(const wchar_t* host, UINT ip);

  // ---- showing and painting ----
  void InitShowState(UINT nCmd) { m_nShowCmd = nCmd; }
  void ShowWindow(UINT nCmd);
  HRESULT SetDraw(BOOL bDraw);
  void Resize();
  void OnOsrPaint(HANDLE hMapping, HWND hWnd);
  HWND GetIEHwnd() const { return m_hIEServerWnd; }
  HRESULT GetIEAxHwnd(HWND* phWnd, HWND) { return E_FAIL; }
  IWebBrowser2* GetWebBrowser() const { return m_spWebBrowser; }
  IWebPageHost* GetWebPageHost() const { return m_spWebPageHost; }
  int GetIdentifier() const { return m_nIdentifier; }
  CZLRender& GetRender() { return m_render; }

  // ---- static services ----
  // Runs InterfaceForClient(name, arg) on the page of frame `nIdentifier`; nothing when no page has it.
  static void SpecialBrowserCallJS(const int& nIdentifier, const CString& name, const CString& arg);
  static BOOL InternetSetCookieWebkit(const wchar_t* url, const wchar_t* name, const wchar_t* data);
  static void SetMainPlayerWnd(HWND hWnd) { m_hWndMainPalyer = hWnd; }
  static void PostFakeLButtonDownMsgToMainPlayer(int nType);
  static void CloseProxyIE() {}
  static void SetAllProxy() {}

  // The page's external methods (the engine calls them on the UI thread).
  static void OnExternalClientInterfaceForWeb(IWebPageHost* host, const wchar_t* command, const wchar_t* arg);
  static void OnExternalCloseFrame(IWebPageHost* host, const wchar_t* name, const wchar_t* params);

  // ---- engine events (from the sink) ----
  void OnEvt_NavigateError(CString url, long code);
  void OnEvt_DocumentComplete(CString url, int);
  void OnEvt_NavigateComplete2(CString url);
  void OnEvt_OnCrash(UINT status);
  void OnEvt_OnCertificateError(CString error, CString subject, CString issuer, CString url);
  void OnEvt_CloseWindow();
  void OnEvt_OnCmdCommonMsg(UINT msg, UINT wParam, long lParam);
  void OnEvt_FakeLButtonDownMsg(int nType) { PostFakeLButtonDownMsgToMainPlayer(nType); }
  void OnEvt_OnRedirect(CString, CString) {}

  // ---- engine cache folders ----
  // Folder A, or folder B when `current` is folder A.
  CString GetMaxFreeSpaceForWebkit(const CString& current) const;
  // Nonzero when the check is due (`nDays` the circle).
  int IsCleanCircleOK(int nDays);
  static HRESULT ParseConfigDay(const CString& text, SYSTEMTIME& st);
  void SaveCachePath(const CString& folder);
  void SaveCleanWebkitDay();
  const CString& GetCacheBase() const { return m_strCacheBase; }

  // ---- process-wide state (under m_criSec) ----
  static std::recursive_mutex m_criSec;
  static std::map<int, CIECompProxy*> m_mapAllBrowsers;
  static std::map<IWebPageHost*, CIECompProxy*> m_mapWebPageHostToIEComp;
  static std::map<IWebPageHost*, int> m_mapWebPageHostToIndex;
  // The cache cleaner's thread starts a new group while the UI thread creates pages.
  static std::atomic<unsigned> m_uGroupid;
  static int m_bCheckClean;
  static HWND m_hWndMainPalyer;
  // Forgets the engine load and the once-per-process steps (tests).
  static void ResetProcessStateForTesting();
  // The cache check's pass ran (tests wait for it).
  HANDLE CleanPassDoneEventForTesting() const { return m_hCleanDone.Get(); }

 private:
  void InitForWebkitCache();
  void CleanWebkitCache();
  void CleanWebkitCache(const CString& folder);
  void SetProxy();
  void AppendCacheSwitch(const CString& folder, unsigned group);
  bool UtcToday(SYSTEMTIME* st);

  CZLPEvent m_hCleanEvent;
  CZLPThreadPtr m_spThread;
  CZLPCritSec m_csClean;
  CString m_strCleanPath;
  HWND m_hParentWnd = nullptr;
  int m_bDragDrop = 0;
  CNVPWHBCustomIE* m_pCustomIE = nullptr;
  HWND m_hIEServerWnd = nullptr;
  CString m_strUrl;
  int m_nShowCmd = 0;
  RECT m_rcPage{0, 0, 0, 0};
  int m_nOsrWidth = -1;
  int m_nOsrHeight = -1;
  CZLRender m_render;
  HWND m_hEngineParent = nullptr;
  CUIWebEvents* m_pEvents = nullptr;
  CComPtr<IJRClassObject> m_spClassObject;
  CComPtr<IWebPageHost> m_spWebPageHost;
  CComPtr<IWebBrowser2> m_spWebBrowser;
  HANDLE m_hOsrMapping = nullptr;
  int m_nIdentifier = 0;
  int m_bLastNavError = 0;
  int m_bInProcess = 0;
  int m_bProxySet = 0;
  int m_bDrawOff = 0;
  CString m_strCacheBase;
  IConfigInfo* m_pConfigInfo = nullptr;
  CZLPEvent m_hCleanDone{TRUE, FALSE};
};
