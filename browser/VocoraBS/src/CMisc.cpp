/*
 * Lets scripts start an installed launcher program and ask whether it is there, through a COM
 * object that can be aggregated. Calls by name or dispid go through the table filled in the
 * constructor to RunVocora and IsVocoraInstall, which both rely on ReadInstallLocation and
 * LauncherFile. Reference counting is split: the interfaces pass it on to outer_, while Inner
 * keeps the object's own count and deletes it at zero. Each object holds a lock on the module from
 * its constructor to its destructor.
 */
#include "src/CMisc.h"

#include <win/shell.h>

#include "src/InstallLocation.h"
#include "src/ModuleCount.h"

namespace vocorabs {

// Without an outer object, outer_ points at the object's own inner_. A real outer is kept without
// a reference, because it holds this object's Inner and counting it back would make a cycle that
// never ends.
CMisc::CMisc(IUnknown* outer)
    : outer_(outer ? outer : &inner_), events_(static_cast<IConnectionPointContainer*>(this), DIID__IMiscEvents) {
  LockModule();
  // Pages call the two operations by name; there is no type library to read the ids from.
  table_.Add(L"RunVocora", DISPID_RunVocora, DISPATCH_METHOD, {VT_VARIANT},
             [this](std::span<VARIANT> args, VARIANT*) { return RunVocora(args[0]); });
  // Accepted as a method and as a property read, so a script may write it with or without
  // parentheses.
  table_.Add(L"IsVocoraInstall", DISPID_IsVocoraInstall, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {},
             [this](std::span<VARIANT>, VARIANT* result) {
               VARIANT_BOOL installed = VARIANT_FALSE;
               HRESULT hr = IsVocoraInstall(&installed);
               result->vt = VT_BOOL;
               result->boolVal = installed;
               return hr;
             });
}

CMisc::~CMisc() {
  events_.UnadviseAll();
  UnlockModule();
}

HRESULT CMisc::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  // The outer has to receive Inner. Any other interface passes its AddRef and Release on to the
  // outer, which would then have no hold on this object.
  if (outer && riid != IID_IUnknown)
    return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CMisc(outer);
  if (!object)
    return E_OUTOFMEMORY;
  // The count starts at 0, so a temporary reference guards the query. On success it goes 1, 2, 1
  // and the caller owns the last one; on failure the Release takes it to 0 and deletes the object.
  object->inner_.AddRef();
  HRESULT hr = object->inner_.QueryInterface(riid, ppv);
  object->inner_.Release();
  return hr;
}

HRESULT CMisc::Inner::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown)
    *ppv = static_cast<IUnknown*>(this);
  else if (riid == IID_IDispatch || riid == IID_IMisc)
    *ppv = static_cast<IMisc*>(owner_);
  else if (riid == IID_IObjectSafety)
    *ppv = static_cast<IObjectSafety*>(owner_);
  else if (riid == IID_IObjectWithSite)
    *ppv = static_cast<IObjectWithSite*>(owner_);
  else if (riid == IID_IConnectionPointContainer)
    *ppv = static_cast<IConnectionPointContainer*>(owner_);
  else
    return E_NOINTERFACE;
  // Counts through the pointer being returned: for IUnknown that is refs_ here, for the other
  // interfaces it is the controlling object's count.
  static_cast<IUnknown*>(*ppv)->AddRef();
  return S_OK;
}

ULONG CMisc::Inner::AddRef() {
  return ++owner_->refs_;
}

ULONG CMisc::Inner::Release() {
  // The count is copied first because deleting owner_ destroys this Inner as well.
  ULONG left = --owner_->refs_;
  if (left == 0)
    delete owner_;
  return left;
}

// ---- IDispatch ----------------------------------------------------------------------------------------------

HRESULT CMisc::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo)
    return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

HRESULT CMisc::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo)
    *ppTInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT CMisc::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  return table_.GetIDsOfNames(riid, rgszNames, cNames, rgDispId);
}

