// The browser control: a custom control on the engine's default control that holds the page's engine proxy and
// fires the page's events on its own element.
#include <CantixCommon/Log.h>
#include <CantixCommon/Misc.h>
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <CantixHBWrapper/Browser/PWHBIEBrowser2.h>
#include <HB/HBWebCtrl.h>
#include <jrclient/WebBrowser.h>
#include <win/thread.h>

namespace {

// Each event gets a data object of its own, because a handler can write into it: BeforeNavigate2
// reads the answer back from the object it sent.
CComPtr<INVData> NewData() {
  CComPtr<INVData> data;
  Util::Data::CreateNVData(&data);
  return data;
}

// The pointer belongs to the string and is good only while that string lives unchanged; the log
// calls here use it within a single statement.
const wchar_t* Text(const CString& s) {
  return s.GetString();
}

}  // namespace

// DWebBrowserEvents2 of the page's browser object, passed on to the control.
class CNVPWHBCustomIE::Events : public IDispatch {
 public:
  // The back pointer is not counted. The control owns the sink, so FinalRelease has to call Detach
  // before the control goes away.
  explicit Events(CNVPWHBCustomIE* owner) : owner_(owner) {}
  virtual ~Events() = default;
  // The control is gone; a late call trips the sink assertion.
  void Detach() { owner_ = nullptr; detached_ = true; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    // DWebBrowserEvents2 is a dispatch-only interface, so the plain IDispatch pointer answers for
    // it and its events arrive through Invoke.
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_DWebBrowserEvents2)
      return (*ppv = nullptr), E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because refs_ can't be read after the object has deleted
    // itself.
    ULONG left = --refs_;
    if (!left)
      delete this;
    return left;
  }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // COM hands over the arguments in reverse order, so the last declared parameter is rgvarg[0].
  // BeforeNavigate2 declares seven, the URL second and Cancel last, which puts Cancel at 0, the
  // headers at 1, the frame name at 3 and the URL at 5. Each case checks cArgs before it reads by
  // index.
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    // Only Detach sets this flag, so a call that gets here means the browser still holds the sink
    // after the control let go of it. It ends before owner_, null by now, could be used.
    if (detached_) {
      std::wstring text = L"ComSink使用不当:" + hbwrapper::TypeName(typeid(CNVPWHBCustomIE)) + L"没有把ComSink从Source中移除";
      hbwrapper::Assert(text.c_str(), L"ComSink", __LINE__);
      return E_UNEXPECTED;
    }
    if (!owner_ || !p)
      return E_NOTIMPL;
    // Follows one VT_VARIANT | VT_BYREF step, the form in which BeforeNavigate2 passes its
    // strings. An index past the end, another type or a null BSTR gives an empty string.
    auto text = [&](UINT i) -> CString {
      if (i >= p->cArgs)
        return CString();
      const VARIANT* v = &p->rgvarg[i];
      if (v->vt == (VT_VARIANT | VT_BYREF))
        v = v->pvarVal;
      return v && v->vt == VT_BSTR && v->bstrVal ? CString(v->bstrVal) : CString();
    };
    switch (id) {
      case DISPID_BEFORENAVIGATE2:
        // The highest index read is 5, hence the test for 6 arguments. The flag is written only to
        // cancel; otherwise the value the browser put there stays.
        if (p->cArgs >= 6 && p->rgvarg[0].vt == (VT_BOOL | VT_BYREF) &&
            owner_->BeforeNavigate2(text(5), text(3), text(1)))
          *p->rgvarg[0].pboolVal = VARIANT_TRUE;
        return S_OK;
      case DISPID_NEWWINDOW3:
        // Index 3 is Cancel, 2 the flags, 1 the address of the opening page and 0 the address
        // wanted. The type test comes first because the handler writes through pboolVal.
        if (p->cArgs >= 5 && p->rgvarg[3].vt == (VT_BOOL | VT_BYREF))
          owner_->NewWindow3(p->rgvarg[3].pboolVal, DWORD(p->rgvarg[2].lVal), text(1), text(0));
        return S_OK;
      case DISPID_COMMANDSTATECHANGE:
        if (p->cArgs >= 2)
          owner_->CommandStateChange(p->rgvarg[1].lVal, p->rgvarg[0].boolVal != VARIANT_FALSE);
        return S_OK;
      default:
        return E_NOTIMPL;
    }
  }

 private:
  CNVPWHBCustomIE* owner_;
  bool detached_ = false;
  // Starts at 1 for the control's own reference, which FinalRelease gives up. The object deletes
  // itself at zero, so it has to be made with new.
  ULONG refs_ = 1;
};

