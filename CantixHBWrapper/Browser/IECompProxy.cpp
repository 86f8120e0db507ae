// The page's host in the outside browser engine: creation, navigation, events, painting and the page maps.
#include <CantixHBWrapper/Browser/IECompProxy.h>

#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/ZLFileApi.h>
#include <CantixHBWrapper/Browser/BrowserFrame.h>
#include <CantixHBWrapper/Browser/PWHBIEBrowser2.h>
#include <CantixInterface_Common.h>
#include <win/file.h>
#include <win/module.h>
#include <cwctype>
#include <win/process.h>
#include <win/thread.h>
#include <win/window.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr wchar_t kProxyFile[] = L"IECompProxy.cpp";
// Bounds each side of a painted frame. At 16384 by 16384 and 32 bits the pixel data takes
// 1073741824 bytes, which still fits the int that OnOsrPaint passes on.
constexpr UINT kMaxFrameSide = 16384;

// The line number is a constant given by the caller, not __LINE__, so moving code does not change
// the logged text.
void GuardLog(int line, const wchar_t* operation) {
  melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", kProxyFile, line,
                    operation);
}

// The engine, loaded once per process.
struct EngineModule {
  // Set before the load is attempted, so a library that is missing or fails to load is not looked
  // for again by each new page.
  bool tried = false;
  bool initialised = false;
  bool doubleProcess = false;
  HMODULE module = nullptr;
  JRGetClassObjectFn entry = nullptr;
};
EngineModule& Engine() {
  static EngineModule engine;
  return engine;
}

std::wstring EnvValue(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset, and the search goes on to the upper-case
    // name.
    if (v && *v)
      return win::Utf8ToWide(v);
  }
  return {};
}

// A proxy variable's value as the engine's proxy text: "scheme://host:port", without credentials or path.
std::wstring EngineProxyEntry(std::wstring value) {
  std::wstring scheme = L"http";
  if (size_t sep = value.find(L"://"); sep != std::wstring::npos) {
    scheme = value.substr(0, sep);
    for (wchar_t& c : scheme)
      c = static_cast<wchar_t>(towlower(c));
    value.erase(0, sep + 3);
  }
  if (size_t end = value.find_first_of(L"/?#"); end != std::wstring::npos)
    value.erase(end);
  // The last "@" is taken, so a password that contains one is still cut off whole.
  if (size_t at = value.rfind(L'@'); at != std::wstring::npos)
    value.erase(0, at + 1);
  if (value.empty())
    return L"";
  bool socks = scheme.starts_with(L"socks");
  if (value.find(L':') == std::wstring::npos || (value.front() == L'[' && value.back() == L']'))
    value += socks ? L":1080" : (scheme == L"https" ? L":443" : L":80");
  return scheme + L"://" + value;
}

bool FileExists(const CString& path) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// Guards the three page maps below. It is recursive because calls made under it can come back on
// the same thread, as when closing a frame leads to FinalDestroy.
std::recursive_mutex CIECompProxy::m_criSec;
// Keyed by the page's identifier. The pointers are not counted, so each proxy has to take itself
// out in FinalDestroy.
std::map<int, CIECompProxy*> CIECompProxy::m_mapAllBrowsers;
std::map<IWebPageHost*, CIECompProxy*> CIECompProxy::m_mapWebPageHostToIEComp;
std::map<IWebPageHost*, int> CIECompProxy::m_mapWebPageHostToIndex;
// The cache group given to new pages. CreateInProcess reads it from the configuration and a crash
// raises it.
std::atomic<unsigned> CIECompProxy::m_uGroupid{0};
int CIECompProxy::m_bCheckClean = 0;
HWND CIECompProxy::m_hWndMainPalyer = nullptr;

// ---- the engine's sink ------------------------------------------------------------------------------------------

STDMETHODIMP CUIWebEvents::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  // IUnknown is answered with the same base pointer each time, as COM's identity rule demands; the
  // older event interface has its own branch.
  if (riid == IID_IUnknown || riid == IID_IUIWebBrowserEvents2)
    *ppv = static_cast<IUIWebBrowserEvents2*>(this);
  else if (riid == IID_IUIWebBrowserEvents)
    *ppv = static_cast<IUIWebBrowserEvents*>(this);
  else
    return (*ppv = nullptr), E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(BOOL) CUIWebEvents::IsOnOwnerThread() {
  // The thread id is the one on which CreateInProcess made the sink.
  return GetCurrentThreadId() == m_dwThreadId;
}

STDMETHODIMP CUIWebEvents::OnNavigateError(const wchar_t* url, long code) {
  // The extra reference keeps the sink alive through the callback, in which FinalDestroy may drop
  // the engine's reference.
  CComPtr<IUIWebBrowserEvents> self(this);  // the owner may end the page meanwhile
  if (m_pProxy)
    m_pProxy->OnEvt_NavigateError(url ? url : L"", code);
  return S_OK;
}

