#pragma once
// The global getters: every deliverable reaches the running client's UI core (in the client library) and,
// through it, its hosts, named windows and device id; two more create the COM bridge's objects directly from
// its file. Class ids are resolved by loading the file beside the executable and asking its class-object
// entry point, never through the registry. What is loaded stays loaded and cached for the life of the process;
// no lock guards the caches: call the getters from the client's threads as the client does.
#include <win/com.h>
#include <win/cstring.h>
#include <win/window.h>

#include <string>

// ---- what the getters ask of the client library and the bridge ----------------------------------------------

// Host events: a page command, from the bridge (10063) or from a page frame of the engine (10064). The data of
// both is an HBHostXmlCmd, valid only during the delivery.
#define HBEVT_FAKE_ASYNC_CMD 10063
#define HBEVT_WEB_ASYNC_CMD 10064
struct HBHostXmlCmd {
  int nIdentifier;    // the frame whose page sent the command
  CString strXmlCmd;  // the page's text, unchanged
};

// The windows' host sinks, reached through the host's connection point (IConnectionPointContainer of IHBHost).
// Called on the thread that fires; the answer is the sink's own (nothing collects it).
struct _IHBHostEvents : public IUnknown {
  STDMETHOD_(int, OnHBHostEvent)(LONG eventId, void* data) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(_IHBHostEvents, "{2B5E3F0A-6C1D-4E8B-9A27-3D4C5B6A7E81}")

// The UI-engine host of the client: carries host events to every window sink.
struct IHBHost : public IUnknown {
  // Delivers the event synchronously, on the caller's thread, to every sink advised when the call began and
  // still advised when its turn comes. S_OK.
  STDMETHOD(FireHostEvent)(LONG eventId, void* data) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBHost, "{73B20D80-7AC1-4B7C-B3C9-FFFDD3B39A94}")

// The login library's host.
struct ILoginHost : public IUnknown {
  // Shows the login again (after an expired login).
  STDMETHOD(ShowLogin)() = 0;
  // The client exits; the main menu's exit and the login window's close pass 1.
  STDMETHOD(OnExit)(LONG reason) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(ILoginHost, "{A1DD5649-488D-4002-B5A1-F1BD7AE62473}")
// The client's shell host: the tray icon of the main window and its notices. UI thread.
struct IShellHost : public IUnknown {
  // Makes the tray's notify window for `parent` (the main window; its clicks go there); once.
  STDMETHOD(CreateTrayNotifyWnd)(HWND parent) = 0;
  // Adds the tray icon; before the notify window exists the call waits for it.
  STDMETHOD(ShowTrayIcon)() = 0;
  // Removes the tray icon and destroys the notify window.
  STDMETHOD(RemoveTrayIcon)() = 0;
  // A notice on the tray icon (a balloon); waits for the notify window like ShowTrayIcon.
  STDMETHOD(ShowTipText)(BSTR text) = 0;
  // Keeps the record dialog's window (null when it closes).
  STDMETHOD(SetRecordWnd)(HWND record) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IShellHost, "{57757134-C011-4596-9015-420478A5FED6}")

// Events of the bridge server, called on the thread of the bridge window (the thread that advised first).
struct _ICCantixApiSvrEvents : public IUnknown {
  // A page command that a bridge client handed over (ICantixApiCli::FakeAsyncXmlCmd).
  STDMETHOD(OnRecvFakeAsyncXmlCmd)(LONG identifier, BSTR command) = 0;
  // The command line of a second start (ICCantixApiSvr::RollbackCmdLine in the other process).
  STDMETHOD(OnRecvCmdLine)(BSTR commandLine) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(_ICCantixApiSvrEvents, "{6E0C2A91-4F3B-4D57-8B1E-9A2F7C3D5B64}")

// Bridge server object. It is also an IConnectionPointContainer for _ICCantixApiSvrEvents: the first Advise
// publishes the bridge window (on the advising thread, which must run a message loop), the last Unadvise takes
// it away; an object that was never advised publishes nothing.
struct ICCantixApiSvr : public IDispatch {
  // Hands a command line to the running client (its bridge window, in this or another process of the same
  // user) and waits up to 10 s for the answer: S_OK when it took the line, E_FAIL otherwise.
  STDMETHOD(RollbackCmdLine)(BSTR commandLine) = 0;
};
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
