// The page frame in the element engine's own web control.
#include <CantixCommon/CUtil.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixHBWrapper/Browser/BrowserFrameWb.h>
#include <CantixHBWrapper/CreateHBObjectByXtml.h>
#include <CantixHBWrapper/HBAssert.h>
#include <CantixInterface_Common.h>

namespace {

// Runs a page in the element engine's web control and links it with the client in both directions.
// The control is created, built from markup or found by name; each way ends in InitEvent, which
// binds the events, offers the script method and registers the object under a fresh identifier.
// Page calls pass through JSHostSink to JSInvoke, which checks them and fires a host event. Client
// calls go through execJScript, or by identifier through SpecialBrowserCallJS. Navigation and
// cookies need an attached control; without one they log a guard line and do nothing more.
constexpr wchar_t kWbFile[] = L"BrowserFrameWb.cpp";

void GuardLog(int line, const wchar_t* operation) {
  melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", kWbFile, line, operation);
}

}  // namespace

// The web control's script host: the page's window.external calls reach JSInvoke.
class CBrowserFrameWb::JSHostSink : public IHBWebJSHost {
 public:
  explicit JSHostSink(CBrowserFrameWb* owner) : owner_(owner) {}
  virtual ~JSHostSink() = default;
  // The engine may hold a reference to the sink longer than the frame lives. Once the owner is
  // cleared, Invoke answers E_UNEXPECTED instead of using a destroyed frame.
  void Disconnect() { owner_ = nullptr; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    // The comma expression clears the caller's pointer and then returns E_NOINTERFACE.
    if (riid != IID_IUnknown && riid != IID_IHBWebJSHost)
      return (*ppv = nullptr), E_NOINTERFACE;
    *ppv = static_cast<IHBWebJSHost*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is copied because the member no longer exists after the delete.
    ULONG left = --refs_;
    if (!left)
      delete this;
    return left;
  }
  STDMETHODIMP Invoke(LPCWSTR name, DISPPARAMS* params, VARIANT* result) override {
    return owner_ ? owner_->JSInvoke(name, params, result) : E_UNEXPECTED;
  }

 private:
  CBrowserFrameWb* owner_;
  // Starts at 1 for the frame's own reference, which its destructor gives back. The count is a
  // plain integer, so calls have to come from one thread.
  ULONG refs_ = 1;
};

// A number is drawn by each InitEvent, not by each object: the first attached control gets 2013,
// the next 2014, even within the same frame.
int CBrowserFrameWb::m_nBrowserIdentifiers = 2013;
std::map<int, CBrowserFrameWb*> CBrowserFrameWb::m_mapAllBrowsers;

CBrowserFrameWb::CBrowserFrameWb(IBrowserCallBack* pCallBack)
    : m_pBrowserCallBack(pCallBack), m_listener1(this), m_listener2(this), m_pJSHost(new JSHostSink(this)) {}

CBrowserFrameWb::~CBrowserFrameWb() {
  // The control gives up the script host here, before the sink is disconnected and the frame's
  // reference to it released.
  DestroyBrowser();
  m_listener1.RemoveAllListeners();
  m_pJSHost->Disconnect();
  m_pJSHost->Release();
}

// Searches by object rather than by m_nIdentifier, so it also works before a number has been
// drawn. Erasing invalidates the iterator, hence the loop goes on from the one erase returns.
void CBrowserFrameWb::Unregister() {
  for (auto it = m_mapAllBrowsers.begin(); it != m_mapAllBrowsers.end();) {
    if (it->second == this)
      it = m_mapAllBrowsers.erase(it);
    else
      ++it;
  }
}

BOOL CBrowserFrameWb::CreateBrowser(IHBElement* pParent, RECT rc) {
  if (!pParent) {
    hbwrapper::Assert(L"pParent", kWbFile, __LINE__);
    return FALSE;
  }
  // Must come first: the creation call writes straight into the smart pointer's raw member, and an
  // old reference still in it would be lost.
  DestroyBrowser();
  if (!Util::HB::CreateObject(CLSID_HBWebCtrl, IID_IHBWebCtrl, reinterpret_cast<void**>(&m_pWebCtrl.p)) ||
      !m_pWebCtrl) {
    hbwrapper::Assert(L"m_pWebCtrl", kWbFile, __LINE__);
    return FALSE;
  }
  m_pWebCtrl->Create(pParent, nullptr);
  m_pWebCtrl->put_Location(rc.left, rc.top);
  // The size comes from the edges: a rectangle from 10,20 to 110,70 gives 100 by 50 at position
  // 10,20.
  m_pWebCtrl->put_Size(SIZE{rc.right - rc.left, rc.bottom - rc.top});
  InitEvent();
  return TRUE;
}