STDMETHODIMP CUIWebEvents::OnDocumentComplete(const wchar_t* url) {
  CComPtr<IUIWebBrowserEvents> self(this);  // the owner may end the page meanwhile
  if (m_pProxy)
    m_pProxy->OnEvt_DocumentComplete(url ? url : L"", 0);
  return S_OK;
}

STDMETHODIMP CUIWebEvents::OnNavigateComplete(const wchar_t* url) {
  return S_OK;  // the proxy reports navigate-complete together with document-complete
}

STDMETHODIMP CUIWebEvents::OnCrashed(UINT status) {
  CComPtr<IUIWebBrowserEvents> self(this);  // the owner may end the page meanwhile
  melodex::WriteLog(melodex::kLogInfo, L"CUIWebEvents::OnCrashed::status=%u", status);
  if (m_pProxy)
    m_pProxy->OnEvt_OnCrash(status);
  return S_OK;
}

STDMETHODIMP CUIWebEvents::OnOsrPaint(HANDLE mapping, HWND hwnd) {
  // Detach clears the back pointer, so a paint that arrives after the page has ended is refused
  // here and does not reach a dead proxy.
  if (!m_pProxy)
    return E_FAIL;
  m_pProxy->OnOsrPaint(mapping, hwnd);
  return S_OK;
}

STDMETHODIMP CUIWebEvents::OnCertificateError(const wchar_t* error, const wchar_t* subject, const wchar_t* issuer,
                                              const wchar_t* url) {
  CComPtr<IUIWebBrowserEvents> self(this);
  melodex::WriteLog(melodex::kLogInfo,
                    L"CUIWebEvents::OnCertificateError::cert_error=[%s],lpzSubject=[%s],lpzIssuer=[%s],lpzUrl=[%s]",
                    error ? error : L"", subject ? subject : L"", issuer ? issuer : L"", url ? url : L"");
  if (m_pProxy)
    m_pProxy->OnEvt_OnCertificateError(error, subject, issuer, url);
  return S_OK;
}

STDMETHODIMP CUIWebEvents::OnCloseWindow() {
  CComPtr<IUIWebBrowserEvents> self(this);  // the owner may end the page meanwhile
  if (m_pProxy)
    m_pProxy->OnEvt_CloseWindow();
  return S_OK;
}

STDMETHODIMP CUIWebEvents::OnCommonMessage(UINT msg, UINT wParam, long lParam) {
  CComPtr<IUIWebBrowserEvents> self(this);  // the owner may end the page meanwhile
  if (m_pProxy)
    m_pProxy->OnEvt_OnCmdCommonMsg(msg, wParam, lParam);
  return S_OK;
}

STDMETHODIMP CUIWebEvents::OnFakeLButtonDown(int type) {
  if (m_pProxy)
    m_pProxy->OnEvt_FakeLButtonDownMsg(type);
  return S_OK;
}

STDMETHODIMP CUIWebEvents::OnRedirect(const wchar_t* from, const wchar_t* to) {
  if (m_pProxy)
    m_pProxy->OnEvt_OnRedirect(from, to);
  return S_OK;
}

STDMETHODIMP CUIWebEvents::OnCursorChange(HANDLE cursor) {
  if (cursor)
    CloseHandle(cursor);
  return 0;
}

// ---- the proxy ----------------------------------------------------------------------------------------------------

CIECompProxy::CIECompProxy() {
  InitForWebkitCache();
}

CIECompProxy::~CIECompProxy() {
  // The thread is stopped before FinalDestroy takes down the members it could still be using. The
  // sink's own reference is given up last, after it has been detached.
  StopThread(m_spThread, 3000);
  FinalDestroy();
  if (m_pEvents) {
    m_pEvents->Detach();
    m_pEvents->Release();
  }
}

void CIECompProxy::StopThread(CZLPThreadPtr& thread, unsigned long ms) {
  if (!thread.IsValid())
    return;
  // The thread is told to end in two ways, by TermThread and by its exit event, before the wait of
  // at most ms milliseconds starts.
  TermThread();
  if (HANDLE exit = thread->GetExitEvent())
    SetEvent(exit);
  CZLPThreadSink::StopThread(thread, ms);
}

void CIECompProxy::ResetProcessStateForTesting() {
  std::lock_guard<std::recursive_mutex> hold(m_criSec);
  Engine() = EngineModule{};
  m_uGroupid = 0;
  m_bCheckClean = 0;
}

BOOL CIECompProxy::CreateIWebBroser(HWND hWnd, int bDragDrop, CNVPWHBCustomIE* pCustomIE, int nIdentifier,
                                    IHBElement* pElement, CString url, RECT rc, int nParam1, int nParam2) {
  m_hParentWnd = hWnd;
  m_bDragDrop = bDragDrop;
  m_pCustomIE = pCustomIE;
  m_nIdentifier = nIdentifier;
  return CreateInProcess(hWnd, bDragDrop, pElement, url, rc, nParam1, nParam2);
}

