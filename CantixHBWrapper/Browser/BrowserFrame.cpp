// The page frame of the client's web windows.
#include <CantixCommon/Log.h>
#include <CantixHBWrapper/Browser/BrowserFrame.h>
#include <win/sync.h>

namespace {

// Shows web pages in a browser control inside a frame element and passes the control's events to a
// callback given at construction. OpenUrl stores the address, swaps in a backup host where
// enabled, then creates the control with it or navigates the existing one. OnlyCreateBrowser
// connects the control's events to the handlers, which mostly forward to the callback if it is
// set. The stored address is what the retry timer, the empty-page check and OpenUrlByNowUrl load
// again, so it must be set before they run. Frames are also kept in a static map by identifier,
// changed under the engine's lock.
constexpr wchar_t kFrameFile[] = L"BrowserFrame.cpp";

void GuardLog(int line, const wchar_t* operation) {
  melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", kFrameFile, line,
                    operation);
}

struct BackupHosts {
  CString primary1, backup1, primary2, backup2;
};
// The static is built on first use with all four hosts empty, and an empty backup host switches
// its replacement off in ReplaceUrl.
BackupHosts& Hosts() {
  static BackupHosts hosts;
  return hosts;
}

// Every occurrence of `from` replaced by `to` (case-sensitive); true when one was.
bool ReplaceAll(CString& url, const CString& from, const CString& to) {
  if (from.IsEmpty())
    return false;
  return url.Replace(from, to) > 0;
}

}  // namespace

// Counts up for each constructed frame and is not reset, so a destroyed frame's identifier is not
// handed to the next one.
int CBrowserFrame::m_nBrowserFrameIdentifiers = 1;
std::map<int, CBrowserFrame*> CBrowserFrame::m_mapAllBrowserFrames;

CBrowserFrame::CBrowserFrame(IBrowserCallBack* pCallBack)
    : m_pBrowserCallBack(pCallBack), m_nIdentifier(m_nBrowserFrameIdentifiers++), m_listener(this),
      m_messages(this) {
  std::lock_guard<std::recursive_mutex> hold(CIECompProxy::m_criSec);  // the engine's callbacks read the map
  m_mapAllBrowserFrames[m_nIdentifier] = this;
}

CBrowserFrame::~CBrowserFrame() {
  // ThreadPoolRun works on this object from its own thread, so that thread is stopped before the
  // map entry and the browser go away.
  StopThread(m_spThread, 3000);
  {
    // The inner block releases the lock before DestroyBrowser runs, so the control is not torn
    // down while the engine's callbacks are kept waiting.
    std::lock_guard<std::recursive_mutex> hold(CIECompProxy::m_criSec);
    auto it = m_mapAllBrowserFrames.find(m_nIdentifier);
    if (it != m_mapAllBrowserFrames.end() && it->second == this)
      m_mapAllBrowserFrames.erase(it);
  }
  DestroyBrowser();
}

void CBrowserFrame::SetBackupHosts(const CString& primary1, const CString& backup1, const CString& primary2,
                                   const CString& backup2) {
  Hosts() = {primary1, backup1, primary2, backup2};
}

void CBrowserFrame::Destroy() {
  // Timer 257 shows the browser window in OnTimer, so it is stopped before the browser is
  // destroyed.
  CPWHBTimerWindow::KillTimer(L"CBrowserFrame::KillTimer", 257);
  DestroyBrowser();
  ReleaseFrame();
}

void CBrowserFrame::DestroyBrowser() {
  // The control goes first while the listeners are still attached, and m_control, the element they
  // were registered on, is released last.
  m_IEBrowser.Destroy();
  m_listener.RemoveAllListeners();
  m_messages.RemoveAllListeners();
  m_control.Release();
}

BOOL CBrowserFrame::ShowWindow(int nCmd) {
  if (IsBrowser())
    m_IEBrowser.ShowWindow(nCmd);
  return CPWHBFrame::ShowWindow(nCmd);
}