BOOL CBrowserFrameWb::CreateFrameByXml(IHBElement* pParent, const wchar_t* xtml) {
  if (!pParent) {
    hbwrapper::Assert(L"pParent", kWbFile, __LINE__);
    return FALSE;
  }
  DestroyBrowser();
  CComPtr<IHBElement> root;
  melodex::CreateHBObjectByXtml(xtml ? xtml : L"", &typeid(IHBElement), reinterpret_cast<void**>(&root.p), pParent,
                                nullptr);
  // The markup may produce some other element; only a root that offers the web control interface
  // is accepted. The local root reference ends with this method, and m_pWebCtrl holds its own.
  if (root)
    root->QueryInterface(IID_IHBWebCtrl, reinterpret_cast<void**>(&m_pWebCtrl.p));
  if (!m_pWebCtrl) {
    hbwrapper::Assert(L"m_pWebCtrl", kWbFile, __LINE__);
    return FALSE;
  }
  InitEvent();
  return TRUE;
}

BOOL CBrowserFrameWb::AttachToElementByName(IHBElement* pParent, const wchar_t* name) {
  if (!pParent) {
    hbwrapper::Assert(L"pParent", kWbFile, __LINE__);
    return FALSE;
  }
  // The pointer has to be empty before QueryInterface writes into its raw member. Only the
  // reference is dropped here; the control is not destroyed as in the two create methods.
  m_pWebCtrl.Release();
  CComPtr<IHBElement> element;
  if (name && pParent->GetElementByName(name, &element) == S_OK && element)
    element->QueryInterface(IID_IHBWebCtrl, reinterpret_cast<void**>(&m_pWebCtrl.p));
  if (!m_pWebCtrl) {
    hbwrapper::Assert(L"m_pWebCtrl", kWbFile, __LINE__);
    return FALSE;
  }
  InitEvent();
  return TRUE;
}

void CBrowserFrameWb::InitEvent() {
  // Removes the bindings to an earlier control, so that attaching again does not leave handlers
  // registered twice.
  m_listener2.RemoveAllListeners();
  struct Binding {
    DWORD id;
    HRESULT (CBrowserFrameWb::*handler)(INVData*);
  };
  static const Binding bindings[] = {
      {HBEVT_WEB_BEFORENAVIGATE, &CBrowserFrameWb::OnHBEvent_BeforeNavigate},
      {HBEVT_WEB_DOCUMENTCOMPLETE, &CBrowserFrameWb::OnHBEvent_DocumentComplete},
      {HBEVT_WEB_NAVIGATECOMPLETE, &CBrowserFrameWb::OnHBEvent_NavigateComplete},
      {HBEVT_WEB_NAVIGATEERROR, &CBrowserFrameWb::OnHBEvent_NavigateError},
      {HBEVT_WEB_CRASH, &CBrowserFrameWb::OnHBEvent_Ignored},
      {HBEVT_WEB_COMMANDSTATECHANGE, &CBrowserFrameWb::OnHBEvent_CommandStateChange},
      {HBEVT_WEB_CLOSE, &CBrowserFrameWb::OnHBEvent_Close},
  };
  for (const Binding& b : bindings)
    m_listener2.AddListener(m_pWebCtrl, b.id, b.handler);
  // The name must equal the one JSInvoke compares with, as calls under other names are ignored
  // there.
  static const HBWebExternalMethod methods[] = {{L"ClientInterfaceForWeb", 1, 1}};
  m_pWebCtrl->SetExternalMethods(methods, 1, m_pJSHost);
  // The old entry goes before the new number is stored, so the object has one entry and its former
  // identifier no longer finds it.
  Unregister();
  m_nIdentifier = m_nBrowserIdentifiers++;
  m_mapAllBrowsers[m_nIdentifier] = this;
}

