/*
 * Requests and events run in opposite directions through these classes. CBrowserFrame calls
 * CPWHBIEBrowser2, which reaches the control through INVPWHBCustomIE, and the control's
 * CIECompProxy talks to the engine. Engine events come back through the proxy to the control,
 * leave it as element events and reach the frame's OnHBEvent_ handlers, which serve the owner's
 * callback. The control owns the proxy by value, while the host and callback links back up to the
 * frame keep nothing alive. Teardown therefore has to end the page before its element, its control
 * or its frame goes.
 */
#pragma once
// Between the browser frame (CBrowserFrame) and the engine proxy (CIECompProxy):
//   CPWHBIEBrowser2, held by value in every frame: creates the browser control, forwards the frame's requests to
//     it and is the control's host (IIEHost), passing host questions on to the frame (IPWHBIECallBack);
//   CNVPWHBCustomIE, a custom control on the engine's default control: holds the proxy, listens to the page's
//     browser events, measures load times and fires the page events (BROWSER_EVT_*) on its own element.
// UI thread only.
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <CantixHBWrapper/Browser/IECompProxy.h>
#include <CantixHBWrapper/HBCustomControl.h>

// What a control may ask of its host. Being an IDispatch, an implementer also owes the IUnknown
// and IDispatch methods. The first two questions have counterparts in IPWHBIECallBack, so a frame
// can decide them; CPWHBIEBrowser2 answers the others itself.
struct IIEHost : public IDispatch {
  STDMETHOD(ShowContextMenu)(DWORD id, POINT* point, IUnknown* commandTarget, IDispatch* object) = 0;
  STDMETHOD(OnShowMessage)() = 0;
  STDMETHOD(OnClickFocus)() = 0;
  STDMETHOD(OnDocComplete)() = 0;
  STDMETHOD(OnRefresh)() = 0;
  STDMETHOD(OnScriptError)() = 0;
  STDMETHOD(OnGetDropTarget)(IUnknown* target, IUnknown** out) = 0;
};
// In COM an IID stands for one exact method table. Reordering, inserting or removing methods
// shifts the table slots, so everything that calls through the interface has to be rebuilt
// together with it.
VOCORA_DECLARE_INTERFACE_IID(IIEHost, "{4F4B43A5-CCC0-4AA3-87CD-DC79E2BF0934}")

struct IPWHBIECallBack : public IUnknown {
  // Compare the answer with S_OK rather than testing SUCCEEDED. CBrowserFrame returns 1 for both
  // methods, which is S_FALSE, and SUCCEEDED(1) is true just as it is for S_OK.
  STDMETHOD(ShowContextMenu)(DWORD id, POINT* point, IUnknown* commandTarget, IDispatch* object) = 0;
  STDMETHOD(OnShowMessage)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IPWHBIECallBack, "{A42C0034-6B7E-48C7-86F0-D7DBDEEA8999}")

struct INVPWHBCustomIE : public IHBControl {
  STDMETHOD(GetWebBrowser)(IWebBrowser2** browser) = 0;
  STDMETHOD(SetHost)(IIEHost* host) = 0;
  STDMETHOD(GetIEHwnd)(HWND* hwnd) = 0;
  STDMETHOD(GetAxHwnd)(HWND* hwnd, IHBElement* element) = 0;
  STDMETHOD(Load)(const wchar_t* url) = 0;
  STDMETHOD(Stop)() = 0;
  STDMETHOD(Refresh)(BOOL bForce) = 0;
  STDMETHOD(Forward)() = 0;
  STDMETHOD(Backward)() = 0;
  // By COM convention a BSTR handed out through a pointer belongs to the caller, who frees it with
  // SysFreeString or receives it in an empty CComBSTR. The same goes for the reason, content and
  // cookie texts below.
  STDMETHOD(GetDocumentUrl)(BSTR* url) = 0;
  // Takes finished script text, not a function name and its argument. CBrowserFrame::execJScript
  // has the two-part form, and browser::InterfaceForClientScript turns such a pair into script
  // with both texts escaped.
  STDMETHOD(execJScript)(BSTR script) = 0;
  STDMETHOD(IsHtmlEmpty)(BSTR* reason) = 0;
  STDMETHOD(GetContent)(BSTR* content) = 0;
  STDMETHOD(GetPageCookieFromIHTMLDocument)(const wchar_t* url, BSTR* cookie) = 0;
  STDMETHOD(SetGLSBHostIP)(const wchar_t* host, UINT ip) = 0;
  STDMETHOD_(DWORD, GetLoadDuration)() = 0;
  STDMETHOD(ReportIEError)(int type, const wchar_t* text, long code, DWORD duration, int flag) = 0;
  STDMETHOD(ReportIEError2)(int type, const wchar_t* text, long code, DWORD duration, int flag) = 0;
  // nIdentifier has to be the number of the frame that owns the page. Page commands carry it back
  // to the windows, and SpecialBrowserCallJS looks a page up by it, so a wrong number would send
  // commands and late answers to another frame or to none.
  STDMETHOD(CreateControl)(IHBElement* parent, INVData* data, int nIdentifier, IHBElement* element,
                           const wchar_t* url, RECT rc, int nParam1, int nParam2) = 0;
  STDMETHOD(Resize)() = 0;
  STDMETHOD_(BOOL, IsLastNavError)() = 0;
  STDMETHOD(SetDraw)(BOOL bDraw) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INVPWHBCustomIE, "{9AF2B80B-5335-4CAB-A80F-171B5D25F064}")