HRESULT CMisc::Invoke(DISPID dispIdMember,
                      REFIID riid,
                      LCID,
                      WORD wFlags,
                      DISPPARAMS* pDispParams,
                      VARIANT* pVarResult,
                      EXCEPINFO* pExcepInfo,
                      UINT* puArgErr) {
  return table_.Invoke(dispIdMember, riid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

// ---- IMisc --------------------------------------------------------------------------------------------------

HRESULT CMisc::RunVocora(VARIANT bstrArgs) {
  const VARIANT* arg = &bstrArgs;
  // Script engines may pass a variable as a reference to a VARIANT. One such level is unwrapped,
  // and the string inside may itself be direct or by reference.
  if (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal)
    arg = arg->pvarVal;
  std::wstring commandLine;
  // A null BSTR is by COM convention an empty string, so it starts the launcher without arguments
  // instead of failing.
  if (arg->vt == VT_BSTR)
    commandLine = arg->bstrVal ? arg->bstrVal : L"";
  else if (arg->vt == (VT_BYREF | VT_BSTR) && arg->pbstrVal)
    commandLine = *arg->pbstrVal ? *arg->pbstrVal : L"";
  else
    return E_INVALIDARG;  // callers always pass a string; anything else starts nothing

  std::wstring location;
  if (!ReadInstallLocation(&location))
    return E_FAIL;
  std::wstring launcher = LauncherFile(location);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_DEFAULT;
  info.hwnd = nullptr;
  info.lpVerb = nullptr;
  // The structure only borrows these pointers, so the three strings must stay alive and unchanged
  // until ShellExecuteExW returns.
  info.lpFile = launcher.c_str();
  info.lpParameters = commandLine.c_str();
  info.lpDirectory = location.c_str();
  info.nShow = SW_SHOW;
  // Success means that the launch was accepted; nothing here waits for the program or looks at its
  // exit code.
  return ShellExecuteExW(&info) ? S_OK : E_FAIL;
}

HRESULT CMisc::IsVocoraInstall(VARIANT_BOOL* pVal) {
  if (!pVal)
    return E_POINTER;
  *pVal = VARIANT_FALSE;
  std::wstring location;
  // A missing record and a missing file give the same answer, VARIANT_FALSE with S_OK, so a script
  // gets a value and not an error.
  if (ReadInstallLocation(&location) && PathFileExistsW(LauncherFile(location).c_str()))
    *pVal = VARIANT_TRUE;
  return S_OK;
}

// ---- IObjectSafety ------------------------------------------------------------------------------------------

namespace {
constexpr DWORD kSupportedSafety = INTERFACESAFE_FOR_UNTRUSTED_CALLER;
}

HRESULT CMisc::GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions) {
  if (!pdwSupportedOptions || !pdwEnabledOptions)
    return E_POINTER;
  // Used only to learn whether the interface is supported; the smart pointer gives the reference
  // back on return.
  CComPtr<IUnknown> probe;
  if (FAILED(QueryInterface(riid, reinterpret_cast<void**>(&probe.p)))) {
    *pdwSupportedOptions = *pdwEnabledOptions = 0;
    return E_NOINTERFACE;
  }
  *pdwSupportedOptions = kSupportedSafety;
  *pdwEnabledOptions = safety_;
  return S_OK;
}

HRESULT CMisc::SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) {
  CComPtr<IUnknown> probe;
  if (FAILED(QueryInterface(riid, reinterpret_cast<void**>(&probe.p))))
    return E_NOINTERFACE;
  // An unsupported bit in the mask refuses the whole call and leaves safety_ as it was.
  if (dwOptionSetMask & ~kSupportedSafety)
    return E_FAIL;
  // Only bits in the mask change: mask 1 with options 0 clears the bit, while mask 0 keeps it
  // whatever the options say.
  safety_ = (safety_ & ~dwOptionSetMask) | (dwEnabledOptions & dwOptionSetMask);
  return S_OK;
}

// ---- IObjectWithSite ----------------------------------------------------------------------------------------

HRESULT CMisc::SetSite(IUnknown* pUnkSite) {
  // The smart pointer releases the previous site and takes a reference on the new one; null just
  // clears it.
  site_ = pUnkSite;
  return S_OK;
}

HRESULT CMisc::GetSite(REFIID riid, void** ppvSite) {
  if (!ppvSite)
    return E_POINTER;
  *ppvSite = nullptr;
  if (!site_)
    return E_FAIL;
  return site_->QueryInterface(riid, ppvSite);
}

// ---- IConnectionPointContainer ------------------------------------------------------------------------------

HRESULT CMisc::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (ppEnum)
    *ppEnum = nullptr;
  return E_NOTIMPL;
}

HRESULT CMisc::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP)
    return E_POINTER;
  *ppCP = nullptr;
  if (riid != DIID__IMiscEvents)
    return CONNECT_E_NOCONNECTION;
  *ppCP = &events_;
  events_.AddRef();
  return S_OK;
}

}  // namespace vocorabs
