#include "CantixInterface_Common.h"

#include <CantixCommon/Log.h>
#include <CantixCommon/ZLFileApi.h>
#include <win/module.h>
#include <win/oleauto.h>
#include <win/shell.h>
#include <win/text.h>

namespace {

ICantixUICore* g_core = nullptr;  // holds the reference of its creation
std::wstring g_guid;
std::wstring g_folderForTesting;

void LogAssert(const wchar_t* source, int line, const wchar_t* operation) {
  melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", source, line, operation);
}
void LogFailed(int line) {
  LogAssert(L"CantixInterface_Common", line, L"SUCCEEDED(hr)");
}

HRESULT LoadCore() {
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

// Loads the core, asks one of its host operations and queries the answer for I.
template <class I>
HRESULT GetHost(HRESULT (ICantixUICore::*op)(IUnknown**), I** out, int loadLine, int callLine, bool queryResult) {
  HRESULT hr = LoadCore();
  if (FAILED(hr)) {
    LogFailed(loadLine);
    return hr;
  }
  IUnknown* unk = nullptr;
  hr = (g_core->*op)(&unk);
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
  if (g_core) {
    g_core->Release();
    g_core = nullptr;
  }
  return S_OK;
}

HRESULT GetGlobalInterface(void** out) {
  HRESULT hr = LoadCore();
  if (FAILED(hr)) {
    LogFailed(114);
    return hr;
  }
  hr = g_core->GetGlobalInterface(out);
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
  if (FAILED(LoadCore())) {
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
  HRESULT hr = g_core->GetApiCli(&unk);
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
  if (FAILED(LoadCore())) {
    LogFailed(86);
    return nullptr;
  }
  HWND hwnd = nullptr;
  BSTR bstr = SysAllocString(name);
  if (!bstr)
    return nullptr;
  g_core->GetHwndByName(&hwnd, bstr, 0);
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
  if (!g_guid.empty())
    return g_guid;
  if (FAILED(LoadCore())) {
    LogFailed(251);
    return {};
  }
  BSTR udid = nullptr;
  if (SUCCEEDED(g_core->GetUdid(&udid)) && udid)
    g_guid = udid;
  SysFreeString(udid);
  return g_guid;
}

long CommonMethod(const wchar_t*, VARIANT, VARIANT*) {
  return 0;
}

long ReportBehaviorData(const wchar_t*&, const wchar_t*&, int&) {
  return 0;
}