class CNVPWHBCustomIE : public THBCustomControl<INVPWHBCustomIE, IHBControl> {
  using Control = THBCustomControl<INVPWHBCustomIE, IHBControl>;

 public:
  CNVPWHBCustomIE();
  ~CNVPWHBCustomIE() override;

  // ---- replaced engine members ----
  STDMETHODIMP Create(IHBElement* parent, INVData* initData) override;
  // Ends the page (the proxy's paint surface holds the element) before the element goes.
  STDMETHODIMP Destroy() override;
  STDMETHODIMP OnMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, DWORD flags) override;

  // ---- INVPWHBCustomIE ----
  STDMETHODIMP GetWebBrowser(IWebBrowser2** browser) override;
  STDMETHODIMP SetHost(IIEHost* host) override;
  STDMETHODIMP GetIEHwnd(HWND* hwnd) override;
  STDMETHODIMP GetAxHwnd(HWND* hwnd, IHBElement* element) override;
  STDMETHODIMP Load(const wchar_t* url) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Refresh(BOOL bForce) override;
  STDMETHODIMP Forward() override;
  STDMETHODIMP Backward() override;
  STDMETHODIMP GetDocumentUrl(BSTR* url) override;
  STDMETHODIMP execJScript(BSTR script) override;
  STDMETHODIMP IsHtmlEmpty(BSTR* reason) override;
  STDMETHODIMP GetContent(BSTR* content) override;
  STDMETHODIMP GetPageCookieFromIHTMLDocument(const wchar_t* url, BSTR* cookie) override;
  STDMETHODIMP SetGLSBHostIP(const wchar_t* host, UINT ip) override;
  STDMETHODIMP_(DWORD) GetLoadDuration() override;
  // Accepts a report and discards it: S_OK here does not mean that anything was recorded.
  STDMETHODIMP ReportIEError(int, const wchar_t*, long, DWORD, int) override { return S_OK; }
  STDMETHODIMP ReportIEError2(int, const wchar_t*, long, DWORD, int) override { return S_OK; }
  STDMETHODIMP CreateControl(IHBElement* parent, INVData* data, int nIdentifier, IHBElement* element,
                             const wchar_t* url, RECT rc, int nParam1, int nParam2) override;
  // Succeeds without touching the proxy, which has a Resize of its own; S_OK is no sign that the
  // page was laid out again.
  STDMETHODIMP Resize() override { return S_OK; }
  STDMETHODIMP_(BOOL) IsLastNavError() override { return m_proxy.IsLastNavError(); }
  STDMETHODIMP SetDraw(BOOL bDraw) override { return m_proxy.SetDraw(bDraw); }

  // ---- page events, from the proxy and the browser object's events ----
  bool BeforeNavigate2(const CString& url, const CString& targetFrame, const CString& headers);
  // The code is a long here, but listeners find it as an int64 under "dwStatusCode" and must read
  // it with that type.
  void NavigateError(const CString& url, const CString& targetFrame, long statusCode);
  void DocumentComplete(const CString& url);
  void NavigateComplete2(const CString& url);
  void NavigateComplete2Proxy(const CString& url, HWND hwnd);
  // In DWebBrowserEvents2, command 1 concerns forward navigation and 2 backward navigation, while
  // -1 says that toolbar states in general may have changed. A listener should check "nCommand"
  // before it applies "bEnable" to a button.
  void CommandStateChange(long command, BOOL enable);
  // Cancels the window and opens the address in the user's browser.
  void NewWindow3(VARIANT_BOOL* cancel, DWORD flags, const CString& context, const CString& url);
  void DownloadBegin();
  void OnCrash(int status);
  void OnCertificateError(const CString& error, const CString& subject, const CString& issuer, const CString& url);
  void OnKeyMessage(UINT wParam, long lParam);
  void OnPageClose();

  // The reference is valid for the life of the control, since the proxy is a member and not a
  // separate object.
  CIECompProxy& Proxy() { return m_proxy; }
  int RetryTimes() const { return m_nRetryTimes; }
  // The element the control answers as (its outer identity).
  IHBElement* Element() { return static_cast<IHBElement*>(static_cast<INVPWHBCustomIE*>(this)); }

  // The engine's DWebBrowserEvents2 sink of the control.
  class Events;

 protected:
  void FinalRelease();

 private:
  // The data object also carries answers back: a listener of BROWSER_EVT_BEFORENAVIGATE2 writes
  // "cancel" into it. Code that needs the answer must keep its own hold on the object and read it
  // after firing.
  void FireWithData(DWORD id, INVData* data) { Control::FireEvent(id, data); }
  void TakeLoadDuration();

  Events* m_pEvents = nullptr;
  DWORD m_dwEventCookie = 0;
  // This smart pointer does not extend the host's life when the host is a CPWHBIEBrowser2, whose
  // AddRef and Release count nothing. The host must be taken back before that object is destroyed.
  CComPtr<IIEHost> m_pHost;
  int m_bPageWndFound = 0;
  HWND m_hPageWnd = nullptr;
  // Built and destroyed with the control. Members are destroyed in reverse order, so the proxy
  // goes before m_pHost. The engine may hold the proxy's event sink for longer, which is why that
  // sink is a separate counted object.
  CIECompProxy m_proxy;
  int m_bMeasure = 1;
  DWORD m_dwLoadStart = 0;
  DWORD m_dwLoadDuration = 0;
  int m_nRetryTimes = 0;
  bool m_bCreated = false;
};