CNVPWHBCustomIE::CNVPWHBCustomIE() : m_pEvents(new Events(this)) {}

CNVPWHBCustomIE::~CNVPWHBCustomIE() {
  FinalRelease();
}

void CNVPWHBCustomIE::FinalRelease() {
  // Destroy and the destructor both come through here. A null m_pEvents marks this part as done,
  // and the proxy's FinalDestroy can also run twice.
  if (m_pEvents) {
    // The sink is unadvised while the proxy still holds the browser; FinalDestroy below quits and
    // releases it, and the cookie would then have no connection to end.
    if (m_proxy.GetWebBrowser())
      Util::IEEvent::UnadviseWebBrowser(m_proxy.GetWebBrowser(), m_dwEventCookie);
    m_dwEventCookie = 0;
    // Detach comes before Release because someone else may still hold a reference: the sink then
    // outlives this call and must not reach the control.
    m_pEvents->Detach();
    m_pEvents->Release();
    m_pEvents = nullptr;
  }
  m_proxy.FinalDestroy();
  m_pHost.Release();
  m_hPageWnd = nullptr;
}

STDMETHODIMP CNVPWHBCustomIE::Create(IHBElement* parent, INVData* initData) {
  return Control::Create(parent, initData);
}

STDMETHODIMP CNVPWHBCustomIE::Destroy() {
  FinalRelease();
  return Control::Destroy();
}

STDMETHODIMP CNVPWHBCustomIE::OnMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result,
                                        DWORD flags) {
  // Messages without the target flag skip the switch, but every message still goes on to the base
  // control.
  if (arg && (flags & HBMSGF_TARGET)) {
    switch (arg->uMsg) {
      case HBMSG_SIZECHANGED:
      case 1102:
      case 1109:
        Resize();
        break;
      case HBMSG_HIDDENCHANGED: {
        BOOL visible = FALSE;
        get_Visible(&visible);
        // A nonzero p1 hides the page. With p1 at 0 the control's own visibility decides: visible
        // gives 4, and the proxy draws for any nonzero command.
        m_proxy.ShowWindow(arg->p1 ? 0 : (visible ? 4 : 0));
        break;
      }
      case HBMSG_VISIBLECHANGED: {
        BOOL visible = FALSE;
        get_Visible(&visible);
        // Here p1 works the other way round: nonzero asks to show, and the page is drawn only if
        // the control reports itself visible too.
        m_proxy.ShowWindow(arg->p1 && visible ? 5 : 0);
        break;
      }
      default:
        break;
    }
  }
  return Control::OnMessage(frame, arg, handled, result, flags);
}

STDMETHODIMP CNVPWHBCustomIE::CreateControl(IHBElement* parent, INVData* data, int nIdentifier, IHBElement* element,
                                            const wchar_t* url, RECT rc, int nParam1, int nParam2) {
  // The base control is created on the first call only. The flag is set before Create, so a call
  // made from inside it can't create a second time.
  if (!m_bCreated) {
    m_bCreated = true;
    Create(parent, data);
  }
  CComQIPtr<IHBFrame> parentFrame(parent);
  CComPtr<IHBWin> window;
  HWND hwnd = nullptr;
  if (parentFrame)
    parentFrame->get_Window(&window);
  if (window)
    window->get_hWnd(&hwnd);
  // The page needs a real parent window. A parent that is no frame, has no window or has a null
  // handle ends here, with the base control already created.
  if (!parentFrame || !hwnd)
    return E_POINTER;
  INT dragDrop = 0;
  if (data)
    data->GetInt(L"OleDragDrop", &dragDrop);
  melodex::WriteLog(melodex::kLogInfo, L"CreateIWebBroser begin");
  if (!m_proxy.CreateIWebBroser(hwnd, dragDrop, this, nIdentifier, element, url ? url : L"", rc, nParam1, nParam2)) {
    melodex::WriteLog(melodex::kLogError, L"CNVPWHBCustomIE::Create CreateWebbrowser Failed");
    return E_FAIL;
  }
  melodex::WriteLog(melodex::kLogInfo, L"CreateIWebBroser end");
  // The proxy also reports success when the engine gave no browser, so the pointer is tested
  // before the sink is connected. The cookie is kept for FinalRelease.
  if (m_proxy.GetWebBrowser())
    Util::IEEvent::AdviseWebBrowser(m_proxy.GetWebBrowser(), m_pEvents, &m_dwEventCookie);
  BOOL visible = FALSE;
  get_Visible(&visible);
  m_proxy.InitShowState(visible ? 5 : 0);
  return S_OK;
}

