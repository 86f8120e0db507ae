/*
 * Forwards COM browser calls to one page host and reports page events to the sinks connected to
 * events_. page_ is a plain pointer that Detach clears, so the forwarding members test it before
 * use. Navigate2 joins both directions: it converts the address to text, lets the sinks object
 * through FireBeforeNavigate2, and only then hands it to the page. The Fire methods build their
 * arguments on the stack and read cancel right after win::FireInvoke, so they rely on the sinks
 * having answered by the time it returns.
 */
#include "BrowserObject.h"

#include "PageHostBase.h"

namespace jrclient {

BrowserObject::BrowserObject(PageHostBase* page) : page_(page), events_(this, IID_DWebBrowserEvents2) {}

BrowserObject::~BrowserObject() {
  events_.UnadviseAll();
}

STDMETHODIMP BrowserObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  // Both bases derive from IUnknown, so the cast settles on one of them: COM identity needs the
  // same pointer for each IUnknown query.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IWebBrowser2)
    *ppv = static_cast<IWebBrowser2*>(this);
  else if (riid == IID_IConnectionPointContainer)
    *ppv = static_cast<IConnectionPointContainer*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) BrowserObject::AddRef() {
  return ++refs_;
}

STDMETHODIMP_(ULONG) BrowserObject::Release() {
  // The count is kept in a local because refs_ no longer exists after delete.
  ULONG left = --refs_;
  if (left == 0)
    delete this;
  return left;
}

STDMETHODIMP BrowserObject::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo)
    return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

STDMETHODIMP BrowserObject::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo)
    *ppTInfo = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP BrowserObject::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP BrowserObject::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

STDMETHODIMP BrowserObject::GoBack() {
  return page_ ? page_->GoHistory(-1) : E_FAIL;
}
STDMETHODIMP BrowserObject::GoForward() {
  return page_ ? page_->GoHistory(1) : E_FAIL;
}
STDMETHODIMP BrowserObject::Refresh() {
  return page_ ? page_->Reload(false) : E_FAIL;
}

STDMETHODIMP BrowserObject::Refresh2(VARIANT* level) {
  if (!page_)
    return E_FAIL;
  // A missing level, or one that does not convert to a number, counts as REFRESH_NORMAL. Only 3
  // asks to ignore the cache; 0 and 1 both end in Reload(false).
  long value = REFRESH_NORMAL;
  if (level) {
    CComVariant v;
    if (SUCCEEDED(VariantChangeType(&v, level, 0, VT_I4)))
      value = v.lVal;
  }
  return page_->Reload(value == REFRESH_COMPLETELY);
}

STDMETHODIMP BrowserObject::Stop() {
  return page_ ? page_->StopLoading() : E_FAIL;
}

STDMETHODIMP BrowserObject::get_LocationURL(BSTR* url) {
  if (!url)
    return E_POINTER;
  *url = nullptr;
  if (!page_)
    return E_FAIL;
  std::wstring location = page_->LocationUrl();
  *url = SysAllocStringLen(location.data(), static_cast<UINT>(location.size()));
  return S_OK;
}

STDMETHODIMP BrowserObject::get_Busy(VARIANT_BOOL* busy) {
  // A detached object still succeeds here and reports not busy, unlike the members that answer
  // E_FAIL.
  if (!busy)
    return E_POINTER;
  *busy = page_ && page_->Busy() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP BrowserObject::Quit() {
  return page_ ? page_->Quit() : E_FAIL;
}

STDMETHODIMP BrowserObject::Navigate2(VARIANT* url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) {
  if (!page_)
    return E_FAIL;
  if (!url)
    return E_INVALIDARG;
  CComVariant text;
  // The address may come in another variant type as long as it converts to text. A null BSTR,
  // COM's other form of an empty string, is refused like a failed conversion.
  if (FAILED(VariantChangeType(&text, url, 0, VT_BSTR)) || !text.bstrVal)
    return E_INVALIDARG;
  std::wstring address(text.bstrVal, SysStringLen(text.bstrVal));
  if (FireBeforeNavigate2(address))
    return S_OK;
  return page_->Navigate(address);
}

STDMETHODIMP BrowserObject::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (ppEnum)
    *ppEnum = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP BrowserObject::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP)
    return E_POINTER;
  *ppCP = nullptr;
  if (riid != IID_DWebBrowserEvents2)
    return CONNECT_E_NOCONNECTION;
  *ppCP = &events_;
  events_.AddRef();
  return S_OK;
}