void CBrowserFrameWb::Destroy() {
  // Timer 258 shows the control in OnTimer, so it is stopped before the control goes.
  CPWHBTimerWindow::KillTimer(L"CBrowserFrameWb::KillTimer", 258);
  DestroyBrowser();
}

void CBrowserFrameWb::DestroyBrowser() {
  if (m_pWebCtrl) {
    // The script host is withdrawn while the control still exists, so page script can no longer
    // reach JSInvoke during Destroy. Without a control only the listeners and the map entry are
    // cleared, so repeated calls do no harm.
    m_pWebCtrl->SetExternalMethods(nullptr, 0, nullptr);
    m_pWebCtrl->Destroy();
    m_pWebCtrl.Release();
  }
  m_listener2.RemoveAllListeners();
  Unregister();
}

void CBrowserFrameWb::OpenUrl(const wchar_t* url, IHBFrame*, int bDragDrop) {
  if (!url) {
    GuardLog(__LINE__, L"strUrl");
    return;
  }
  if (!m_pWebCtrl) {
    GuardLog(__LINE__, L"m_pWebCtrl");
    return;
  }
  m_pWebCtrl->PrepareNavigate();
  // The retry timer passes m_strUrl itself, so the source may be this string's own buffer, which
  // CString allows.
  m_strUrl = url;
  melodex::WriteLog(melodex::kLogInfo, L"CBrowserFrameWb::OpenUr, url is:%s, bDragDrop is:%u", m_strUrl.GetString(),
                    unsigned(bDragDrop));
  if (m_strUrl.Find(L"res://") >= 0)
    m_strResUrl = m_strUrl;
  m_pWebCtrl->Navigate(m_strUrl);
}

HRESULT CBrowserFrameWb::OnHBEvent_Portal_Close(INVData* data) {
  if (m_pBrowserCallBack)
    m_pBrowserCallBack->OnPageClose(data);
  return S_OK;
}

void CBrowserFrameWb::Backward() {
  if (!m_pWebCtrl)
    return GuardLog(152, L"m_pWebCtrl");
  m_pWebCtrl->GoBack();
}

void CBrowserFrameWb::Forward() {
  if (!m_pWebCtrl)
    return GuardLog(158, L"m_pWebCtrl");
  m_pWebCtrl->GoForward();
}

void CBrowserFrameWb::Refresh() {
  if (!m_pWebCtrl)
    return GuardLog(164, L"m_pWebCtrl");
  m_pWebCtrl->Reload();
}

BOOL CBrowserFrameWb::ShowWindow(int nCmd) {
  if (!m_pWebCtrl) {
    GuardLog(__LINE__, L"m_pWebCtrl");
    return FALSE;
  }
  // Only 5 shows the control. Every other value hides it, so 1 hides it just as 0 does.
  m_pWebCtrl->put_Hidden(nCmd != 5);
  return TRUE;
}

void CBrowserFrameWb::SetLoadingPage(CString a, CString b) {
  if (!m_pWebCtrl)
    return GuardLog(276, L"m_pWebCtrl");
  m_pWebCtrl->SetLoadingPage(a, b);
}

void CBrowserFrameWb::SetErrPage(CString a, CString b) {
  if (!m_pWebCtrl)
    return GuardLog(284, L"m_pWebCtrl");
  m_pWebCtrl->SetErrorPage(a, b);
}

BOOL CBrowserFrameWb::execJScript(CString name, CString arg) {
  // No real page has been opened yet, so there is nothing to call and this counts as success.
  if (m_strUrl.IsEmpty() || m_strUrl.CompareNoCase(L"about:blank") == 0)
    return TRUE;
  if (!m_pWebCtrl) {
    GuardLog(__LINE__, L"m_pWebCtrl");
    return FALSE;
  }
  // The texts travel as separate arguments, not as script source, so they are not escaped here.
  LPCWSTR args[] = {name.GetString(), arg.GetString()};
  return SUCCEEDED(m_pWebCtrl->CallJSFunction(L"InterfaceForClient", args, 2));
}