// ---- INVPWHBCustomIE ----------------------------------------------------------------------------------------------

STDMETHODIMP CNVPWHBCustomIE::GetWebBrowser(IWebBrowser2** browser) {
  if (!browser)
    return E_POINTER;
  *browser = m_proxy.GetWebBrowser();
  if (!*browser)
    return E_FAIL;
  (*browser)->AddRef();
  // The caller gets a counted reference and has to release it.
  return S_OK;
}

STDMETHODIMP CNVPWHBCustomIE::SetHost(IIEHost* host) {
  if (!host)
    return E_FAIL;
  m_pHost = host;
  return S_OK;
}

STDMETHODIMP CNVPWHBCustomIE::GetIEHwnd(HWND* hwnd) {
  if (!hwnd)
    return E_FAIL;
  *hwnd = m_hPageWnd;
  // S_FALSE comes with a null handle, until NavigateComplete2Proxy has stored a window.
  return m_hPageWnd ? S_OK : S_FALSE;
}

STDMETHODIMP CNVPWHBCustomIE::GetAxHwnd(HWND* hwnd, IHBElement* element) {
  return m_proxy.GetIEAxHwnd(hwnd, nullptr);
}

STDMETHODIMP CNVPWHBCustomIE::Load(const wchar_t* url) {
  // The start time and the flag are set before the navigation, so an event raised while it starts
  // already finds them.
  m_dwLoadStart = GetTickCount();
  m_bMeasure = 1;
  return m_proxy.Load(url);
}

STDMETHODIMP CNVPWHBCustomIE::Stop() {
  return m_proxy.Stop();
}

STDMETHODIMP CNVPWHBCustomIE::Refresh(BOOL bForce) {
  // Only Load sets a start time. Clearing the flag makes GetLoadDuration answer 0 until the next
  // Load; Forward and Backward do the same.
  m_bMeasure = 0;
  return m_proxy.Refresh(bForce);
}

STDMETHODIMP CNVPWHBCustomIE::Forward() {
  m_bMeasure = 0;
  return m_proxy.Forward();
}

STDMETHODIMP CNVPWHBCustomIE::Backward() {
  m_bMeasure = 0;
  return m_proxy.Backward();
}

STDMETHODIMP CNVPWHBCustomIE::GetDocumentUrl(BSTR* url) {
  if (!url)
    return E_POINTER;
  *url = m_proxy.GetDocumentUrl().Detach();
  // The result is S_OK even without a page, since the proxy then gives an empty string and not
  // null. The caller frees the string.
  return S_OK;
}

STDMETHODIMP CNVPWHBCustomIE::execJScript(BSTR script) {
  DWORD start = GetTickCount();
  BOOL ok = m_proxy.execJScript(script ? script : L"", L"");
  melodex::WriteLog(melodex::kLogInfo, L"CNVPWHBCustomIE::execJScript %s, end,duration is:%u, ret is:%u",
                    script ? std::wstring(script).substr(0, 256).c_str() : L"", unsigned(GetTickCount() - start),
                    unsigned(ok));
  return ok ? S_OK : E_FAIL;
}

STDMETHODIMP CNVPWHBCustomIE::IsHtmlEmpty(BSTR* reason) {
  return m_proxy.IsHtmlEmpty(reason) ? S_OK : S_FALSE;
}

STDMETHODIMP CNVPWHBCustomIE::GetContent(BSTR* content) {
  return m_proxy.GetContent(content) ? S_OK : S_FALSE;
}

STDMETHODIMP CNVPWHBCustomIE::GetPageCookieFromIHTMLDocument(const wchar_t* url, BSTR* cookie) {
  if (!cookie)
    return E_POINTER;
  *cookie = SysAllocString(m_proxy.GetPageCookieFromIHTMLDocument(url).GetString());
  return S_OK;
}

STDMETHODIMP CNVPWHBCustomIE::SetGLSBHostIP(const wchar_t* host, UINT ip) {
  return m_proxy.SetGLSBHostIP(host, ip) ? S_OK : S_FALSE;
}

STDMETHODIMP_(DWORD) CNVPWHBCustomIE::GetLoadDuration() {
  return m_bMeasure ? m_dwLoadDuration : 0;
}

// ---- page events --------------------------------------------------------------------------------------------------

