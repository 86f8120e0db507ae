#pragma once
// The global getters: every deliverable reaches the running client's UI core (in the client library) and,
// through it, its hosts, named windows and device id; two more create the COM bridge's objects directly from
// its file. Class ids are resolved by loading the file beside the executable and asking its class-object
// entry point, never through the registry. What is loaded stays loaded and cached for the life of the process;
// no lock guards the caches: call the getters from the client's threads as the client does.
#include <win/com.h>
#include <win/window.h>

#include <string>

// ---- what the getters ask of the client library and the bridge ----------------------------------------------

struct IHBHost : public IUnknown {};
VOCORA_DECLARE_INTERFACE_IID(IHBHost, "{73B20D80-7AC1-4B7C-B3C9-FFFDD3B39A94}")
struct ILoginHost : public IUnknown {};
VOCORA_DECLARE_INTERFACE_IID(ILoginHost, "{A1DD5649-488D-4002-B5A1-F1BD7AE62473}")
struct IShellHost : public IUnknown {};
VOCORA_DECLARE_INTERFACE_IID(IShellHost, "{57757134-C011-4596-9015-420478A5FED6}")

// Bridge server object; nothing here calls its operations.
struct ICCantixApiSvr : public IDispatch {};
VOCORA_DECLARE_INTERFACE_IID(ICCantixApiSvr, "{A9B3442E-2D9F-49EF-AD1A-C909F07B7BBD}")

// Bridge client object: hands page commands to the running client.
struct ICantixApiCli : public IDispatch {
  STDMETHOD(WebPerform)(BSTR command, BSTR* result) = 0;   // not called here
  STDMETHOD(WebPerform2)(BSTR command, BSTR* result) = 0;  // not called here
  // S_OK when the command was handed to the client, else E_FAIL.
  STDMETHOD(FakeAsyncXmlCmd)(LONG id, BSTR command) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(ICantixApiCli, "{D09E7D92-B717-41C4-B84D-59E50DBFABF6}")

// The client's UI core: one object per process, served by the client library.
struct ICantixUICore : public IUnknown {
  STDMETHOD(GetGlobalInterface)(void** out) = 0;
  STDMETHOD(GetHBHost)(IUnknown** out) = 0;
  STDMETHOD(GetApiSvr)(IUnknown** out) = 0;  // not called here
  STDMETHOD(GetApiCli)(IUnknown** out) = 0;
  STDMETHOD(GetLoginHost)(IUnknown** out) = 0;
  STDMETHOD(CheckPointer)(void* p) = 0;  // not called here
  STDMETHOD(Nop)() = 0;                  // not called here
  STDMETHOD(GetHwndByName)(HWND* out, BSTR name, LONG value) = 0;
  STDMETHOD(GetShellHost)(IUnknown** out) = 0;
  STDMETHOD(GetUdid)(BSTR* out) = 0;
  STDMETHOD(AlwaysFails)() = 0;                             // not called here
  STDMETHOD(GetNamedValue)(BSTR name, VARIANT* value) = 0;  // not called here
  STDMETHOD(Reserved)() = 0;                                // not called here
};
VOCORA_DECLARE_INTERFACE_IID(ICantixUICore, "{D3FA6B10-E19F-489D-AE9A-0DA9EA148AF7}")

inline constexpr GUID CLSID_CantixUICore = win::GuidFromLiteral("{21E29155-83FE-4A53-8ACE-A77BA2DCCDFB}");
inline constexpr GUID CLSID_CantixApiCli = win::GuidFromLiteral("{2E159C77-9A23-4B70-8FA9-D6E4936BA3A0}");
inline constexpr GUID CLSID_CantixApiSvr = win::GuidFromLiteral("{2F4D5B7E-9DD0-49F7-997F-D55061CF99BF}");

// ---- the getters ----------------------------------------------------------------------------------------------

HRESULT GetMelodexCore();
// Gives up the getters' own reference to the UI core; always S_OK.
HRESULT ReleaseMelodexCore();
HRESULT GetGlobalInterface(void** out);
HRESULT GetIHBHost(IHBHost** out);
HRESULT GetILoginHost(ILoginHost** out);
HRESULT GetIShellHost(IShellHost** out);
HRESULT GetIZLApiCli(ICantixApiCli** out);
HWND GetCommonHwnd(const wchar_t* name);
HWND GetMainPlayerSafeHwnd();
HWND GetMainContainerSafeHwnd();
HWND GetRecordDlgHwnd();
HWND GetMainPortalSafeHwnd();
std::wstring GetGUID();
long CommonMethod(const wchar_t* text, VARIANT in, VARIANT* out);
long ReportBehaviorData(const wchar_t*& a, const wchar_t*& b, int& c);

namespace Cantix {
// The caller borrows the cached object: no reference is added and it must not be released.
HRESULT GetICCantixApiSvr(ICCantixApiSvr** out);
HRESULT GetICantixApiCli(ICantixApiCli** out);
}  // namespace Cantix

// The folder the client library and the bridge are loaded from (the executable's folder unless a test points
// it elsewhere; empty restores it).
std::wstring GetInterfaceLibraryFolder();
void SetInterfaceLibraryFolderForTesting(const std::wstring& folder);
