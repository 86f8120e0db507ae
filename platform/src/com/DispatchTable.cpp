// The name table behind SimpleDispatch.
#include <wctype.h>

#include <exception>

#include <win/oleauto.h>

namespace win {
namespace {

// Lets C++ handlers be called through IDispatch by name and number. Add fills the table,
// GetIDsOfNames turns names into ids without regard to case, and Invoke picks a member by id and
// call kind, converts the arguments to the declared types and runs the handler. Converted
// arguments live in an Arguments object that clears them on every way out. FireInvoke goes the
// other way and calls a method on the sinks of a connection point.
bool SameNameNoCase(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    if (!b[i] || towlower(a[i]) != towlower(b[i]))
      return false;
  }
  return b[i] == 0;
}

// The arguments of one call, converted, in call order; cleared when the call ends.
class Arguments {
 public:
  explicit Arguments(size_t n) : values_(n) {
    for (VARIANT& v : values_)
      VariantInit(&v);
  }
  ~Arguments() {
    for (VARIANT& v : values_)
      VariantClear(&v);
  }
  std::vector<VARIANT>& values() { return values_; }

 private:
  std::vector<VARIANT> values_;
};

void FillException(EXCEPINFO* excep, const char* what) {
  if (!excep)
    return;
  *excep = EXCEPINFO{};
  excep->scode = E_FAIL;
  std::wstring text;
  // Each byte becomes one wide character. The cast keeps bytes above 0x7F from being
  // sign-extended: 0xE9 becomes 233, not a negative value.
  for (const char* p = what ? what : ""; *p; ++p)
    text.push_back(static_cast<unsigned char>(*p));
  excep->bstrDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

}  // namespace

void DispatchTable::Add(std::wstring name, DISPID id, WORD flags, std::vector<VARTYPE> params, Handler handler) {
  // Order matters: both lookups take the first match, so an earlier member hides a later one with
  // the same name.
  members_.push_back(Member{std::move(name), id, flags, std::move(params), std::move(handler)});
}

HRESULT DispatchTable::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId) const {
  if (riid != IID_NULL)
    return DISP_E_UNKNOWNINTERFACE;
  if (cNames == 0)
    return S_OK;
  if (!rgszNames || !rgDispId)
    return E_INVALIDARG;
  HRESULT hr = S_OK;
  // An unknown name does not stop the loop: its slot gets DISPID_UNKNOWN, the others are still
  // resolved, and the call as a whole reports the failure.
  for (UINT i = 0; i < cNames; ++i) {
    rgDispId[i] = DISPID_UNKNOWN;
    for (const Member& m : members_) {
      if (rgszNames[i] && SameNameNoCase(m.name, rgszNames[i])) {
        rgDispId[i] = m.id;
        break;
      }
    }
    if (rgDispId[i] == DISPID_UNKNOWN)
      hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispatchTable::Invoke(DISPID id,
                              REFIID riid,
                              WORD wFlags,
                              DISPPARAMS* params,
                              VARIANT* result,
                              EXCEPINFO* excep,
                              UINT* argErr) const {
  if (riid != IID_NULL)
    return DISP_E_UNKNOWNINTERFACE;
  if (!params)
    return E_INVALIDARG;
  const Member* member = nullptr;
  for (const Member& m : members_) {
    // The flags are part of the key, so one id can have separate members for reading and writing a
    // property.
    if (m.id == id && (m.flags & wFlags)) {
      member = &m;
      break;
    }
  }
  if (!member)
    return DISP_E_MEMBERNOTFOUND;
  // The only named argument in use: the value of a property put.
  bool put = (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  if (params->cNamedArgs > 1 || (params->cNamedArgs == 1 && (!put || !params->rgdispidNamedArgs ||
                                                             params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)))
    return DISP_E_NONAMEDARGS;
  size_t n = member->params.size();
  if (params->cArgs != n)
    return DISP_E_BADPARAMCOUNT;
  if (n && !params->rgvarg)
    return E_INVALIDARG;
  Arguments args(n);
  for (size_t i = 0; i < n; ++i) {
    // With three parameters, i = 0 reads slot 2 and i = 2 reads slot 0. On failure argErr receives
    // this slot, not the call-order index.
    size_t slot = n - 1 - i;  // rgvarg holds the arguments last first
    const VARIANT& given = params->rgvarg[slot];
    VARTYPE want = member->params[i];
    HRESULT hr = want == VT_VARIANT ? VariantCopyInd(&args.values()[i], &given)
                                    : VariantChangeType(&args.values()[i], &given, 0, want);
    if (FAILED(hr)) {
      if (argErr)
        *argErr = static_cast<UINT>(slot);
      return hr == DISP_E_OVERFLOW || hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
    }
  }
  // Handlers may write to their result without a null check; when the caller wants none, it lands
  // here and is cleared below.
  VARIANT scratch;
  VARIANT* out = result ? result : &scratch;
  VariantInit(out);
  HRESULT hr;
  // An exception must not cross the COM boundary, so it becomes DISP_E_EXCEPTION with its text in
  // excep.
  try {
    hr = member->handler(std::span<VARIANT>(args.values()), out);
  } catch (const std::exception& e) {
    VariantClear(out);
    FillException(excep, e.what());
    return DISP_E_EXCEPTION;
  } catch (...) {
    VariantClear(out);
    FillException(excep, "unexpected failure");
    return DISP_E_EXCEPTION;
  }
  if (!result)
    VariantClear(&scratch);
  return hr;
}

void FireInvoke(const ConnectionPointImpl& point, DISPID id, DISPPARAMS* params) {
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  point.ForEachSink<IDispatch>([&](IDispatch* sink) {
    // The sink's return code is dropped, so one sink's failure does not keep the next from being
    // called.
    sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, params ? params : &none, nullptr, nullptr, nullptr);
  });
}

}  // namespace win
