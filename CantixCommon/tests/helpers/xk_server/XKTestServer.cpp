// The test automation server of the instant-messaging interop: a creator listing the accounts the test set, each
// account with its values and its objects (the status logic with the signature, the rich status ones).
#include "XKTestServer.h"

#include <CantixCommon/XKApi.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Guards g_accounts and g_richStatusCalls, which the exports and the served objects both reach.
// g_objects is atomic and does without it.
std::mutex g_lock;
std::vector<XKTestAccount> g_accounts;
std::vector<std::wstring> g_richStatusCalls;
std::atomic<long> g_objects{0};

// Counts an object for as long as it lives. Params and ObjectBase derive from it, Factory does
// not, so a held class factory does not show in the count.
struct Counted {
  Counted() { ++g_objects; }
  ~Counted() { --g_objects; }
};

// Named values behind IXKParams.
class Values {
 public:
  // An unknown name gives DISP_E_MEMBERNOTFOUND. VariantCopy clears the target before it copies,
  // so `value` must already be an initialised VARIANT.
  HRESULT Get(LPCOLESTR name, VARIANT* value) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = values_.find(name ? name : L"");
    if (!value)
      return E_POINTER;
    if (it == values_.end())
      return DISP_E_MEMBERNOTFOUND;
    return VariantCopy(value, &it->second);
  }
  HRESULT Set(LPCOLESTR name, const VARIANT* value) {
    if (!value)
      return E_POINTER;
    std::lock_guard<std::mutex> hold(lock_);
    // The assignment makes a copy, strings included and with a reference added for interfaces, so
    // the caller still owns and clears its own VARIANT.
    values_[name ? name : L""] = *value;
    return S_OK;
  }

 private:
  std::mutex lock_;
  std::map<std::wstring, CComVariant> values_;
};

class Params : public IXKParams, Counted {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IXKParams)
      return E_NOINTERFACE;
    *out = static_cast<IXKParams*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }
  STDMETHOD(GetValue)(LPCOLESTR name, VARIANT* value) override { return values_.Get(name, value); }
  STDMETHOD(SetValue)(LPCOLESTR name, const VARIANT* value) override { return values_.Set(name, value); }

 private:
  // Private, so that an instance can go only through Release and never sits on the stack.
  virtual ~Params() = default;
  // Starts at zero: whoever creates the object must take the first reference, as CreateParams and
  // XKTestServerNewParams do. A Release without it would wrap the count and never delete.
  std::atomic<ULONG> refs_{0};
  Values values_;
};

// The value `name` of a call's parameter bag, converted to `type`.
bool Argument(IUnknown* bag, const wchar_t* name, VARTYPE type, CComVariant& value) {
  // A null bag, or one without IXKParams, leaves `params` empty and the answer is false. The
  // conversion happens in place, so a VT_I4 of 3 asked for as VT_UI4 is then read from ulVal as 3.
  CComQIPtr<IXKParams> params(bag);
  return params && SUCCEEDED(params->GetValue(name, &value)) && SUCCEEDED(value.ChangeType(type));
}

class ObjectBase : public win::SimpleDispatch<IDispatch>, Counted {
 protected:
  // "Call"(function, params): `fn` answers the functions the object knows.
  void AddCall(std::function<HRESULT(const std::wstring& function, IUnknown* params)> fn) {
    // The handler is copied into the member and lives as long as the object. It reads bstrVal and
    // punkVal without looking at the types, so it relies on the argument list declared here.
    AddMember(L"Call", 1, DISPATCH_METHOD, {VT_BSTR, VT_UNKNOWN}, [fn](std::span<VARIANT> args, VARIANT*) {
      return fn(args[0].bstrVal ? args[0].bstrVal : L"", args[1].punkVal);
    });
  }
};

class StatLogic : public ObjectBase {
 public:
  explicit StatLogic(std::wstring signature) {
    AddCall([signature](const std::wstring& function, IUnknown* bag) -> HRESULT {
      CComVariant type;
      // Another function, a missing type and a type other than 0 all get the same answer. Once
      // Argument has succeeded the bag is known to offer IXKParams, which is why `params` below is
      // used without a check.
      if (function != L"GetSignature" || !Argument(bag, L"SignatureType", VT_I4, type) || type.lVal != 0)
        return DISP_E_MEMBERNOTFOUND;
      CComQIPtr<IXKParams> params(bag);
      CComVariant text(signature.c_str());
      // The signature goes back through the caller's own bag, not as the result of the call.
      return params->SetValue(L"Signature", &text);
    });
  }
};