void CBrowserFrameWb::SpecialBrowserCallJS(const int& nIdentifier, const CString& name, const CString& arg) {
  // Uses find because the index operator would add an empty entry for an unknown number. Such
  // numbers, including those of closed controls, are ignored silently.
  auto it = m_mapAllBrowsers.find(nIdentifier);
  if (it != m_mapAllBrowsers.end() && it->second)
    it->second->execJScript(name, arg);
}

HRESULT CBrowserFrameWb::JSInvoke(const wchar_t* name, DISPPARAMS* params, VARIANT* result) {
  if (!name || std::wcscmp(name, L"ClientInterfaceForWeb") != 0)
    return S_OK;
  CString command;
  int unused = 0;
  // The page must pass a text and then an integer. The integer's value is not used, but a call
  // without it fails.
  if (FAILED(GetStrFromParamters(params, 0, command)) || FAILED(GetIntFromParamters(params, 1, unused)))
    return E_FAIL;
  // Commands are taken from the service's own pages only, and only of a bounded length.
  CComBSTR page;
  // The address is asked of the control at the moment of the call, since the page may have moved
  // on from m_strUrl. Without an answer it stays empty, and IsServicePage refuses it.
  if (m_pWebCtrl)
    m_pWebCtrl->get_LocationURL(&page);
  const std::wstring location = page ? std::wstring(page) : std::wstring();
  if (size_t(command.GetLength()) > browser::kMaxPageCommandLength) {
    melodex::WriteLog(melodex::kLogError, L"CBrowserFrameWb::JSInvoke refused: %u characters",
                      unsigned(command.GetLength()));
    // A refused command still returns S_OK, so the reason appears in the log and not in the page's
    // script.
    return S_OK;
  }
  if (!browser::IsServicePage(location)) {
    melodex::WriteLog(melodex::kLogError, L"CBrowserFrameWb::JSInvoke refused from the page %s",
                      location.substr(0, 512).c_str());
    return S_OK;
  }
  // The identifier goes along so that a receiver can address its answer to this page through
  // SpecialBrowserCallJS.
  OnEvt_RecvAsyncXmlCmd(m_nIdentifier, command);
  return S_OK;
}

void CBrowserFrameWb::OnEvt_RecvAsyncXmlCmd(int nIdentifier, const CString& command) {
  CComPtr<IHBHost> host;
  if (FAILED(GetIHBHost(&host)) || !host) {
    GuardLog(__LINE__, L"SUCCEEDED(GetIHBHost(&pHBHost)) && pHBHost");
    return;
  }
  // The record lives on the stack and ends with this method, so a receiver that needs it later has
  // to copy it.
  HBHostXmlCmd record{nIdentifier, command};
  host->FireHostEvent(HBEVT_WEB_ASYNC_CMD, &record);
}

// Entries are taken by their place in the engine's argument array, which holds the last argument first.
HRESULT CBrowserFrameWb::GetStrFromParamters(DISPPARAMS* params, UINT index, CString& out) {
  if (!params || params->cArgs < index + 1)
    return E_FAIL;
  // With two arguments, index 0 reads rgvarg[1] and index 1 reads rgvarg[0]. The count check above
  // keeps the subtraction from going below zero.
  const VARIANT& v = params->rgvarg[params->cArgs - 1 - index];
  // The type must match exactly, with no conversion, and on failure out keeps its value. A null
  // BSTR is a valid empty text.
  if (v.vt != VT_BSTR)
    return E_FAIL;
  out = v.bstrVal ? v.bstrVal : L"";
  return S_OK;
}

HRESULT CBrowserFrameWb::GetIntFromParamters(DISPPARAMS* params, UINT index, int& out) {
  if (!params || params->cArgs < index + 1)
    return E_FAIL;
  const VARIANT& v = params->rgvarg[params->cArgs - 1 - index];
  // Only a 32-bit integer is taken; a number passed as a double or as text fails.
  if (v.vt != VT_I4)
    return E_FAIL;
  out = v.lVal;
  return S_OK;
}

// Returns 0 in every case; a failed cookie or an absent control shows only in the log.
HRESULT CBrowserFrameWb::SetCookie(const wchar_t* url, const wchar_t* name, const wchar_t* value,
                                   const wchar_t* domain, const wchar_t* path) {
  if (!m_pWebCtrl) {
    GuardLog(__LINE__, L"m_pWebCtrl");
    return 0;
  }
  if (FAILED(m_pWebCtrl->SetCookie(url, name, value, domain, path)))
    melodex::WriteLog(melodex::kLogInfo, L"CBrowserFrameWb::SetCookie failed, name:%s", name ? name : L"");
  return 0;
}