bool BrowserObject::FireBeforeNavigate2(const std::wstring& url) {
  if (events_.Count() == 0)
    return false;
  CComBSTR address(url);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  // Flags, target, post data and headers all point at this one empty variant: Navigate2 ignores
  // those arguments, so sinks do not see what its caller passed.
  CComVariant empty;
  VARIANT args[7];
  for (VARIANT& a : args)
    VariantInit(&a);
  // Reverse order: cancel, headers, post data, target frame, flags, url, the browser itself.
  args[0].vt = VT_BOOL | VT_BYREF;
  args[0].pboolVal = &cancel;
  args[1].vt = VT_VARIANT | VT_BYREF;
  args[1].pvarVal = &empty;
  args[2].vt = VT_VARIANT | VT_BYREF;
  args[2].pvarVal = &empty;
  args[3].vt = VT_VARIANT | VT_BYREF;
  args[3].pvarVal = &empty;
  args[4].vt = VT_VARIANT | VT_BYREF;
  args[4].pvarVal = &empty;
  CComVariant urlValue(address);
  args[5].vt = VT_VARIANT | VT_BYREF;
  args[5].pvarVal = &urlValue;
  args[6].vt = VT_DISPATCH;
  // The variants only borrow what they point at. No reference is added, so args must not be passed
  // to VariantClear, which would release one that was never taken.
  args[6].pdispVal = static_cast<IWebBrowser2*>(this);
  DISPPARAMS params{args, nullptr, 7, 0};
  win::FireInvoke(events_, DISPID_BEFORENAVIGATE2, &params);
  return cancel != VARIANT_FALSE;
}

bool BrowserObject::FireNewWindow3(const std::wstring& url, const std::wstring& context, LONG flags) {
  if (events_.Count() == 0)
    return false;
  CComBSTR address(url);
  CComBSTR contextText(context);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  IDispatch* window = nullptr;
  VARIANT args[5];
  for (VARIANT& a : args)
    VariantInit(&a);
  // Reverse order: url, context url, flags, cancel, the new window's dispatch.
  args[0].vt = VT_BSTR;
  args[0].bstrVal = address;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = contextText;
  args[2].vt = VT_I4;
  args[2].lVal = flags;
  args[3].vt = VT_BOOL | VT_BYREF;
  args[3].pboolVal = &cancel;
  args[4].vt = VT_DISPATCH | VT_BYREF;
  args[4].ppdispVal = &window;
  DISPPARAMS params{args, nullptr, 5, 0};
  win::FireInvoke(events_, DISPID_NEWWINDOW3, &params);
  // A sink may hand back a window of its own through args[4]. It is not used, only released,
  // because an out-pointer carries a reference.
  if (window)
    window->Release();
  return cancel != VARIANT_FALSE;
}

void BrowserObject::FireCommandStateChange(long command, bool enable) {
  if (events_.Count() == 0)
    return;
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  // Last argument first: for "back is now possible" args[0] is VARIANT_TRUE and args[1] is 2.
  args[0].vt = VT_BOOL;
  args[0].boolVal = enable ? VARIANT_TRUE : VARIANT_FALSE;
  args[1].vt = VT_I4;
  args[1].lVal = command;
  DISPPARAMS params{args, nullptr, 2, 0};
  win::FireInvoke(events_, DISPID_COMMANDSTATECHANGE, &params);
}

}  // namespace jrclient