void CBrowserFrame::OpenUrl(const wchar_t* url, IHBElement* parent, int nParam1, int nParam2, int bDragDrop) {
  if (!url) {
    GuardLog(__LINE__, L"strUrl");
    return;
  }
  if (!IsFrame()) {
    GuardLog(__LINE__, L"IsFrame()");
    return;
  }
  // Clears the mark of an earlier failed navigation; while it is set, OnHBEvent_Portal_Complete
  // reports nothing to the callback.
  m_bNavError = 0;
  m_strUrl = url;
  melodex::WriteLog(melodex::kLogInfo, L"CBrowserFrame::OpenUr, url is:%s, bDragDrop is:%u", m_strUrl.GetString(),
                    unsigned(bDragDrop));
  // The copy is taken before ReplaceUrl can change the address.
  if (m_strUrl.Find(L"res://") >= 0)
    m_strLoadingUrl = m_strUrl;
  ReplaceUrl(m_strUrl);
  RECT rect{0, 0, 0, 0};
  GetWindowRect(&rect);
  // A control created here loads the address itself, so no Navigate follows. FALSE also means that
  // a control already existed, which is the usual way on to the code below.
  if (OnlyCreateBrowser(parent, m_strUrl, rect, nParam1, nParam2, 0))
    return;
  if (m_strUrl == L"about:blank")
    return;
  // Works once per setting of the flag. The tag becomes part of m_strUrl, so later reloads use the
  // same tagged address: at second 1000, "page?b=1#c" becomes "page?b=1&t=1000#c".
  if (m_bAddTimeTag && !m_strUrl.IsEmpty()) {
    m_strUrl = browser::AddTimeTag(m_strUrl.GetString()).c_str();
    m_bAddTimeTag = 0;
  }
  m_IEBrowser.Navigate(m_strUrl);
}

BOOL CBrowserFrame::OnlyCreateBrowser(IHBElement* parent, CString url, RECT rect, int nParam1, int nParam2,
                                      int nParam3) {
  // An existing control is left alone, so its events are never bound a second time.
  if (m_IEBrowser.IsBrowser())
    return FALSE;
  IHBFrame* frame = m_pFrame.get();
  if (!frame || !m_IEBrowser.CreateBrowser(frame, url, m_nIdentifier, parent, rect, nParam1, nParam2, nParam3))
    return FALSE;
  m_IEBrowser.SetCallBack(this);
  CNVPWHBCustomIE* control = m_IEBrowser.GetControl();
  if (!control)
    return FALSE;
  // Kept as the source element for the listeners below, until DestroyBrowser releases it.
  m_control = control->Element();
  // The control fills the frame element.
  control->put_Margin(RECT{0, 0, 0, 0});
  control->put_SizeAsParent(TRUE);
  control->put_InputSwitch(TRUE);

  struct Binding {
    DWORD id;
    HRESULT (CBrowserFrame::*handler)(INVData*);
  };
  static const Binding bindings[] = {
      {BROWSER_EVT_BEFORENAVIGATE2, &CBrowserFrame::OnHBEvent_Portal_BeforeNavigate2},
      {BROWSER_EVT_NAVIGATEERROR, &CBrowserFrame::OnHBEvent_Portal_NavigateError},
      {BROWSER_EVT_COMPLETE, &CBrowserFrame::OnHBEvent_Portal_Complete},
      {BROWSER_EVT_ALLNAVIGATECOMPLETE, &CBrowserFrame::OnHBEvent_Portal_AllNavigateComplete},
      {BROWSER_EVT_CSCHANGE, &CBrowserFrame::OnHBEvent_Portal_CSChange},
      {BROWSER_EVT_NAVIGATECOMPLETE2, &CBrowserFrame::OnHBEvent_Portal_NavigateComplete2},
      {BROWSER_EVT_CLOSE, &CBrowserFrame::OnHBEvent_Portal_Close},
      {BROWSER_EVT_KEYDOWN, &CBrowserFrame::OnHBEvent_KeyDown},
      {BROWSER_EVT_CRASH, &CBrowserFrame::OnHBEvent_OnCrash},
      {BROWSER_EVT_CERTIFICATEERROR, &CBrowserFrame::OnHBEvent_OnCertificateError},
  };
  // The handlers are virtual: a derived frame's overrides receive the events.
  for (const Binding& b : bindings)
    m_listener.AddListener(m_control, b.id, b.handler);
  m_messages.AddMessageSupporter(frame);
  // This message is listened for on the frame, not on the control's element as the events above
  // are.
  m_messages.AddMessageListener(frame, HBMSG_BROWSERPREMSG, &CBrowserFrame::HBPreMessage);
  return TRUE;
}

