// The frame's wrapper of its browser control.
#include <CantixCommon/Log.h>
#include <CantixHBWrapper/Browser/PWHBIEBrowser2.h>
#include <CantixHBWrapper/HBCustomObject.h>

// Wraps the browser control: calls from the frame are passed to m_pIE, and events the control
// raises on its host, which CreateBrowser() sets to this object, go on to m_pCallBack. The control
// is made on demand by CreateBrowser() or GetAxHwnd(), whichever comes first, and is given up in
// Destroy(). While there is no control, the forwarding calls do nothing or return a failure or
// neutral value such as E_FAIL, FALSE or an empty string.
CPWHBIEBrowser2::~CPWHBIEBrowser2() {
  Destroy();
}

BOOL CPWHBIEBrowser2::CreateBrowser(IHBElement* pParent, CString url, int nIdentifier, IHBElement* pElement, RECT rc,
                                    int nParam1, int nParam2, int bDragDrop) {
  if (!pParent) {
    hbwrapper::Assert(L"pParent", L"PWHBIEBrowser2.cpp", __LINE__);
    return FALSE;
  }
  // GetAxHwnd() may have made the control already; it is then used again here.
  if (!m_pIE) {
    if (!hbwrapper::CreateCustomObject(&m_pControl) || !m_pControl)
      return FALSE;
    m_pIE = m_pControl;
  }
  CComPtr<INVData> data;
  Util::Data::CreateNVData(&data);
  data->PutInt(L"OleDragDrop", bDragDrop);
  // Set before CreateControl(), so the flag is already true for code that runs inside that call.
  m_bCreated = true;
  m_pIE->CreateControl(pParent, data, nIdentifier, pElement, url, rc, nParam1, nParam2);
  SetHost(this);
  return TRUE;
}

void CPWHBIEBrowser2::Destroy() {
  if (m_pIE) {
    // Both members are cleared first, so a call that comes back during control->Destroy() finds no
    // control; m_pCallBack is cleared last and can still get events until then. A second
    // Destroy(), as from the destructor, finds no control to release.
    INVPWHBCustomIE* control = m_pIE;
    m_pIE = nullptr;
    m_pControl = nullptr;
    control->Destroy();
    control->Release();
  }
  m_pCallBack = nullptr;
}

void CPWHBIEBrowser2::Navigate(const wchar_t* url) {
  if (!m_pIE)
    return;
  m_pIE->Load(url);
  // A null url is remembered as an empty string.
  m_bstrLastUrl = url ? url : L"";
}

void CPWHBIEBrowser2::SetHost(IIEHost* host) {
  if (m_pIE)
    m_pIE->SetHost(host);
}

void CPWHBIEBrowser2::ShowWindow(int nCmd) {
  if (m_pIE)
    m_pIE->ShowWindow(nCmd);
}

HRESULT CPWHBIEBrowser2::Refresh(BOOL bForce) {
  return m_pIE ? m_pIE->Refresh(bForce) : E_FAIL;
}

HRESULT CPWHBIEBrowser2::Forward() {
  return m_pIE ? m_pIE->Forward() : E_FAIL;
}

HRESULT CPWHBIEBrowser2::Backward() {
  return m_pIE ? m_pIE->Backward() : E_FAIL;
}

void CPWHBIEBrowser2::SetDraw(BOOL bDraw) {
  if (m_pIE)
    m_pIE->SetDraw(bDraw);
}

void CPWHBIEBrowser2::Resize() {
  if (m_pIE)
    m_pIE->Resize();
}

DWORD CPWHBIEBrowser2::GetLoadDuration() {
  return m_pIE ? m_pIE->GetLoadDuration() : 0;
}

BOOL CPWHBIEBrowser2::IsLastNavError() {
  return m_pIE ? m_pIE->IsLastNavError() : FALSE;
}

BOOL CPWHBIEBrowser2::IsHtmlEmpty(BSTR* reason) {
  // S_OK alone counts as yes; S_FALSE, though a success code, gives FALSE. execJScript() uses
  // SUCCEEDED and takes both.
  return m_pIE ? m_pIE->IsHtmlEmpty(reason) == S_OK : FALSE;
}

BOOL CPWHBIEBrowser2::GetContent(BSTR* content) {
  return m_pIE ? m_pIE->GetContent(content) == S_OK : FALSE;
}

BOOL CPWHBIEBrowser2::SetGLSBHostIP(const wchar_t* host, UINT ip) {
  if (!m_pIE)
    return FALSE;
  m_pIE->SetGLSBHostIP(host, ip);
  return TRUE;
}

CString CPWHBIEBrowser2::GetPageCookieFromIHTMLDocument(const wchar_t* url) {
  if (!m_pIE)
    return CString();
  CComBSTR cookie;
  m_pIE->GetPageCookieFromIHTMLDocument(url, &cookie);
  return cookie ? CString(cookie.m_str) : CString();
}

CComBSTR CPWHBIEBrowser2::GetDocumentUrl() {
  if (!m_pIE)
    return CComBSTR(L"");
  CComBSTR url;
  m_pIE->GetDocumentUrl(&url);
  // Judged by the string, not by the call's result, so callers get an empty BSTR instead of a null
  // one.
  if (!url) {
    melodex::WriteLog(melodex::kLogError,
                      L"Error: CPWHBIEBrowser2::GetDocumentUrl(), 注意这里，如果没有if保护就会crash, NULL == bstrUrl");
    return CComBSTR(L"");
  }
  return url;
}

HWND CPWHBIEBrowser2::GetIEHwnd() {
  HWND hwnd = nullptr;
  if (m_pIE)
    m_pIE->GetIEHwnd(&hwnd);
  return hwnd;
}

HWND CPWHBIEBrowser2::GetAxHwnd(IHBElement* element) {
  if (!m_pIE) {
    if (!hbwrapper::CreateCustomObject(&m_pControl) || !m_pControl)
      return nullptr;
    m_pIE = m_pControl;
  }
  HWND hwnd = nullptr;
  m_pIE->GetAxHwnd(&hwnd, element);
  return hwnd;
}

BOOL CPWHBIEBrowser2::execJScript(const CString& script) {
  if (script.IsEmpty()) {
    melodex::WriteLog(melodex::kLogError, L"CPWHBIEBrowser2::execJScript error");
    return FALSE;
  }
  if (!m_pIE) {
    melodex::WriteLog(melodex::kLogError, L"CPWHBIEBrowser2::execJScript m_pIE==NULL");
    melodex::WriteLog(melodex::kLogError, L"CPWHBIEBrowser2::execJScript error");
    return FALSE;
  }
  CComBSTR text(script.GetString());
  return SUCCEEDED(m_pIE->execJScript(text));
}

STDMETHODIMP CPWHBIEBrowser2::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IIEHost)
    return (*ppv = nullptr), E_NOINTERFACE;
  *ppv = static_cast<IIEHost*>(this);
  return S_OK;
}

STDMETHODIMP CPWHBIEBrowser2::ShowContextMenu(DWORD id, POINT* point, IUnknown* target, IDispatch* object) {
  // Without a callback the control gets 0, which is S_OK, and not an error.
  return m_pCallBack ? m_pCallBack->ShowContextMenu(id, point, target, object) : 0;
}

STDMETHODIMP CPWHBIEBrowser2::OnShowMessage() {
  return m_pCallBack ? m_pCallBack->OnShowMessage() : 0;
}
