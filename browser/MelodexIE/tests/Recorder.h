#pragma once
// An object that answers every dispid by noting the call as text and filling what it was given by reference,
// for the proxy tests (in this process, and served by the test server htmlbrowser_test_server).
//   text of a call:  "<dispid>(<arg>,<arg>...)", arguments in the member's order: "i4:5", "int:5", "ui4:5",
//                    "s:text" ("s:null" for a null text), "empty"; by reference "&i4:<value given>", "&ui4:..",
//                    "&s:<text given>", "&disp", "&var"
//   filled in:       &i4 -> 2, &ui4 -> 6, &s -> "back", &disp -> a new recorder, &var -> VT_I4 9
//   dispid 100:      answers the text of the call before as its value (BSTR)
#include <MelodexIE/HtmlBrowser.h>

#include <win/text.h>
#include <functional>
#include <string>

namespace melodex::testing {

class Recorder : public IDispatch {
 public:
  // Run as a recorder is made and when its last reference goes (the test server locks and unlocks its module).
  static inline std::function<void()> onMake, onEnd;
  // Served (the test server's objects): answers the two browser interfaces, whose typed proxies the client's
  // end makes, and frees the text given in an in/out argument before it writes another, as a callee does.
  // Not served (in the test's process): answers neither (it has no members of them), and leaves the text given
  // to the caller as the client's end of a local-server call does, so the proxy's own handling shows here too.
  static inline bool served = true;

  Recorder() {
    if (onMake)
      onMake();
  }
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    bool typed = riid == IID_IHtmlBrowser || riid == IID_IHtmlBrowserHost;
    if (riid != IID_IUnknown && riid != IID_IDispatch && !(typed && served))
      return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG left = --refs_;
    if (!left)
      delete this;
    return left;
  }
  STDMETHOD(GetTypeInfoCount)(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHOD(Invoke)
  (DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id == 100) {
      if (result) {
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(last_.c_str());
      }
      return S_OK;
    }
    std::wstring text = std::to_wstring(id) + L"(";
    for (UINT k = p->cArgs; k-- > 0;) {  // the last argument comes first
      VARIANT& a = p->rgvarg[k];
      if (k + 1 != p->cArgs)
        text += L",";
      text += Note(a);
    }
    last_ = text + L")";
    return S_OK;
  }

 private:
  virtual ~Recorder() {
    if (onEnd)
      onEnd();
  }
  std::wstring Note(VARIANT& a) {
    switch (a.vt) {
      case VT_I4:
        return L"i4:" + std::to_wstring(a.lVal);
      case VT_INT:
        return L"int:" + std::to_wstring(a.intVal);
      case VT_UI4:
        return L"ui4:" + std::to_wstring(a.ulVal);
      case VT_BSTR:
        return a.bstrVal ? L"s:" + std::wstring(a.bstrVal) : L"s:null";
      case VT_EMPTY:
        return L"empty";
      case VT_I4 | VT_BYREF: {
        std::wstring t = L"&i4:" + std::to_wstring(*a.plVal);
        *a.plVal = 2;
        return t;
      }
      case VT_UI4 | VT_BYREF: {
        std::wstring t = L"&ui4:" + std::to_wstring(*a.pulVal);
        *a.pulVal = 6;
        return t;
      }
      case VT_BSTR | VT_BYREF: {
        std::wstring t = L"&s:" + std::wstring(*a.pbstrVal ? *a.pbstrVal : L"null");
        if (served)
          SysFreeString(*a.pbstrVal);
        *a.pbstrVal = SysAllocString(L"back");
        return t;
      }
      case VT_DISPATCH | VT_BYREF:
        *a.ppdispVal = new Recorder;
        return L"&disp";
      case VT_VARIANT | VT_BYREF:
        VariantClear(a.pvarVal);
        a.pvarVal->vt = VT_I4;
        a.pvarVal->lVal = 9;
        return L"&var";
      default:
        return L"vt:" + std::to_wstring(a.vt);
    }
  }

  std::wstring last_;
  ULONG refs_ = 1;
};

}  // namespace melodex::testing