// Loads the stored address as it stands, without host replacement or a new time tag. FALSE means
// there is no address, and ThreadPoolRun then refreshes instead.
BOOL CBrowserFrame::OpenUrlByNowUrl() {
  if (m_strUrl.IsEmpty())
    return FALSE;
  m_IEBrowser.Navigate(m_strUrl);
  return TRUE;
}

// At most one pair is applied per call, the first taking precedence. An address that already
// contains the backup host is skipped: with primary "web" and backup "web2", "web2/x" would
// otherwise turn into "web22/x". The replacement covers the whole address, including path and
// query.
BOOL CBrowserFrame::ReplaceUrl(CString& url) {
  const BackupHosts& h = Hosts();
  if (m_bUseBackupHost1 == 1 && !h.backup1.IsEmpty() && url.Find(h.backup1) < 0 &&
      ReplaceAll(url, h.primary1, h.backup1))
    return TRUE;
  if (m_bUseBackupHost2 == 1 && !h.backup2.IsEmpty() && url.Find(h.backup2) < 0 &&
      ReplaceAll(url, h.primary2, h.backup2))
    return TRUE;
  return FALSE;
}

void CBrowserFrame::OpenLocalFile(const wchar_t* path) {
  m_IEBrowser.Navigate(path);
}

void CBrowserFrame::OpenErrorURL(int& handled) {
  OpenLocalFile(m_strErrorUrl);
  // Without a callback the caller's value of handled is left as it was, although the error page is
  // loaded either way.
  if (m_pBrowserCallBack)
    handled = 1;
}

void CBrowserFrame::SetErrPage(const wchar_t* url) {
  // Null is stored as an empty text, while the control receives the pointer as passed.
  m_strErrorUrl = url ? url : L"";
  m_IEBrowser.SetErrPage(url);
}

HWND CBrowserFrame::GetAxHwnd() {
  if (!m_pFrame)
    return nullptr;
  CComQIPtr<IHBElement> element(m_pFrame.get());
  return m_IEBrowser.GetAxHwnd(element);
}

BOOL CBrowserFrame::execJScript(const CString& strFunc, const CString& strParam) {
  // With no real page loaded there is no script to call, and this counts as success. Otherwise
  // both texts are escaped into the script, so quotes or line breaks in them reach the page
  // unchanged.
  if (m_strUrl.IsEmpty() || m_strUrl.CompareNoCase(L"about:blank") == 0)
    return TRUE;
  return m_IEBrowser.execJScript(browser::InterfaceForClientScript(strFunc.GetString(), strParam.GetString()).c_str());
}

BOOL CBrowserFrame::SetTimeout(UINT nId, UINT nElapse) {
  return CPWHBTimerWindow::SetTimeout(L"CBrowserFrame::SetTimeout", nId, nElapse);
}

BOOL CBrowserFrame::KillTimer(UINT nId) {
  return CPWHBTimerWindow::KillTimer(L"CBrowserFrame::KillTimer", nId);
}

// Timer 257 shows the browser, 1 loads the stored address again and 2 loads the backup address.
// The retries call Navigate directly, so OpenUrl's steps are not repeated.
STDMETHODIMP CBrowserFrame::OnTimer(UINT id) {
  switch (id) {
    case 257:
      if (m_IEBrowser.IsBrowser())
        m_IEBrowser.ShowWindow(1);
      break;
    case 1:
      m_bFirstNav = 0;
      melodex::WriteLog(melodex::kLogInfo, L"CBrowserFrame first nav failed, retry once!");
      m_IEBrowser.Navigate(m_strUrl);
      break;
    case 2:
      melodex::WriteLog(melodex::kLogInfo, L"CBrowserFrame first nav failed, retry GSLB once!");
      m_IEBrowser.Navigate(m_strBackupUrl);
      break;
    default:
      break;
  }
  return 0;
}

unsigned CBrowserFrame::ThreadPoolRun(int) {
  for (;;) {
    HANDLE fired = QueryEventByTime(m_spThread, m_hCheckEvent.Get(), 500, false);
    // Any result other than the check event, such as the exit event set by StopThread, ends the
    // thread.
    if (fired != m_hCheckEvent.Get())
      return 0;
    if (m_IEBrowser.IsHtmlEmpty(nullptr)) {
      // Every second empty result is let pass: three in a row take the count 0 to 1 with a reload,
      // 1 to 0 without one, then 0 to 1 with a reload again. A page with content leaves the count
      // alone.
      if (m_nRetryCount < 1) {
        ++m_nRetryCount;
        if (!OpenUrlByNowUrl())
          Refresh(0);
      } else {
        m_nRetryCount = 0;
      }
    }
  }
}

