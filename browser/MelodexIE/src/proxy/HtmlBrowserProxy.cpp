// Typed proxies of IHtmlBrowser and IHtmlBrowserHost: each member becomes one IDispatch::Invoke of its dispid on
// the object of the other process, with by-reference arguments for what the member gives back.
#include <MelodexIE/HtmlBrowser.h>

#include <win/localserver.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace melodex {
namespace {

// Sets the kind and leaves the payload to the caller. Used alone only with VT_EMPTY, which has
// none.
VARIANT Value(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}
VARIANT I4(LONG x) {
  VARIANT v = Value(VT_I4);
  v.lVal = x;
  return v;
}
// VT_INT and VT_I4 are distinct kinds although both carry a 32-bit number, and the tests tell them
// apart: nAppType 3 is seen as "int:3", the window 0x1234 as "i4:4660". Changing a member's helper
// changes what goes over the wire.
VARIANT Int(INT x) {
  VARIANT v = Value(VT_INT);
  v.intVal = x;
  return v;
}
VARIANT UI4(DWORD x) {
  VARIANT v = Value(VT_UI4);
  v.ulVal = x;
  return v;
}
VARIANT Str(BSTR s) {  // borrowed: the caller keeps it
  VARIANT v = Value(VT_BSTR);
  v.bstrVal = s;
  return v;
}
// The variant only points at the caller's LONG, so the object can read the number in it as well as
// replace it. The pointer has to stay valid until Invoke returns.
VARIANT RefI4(LONG* p) {
  VARIANT v = Value(VT_I4 | VT_BYREF);
  v.plVal = p;
  return v;
}
VARIANT RefUI4(DWORD* p) {
  VARIANT v = Value(VT_UI4 | VT_BYREF);
  v.pulVal = p;
  return v;
}
VARIANT RefStr(BSTR* p) {
  VARIANT v = Value(VT_BSTR | VT_BYREF);
  v.pbstrVal = p;
  return v;
}
VARIANT RefDispatch(IDispatch** p) {
  VARIANT v = Value(VT_DISPATCH | VT_BYREF);
  v.ppdispVal = p;
  return v;
}
VARIANT RefVariant(VARIANT* p) {
  VARIANT v = Value(VT_VARIANT | VT_BYREF);
  v.pvarVal = p;
  return v;
}

// IUnknown and IDispatch of a typed proxy, forwarded to the remote object, and the call of a member.
template <class I>
class DualProxy : public I {
 public:
  // Takes a reference of its own on the remote object, so the creator may release its one right
  // after. `remote` must not be null, since it is used at once.
  explicit DualProxy(IDispatch* remote) : remote_(remote) { remote_->AddRef(); }
  DualProxy(const DualProxy&) = delete;
  DualProxy& operator=(const DualProxy&) = delete;

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    // The tag type picks the interface's id at compile time, which lets one template serve both
    // interfaces.
    if (riid == IID_IUnknown || riid == VocoraIidOf(win::IidTag<I>{})) {
      *ppv = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    return remote_->QueryInterface(riid, ppv);
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  // The new count is kept in a local because the member is gone once the object has deleted
  // itself.
  STDMETHOD_(ULONG, Release)() override {
    ULONG left = --refs_;
    if (!left)
      delete this;
    return left;
  }
  STDMETHOD(GetTypeInfoCount)(UINT* n) override { return remote_->GetTypeInfoCount(n); }
  STDMETHOD(GetTypeInfo)(UINT i, LCID l, ITypeInfo** t) override { return remote_->GetTypeInfo(i, l, t); }
  STDMETHOD(GetIDsOfNames)(REFIID r, LPOLESTR* names, UINT n, LCID l, DISPID* ids) override {
    return remote_->GetIDsOfNames(r, names, n, l, ids);
  }
  STDMETHOD(Invoke)
  (DISPID id, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e, UINT* a) override {
    // Late-bound calls pass through untouched, so `p` must already be in the order of DISPPARAMS,
    // last argument first. Only the typed members go through Call and its reversal.
    return remote_->Invoke(id, r, l, f, p, v, e, a);
  }

 protected:
  // Gives back the reference taken by the constructor. Virtual, so that `delete this` in Release
  // destroys the derived proxy whole.
  virtual ~DualProxy() { remote_->Release(); }

  // `args` in the member's order; DISPPARAMS holds them last first. The member's own HRESULT comes back as the
  // call's; a value the remote object returns besides is dropped (these members have none).
  HRESULT Call(DISPID id, std::initializer_list<VARIANT> args) {
    // The elements of an initializer_list are const and cannot be reversed in place, hence the
    // copy. SetBrowserPos(-5, 10, 640, 480) is laid out as 480, 640, 10, -5. The copies are
    // shallow and must not be cleared here: their texts and targets belong to the caller.
    std::vector<VARIANT> reversed(args.begin(), args.end());
    std::reverse(reversed.begin(), reversed.end());
    // No argument is named, so the object assigns them by position alone. A member without
    // arguments sends a count of 0.
    DISPPARAMS params{reversed.data(), nullptr, UINT(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = remote_->Invoke(id, IID_NULL, LCID(0), DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    // Whatever came back in `result` is owned by this call, unlike the arguments, and has to be
    // freed here.
    VariantClear(&result);
    return hr;
  }
  // An in/out text: the callee's new text replaces the caller's, which is freed, as COM's rule for [in, out].
  HRESULT CallInOutText(DISPID id, LONG* flag, BSTR* text) {
    if (!flag || !text)
      return E_POINTER;
    // The old pointer is remembered because the call may overwrite it. If the pointer is the same
    // afterwards, the text was not replaced and still belongs to the caller, so freeing it would
    // leave the caller with a dangling BSTR. This is also checked when the call failed.
    BSTR before = *text;
    HRESULT hr = Call(id, {RefI4(flag), RefStr(text)});
    if (*text != before)
      SysFreeString(before);
    return hr;
  }

 private:
  IDispatch* remote_;
  std::atomic<ULONG> refs_{1};
};

class HtmlBrowserProxy final : public DualProxy<IHtmlBrowser> {
 public:
  using DualProxy::DualProxy;

  STDMETHOD(CreateHtmlBrowser)(LONG lParentWnd, LONG lCopyDataWnd, INT nAppType, LONG bDragDrop, LONG* plWnd) override {
    // A null plWnd goes as a plain empty value: the server sees "not given".
    return Call(
        1, {I4(lParentWnd), I4(lCopyDataWnd), Int(nAppType), I4(bDragDrop), plWnd ? RefI4(plWnd) : Value(VT_EMPTY)});
  }
  STDMETHOD(Navigate)(BSTR bstrUrl) override { return Call(2, {Str(bstrUrl)}); }
  STDMETHOD(EnableScroll)(LONG bEnable) override { return Call(3, {I4(bEnable)}); }
  STDMETHOD(SetCookie)(BSTR bstrCookie) override { return Call(4, {Str(bstrCookie)}); }
  STDMETHOD(GoBack)() override { return Call(5, {}); }
  STDMETHOD(GoForward)() override { return Call(6, {}); }
  STDMETHOD(GetLocationUrl)(BSTR* pbstrUrl) override { return OutText(7, pbstrUrl); }
  STDMETHOD(GetHWnd)(LONG* plWnd) override { return OutLong(8, plWnd); }
  STDMETHOD(GetUrl)(BSTR* pbstrUrl) override { return OutText(9, pbstrUrl); }
  STDMETHOD(GetRealUrl)(BSTR* pbstrRealUrl) override { return OutText(10, pbstrRealUrl); }
  // Nothing ends on this side: the proxy and its reference on the remote object last until
  // Release.
  STDMETHOD(Destroy)() override { return Call(11, {}); }
  STDMETHOD(Refresh)() override { return Call(12, {}); }
  STDMETHOD(SetBrowserPos)(INT nX, INT nY, INT nWidth, INT nHeight) override {
    return Call(13, {Int(nX), Int(nY), Int(nWidth), Int(nHeight)});
  }
  STDMETHOD(IsBackEnable)(LONG* pbEnable) override { return OutLong(14, pbEnable); }
  STDMETHOD(IsForwardEnable)(LONG* pbEnable) override { return OutLong(15, pbEnable); }
  STDMETHOD(Stop)() override { return Call(16, {}); }
  STDMETHOD(IsHtmlCtrlAvailable)(LONG* pbAvailable) override { return OutLong(17, pbAvailable); }
  STDMETHOD(SetDomain)(BSTR bstrDomain) override { return Call(18, {Str(bstrDomain)}); }
  STDMETHOD(GetCookie)(BSTR* pbstrCookie) override { return OutText(19, pbstrCookie); }
  STDMETHOD(MyInternetSetCookie)(BSTR bstrUrl, BSTR bstrCookieName, BSTR bstrCookieData) override {
    return Call(20, {Str(bstrUrl), Str(bstrCookieName), Str(bstrCookieData)});
  }
  STDMETHOD(SetNetErrorUrl)(BSTR bstrNetErrorUrl) override { return Call(21, {Str(bstrNetErrorUrl)}); }
  STDMETHOD(SetCopyDataWnd)(LONG lCopyDataWnd) override { return Call(22, {I4(lCopyDataWnd)}); }
  STDMETHOD(SetRegisterAsDropTarget)(LONG bRegister) override { return Call(23, {I4(bRegister)}); }
  STDMETHOD(CallJScript)(BSTR bstrFunctionAndParameter, BSTR bstrFunctionName, DWORD* dwError) override {
    if (!dwError)
      return E_POINTER;
    // The DWORD is not reset first, so the caller's value travels with the call; a null pointer is
    // refused before anything is sent.
    return Call(24, {Str(bstrFunctionAndParameter), Str(bstrFunctionName), RefUI4(dwError)});
  }
  STDMETHOD(IsHaveJsFunction)(BSTR bstrFunc, LONG* pbHave) override {
    if (!pbHave)
      return E_POINTER;
    return Call(25, {Str(bstrFunc), RefI4(pbHave)});
  }
  STDMETHOD(PutCookieIHTMLDocument2)(BSTR bsCookie) override { return Call(26, {Str(bsCookie)}); }
  STDMETHOD(GetIEAxHwnd)(LONG lParentWnd, LONG* plWnd) override {
    // As with CreateHtmlBrowser, a null plWnd keeps its place in the list as an empty value, so
    // the count of arguments stays 2.
    return Call(27, {I4(lParentWnd), plWnd ? RefI4(plWnd) : Value(VT_EMPTY)});
  }
  STDMETHOD(IsHtmlEmpty)(LONG* isEmpty, BSTR* htmlInfo) override { return CallInOutText(28, isEmpty, htmlInfo); }
  STDMETHOD(GetContent)(LONG* bSuc, BSTR* htmlInfo) override { return CallInOutText(29, bSuc, htmlInfo); }
  // Sent unsigned, so an address with its top bit set stays positive: 0xC0A80001 arrives as
  // 3232235521.
  STDMETHOD(SetGLSBHostIP)(BSTR strFunc, DWORD theIP) override { return Call(30, {Str(strFunc), UI4(theIP)}); }

 private:
  HRESULT OutText(DISPID id, BSTR* out) {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    // The text was set to null first because a by-reference argument carries the old value too: an
    // uninitialised pointer of the caller would be read as a BSTR. It also leaves null behind if
    // the call fails. An old text is not freed, so the caller must not pass one it still owns.
    return Call(id, {RefStr(out)});
  }
  // Out numbers: null is passed on as "not given" where the member allows it.
  HRESULT OutLong(DISPID id, LONG* out) {
    if (!out)
      return Call(id, {Value(VT_EMPTY)});
    // The number is passed as it stands, without a reset: a caller's 77 is seen by the object as
    // "&i4:77", and stays if the object writes nothing.
    return Call(id, {RefI4(out)});
  }
};

class HtmlBrowserHostProxy final : public DualProxy<IHtmlBrowserHost> {
 public:
  using DualProxy::DualProxy;

  STDMETHOD(CreateHtmlBrowser)
  (LONG lProcessID, INT nAppType, LONG lParentWnd, LONG lCopyDataWnd, LONG bDragDrop, LONG* plWnd, IDispatch** ppobj)
      override {
    // Both results are required here, unlike plWnd of the browser's own CreateHtmlBrowser, which
    // may be null.
    if (!plWnd || !ppobj)
      return E_POINTER;
    *ppobj = nullptr;
    // `*ppobj` was cleared before, so a failed call leaves null rather than a stale pointer that
    // the caller might release.
    return Call(1, {I4(lProcessID), Int(nAppType), I4(lParentWnd), I4(lCopyDataWnd), I4(bDragDrop), RefI4(plWnd),
                    RefDispatch(ppobj)});
  }
  STDMETHOD(GetHtmlBrowser)(LONG lProcessID, LONG lWnd, IDispatch** ppobj) override {
    if (!ppobj)
      return E_POINTER;
    *ppobj = nullptr;
    return Call(2, {I4(lProcessID), I4(lWnd), RefDispatch(ppobj)});
  }
  STDMETHOD(DestroyHtmlBrowser)(LONG lProcessID, INT nAppType, LONG lParentWnd) override {
    return Call(3, {I4(lProcessID), Int(nAppType), I4(lParentWnd)});
  }
  STDMETHOD(MyInternetSetCookie)(BSTR bstrUrl, BSTR bstrCookieName, BSTR bstrCookieData) override {
    return Call(4, {Str(bstrUrl), Str(bstrCookieName), Str(bstrCookieData)});
  }
  STDMETHOD(GetExIEResExpanded)(BSTR bstrStopTime, BSTR* pbstrRecord) override {
    if (!pbstrRecord)
      return E_POINTER;
    *pbstrRecord = nullptr;
    return Call(5, {Str(bstrStopTime), RefStr(pbstrRecord)});
  }
  STDMETHOD(CommonMethod)(BSTR strFunc, VARIANT input1, VARIANT* pOutput) override {
    if (!pOutput)
      return E_POINTER;
    // `input1` is passed on as a shallow copy and stays the caller's to clear. `*pOutput` is not
    // initialised here, so the caller must have run VariantInit on it.
    return Call(6, {Str(strFunc), input1, RefVariant(pOutput)});
  }
};

// Returns IUnknown* so that both factories share one signature; a function returning IHtmlBrowser*
// does not convert to such a pointer.
IUnknown* MakeBrowser(IDispatch* remote) {
  return MakeHtmlBrowserProxy(remote);
}
IUnknown* MakeHost(IDispatch* remote) {
  return MakeHtmlBrowserHostProxy(remote);
}

}  // namespace

// The proxy starts with a count of 1, which belongs to the caller. The caller also keeps its own
// reference on `remote`.
IHtmlBrowser* MakeHtmlBrowserProxy(IDispatch* remote) {
  return new HtmlBrowserProxy(remote);
}

IHtmlBrowserHost* MakeHtmlBrowserHostProxy(IDispatch* remote) {
  return new HtmlBrowserHostProxy(remote);
}

void RegisterHtmlBrowserProxies() {
  static std::once_flag once;
  // Repeated or simultaneous calls register the two factories once, and a second caller waits
  // until the first has finished.
  std::call_once(once, [] {
    win::RegisterDualProxy(IID_IHtmlBrowser, MakeBrowser);
    win::RegisterDualProxy(IID_IHtmlBrowserHost, MakeHost);
  });
}

}  // namespace melodex