void CNVPWHBCustomIE::TakeLoadDuration() {
  DWORD now = GetTickCount();
  // Clearing the start makes this count once per Load: with a start of 1000, an event at 3500
  // stores 2500, and a later one leaves that value alone.
  if (m_bMeasure && m_dwLoadStart && now > m_dwLoadStart) {
    m_dwLoadDuration = now - m_dwLoadStart;
    m_dwLoadStart = 0;
  }
}

bool CNVPWHBCustomIE::BeforeNavigate2(const CString& url, const CString& targetFrame, const CString& headers) {
  melodex::WriteLog(melodex::kLogInfo,
                    L"CNVPWHBCustomIE::BeforeNavigate2 this is:%u, strURL : %s, strTargetFrameName : %s, strHeaders : %s",
                    unsigned(reinterpret_cast<uintptr_t>(this)), Text(url), Text(targetFrame), Text(headers));
  CComPtr<INVData> data = NewData();
  data->PutString(L"NavigateUrl", url);
  FireWithData(BROWSER_EVT_BEFORENAVIGATE2, data);
  // The answer comes back in the object that carried the address. It starts at 0, so the
  // navigation goes on unless a handler has put a nonzero "cancel" there.
  INT cancel = 0;
  data->GetInt(L"cancel", &cancel);
  melodex::WriteLog(melodex::kLogInfo, L"CNVPWHBCustomIE::BeforeNavigate2 this is:%u, bCancel is:%u",
                    unsigned(reinterpret_cast<uintptr_t>(this)), unsigned(cancel));
  return cancel != 0;
}

void CNVPWHBCustomIE::NavigateError(const CString& url, const CString& targetFrame, long statusCode) {
  // An error for any address but the one being loaded, compared without regard to case, is logged
  // and not passed to the owner.
  bool loading = url.CompareNoCase(m_proxy.GetNowLoadingUrl()) == 0;
  if (loading)
    TakeLoadDuration();
  melodex::WriteLog(melodex::kLogInfo,
                    L"CNVPWHBCustomIE::NavigateError this is:%u, strURL : %s, strTargetFrameName : %s, statusCode : "
                    L"%ld, duration is:%u",
                    unsigned(reinterpret_cast<uintptr_t>(this)), Text(url), Text(targetFrame), statusCode,
                    unsigned(m_dwLoadDuration));
  if (!loading)
    return;
  CComPtr<INVData> data = NewData();
  data->PutString(L"NavigateUrl", url);
  data->PutString(L"bsTargetFrameName", targetFrame);
  data->PutInt64(L"dwStatusCode", statusCode);
  FireWithData(BROWSER_EVT_NAVIGATEERROR, data);
}

void CNVPWHBCustomIE::DocumentComplete(const CString& url) {
  if (url.CompareNoCase(m_proxy.GetNowLoadingUrl()) != 0) {
    m_dwLoadDuration = 0;
    melodex::WriteLog(melodex::kLogInfo, L"CNVPWHBCustomIE::DocumentComplete this is:%u, strURL : %s",
                      unsigned(reinterpret_cast<uintptr_t>(this)), Text(url));
    if (url.Find(L"chrome://version") >= 0) {
      // From a counter of 0, the first two arrivals of this page raise it to 1 and 2, load again
      // and return before the owner hears of them. The third finds 2 and is reported as complete.
      bool retry = m_nRetryTimes < 2;
      if (retry) {
        ++m_nRetryTimes;
        m_proxy.ReLoad();
      }
      melodex::WriteLog(melodex::kLogInfo, L"CNVPWHBCustomIE::DocumentComplete RetryTimes: %d", m_nRetryTimes);
      if (retry)
        return;
    }
  } else {
    TakeLoadDuration();
    melodex::WriteLog(melodex::kLogInfo, L"CNVPWHBCustomIE::DocumentComplete this is:%u, strURL : %s, duration is:%u",
                      unsigned(reinterpret_cast<uintptr_t>(this)), Text(url), unsigned(m_dwLoadDuration));
  }
  CComPtr<INVData> data = NewData();
  data->PutString(L"NavigateUrl", url);
  FireWithData(BROWSER_EVT_COMPLETE, data);
  // The test has to follow the event: a handler may have destroyed the control's page, and
  // FinalRelease empties m_pHost.
  if (m_pHost)
    m_pHost->OnDocComplete();
}

void CNVPWHBCustomIE::NavigateComplete2(const CString& url) {
  // The engine's pages have no native windows: the page window is never found.
  m_bPageWndFound = 1;
  CComPtr<INVData> data = NewData();
  data->PutString(L"NavigateUrl", url);
  FireWithData(BROWSER_EVT_NAVIGATECOMPLETE2, data);
}