class CPWHBIEBrowser2 : public IIEHost {
 public:
  CPWHBIEBrowser2() = default;
  // Copying is barred because a copy would share the raw control pointers, and both objects would
  // then try to tear down one control.
  CPWHBIEBrowser2(const CPWHBIEBrowser2&) = delete;
  CPWHBIEBrowser2& operator=(const CPWHBIEBrowser2&) = delete;
  virtual ~CPWHBIEBrowser2();

  BOOL CreateBrowser(IHBElement* pParent, CString url, int nIdentifier, IHBElement* pElement, RECT rc, int nParam1,
                     int nParam2, int bDragDrop);
  void Destroy();
  void Navigate(const wchar_t* url);
  void SetErrPage(const wchar_t* page) { m_strErrPage = page ? page : L""; }
  CComBSTR GetLastUrl() const { return m_bstrLastUrl; }
  // The pointer is stored without a reference, so the callback must outlive this object or be
  // replaced with null first.
  void SetCallBack(IPWHBIECallBack* callback) { m_pCallBack = callback; }
  void SetHost(IIEHost* host);
  INVPWHBCustomIE* GetINVPWHBCustomIE() const { return m_pIE; }
  CNVPWHBCustomIE* GetControl() const { return m_pControl; }
  // Stricter than HasControl: a control whose creation has not been completed counts there but not
  // here. Neither looks at the engine, so TRUE does not prove that a page is loaded.
  BOOL IsBrowser() const { return m_pIE && m_bCreated; }
  BOOL HasControl() const { return m_pIE != nullptr; }
  void ShowWindow(int nCmd);

  HRESULT Refresh(BOOL bForce);
  HRESULT Forward();
  HRESULT Backward();
  void SetDraw(BOOL bDraw);
  void Resize();
  DWORD GetLoadDuration();
  BOOL IsLastNavError();
  BOOL IsHtmlEmpty(BSTR* reason);
  BOOL GetContent(BSTR* content);
  BOOL SetGLSBHostIP(const wchar_t* host, UINT ip);
  CString GetPageCookieFromIHTMLDocument(const wchar_t* url);
  CComBSTR GetDocumentUrl();
  HWND GetIEHwnd();
  HWND GetAxHwnd(IHBElement* element);
  BOOL execJScript(const CString& script);

  // ---- IIEHost ----
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  // The object lives by value inside its frame, so a count must never delete it. A pointer
  // obtained from QueryInterface is good just as long as the frame exists.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return S_OK; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return S_OK; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return S_OK; }
  STDMETHODIMP ShowContextMenu(DWORD id, POINT* point, IUnknown* target, IDispatch* object) override;
  STDMETHODIMP OnShowMessage() override;
  STDMETHODIMP OnClickFocus() override { return S_OK; }
  STDMETHODIMP OnDocComplete() override { return S_OK; }
  STDMETHODIMP OnRefresh() override { return S_OK; }
  STDMETHODIMP OnScriptError() override { return S_OK; }
  // Offers no drop target of its own. The out pointer is cleared because the call reports S_OK,
  // after which a caller may read it; a null out is tolerated.
  STDMETHODIMP OnGetDropTarget(IUnknown*, IUnknown** out) override {
    if (out)
      *out = nullptr;
    return S_OK;
  }

 private:
  CNVPWHBCustomIE* m_pControl = nullptr;
  INVPWHBCustomIE* m_pIE = nullptr;
  IPWHBIECallBack* m_pCallBack = nullptr;
  CComBSTR m_bstrLastUrl;
  CString m_strErrPage;
  bool m_bCreated = false;
};
