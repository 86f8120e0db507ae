/*
 * Reads the accounts of a COM automation server, and sets a rich status on one, by calling members
 * by name through IDispatch. A call for one account opens a ComScope, connects, walks the accounts
 * to find the number, and then reads properties or calls an object of that account. Calls on such
 * an object take an IXKParams that carries arguments in and results out, so it is filled before
 * the call and read after it. Nothing is cached between calls. A failed step ends in false, null,
 * zero or an empty string, not in an exception of its own.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/XKApi.h>
#include <win/oleauto.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "ZLCA/FileAssert.h"

namespace ZL {
namespace {

const wchar_t kUnit[] = L"ZLCA\\ZLca_xkapi";

void Failed(int line, const std::wstring& expression) {
  melodex::file_detail::AssertFailed(kUnit, line, expression.c_str());
}

// COM on the calling thread for one call's length; a thread already in the other apartment kind stays as it is.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    // S_FALSE, COM already running here in the same kind, counts as success and needs its own
    // CoUninitialize. RPC_E_CHANGED_MODE took no reference, so balancing it would shut COM down
    // under whoever started it.
    if (SUCCEEDED(hr_))
      CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

// Calls member `name` of `object` with `args` in call order.
HRESULT InvokeByName(IDispatch* object,
                     const wchar_t* name,
                     WORD kind,
                     const std::vector<CComVariant>& args,
                     VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr))
    return hr;
  // The arguments go in reverse order; the copies are shallow, `args` keeps owning the values.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return object->Invoke(id, IID_NULL, 0, kind, &params, result, nullptr, nullptr);
}

// Member `name` converted to `type`; logs the failed step.
bool Read(IDispatch* object,
          const wchar_t* name,
          WORD kind,
          const std::vector<CComVariant>& args,
          VARTYPE type,
          CComVariant& value,
          int line) {
  // Emptied first because Invoke overwrites the result without freeing what it held.
  value.Clear();
  HRESULT hr = InvokeByName(object, name, kind, args, &value);
  if (SUCCEEDED(hr))
    hr = value.ChangeType(type);
  // A call may succeed and still hand back a null object. Turning that into E_POINTER lets callers
  // use the pointer without a test of their own; pdispVal and punkVal share storage, so one check
  // serves both types.
  if (SUCCEEDED(hr) && (type == VT_DISPATCH || type == VT_UNKNOWN) && !value.punkVal)
    hr = E_POINTER;
  if (FAILED(hr)) {
    Failed(line, win::FormatW(L"SUCCEEDED(pDisp->Invoke(L\"%s\"))", name));
    return false;
  }
  return true;
}

bool Connect(CComPtr<IDispatch>& api) {
  HRESULT hr = CoCreateInstance(CLSID_XKApi, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&api));
  return ZL_CHECK(kUnit, SUCCEEDED(hr) && api, L"SUCCEEDED(CoCreateInstance(CLSID_XKApi))");
}

// Calls `fn` for each account in the server's order until it returns false or the accounts end.
bool ForEachAccount(IDispatch* api, const std::function<bool(IDispatch*)>& fn) {
  // Indexes run from 0 to Count - 1. False means that a read failed, possibly after some accounts
  // were already passed to fn; a stop asked for by fn still returns true.
  CComVariant count;
  if (!Read(api, L"Count", DISPATCH_PROPERTYGET, {}, VT_I4, count, __LINE__))
    return false;
  for (int i = 0; i < count.lVal; ++i) {
    CComVariant account;
    if (!Read(api, L"Account", DISPATCH_PROPERTYGET, {CComVariant(i)}, VT_DISPATCH, account, __LINE__))
      return false;
    if (!fn(account.pdispVal))
      break;
  }
  return true;
}

CComPtr<IXKParams> ParamsOf(IDispatch* account) {
  // Asks the account for its second interface; an account without it gives null, which GetXKUin
  // and AccountValue check. The returned pointer holds its own reference.
  CComQIPtr<IXKParams> params(static_cast<IUnknown*>(account));
  return CComPtr<IXKParams>(params.p);
}

// The account with number `uin`, or null.
CComPtr<IDispatch> FindAccount(IDispatch* api, unsigned uin) {
  CComPtr<IDispatch> found;
  ForEachAccount(api, [&](IDispatch* account) {
    unsigned long number = 0;
    // Zero is never matched, even if asked for. Assigning to found takes a reference, which keeps
    // the account alive after the loop's variant is gone.
    if (GetXKUin(ParamsOf(account), number) && number == uin)
      found = account;
    return !found;
  });
  return found;
}

// The server and the account with number `uin`; logs what is missing.
bool ConnectToAccount(unsigned uin, CComPtr<IDispatch>& api, CComPtr<IDispatch>& account) {
  if (!Connect(api))
    return false;
  account = FindAccount(api, uin);
  return ZL_CHECK(kUnit, account, L"NULL != pAccount");
}

// The value outlives the ComScope, so ask only for plain types such as VT_UI4 or VT_BSTR: an
// interface pointer could be released after COM has gone down.
bool AccountValue(unsigned uin, const wchar_t* name, VARTYPE type, CComVariant& value) {
  // Declared before the interface pointers so that it is destroyed after them: they must be
  // released while COM is still up on this thread. The other functions that open a scope keep the
  // same order.
  ComScope com;
  CComPtr<IDispatch> api, account;
  if (!ConnectToAccount(uin, api, account))
    return false;
  CComPtr<IXKParams> params = ParamsOf(account);
  if (!ZL_CHECK(kUnit, params, L"NULL != pParams"))
    return false;
  HRESULT hr = params->GetValue(name, &value);
  if (SUCCEEDED(hr))
    hr = value.ChangeType(type);
  if (FAILED(hr)) {
    Failed(__LINE__, win::FormatW(L"SUCCEEDED(pParams->GetValue(L\"%s\"))", name));
    return false;
  }
  return true;
}

CComPtr<IXKParams> CreateParams(IDispatch* api) {
  CComVariant made;
  if (!Read(api, L"CreateParams", DISPATCH_METHOD, {}, VT_UNKNOWN, made, __LINE__))
    return nullptr;
  CComQIPtr<IXKParams> params(made.punkVal);
  return CComPtr<IXKParams>(params.p);
}

// The account's object of that name, or null (not logged: an account may lack an object by design).
CComPtr<IDispatch> AccountObject(IDispatch* account, const wchar_t* name) {
  CComVariant object;
  // Uses InvokeByName and not Read, since Read would log each absent object as a failure.
  // CallXKAPIRichStatue relies on this when it tries one name after another.
  if (FAILED(InvokeByName(account, L"GetObject", DISPATCH_METHOD, {CComVariant(name)}, &object)) ||
      FAILED(object.ChangeType(VT_DISPATCH)) || !object.pdispVal)
    return nullptr;
  return CComPtr<IDispatch>(object.pdispVal);
}

HRESULT CallObject(IDispatch* object, const wchar_t* function, IXKParams* params) {
  CComVariant result;
  // The HRESULT tells only whether the call went through; the value that the called function
  // returns is dropped.
  return InvokeByName(object, L"Call", DISPATCH_METHOD,
                      {CComVariant(function), CComVariant(static_cast<IUnknown*>(params))}, &result);
}

}  // namespace

bool SortByXKUin(const XKInfo& a, const XKInfo& b) {
  return a.uin < b.uin;
}

// Prefers the unsigned UUin and falls back to the signed Uin. On failure uin keeps its old value.
bool GetXKUin(IXKParams* params, unsigned long& uin) {
  if (!ZL_CHECK(kUnit, params, L"NULL != pParams"))
    return false;
  CComVariant value;
  if (SUCCEEDED(params->GetValue(L"UUin", &value)) && value.vt == VT_UI4) {
    uin = value.ulVal;
    return true;
  }
  // A UUin of another type may have left something here, and a stale VT_I4 would pass the check
  // below. The result of GetValue needs no test, because a value that was not delivered leaves the
  // variant empty.
  value.Clear();
  params->GetValue(L"Uin", &value);
  if (!ZL_CHECK(kUnit, value.vt == VT_I4, L"VT_I4 == vValue.vt"))
    return false;
  // Numbers above 2147483647 arrive negative: 3000000000 is stored as -1294967296, and the 32-bit
  // cast restores it without sign extension.
  uin = static_cast<uint32_t>(value.lVal);
  return true;
}

bool GetXKInfo(IDispatch* account, XKInfo& info) {
  if (!ZL_CHECK(kUnit, account, L"NULL != pAccount"))
    return false;
  // Filled aside and copied at the end, so the caller's info is untouched when a read fails.
  XKInfo read;
  CComVariant nick, face, state;
  if (!GetXKUin(ParamsOf(account), read.uin) ||
      !Read(account, L"Nick", DISPATCH_PROPERTYGET, {}, VT_BSTR, nick, __LINE__) ||
      !Read(account, L"Face", DISPATCH_PROPERTYGET, {}, VT_I4, face, __LINE__) ||
      !Read(account, L"Stat", DISPATCH_PROPERTYGET, {}, VT_I4, state, __LINE__))
    return false;
  read.nick = nick.bstrVal ? nick.bstrVal : L"";
  read.face = face.lVal;
  read.state = state.lVal;
  info = read;
  return true;
}

bool GetXKInfo(unsigned uin, XKInfo& info) {
  ComScope com;
  CComPtr<IDispatch> api, account;
  return ConnectToAccount(uin, api, account) && GetXKInfo(account, info);
}

// True says that the server was reached; the list may still be empty. An account whose details
// cannot be read is skipped.
bool EnumOnlineXK(std::vector<XKInfo>& accounts) {
  accounts.clear();
  ComScope com;
  CComPtr<IDispatch> api;
  if (!Connect(api))
    return false;
  ForEachAccount(api, [&](IDispatch* account) {
    XKInfo info;
    if (GetXKInfo(account, info) && info.state != kXKStateOffline)
      accounts.push_back(info);
    // The limit counts the accounts kept, not those visited, and applies before sorting, so it
    // keeps the first ones in the server's order.
    return accounts.size() < kXKMaxOnline;
  });
  // FindFirstXK takes the front element and so depends on this ascending order.
  std::sort(accounts.begin(), accounts.end(), SortByXKUin);
  return true;
}

CString GetXKSignature(unsigned uin) {
  ComScope com;
  CComPtr<IDispatch> api, account;
  if (!ConnectToAccount(uin, api, account))
    return CString();
  CComPtr<IDispatch> statLogic = AccountObject(account, L"StatLogicObj");
  if (!ZL_CHECK(kUnit, statLogic, L"NULL != pStatLogic"))
    return CString();
  CComPtr<IXKParams> params = CreateParams(api);
  if (!params)
    return CString();
  CComVariant type(0), signature;
  // The same object takes the request type here and holds the Signature after the call.
  params->SetValue(L"SignatureType", &type);
  HRESULT hr = CallObject(statLogic, L"GetSignature", params);
  if (!ZL_CHECK(kUnit, SUCCEEDED(hr), L"SUCCEEDED(pStatLogic->Call(L\"GetSignature\"))"))
    return CString();
  if (FAILED(params->GetValue(L"Signature", &signature)) || FAILED(signature.ChangeType(VT_BSTR)))
    return CString();
  return CString(signature.bstrVal ? signature.bstrVal : L"");
}

unsigned FindFirstXK() {
  std::vector<XKInfo> accounts;
  if (!EnumOnlineXK(accounts) || accounts.empty())
    return 0;
  return static_cast<unsigned>(accounts.front().uin);
}

DWORD GetXKProcessID(unsigned uin) {
  CComVariant value;
  return AccountValue(uin, L"ProcessID", VT_UI4, value) ? value.ulVal : 0;
}

CString GetRunningXKVersion(unsigned uin) {
  CComVariant value;
  if (!AccountValue(uin, L"Version", VT_BSTR, value))
    return CString();
  return CString(value.bstrVal ? value.bstrVal : L"");
}

// Builds a list such as 1001,1002 in ascending order. EnumOnlineXK clears its vector first, so a
// failed connection leaves no accounts and returns false.
bool GetXKAPIUinStr(CString& uins) {
  uins.Empty();
  std::vector<XKInfo> accounts;
  EnumOnlineXK(accounts);
  for (const XKInfo& info : accounts) {
    CString next;
    if (uins.IsEmpty())
      next.Format(L"%u", static_cast<unsigned>(info.uin));
    else
      next.Format(L"%s,%u", uins.GetString(), static_cast<unsigned>(info.uin));
    uins = next;
  }
  return !uins.IsEmpty();
}

bool CallXKAPIRichStatue(unsigned uin, unsigned rsid, const CString& rsData) {
  using melodex::WriteLog;
  // Only the length of the data is logged, not its content.
  WriteLog(melodex::kLogInfo, L"[%u]CallRichStatue RSID:%u, data of %d characters", uin, rsid, rsData.GetLength());
  ComScope com;
  CComPtr<IDispatch> api, account;
  if (!ConnectToAccount(uin, api, account)) {
    WriteLog(melodex::kLogError, L"[%u]CallRichStatue the account is not signed in", uin);
    return false;
  }
  const wchar_t* objectName = L"RichStatus";
  CComPtr<IDispatch> richStatus = AccountObject(account, objectName);
  if (!richStatus) {
    WriteLog(melodex::kLogInfo, L"[%u]CallRichStatue no RichStatus object, trying RichStatusInternational", uin);
    // The name is kept in step with the object so that the later messages tell which of the two
    // was used.
    objectName = L"RichStatusInternational";
    richStatus = AccountObject(account, objectName);
  }
  if (!richStatus) {
    WriteLog(melodex::kLogError, L"[%u]CallRichStatue the account offers no rich status", uin);
    return false;
  }
  CComPtr<IXKParams> params = CreateParams(api);
  if (!params) {
    WriteLog(melodex::kLogError, L"[%u]CallRichStatue no parameters", uin);
    return false;
  }
  CComVariant id(rsid), data(rsData.GetString());
  params->SetValue(L"RSID", &id);
  params->SetValue(L"RSData", &data);
  const HRESULT hr = CallObject(richStatus, L"SetRichStatus", params);
  if (FAILED(hr)) {
    WriteLog(melodex::kLogError, L"[%u]CallRichStatue %s refused: 0x%08X", uin, objectName, static_cast<unsigned>(hr));
    return false;
  }
  WriteLog(melodex::kLogInfo, L"[%u]CallRichStatue set through %s", uin, objectName);
  return true;
}

}  // namespace ZL