void CNVPWHBCustomIE::NavigateComplete2Proxy(const CString& url, HWND hwnd) {
  melodex::WriteLog(melodex::kLogInfo, L"CNVPWHBCustomIE::NavigateComplete2Proxy this is:%u, strURL : %s",
                    unsigned(reinterpret_cast<uintptr_t>(this)), Text(url));
  CComPtr<INVData> data = NewData();
  data->PutString(L"NavigateUrl", url);
  FireWithData(BROWSER_EVT_NAVIGATECOMPLETE2, data);
  // Stored after the event, so a handler that asks GetIEHwnd meanwhile still gets the earlier
  // value.
  m_hPageWnd = hwnd;
}

void CNVPWHBCustomIE::CommandStateChange(long command, BOOL enable) {
  melodex::WriteLog(melodex::kLogInfo, L"CNVPWHBCustomIE::CommandStateChange this is:%u, Command is:%u, enable is:%u",
                    unsigned(reinterpret_cast<uintptr_t>(this)), unsigned(command), unsigned(enable));
  CComPtr<INVData> data = NewData();
  if (!data)
    return;
  data->PutInt64(L"nCommand", command);
  data->PutBool(L"bEnable", enable);
  FireWithData(BROWSER_EVT_CSCHANGE, data);
}

void CNVPWHBCustomIE::NewWindow3(VARIANT_BOOL* cancel, DWORD flags, const CString& context, const CString& url) {
  melodex::WriteLog(melodex::kLogInfo,
                    L"CNVPWHBCustomIE::NewWindow3 this is:%u, dwFlags is:%u, bstrUrlContext is:%s, bstrUrl is:%s",
                    unsigned(reinterpret_cast<uintptr_t>(this)), unsigned(flags), Text(context), Text(url));
  if (cancel)
    *cancel = VARIANT_TRUE;
  // The address comes from the page: only a web address goes to the user's browser (never a file to open), only
  // from a frame of the service's own origins, and only after a click in it (no page starts programs by itself).
  CString lower = url;
  // The scheme is tested on a lower-case copy, while Navigate gets the address as the page wrote
  // it, since paths can depend on case.
  lower.MakeLower();
  const bool web = lower.Find(L"http://") == 0 || lower.Find(L"https://") == 0;
  const bool service = browser::IsServicePage(context.GetString());
  const bool clicked = (flags & NWMF_USERINITIATED) != 0;
  if (web && service && clicked) {
    melodex::Navigate(url);
    return;
  }
  // The log names the first test that failed, in the order address, page, click.
  melodex::WriteLog(melodex::kLogError, L"CNVPWHBCustomIE::NewWindow3 dropped %s from %s (%s)", Text(url),
                    Text(context), !web ? L"not a web address" : !service ? L"not a service page" : L"no click");
}

void CNVPWHBCustomIE::DownloadBegin() {
  melodex::WriteLog(melodex::kLogInfo, L"CNVPWHBCustomIE::DownloadBegin this is:%u",
                    unsigned(reinterpret_cast<uintptr_t>(this)));
  FireWithData(BROWSER_EVT_DOWNLOADBEGIN, nullptr);
}

void CNVPWHBCustomIE::OnCrash(int status) {
  melodex::WriteLog(melodex::kLogInfo, L"CNVPWHBCustomIE::OnCrash,statusCode=[%d]", status);
  CComPtr<INVData> data = NewData();
  data->PutInt(L"statusCode", status);
  FireWithData(BROWSER_EVT_CRASH, data);
}

void CNVPWHBCustomIE::OnCertificateError(const CString& error, const CString& subject, const CString& issuer,
                                         const CString& url) {
  CComPtr<INVData> data = NewData();
  data->PutString(L"cert_error", error);
  data->PutString(L"lpzSubject", subject);
  data->PutString(L"lpzIssuer", issuer);
  data->PutString(L"lpzUrl", url);
  FireWithData(BROWSER_EVT_CERTIFICATEERROR, data);
}

void CNVPWHBCustomIE::OnKeyMessage(UINT wParam, long lParam) {
  CComPtr<INVData> data = NewData();
  data->PutInt64(L"WPARAM", wParam);
  data->PutInt64(L"LPARAM", lParam);
  FireWithData(BROWSER_EVT_KEYDOWN, data);
}

void CNVPWHBCustomIE::OnPageClose() {
  CComPtr<INVData> data = NewData();
  FireWithData(BROWSER_EVT_CLOSE, data);
}