HRESULT CBrowserFrameWb::SetCookieByDefault() {
  if (!m_pWebCtrl) {
    GuardLog(__LINE__, L"m_pWebCtrl");
    return 0;
  }
  const std::wstring domain = browser::ServiceCookieDomain();
  const std::pair<const wchar_t*, std::wstring> cookies[] = {
      {L"udid", GetGUID()}, {L"ver", melodex::GetVersionValue()}, {L"qua", CUtil::GetQua()}};
  // The cookies are set for m_strUrl, so OpenUrl has to come first. One that fails is logged and
  // the others are still tried.
  for (const auto& [name, value] : cookies) {
    if (FAILED(m_pWebCtrl->SetCookie(m_strUrl, name, value.c_str(), domain.c_str(), L"/")))
      melodex::WriteLog(melodex::kLogInfo, L"CBrowserFrameWb::SetCookieByDefault failed, name:%s, value:%s", name,
                        value.c_str());
  }
  return 0;
}

BOOL CBrowserFrameWb::SetTimeout(UINT nId, UINT nElapse) {
  return CPWHBTimerWindow::SetTimeout(L"CBrowserFrameWb::SetTimeout", nId, nElapse);
}

BOOL CBrowserFrameWb::KillTimer(UINT nId) {
  return CPWHBTimerWindow::KillTimer(L"CBrowserFrameWb::KillTimer", nId);
}

STDMETHODIMP CBrowserFrameWb::OnTimer(UINT id) {
  switch (id) {
    case 258:
      ShowWindow(5);
      break;
    case 1:
      m_bFirstNav = 0;
      melodex::WriteLog(melodex::kLogInfo, L"CBrowserFrameWb first nav failed, retry once!");
      // Retries go through OpenUrl, so the control is prepared again and the address in use is
      // stored; timer 2 thereby makes the backup address the current one.
      OpenUrl(m_strUrl);
      break;
    case 2:
      melodex::WriteLog(melodex::kLogInfo, L"CBrowserFrameWb first nav failed, retry GSLB once!");
      OpenUrl(m_strBackupUrl);
      break;
    default:
      break;
  }
  return 0;
}

// ---- control events -----------------------------------------------------------------------------------------------

HRESULT CBrowserFrameWb::OnHBEvent_BeforeNavigate(INVData* data) {
  if (m_pBrowserCallBack)
    m_pBrowserCallBack->OnBeforeNavigate(data);
  return S_OK;
}

HRESULT CBrowserFrameWb::OnHBEvent_DocumentComplete(INVData* data) {
  // Missing data stops here and is not forwarded, whereas the other event handlers pass on what
  // they receive, null included.
  if (!data) {
    hbwrapper::Assert(L"pData", kWbFile, __LINE__);
    return S_OK;
  }
  // The log shows the address last given to OpenUrl, which differs from the finished page's after
  // a redirect or a followed link.
  melodex::WriteLog(melodex::kLogInfo, L"CBrowserFrameWb::OnHBEvent_DocumentComplete, url is:%s",
                    m_strUrl.GetString());
  if (m_pBrowserCallBack)
    m_pBrowserCallBack->OnDocumentComplete(data);
  return S_OK;
}

HRESULT CBrowserFrameWb::OnHBEvent_NavigateComplete(INVData* data) {
  if (m_pBrowserCallBack)
    m_pBrowserCallBack->OnNavigateComplete(data);
  return S_OK;
}

// Keeps no error flag, so unlike in CBrowserFrame a later DocumentComplete still reaches the
// callback.
HRESULT CBrowserFrameWb::OnHBEvent_NavigateError(INVData* data) {
  if (m_pBrowserCallBack)
    m_pBrowserCallBack->OnNavigateError(data);
  return S_OK;
}

HRESULT CBrowserFrameWb::OnHBEvent_CommandStateChange(INVData* data) {
  if (m_pBrowserCallBack)
    m_pBrowserCallBack->OnCommandStateChange(data);
  return S_OK;
}