class RichStatus : public ObjectBase {
 public:
  RichStatus(uint32_t uin, std::wstring name) {
    AddCall([uin, name](const std::wstring& function, IUnknown* bag) -> HRESULT {
      CComVariant id, data;
      if (function != L"SetRichStatus")
        return DISP_E_MEMBERNOTFOUND;
      if (!Argument(bag, L"RSID", VT_UI4, id) || !Argument(bag, L"RSData", VT_BSTR, data))
        return E_INVALIDARG;
      // The record is global, so it can still be read after this object and its account are
      // released.
      std::lock_guard<std::mutex> hold(g_lock);
      // For number 10001, object RichStatus, RSID 3 and RSData "song" the entry reads "10001
      // RichStatus 3 song".
      g_richStatusCalls.push_back(std::to_wstring(uin) + L" " + name + L" " + std::to_wstring(id.ulVal) + L" " +
                                  (data.bstrVal ? data.bstrVal : L""));
      return S_OK;
    });
  }
};

// Offers its members through IDispatch and its named values through IXKParams, both on one
// reference count. It works on its own copy of the test account, so later changes to the global
// list do not reach it.
class Account : public ObjectBase, public IXKParams {
 public:
  explicit Account(const XKTestAccount& a) : account_(a) {
    CComVariant number;
    if (a.uinType == VT_UI4) {
      number = CComVariant(static_cast<unsigned int>(a.uin));
      values_.Set(L"UUin", &number);
      // The same 32 bits read as signed: 10001 stays 10001, while 3000000000 becomes -1294967296.
      // A reader of "Uin" has to cast back to unsigned.
      number = CComVariant(static_cast<int>(a.uin));
      values_.Set(L"Uin", &number);
    } else if (a.uinType == VT_I4) {
      number = CComVariant(static_cast<int>(a.uin));
      values_.Set(L"Uin", &number);
    } else {
      // Other types are reached through the decimal text: 10001 stays "10001" for VT_BSTR and
      // becomes 10001.0 for VT_R8.
      number = CComVariant(std::to_wstring(a.uin).c_str());
      number.ChangeType(a.uinType);
      values_.Set(L"Uin", &number);
    }
    CComVariant pid(static_cast<unsigned int>(a.processId)), version(a.version.c_str());
    values_.Set(L"ProcessID", &pid);
    values_.Set(L"Version", &version);

    // Capturing `this` is sound because the handlers belong to the object itself and go with it.
    // The string allocated here is the caller's to free.
    AddMember(L"Nick", 2, DISPATCH_PROPERTYGET, {}, [this](std::span<VARIANT>, VARIANT* result) {
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(account_.nick.c_str());
      return S_OK;
    });
    AddMember(L"Face", 3, DISPATCH_PROPERTYGET, {}, [this](std::span<VARIANT>, VARIANT* result) {
      result->vt = VT_I4;
      result->lVal = account_.face;
      return S_OK;
    });
    AddMember(L"Stat", 4, DISPATCH_PROPERTYGET, {}, [this](std::span<VARIANT>, VARIANT* result) {
      result->vt = VT_I4;
      result->lVal = account_.state;
      return S_OK;
    });
    AddMember(L"GetObject", 5, DISPATCH_METHOD, {VT_BSTR}, [this](std::span<VARIANT> args, VARIANT* result) {
      const std::wstring name = args[0].bstrVal ? args[0].bstrVal : L"";
      IDispatch* object = nullptr;
      // The signature object is there for each account; the two rich status objects exist only
      // when the test switched them on, and otherwise end in E_INVALIDARG like an unknown name.
      if (name == L"StatLogicObj")
        object = new StatLogic(account_.signature);
      else if ((name == L"RichStatus" && account_.richStatus) ||
               (name == L"RichStatusInternational" && account_.richStatusInternational))
        object = new RichStatus(account_.uin, name);
      if (!object)
        return E_INVALIDARG;
      // This reference belongs to the caller, who gives it back by clearing the result.
      object->AddRef();
      result->vt = VT_DISPATCH;
      result->pdispVal = object;
      return S_OK;
    });
  }

  STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
    // Only IXKParams is answered here. IUnknown goes to the base whichever interface it is asked
    // through, which gives the object one identity as COM requires.
    if (out && riid == IID_IXKParams) {
      *out = static_cast<IXKParams*>(this);
      AddRef();
      return S_OK;
    }
    return ObjectBase::QueryInterface(riid, out);
  }
  // Both bases declare AddRef and Release; sending them to ObjectBase keeps a single count for
  // either interface.
  STDMETHOD_(ULONG, AddRef)() override { return ObjectBase::AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return ObjectBase::Release(); }
  STDMETHOD(GetValue)(LPCOLESTR name, VARIANT* value) override { return values_.Get(name, value); }
  STDMETHOD(SetValue)(LPCOLESTR name, const VARIANT* value) override { return values_.Set(name, value); }

 private:
  XKTestAccount account_;
  Values values_;
};

class Creator : public ObjectBase {
 public:
  Creator() {
    {
      // Takes a snapshot, so Count and Account agree with each other even if the test sets new
      // accounts while this creator is in use.
      std::lock_guard<std::mutex> hold(g_lock);
      accounts_ = g_accounts;
    }
    AddMember(L"Count", 1, DISPATCH_PROPERTYGET, {}, [this](std::span<VARIANT>, VARIANT* result) {
      result->vt = VT_I4;
      result->lVal = static_cast<LONG>(accounts_.size());
      return S_OK;
    });
    AddMember(L"Account", 2, DISPATCH_PROPERTYGET, {VT_I4}, [this](std::span<VARIANT> args, VARIANT* result) {
      const LONG index = args[0].lVal;
      // Indexes start at 0: with two accounts 0 and 1 are valid, while -1 and 2 give
      // DISP_E_BADINDEX. The sign is tested first, as a negative index cast to size_t would turn
      // huge.
      if (index < 0 || static_cast<size_t>(index) >= accounts_.size())
        return DISP_E_BADINDEX;
      // Each call makes a new object, so a value set through SetValue on one is not seen on the
      // next one fetched for the same index.
      IDispatch* account = static_cast<ObjectBase*>(new Account(accounts_[static_cast<size_t>(index)]));
      account->AddRef();
      result->vt = VT_DISPATCH;
      result->pdispVal = account;
      return S_OK;
    });
    AddMember(L"CreateParams", 3, DISPATCH_METHOD, {}, [](std::span<VARIANT>, VARIANT* result) {
      IXKParams* params = new Params;
      params->AddRef();
      result->vt = VT_UNKNOWN;
      result->punkVal = params;
      return S_OK;
    });
  }

 private:
  std::vector<XKTestAccount> accounts_;
};

class Factory : public IClassFactory {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory)
      return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    // The smart pointer holds a reference during the query. If the interface is refused, its
    // release destroys the creator; if not, the caller's reference keeps it alive.
    CComPtr<IDispatch> creator(new Creator);
    return creator->QueryInterface(riid, out);
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }

 private:
  virtual ~Factory() = default;
  std::atomic<ULONG> refs_{0};
};

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (clsid != CLSID_XKApi)
    return CLASS_E_CLASSNOTAVAILABLE;
  // Held the same way as the creator: a refused interface frees the factory on return.
  CComPtr<IClassFactory> factory(new Factory);
  return factory->QueryInterface(riid, out);
}

extern "C" HRESULT DllCanUnloadNow() {
  return S_FALSE;  // the test's own handle holds the control exports
}

extern "C" void XKTestServerSetAccounts(const std::vector<XKTestAccount>* accounts) {
  std::lock_guard<std::mutex> hold(g_lock);
  // A null pointer empties the list. The recorded calls are dropped in the same locked step, so
  // they belong to the accounts set last.
  g_accounts = accounts ? *accounts : std::vector<XKTestAccount>();
  g_richStatusCalls.clear();
}

extern "C" void XKTestServerRichStatusCalls(std::vector<std::wstring>* calls) {
  std::lock_guard<std::mutex> hold(g_lock);
  *calls = g_richStatusCalls;
}

extern "C" IUnknown* XKTestServerNewParams() {
  IXKParams* params = new Params;
  params->AddRef();
  return params;
}

extern "C" long XKTestServerObjects() {
  // Back at its earlier value once the creators, accounts, status objects and bags made since then
  // are released, which lets a test find a leaked reference.
  return g_objects.load();
}
