#include "CantixInterface_Common.h"

#include <CantixCommon/Log.h>
#include <CantixCommon/ZLFileApi.h>
#include <win/module.h>
#include <win/oleauto.h>
#include <win/shell.h>
#include <win/text.h>

#include <mutex>

namespace {

// The getters are called from the network library's and the report's threads as well as the client's: the core
// pointer and the id cache are read and set under these locks. Recursive, as making the core may call back here.
std::recursive_mutex g_coreLock;
ICantixUICore* g_core = nullptr;  // holds the reference of its creation
std::mutex g_guidLock;
std::wstring g_guid;
std::wstring g_folderForTesting;

void LogAssert(const wchar_t* source, int line, const wchar_t* operation) {
  melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", source, line, operation);
}
void LogFailed(int line) {
  LogAssert(L"CantixInterface_Common", line, L"SUCCEEDED(hr)");
}

HRESULT LoadCore() {
  std::lock_guard<std::recursive_mutex> hold(g_coreLock);
  if (g_core)
    return S_OK;
  std::wstring path = GetInterfaceLibraryFolder() + L"CantixUI.dll";
  HINSTANCE module = CoLoadLibrary(const_cast<LPOLESTR>(path.c_str()), TRUE);
  if (!module) {
    LogAssert(L"CantixInterface_Common", 38, L"hInstance");
    return E_FAIL;
  }
  auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (!get)
    return E_FAIL;
  IClassFactory* factory = nullptr;
  get(CLSID_CantixUICore, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (!factory)
    return E_FAIL;
  HRESULT hr = factory->CreateInstance(nullptr, IID_ICantixUICore, reinterpret_cast<void**>(&g_core));
  factory->Release();
  if (FAILED(hr) || !g_core) {
    g_core = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

// The core with a reference of the caller's own, so a ReleaseMelodexCore on another thread cannot take it away
// during the call; the core is not called under the lock.
class CoreRef {
 public:
  CoreRef() {
    std::lock_guard<std::recursive_mutex> hold(g_coreLock);
    m_hr = LoadCore();
    if (SUCCEEDED(m_hr)) {
      m_core = g_core;
      m_core->AddRef();
    }
  }
  ~CoreRef() {
    if (m_core)
      m_core->Release();
  }
  CoreRef(const CoreRef&) = delete;
  CoreRef& operator=(const CoreRef&) = delete;
  HRESULT Result() const { return m_hr; }
  ICantixUICore* Get() const { return m_core; }
  ICantixUICore* operator->() const { return m_core; }

 private:
  HRESULT m_hr;
  ICantixUICore* m_core = nullptr;
};

// Loads the core, asks one of its host operations and queries the answer for I.
template <class I>
HRESULT GetHost(HRESULT (ICantixUICore::*op)(IUnknown**), I** out, int loadLine, int callLine, bool queryResult) {
  CoreRef core;
  HRESULT hr = core.Result();
  if (FAILED(hr)) {
    LogFailed(loadLine);
    return hr;
  }
  IUnknown* unk = nullptr;
  hr = (core.Get()->*op)(&unk);
  if (FAILED(hr)) {
    LogFailed(callLine);
    return hr;
  }
  HRESULT query = E_NOINTERFACE;
  if (out)
    *out = nullptr;
  if (unk) {
    query = out ? unk->QueryInterface(win::uuidof<I>(), reinterpret_cast<void**>(out)) : E_POINTER;
    unk->Release();
  }
  return queryResult ? query : hr;
}

}  // namespace

std::wstring GetInterfaceLibraryFolder() {
  if (!g_folderForTesting.empty())
    return g_folderForTesting;
  return win::Utf8ToWide(win::ProgramDir()) + L"/";
}

void SetInterfaceLibraryFolderForTesting(const std::wstring& folder) {
  g_folderForTesting = folder.empty() || folder.back() == L'/' ? folder : folder + L"/";
}

HRESULT GetMelodexCore() {
  return LoadCore();
}

HRESULT ReleaseMelodexCore() {
  // Our own reference only: others may still hold the object.
  std::lock_guard<std::recursive_mutex> hold(g_coreLock);
  if (g_core) {
    g_core->Release();
    g_core = nullptr;
  }
  return S_OK;
}

HRESULT GetGlobalInterface(void** out) {
  CoreRef core;
  HRESULT hr = core.Result();
  if (FAILED(hr)) {
    LogFailed(114);
    return hr;
  }
  hr = core->GetGlobalInterface(out);
  if (FAILED(hr))
    LogFailed(116);
  return hr;
}

HRESULT GetIHBHost(IHBHost** out) {
  return GetHost(&ICantixUICore::GetHBHost, out, 204, 207, true);
}

HRESULT GetILoginHost(ILoginHost** out) {
  return GetHost(&ICantixUICore::GetLoginHost, out, 218, 221, false);
}

HRESULT GetIShellHost(IShellHost** out) {
  return GetHost(&ICantixUICore::GetShellHost, out, 234, 237, false);
}

HRESULT GetIZLApiCli(ICantixApiCli** out) {
  CoreRef core;
  if (FAILED(core.Result())) {
    // No client library: a new bridge client straight from the bridge's file, every time.
    const std::wstring path = GetInterfaceLibraryFolder() + L"CantixApi.dll";
    const HRESULT hr = ZL::CreateObjectFromFile(path.c_str(), nullptr, CLSID_CantixApiCli, IID_ICantixApiCli,
                                                reinterpret_cast<void**>(out));
    if (FAILED(hr)) {
      LogFailed(155);
      return E_FAIL;
    }
    return hr;
  }
  IUnknown* unk = nullptr;
  HRESULT hr = core->GetApiCli(&unk);
  if (FAILED(hr)) {
    LogFailed(148);
    return hr;
  }
  if (out)
    *out = nullptr;
  HRESULT query = E_NOINTERFACE;
  if (unk) {
    query = out ? unk->QueryInterface(IID_ICantixApiCli, reinterpret_cast<void**>(out)) : E_POINTER;
    unk->Release();
  }
  return query;
}

HWND GetCommonHwnd(const wchar_t* name) {
  if (!name)
    return nullptr;
  CoreRef core;
  if (FAILED(core.Result())) {
    LogFailed(86);
    return nullptr;
  }
  HWND hwnd = nullptr;
  BSTR bstr = SysAllocString(name);
  if (!bstr)
    return nullptr;
  core->GetHwndByName(&hwnd, bstr, 0);
  SysFreeString(bstr);
  return hwnd;
}

HWND GetMainPlayerSafeHwnd() {
  return GetCommonHwnd(L"MainWnd");
}
HWND GetMainContainerSafeHwnd() {
  return GetCommonHwnd(L"MainWnd");
}
HWND GetRecordDlgHwnd() {
  return GetCommonHwnd(L"RecordSongWnd");
}
HWND GetMainPortalSafeHwnd() {
  return GetCommonHwnd(L"WebWnd");
}

std::wstring GetGUID() {
  {
    std::lock_guard<std::mutex> hold(g_guidLock);
    if (!g_guid.empty())
      return g_guid;
  }
  CoreRef core;
  if (FAILED(core.Result())) {
    LogFailed(251);
    return {};
  }
  // Asked outside the lock (the core may hand the call to another thread); callers that meet here before the
  // first answer each ask, and the first non-empty answer stays.
  BSTR udid = nullptr;
  std::wstring answer;
  if (SUCCEEDED(core->GetUdid(&udid)) && udid)
    answer = udid;
  SysFreeString(udid);
  std::lock_guard<std::mutex> hold(g_guidLock);
  if (g_guid.empty())
    g_guid = answer;
  return g_guid;
}

long CommonMethod(const wchar_t*, VARIANT, VARIANT*) {
  return 0;
}

long ReportBehaviorData(const wchar_t*&, const wchar_t*&, int&) {
  return 0;
}