void CBrowserFrame::StopThread(CZLPThreadPtr& thread, unsigned long ms) {
  if (!thread.IsValid())
    return;
  TermThread();
  // The exit event is set before the base class stops the thread, so that the loop in
  // ThreadPoolRun can leave by itself.
  if (HANDLE exit = thread->GetExitEvent())
    SetEvent(exit);
  CZLPThreadSink::StopThread(thread, ms);
}

void CBrowserFrame::FormatCookieString(CString& strOut, CString strCookie) {
  if (!strCookie.IsEmpty()) {
    strOut += strCookie;
    return;
  }
  strOut += (L"; domain=" + browser::ServiceCookieDomain() + L"; path=/;").c_str();
}

void CBrowserFrame::SetDomainAndCookies(CString&, std::vector<CString>&) {
  GuardLog(__LINE__, L"FALSE");
}

// ---- page events --------------------------------------------------------------------------------------------------

HRESULT CBrowserFrame::OnHBEvent_Portal_BeforeNavigate2(INVData* data) {
  if (m_pBrowserCallBack)
    m_pBrowserCallBack->OnBeforeNavigate(data);
  return S_OK;
}

HRESULT CBrowserFrame::OnHBEvent_Portal_Complete(INVData* data) {
  if (!data) {
    NVAssert(L"pData", kFrameFile, __LINE__);
    return S_OK;
  }
  CComBSTR document = m_IEBrowser.GetDocumentUrl();
  // Written before the callback runs so that it can read it: a missing or empty document address
  // counts as an error page.
  data->PutBool(L"IsErrorUrl", !document || !document[0]);
  if (!m_bNavError && m_pBrowserCallBack)
    m_pBrowserCallBack->OnDocumentComplete(data);
  return S_OK;
}

HRESULT CBrowserFrame::OnHBEvent_Portal_CSChange(INVData* data) {
  if (m_pBrowserCallBack)
    m_pBrowserCallBack->OnCommandStateChange(data);
  return S_OK;
}

HRESULT CBrowserFrame::OnHBEvent_Portal_NavigateError(INVData* data) {
  // Set before the callback, because a callback that calls OpenUrl clears the flag for the new
  // page and that must not be overwritten afterwards.
  m_bNavError = 1;
  if (m_pBrowserCallBack)
    m_pBrowserCallBack->OnNavigateError(data);
  return S_OK;
}

HRESULT CBrowserFrame::OnHBEvent_Portal_NavigateComplete2(INVData* data) {
  if (m_pBrowserCallBack)
    m_pBrowserCallBack->OnNavigateComplete(data);
  return S_OK;
}

HRESULT CBrowserFrame::OnHBEvent_Portal_Close(INVData* data) {
  if (m_pBrowserCallBack)
    m_pBrowserCallBack->OnPageClose(data);
  return S_OK;
}

HRESULT CBrowserFrame::OnHBEvent_OnCrash(INVData* data) {
  if (m_pBrowserCallBack)
    m_pBrowserCallBack->OnWebCrash(data);
  return S_OK;
}

HRESULT CBrowserFrame::OnHBEvent_OnCertificateError(INVData* data) {
  if (m_pBrowserCallBack)
    m_pBrowserCallBack->OnWebCertificateError(data);
  return S_OK;
}

HRESULT CBrowserFrame::HBPreMessage(tagBaseArg* arg, BOOL* handled, LRESULT*, BOOL*) {
  if (arg && arg->uMsg == HBMSG_BROWSERPREMSG && handled)
    *handled = TRUE;
  return 0;
}

STDMETHODIMP CBrowserFrame::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  // IUnknown is answered with the same base pointer each time, as COM compares objects by that
  // pointer.
  if (riid == IID_IUnknown || riid == IID_IPWHBIECallBack) {
    *ppv = static_cast<IPWHBIECallBack*>(this);
    return S_OK;
  }
  if (riid == IID_INVTimerCallback) {
    *ppv = static_cast<INVTimerCallback*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}