BOOL CIECompProxy::CreateInProcess(HWND hWnd, int bDragDrop, IHBElement* pElement, CString url, RECT rc,
                                   int nParam1, int nParam2) {
  m_bInProcess = 1;
  EngineModule& engine = Engine();
  // The library and its entry point are shared by all pages of the process, while the class object
  // and the page host belong to this proxy. If a step fails, the later ones are skipped and the
  // page stays without a host.
  if (!engine.tried) {
    engine.tried = true;
    engine.module = LoadLibraryW(melodex::GetExeFolder() + L"jrclient/jrclient.dll");
    if (engine.module)
      engine.entry = reinterpret_cast<JRGetClassObjectFn>(GetProcAddress(engine.module, "GetClassObject"));
  }
  if (engine.entry && !m_spClassObject)
    engine.entry(CLSID_JRClient, reinterpret_cast<void**>(&m_spClassObject));
  if (m_spClassObject && !m_spWebPageHost)
    m_spClassObject->CreateWebPageHost(&m_spWebPageHost);

  if (m_spWebPageHost) {
    m_spWebPageHost->SetHelperPath(melodex::GetExeFolder() + L"jrclient/jrclient.exe");
    // Initialize runs once per process, on the first page that gets a host, and after that host
    // was given the helper's path. The process mode is read at the same moment, so adding or
    // removing the file later has no effect.
    if (!engine.initialised) {
      engine.initialised = true;
      m_spClassObject->Initialize();
      engine.doubleProcess = FileExists(melodex::GetAppDataFolder() + L"DOUBLE_PROCESSMODE.ini");
    }
    m_spWebPageHost->SetFlashPlugin(L"18.0.0.209", L"PepperFlash\\pepflashplayer.dll");
    m_spWebPageHost->SetPluginLibrary(L"JRRedirectUrl.dll");
    // The flags are built up by OR: without the mode file they come to 0x411591, with it to
    // 0x411581.
    int flags = 0x400101;
    if (!engine.doubleProcess)
      flags |= 0x10;
    flags |= 0x11480;  // in process: always here
    m_spWebPageHost->SetCreationFlags(flags);
    m_hEngineParent = hWnd;
    // The sink remembers the current thread as its owner. It is set on the host before Create, so
    // events raised while the page is being made already have a receiver.
    if (!m_pEvents)
      m_pEvents = new CUIWebEvents(this, GetCurrentThreadId());
    m_spWebPageHost->SetEventSink(m_pEvents);
    m_spWebPageHost->RegisterExternalMethod(L"external", L"ClientInterfaceForWeb", &OnExternalClientInterfaceForWeb);
    m_spWebPageHost->RegisterExternalMethod(L"external", L"CloseFrame", &OnExternalCloseFrame);

    if (m_pConfigInfo) {
      wchar_t* text = nullptr;
      // The text belongs to the configuration object and goes back through FreeString. When no
      // value is stored, group 0 is used and written, so the next read finds one.
      if (m_pConfigInfo->GetString(L"CachePath.ini", L"groupid", &text) && text) {
        m_uGroupid = static_cast<unsigned>(wcstoul(text, nullptr, 10));
        m_pConfigInfo->FreeString(text);
      } else {
        m_uGroupid = 0;
        m_pConfigInfo->SetString(L"CachePath.ini", L"groupid", L"0");
      }
    }
    m_spWebPageHost->AppendSwitch(L"--off-screen-frame-rate=5");
    m_spWebPageHost->AppendSwitch(L"--melodex-guard");
    m_spWebPageHost->AppendSwitch(L"--client-id=vocora");
    // Switches are appended before Create, and the flag keeps the proxy switch from being appended
    // twice.
    if (!m_bProxySet) {
      m_bProxySet = 1;
      SetProxy();
    }
    // Shared by all pages: the cleaning runs for the first page of the process, and again for the
    // next page after a crash has cleared the flag.
    if (!m_bCheckClean) {
      m_bCheckClean = 1;
      CleanWebkitCache();
    }

    std::wstring address = url.GetString();
    // The blank page is left alone; every other address gets the time tag, and the tagged form is
    // what m_strUrl keeps for ReLoad.
    if (address != L"about:blank")
      address = browser::AddTimeTag(address);
    url = address.c_str();

    m_rcPage = rc;
    if (m_pCustomIE) {
      m_render.AttachFrame(static_cast<IHBFrame*>(static_cast<INVPWHBCustomIE*>(m_pCustomIE)));
      // The first buffer is sized from the rectangle given, at four bytes a pixel: 800 by 600
      // makes 1920000 bytes. OnOsrPaint makes a new one when a frame arrives in another size than
      // the last.
      BITMAPINFOHEADER header{};
      header.biSize = 40;
      header.biWidth = rc.right - rc.left;
      header.biHeight = rc.bottom - rc.top;
      header.biPlanes = 1;
      header.biBitCount = 32;
      header.biSizeImage = header.biWidth * header.biHeight * 4;
      m_render.InitRenderBuffer(header, FALSE);
    }
    // A nonzero nParam2 puts the page in group 10000, apart from the group the other pages share.
    m_spWebPageHost->Create(m_hEngineParent, rc.left, rc.top, rc.right, rc.bottom, L"",
                            nParam2 != 0 ? 10000 : m_uGroupid.load());
    m_spWebPageHost->GetBrowser(&m_spWebBrowser);
    {
      // The lock is held only for the map entry and not across the calls into the engine around
      // it.
      std::lock_guard<std::recursive_mutex> hold(m_criSec);
      m_mapWebPageHostToIndex[m_spWebPageHost] = m_nIdentifier;
    }
    if (m_spWebBrowser) {
      m_strUrl = url;
      CComVariant target(url.GetString());
      m_spWebBrowser->Navigate2(&target, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // The proxy is registered, and TRUE returned, even when the engine gave no host. Load and the
  // other calls then fail one by one, so a caller can't take TRUE to mean that a page exists.
  std::lock_guard<std::recursive_mutex> hold(m_criSec);
  m_mapAllBrowsers[m_nIdentifier] = this;
  if (m_spWebPageHost)
    m_mapWebPageHostToIEComp.emplace(m_spWebPageHost, this);
  return TRUE;
}

void CIECompProxy::SetProxy() {
  // The environment's proxy variables stand in for the system's proxy settings.
  const std::wstring http = EnvValue("http_proxy", "HTTP_PROXY");
  const std::wstring https = EnvValue("https_proxy", "HTTPS_PROXY");
  std::wstring rules;
  // The general variable counts only when both specific ones are unset. If either is set, the
  // rules come from those two alone, even when no entry can be made from them.
  if (!http.empty() || !https.empty()) {
    if (std::wstring e = EngineProxyEntry(http); !e.empty())
      rules = L"http=" + e;
    if (std::wstring e = EngineProxyEntry(https); !e.empty())
      rules += (rules.empty() ? L"https=" : L";https=") + e;
  } else {
    rules = EngineProxyEntry(EnvValue("all_proxy", "ALL_PROXY"));
  }
  if (rules.empty() || !m_spWebPageHost)
    return;
  std::wstring sw = L"--proxy-server=\"" + rules + L"\"";
  m_spWebPageHost->AppendSwitch(sw.c_str());
  melodex::WriteLog(melodex::kLogInfo, L"IECompProxy: [proxy] GetIEProxy lpszProxy =%s", rules.c_str());
}

void CIECompProxy::FinalDestroy() {
  // Painting ends first, so that nothing draws into the control's frame while the page goes down.
  // Each step tests or clears what it releases, which lets the control call this and the
  // destructor call it again.
  m_render.ReleaseBuffer();
  m_render.Detach();
  if (m_spWebBrowser) {
    m_spWebBrowser->Quit();
    m_spWebBrowser.Release();
  }
  {
    std::lock_guard<std::recursive_mutex> hold(m_criSec);
    // The entry is found by its value, so it is removed even if the host pointer is already gone.
    // The loop has to stop after the erase, which makes the iterator invalid.
    for (auto it = m_mapWebPageHostToIEComp.begin(); it != m_mapWebPageHostToIEComp.end(); ++it) {
      if (it->second == this) {
        m_mapWebPageHostToIndex.erase(it->first);
        m_mapWebPageHostToIEComp.erase(it);
        break;
      }
    }
    // Needed when the other map has no entry for this host, as after OnExternalCloseFrame; a key
    // left behind would keep pointing to a released host.
    if (m_spWebPageHost)
      m_mapWebPageHostToIndex.erase(m_spWebPageHost);
    auto own = m_mapAllBrowsers.find(m_nIdentifier);
    // A later page with the same identifier has replaced this entry, and it must not lose its
    // place when the older page ends.
    if (own != m_mapAllBrowsers.end() && own->second == this)
      m_mapAllBrowsers.erase(own);
  }
  // The sink is cut off from the proxy before the host lets go of it, so an event on its way finds
  // no proxy. The object itself stays until the destructor releases it.
  if (m_pEvents)
    m_pEvents->Detach();
  if (m_spWebPageHost) {
    m_spWebPageHost->SetEventSink(nullptr);
    m_spWebPageHost.Release();
  }
  if (m_hOsrMapping) {
    CloseHandle(m_hOsrMapping);
    m_hOsrMapping = nullptr;
  }
  // Cleared for the event methods still on the stack: they test this pointer again after each
  // callback to the control.
  m_pCustomIE = nullptr;
}

// ---- navigation ---------------------------------------------------------------------------------------------------

HRESULT CIECompProxy::Load(const wchar_t* url) {
  // The address is stored before the browser is tested, so it is remembered even when the call
  // fails.
  m_strUrl = url ? url : L"";
  if (!m_spWebBrowser) {
    GuardLog(961, L"m_spWebBrowser");
    return E_FAIL;
  }
  CComVariant target(m_strUrl.GetString());
  HRESULT hr = m_spWebBrowser->Navigate2(&target, nullptr, nullptr, nullptr, nullptr);
  if (FAILED(hr))
    melodex::WriteLog(melodex::kLogError, L"CIECompProxy::Load failed with com error 0x%x", unsigned(hr));
  return hr;
}

HRESULT CIECompProxy::ReLoad() {
  if (!m_spWebBrowser) {
    GuardLog(974, L"m_spWebBrowser");
    return E_FAIL;
  }
  // Navigates anew to the last address asked for, which differs from Refresh: that one reloads
  // whatever page the browser shows now.
  CComVariant target(m_strUrl.GetString());
  HRESULT hr = m_spWebBrowser->Navigate2(&target, nullptr, nullptr, nullptr, nullptr);
  if (FAILED(hr))
    melodex::WriteLog(melodex::kLogError, L"CIECompProxy::ReLoad failed with com error 0x%x", unsigned(hr));
  return hr;
}

HRESULT CIECompProxy::Stop() {
  if (!m_spWebBrowser) {
    GuardLog(987, L"m_spWebBrowser");
    return E_FAIL;
  }
  return m_spWebBrowser->Stop();
}

HRESULT CIECompProxy::Refresh(BOOL bForce) {
  if (!m_spWebBrowser) {
    GuardLog(996, L"m_spWebBrowser");
    return E_FAIL;
  }
  melodex::WriteLog(melodex::kLogInfo, L"CIECompProxy::Refresh, bForce is:%u", unsigned(bForce));
  // A forced refresh asks for the complete level, which fetches the page again without using the
  // cache.
  if (bForce) {
    CComVariant level(static_cast<int>(REFRESH_COMPLETELY));
    return m_spWebBrowser->Refresh2(&level);
  }
  return m_spWebBrowser->Refresh();
}

HRESULT CIECompProxy::Forward() {
  if (!m_spWebBrowser) {
    GuardLog(1031, L"m_spWebBrowser");
    return E_FAIL;
  }
  return m_spWebBrowser->GoForward();
}

HRESULT CIECompProxy::Backward() {
  if (!m_spWebBrowser) {
    GuardLog(1039, L"m_spWebBrowser");
    return E_FAIL;
  }
  return m_spWebBrowser->GoBack();
}

CComBSTR CIECompProxy::GetDocumentUrl() {
  CComBSTR url;
  if (!m_spWebPageHost) {
    GuardLog(1050, L"m_spWebPageHost");
    return CComBSTR(L"");
  }
  // A failed call or a null address is turned into an empty string, so callers need no test for
  // null.
  if (!m_spWebBrowser || FAILED(m_spWebBrowser->get_LocationURL(&url)) || !url)
    return CComBSTR(L"");
  return url;
}

// ---- content and script -------------------------------------------------------------------------------------------

BOOL CIECompProxy::IsHtmlEmpty(BSTR* pReason) {
  std::wstring reason;
  BOOL empty = TRUE;
  CComBSTR html;
  // The cases form a chain in which each failure leaves its own reason. An empty reason after it
  // means that a body was looked at, and only then is its text judged.
  if (!m_spWebBrowser || !m_spWebPageHost) {
    reason = L"CIECompProxy::IsHtmlEmpty(), m_spWebBrowser is NULL";
  } else if (FAILED(m_spWebPageHost->GetHTML(20000, &html))) {
    reason = L"get_html fail";
  } else if (!html) {
    reason = L"no get html body";
  } else {
    std::wstring text(html, SysStringLen(html));
    std::wstring body;
    size_t open = text.find(L"<body>");
    // The bare tag is tried first; 6 is its length. For "<body>ab</body>" the text taken is "ab".
    if (open != std::wstring::npos) {
      size_t close = text.find(L"</body>", open + 6);
      if (close == std::wstring::npos)
        reason = L"no find html body1";
      else
        body = text.substr(open + 6, close - open - 6);
    } else if ((open = text.find(L"<body ")) != std::wstring::npos) {
      // A tag with attributes ends at its first ">". If no closing tag follows, the body stays
      // empty and is reported as such below.
      size_t gt = text.find(L'>', open);
      if (gt == std::wstring::npos) {
        reason = L"no find html body3";
      } else {
        size_t close = text.find(L"</body>", gt + 1);
        if (close != std::wstring::npos)
          body = text.substr(gt + 1, close - gt - 1);
      }
    } else {
      reason = L"no find html body2";
    }
    if (reason.empty()) {
      std::wstring compact;
      for (wchar_t c : body) {
        // Only line breaks and spaces are dropped, so a body holding a single tab counts as
        // content.
        if (c != L'\r' && c != L'\n' && c != L' ')
          compact += c;
      }
      if (compact.empty())
        reason = L"body is empty!";
      else if (compact.find(L"-105") != std::wstring::npos)
        reason = compact;
      else
        empty = FALSE;
    }
  }
  // The reason is written only when the answer is TRUE, and the caller frees it. For a page with
  // content *pReason is left untouched.
  if (empty) {
    m_bLastNavError = 1;
    if (pReason)
      *pReason = SysAllocString(reason.c_str());
  }
  return empty;
}

BOOL CIECompProxy::GetContent(BSTR* pContent) {
  if (!m_spWebPageHost)
    return FALSE;
  CComBSTR html;
  const wchar_t* failure = nullptr;
  if (FAILED(m_spWebPageHost->GetHTML(20000, &html)))
    failure = L"CIECompProxy::GetContent(), get_html FAIL";
  else if (!html)
    failure = L"CIECompProxy::GetContent(), html_text is NULL";
  // On failure the caller gets FALSE and, in place of the page, the failure text, so the result
  // has to be checked before the string is used as HTML. Without a host nothing is written at all.
  if (failure) {
    melodex::WriteLog(melodex::kLogError, L"%s", failure);
    if (pContent)
      *pContent = SysAllocString(failure);
    return FALSE;
  }
  if (pContent)
    *pContent = html.Detach();
  return TRUE;
}

BOOL CIECompProxy::execJScript(const CString& script, const CString&) {
  if (!m_spWebPageHost)
    return FALSE;
  if (FAILED(m_spWebPageHost->ExecuteScript(script))) {
    melodex::WriteLog(melodex::kLogError, L"CIECompProxy::execJScript 执行js失败");
    return FALSE;
  }
  return TRUE;
}

CString CIECompProxy::GetPageCookieFromIHTMLDocument(const wchar_t* url) {
  CComBSTR cookie;
  // A null address, a failed call and an empty cookie all end the same way, with a log line and an
  // empty string.
  if (!m_spWebPageHost || !url || FAILED(m_spWebPageHost->GetCookie(url, 1, &cookie)) || !cookie ||
      !cookie[0]) {
    melodex::WriteLog(melodex::kLogInfo, L"CIECompProxy::GetPageCookieFromIHTMLDocument, get_cookie Fail!!!");
    return CString();
  }
  return CString(cookie.m_str);
}

BOOL CIECompProxy::SetGLSBHostIP(const wchar_t* host, UINT ip) {
  return TRUE;  // the common library's method does nothing here
}

// ---- showing and painting -----------------------------------------------------------------------------------------

void CIECompProxy::ShowWindow(UINT nCmd) {
  // The command is remembered even while there is no host. For drawing only zero or nonzero
  // matters.
  m_nShowCmd = static_cast<int>(nCmd);
  if (m_spWebPageHost)
    SetDraw(nCmd != 0);
}

HRESULT CIECompProxy::SetDraw(BOOL bDraw) {
  m_bDrawOff = !bDraw;
  if (m_spWebPageHost) {
    // The page is hidden by giving it an empty rectangle, and shown by giving it the control's
    // current one.
    RECT r{0, 0, 0, 0};
    if (bDraw && m_pCustomIE)
      m_pCustomIE->get_WindowRect(&r);
    m_spWebPageHost->SetRect(r.left, r.top, r.right, r.bottom);
  }
  return 0;
}

void CIECompProxy::Resize() {
  if (!m_pCustomIE || !m_spWebPageHost)
    return;
  RECT r{0, 0, 0, 0};
  // A size change while the page is hidden has to keep the rectangle empty, or the page would
  // appear again.
  if (!m_bDrawOff)
    m_pCustomIE->get_WindowRect(&r);
  m_spWebPageHost->SetRect(r.left, r.top, r.right, r.bottom);
}

void CIECompProxy::OnOsrPaint(HANDLE hMapping, HWND hWnd) {
  if (m_bDrawOff)
    return;
  // The proxy keeps the mapping open between paints and closes it when another handle replaces it;
  // the last one is closed in FinalDestroy.
  if (hMapping != m_hOsrMapping) {
    if (m_hOsrMapping)
      CloseHandle(m_hOsrMapping);
    m_hOsrMapping = hMapping;
  }
  if (!hMapping || !hWnd)
    return;
  auto* view = static_cast<const BYTE*>(MapViewOfFile(hMapping, FILE_MAP_READ, 0, 0, 0));
  if (!view)
    return;
  BITMAPINFOHEADER header;
  // The mapping is laid out like a bitmap file: a file header of 14 bytes, then this header of 40.
  // It is copied out because offset 14 is not aligned for its fields.
  std::memcpy(&header, view + 14, sizeof header);
  // A bitmap may carry a negative height to say that its rows run from the top, so the sizes are
  // compared and stored without their sign.
  const LONG width = header.biWidth < 0 ? -header.biWidth : header.biWidth;
  const LONG height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  // The frame comes from another process: take only what a sane page can be.
  if (width > 0 && height > 0 && width <= LONG(kMaxFrameSide) && height <= LONG(kMaxFrameSide) &&
      (header.biBitCount == 32 || header.biBitCount == 24)) {
    // The product is taken in 64 bits because it counts bits before the division: 16384 by 16384
    // by 32 is 8589934592, too large for an int. A frame of 1024 by 768 at 32 bits gives 3145728
    // bytes.
    const int bytes = static_cast<int>(int64_t(height) * header.biBitCount * width / 8);
    // The buffer is made anew only when the size changes; paints of the same size go straight into
    // the existing one.
    if (width != m_nOsrWidth || height != m_nOsrHeight) {
      BITMAPINFOHEADER init = header;
      init.biWidth = width;
      init.biHeight = height;
      m_render.InitRenderBuffer(init, FALSE);
      m_nOsrWidth = width;
      m_nOsrHeight = height;
    }
    // The pixels start at 54, after the two headers of 14 and 40 bytes. They are handed over
    // before the view is unmapped.
    m_render.SetRenderBuffer(const_cast<BYTE*>(view + 54), bytes);
    m_render.InvalidateRect(nullptr);
  }
  UnmapViewOfFile(view);
}

// ---- static services ----------------------------------------------------------------------------------------------

void CIECompProxy::SpecialBrowserCallJS(const int& nIdentifier, const CString& name, const CString& arg) {
  // The lock is held until the script call returns, so the proxy can't take itself out of the map
  // and go away meanwhile. An unknown identifier is ignored.
  std::lock_guard<std::recursive_mutex> hold(m_criSec);
  auto it = m_mapAllBrowsers.find(nIdentifier);
  if (it == m_mapAllBrowsers.end() || !it->second)
    return;
  const std::wstring script = browser::InterfaceForClientScript(name.GetString(), arg.GetString());
  it->second->execJScript(script.c_str(), L"");
}

BOOL CIECompProxy::InternetSetCookieWebkit(const wchar_t* url, const wchar_t* name, const wchar_t* data) {
  // The cookie's value stays out of the log; "(set)" only tells that there was one.
  melodex::WriteLog(melodex::kLogInfo,
                    L"CIECompProxy::InternetSetCookieWebkit, strUrl:%s, strCookieName:%s, strCookieData:%s",
                    url ? url : L"", name ? name : L"", data && *data ? L"(set)" : L"");
  std::lock_guard<std::recursive_mutex> hold(m_criSec);
  BOOL result = FALSE;
  const std::wstring domain = browser::ServiceCookieDomain();
  const bool home = url && browser::IsServiceHomeAddress(url);
  // The service reads these cookies with the requests; no page script has to (or may: they carry the web key).
  std::wstring value = data ? data : L"";
  std::wstring lower = value;
  for (wchar_t& c : lower)
    c = static_cast<wchar_t>(towlower(c));
  // The attribute is looked for in a lower-case copy, so any spelling of it counts and it is not
  // added twice.
  if (lower.find(L"httponly") == std::wstring::npos)
    value += L"; HttpOnly";
  // The cookie is given to each page that has a host. The result is that of the last such page in
  // identifier order, and FALSE when there is none.
  for (auto& [id, proxy] : m_mapAllBrowsers) {
    if (proxy && proxy->m_spWebPageHost)
      result = SUCCEEDED(
          proxy->m_spWebPageHost->SetCookie(url, name, value.c_str(), home ? domain.c_str() : nullptr, 0, 0, 0));
  }
  return result;
}

void CIECompProxy::PostFakeLButtonDownMsgToMainPlayer(int nType) {
  // Types 0 to 2 map to the messages 22025 to 22027. They are posted, so the caller does not wait
  // for the player's window.
  if (!m_hWndMainPalyer || nType < 0 || nType > 2)
    return;
  PostMessageW(m_hWndMainPalyer, 22025 + nType, 0, 0);
}

void CIECompProxy::OnExternalClientInterfaceForWeb(IWebPageHost* host, const wchar_t* command, const wchar_t* arg) {
  std::wstring text = command ? command : L"";
  CComPtr<ICantixApiCli> cli;
  if (FAILED(GetIZLApiCli(&cli)) || !cli) {
    GuardLog(1210, L"SUCCEEDED(GetIZLApiCli(&pZLApiCli)) && pZLApiCli");
    return;
  }
  melodex::WriteLog(melodex::kLogDebug, L"External.ClientInterfaceForWeb enter: cmd: %s",
                    browser::PageCommandLogText(text).c_str());
  // Stays 1 when the command is not passed on, so the closing log line shows that too.
  HRESULT result = 1;
  {
    std::lock_guard<std::recursive_mutex> hold(m_criSec);
    // The engine hands over only the host, and the map leads from it to the page. An unknown host
    // or an identifier of 0 ends without a command being sent.
    auto it = m_mapWebPageHostToIEComp.find(host);
    CIECompProxy* proxy = it == m_mapWebPageHostToIEComp.end() ? nullptr : it->second;
    if (proxy && proxy->m_nIdentifier != 0) {
      // Commands are taken from frames of the service's own origins only (the frame that sent it, not the top
      // page: an iframe of another origin inside a service page sends nothing), and only of a bounded length.
      CComBSTR caller;
      // If the caller's address can't be had, an empty one goes to the check below.
      std::wstring page = host && SUCCEEDED(host->GetCallerUrl(&caller)) && caller ? std::wstring(caller) : L"";
      if (text.size() > browser::kMaxPageCommandLength) {
        melodex::WriteLog(melodex::kLogError, L"External.ClientInterfaceForWeb refused: %u characters",
                          unsigned(text.size()));
      } else if (!browser::IsServicePage(page)) {
        melodex::WriteLog(melodex::kLogError, L"External.ClientInterfaceForWeb refused from the page %s",
                          page.substr(0, 512).c_str());
      } else {
        CComBSTR bstr(text.c_str());
        result = cli->FakeAsyncXmlCmd(proxy->m_nIdentifier, bstr);
      }
    }
  }
  melodex::WriteLog(melodex::kLogDebug, L"External.ClientInterfaceForWeb out. ret: 0x%x", unsigned(result));
}

void CIECompProxy::OnExternalCloseFrame(IWebPageHost* host, const wchar_t* name, const wchar_t* params) {
  std::lock_guard<std::recursive_mutex> hold(m_criSec);
  auto index = m_mapWebPageHostToIndex.find(host);
  if (index != m_mapWebPageHostToIndex.end()) {
    int id = index->second;
    // The entry is removed before the frame is told, because closing may end the page, and
    // FinalDestroy changes the same maps. The identifier was copied for that reason.
    m_mapWebPageHostToIndex.erase(index);
    auto frame = CBrowserFrame::m_mapAllBrowserFrames.find(id);
    if (frame != CBrowserFrame::m_mapAllBrowserFrames.end() && frame->second)
      frame->second->OnHBEvent_Portal_Close(nullptr);
  }
  // From here on the host serves only as a key and as a number for the log, since the page may
  // already have ended.
  m_mapWebPageHostToIEComp.erase(host);
  melodex::WriteLog(melodex::kLogInfo, L"CloseFrame_Callback, pWebBrowser: [%d], function_name: %s, params: %s",
                    int(reinterpret_cast<intptr_t>(host)), name ? name : L"", params ? params : L"");
}

// ---- engine events ------------------------------------------------------------------------------------------------

void CIECompProxy::OnEvt_NavigateError(CString url, long code) {
  // The owner may end the page from its callback: the control (and this proxy in it) lives to the end.
  CComPtr<INVPWHBCustomIE> keep(m_pCustomIE);
  m_bLastNavError = 1;
  melodex::WriteLog(melodex::kLogError, L"CIECompProxy::OnEvt_NavigateError, strUrl: %s, nCode: %d",
                    url.GetString(), int(code));
  if (m_pCustomIE)
    m_pCustomIE->NavigateError(url, L"", code);
}

void CIECompProxy::OnEvt_DocumentComplete(CString url, int) {
  CComPtr<INVPWHBCustomIE> keep(m_pCustomIE);
  if (m_pCustomIE) {
    // The engine reports one completion, and the control gets two events from it,
    // navigate-complete first. The pointer is tested again between them, because a handler of the
    // first may have run FinalDestroy.
    m_pCustomIE->NavigateComplete2Proxy(url, m_hIEServerWnd);
    if (m_pCustomIE)
      m_pCustomIE->DocumentComplete(url);
  }
  Resize();
}

void CIECompProxy::OnEvt_NavigateComplete2(CString url) {
  CComPtr<INVPWHBCustomIE> keep(m_pCustomIE);
  // The engine's pages have no native windows to look for: m_hIEServerWnd stays null.
  if (m_pCustomIE)
    m_pCustomIE->NavigateComplete2Proxy(url, m_hIEServerWnd);
}

void CIECompProxy::OnEvt_OnCrash(UINT status) {
  // Statuses of 1000 and above are ignored, except the engine's own crash status; a status of 5
  // goes on.
  if (status != kJRCrashStatus && status >= 1000)
    return;
  CComPtr<INVPWHBCustomIE> keep(m_pCustomIE);
  // A crash moves the pages made from now on to a new cache group, for example from 3 to 4. The
  // number is saved because CreateInProcess reads it back for the next page, and the cleared flag
  // makes that page clean the cache again.
  ++m_uGroupid;
  m_bCheckClean = 0;
  if (m_pConfigInfo)
    m_pConfigInfo->SetString(L"CachePath.ini", L"groupid", std::to_wstring(m_uGroupid.load()).c_str());
  if (m_pCustomIE)
    m_pCustomIE->OnCrash(static_cast<int>(status));
}

void CIECompProxy::OnEvt_OnCertificateError(CString error, CString subject, CString issuer, CString url) {
  CComPtr<INVPWHBCustomIE> keep(m_pCustomIE);
  if (m_pCustomIE)
    m_pCustomIE->OnCertificateError(error, subject, issuer, url);
}

void CIECompProxy::OnEvt_CloseWindow() {
  CComPtr<INVPWHBCustomIE> keep(m_pCustomIE);
  if (m_pCustomIE)
    m_pCustomIE->OnPageClose();
}

void CIECompProxy::OnEvt_OnCmdCommonMsg(UINT msg, UINT wParam, long lParam) {
  CComPtr<INVPWHBCustomIE> keep(m_pCustomIE);
  // Only message 256 goes on, and the control fires it as its key-down event; the others end here.
  if (msg == 256 && m_pCustomIE)
    m_pCustomIE->OnKeyMessage(wParam, lParam);
}
