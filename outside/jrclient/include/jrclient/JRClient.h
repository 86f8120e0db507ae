#pragma once
// The outside browser engine "jrclient": pages of the service run here, off-screen, and reach the client through
// a page host per page. The client loads "jrclient\jrclient.dll" (libjrclient.so in the folder "jrclient" beside
// the program), asks its export GetClassObject for CLSID_JRClient and makes one page host per page.
//
// Two engines answer the same interfaces: Debian's chromium, one headless process per group driven over
// --remote-debugging-pipe (the default), and jrclient::FakeEngine (jrclient/FakeEngine.h), in process, for unit
// tests; VOCORA_JRCLIENT=fake makes GetClassObject hand out the fake one.
//
// Threads: a page host is made, driven and released on one thread, the client's UI thread; Create() must run
// there. Every event of the sink and every external-method callback runs on that thread, through its message
// queue. AppendSwitch alone may be called from any thread.
#include <win/com.h>
#include <win/window.h>

struct IWebPageHost;
struct IUIWebBrowserEvents;
struct IWebBrowser2;

inline constexpr GUID CLSID_JRClient = win::GuidFromLiteral("{F74A0135-1F32-44EF-B67A-DBD69A79F989}");

// A page's call of window.<object>.<method>(a, b), with both arguments as text ("" for a missing one). The
// calling frame's address is IWebPageHost::GetCallerUrl's during the call.
typedef void (*JRExternalMethod)(IWebPageHost* host, const wchar_t* arg1, const wchar_t* arg2);

// The engine's class object.
struct IJRClassObject : public IUnknown {
  // A new page host with one reference for the caller.
  STDMETHOD(CreateWebPageHost)(IWebPageHost** host) = 0;
  // Once per process, after the first page host got its helper path; S_FALSE when already done.
  STDMETHOD(Initialize)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IJRClassObject, "{5C8A39E2-7B41-4F0E-9D63-1E2B8F7A4C05}")

// One page. The setters come before Create(); switches appended later apply at the group's next start.
struct IWebPageHost : public IUnknown {
  // The helper program that starts the engine's process ("jrclient\jrclient.exe" beside the program).
  STDMETHOD(SetHelperPath)(const wchar_t* path) = 0;
  // Recorded only: no plug-in of that kind runs here.
  STDMETHOD(SetFlashPlugin)(const wchar_t* version, const wchar_t* path) = 0;
  // The redirect plug-in (a library with ShouldRedirect): requests to the local-file pseudo host
  // (kJRLocalFileHost) are served from the file it names, when that file lies under the program's or the
  // application-data folder.
  STDMETHOD(SetPluginLibrary)(const wchar_t* fileName) = 0;
  STDMETHOD(SetCreationFlags)(int flags) = 0;
  // The sink gets one reference; it must also answer IUIWebBrowserEvents2.
  STDMETHOD(SetEventSink)(IUIWebBrowserEvents* sink) = 0;
  // Makes window.<object>.<method>(a, b) call `callback` on the UI thread.
  STDMETHOD(RegisterExternalMethod)(const wchar_t* object, const wchar_t* method, JRExternalMethod callback) = 0;
  // `data` is the cookie's value, optionally followed by "; path=...; expires=...; max-age=...; secure;
  // httponly". Set before Create(), it is set once the page's process runs (and the result is S_OK then).
  STDMETHOD(SetCookie)
  (const wchar_t* url, const wchar_t* name, const wchar_t* data, const wchar_t* domain, int, int, int) = 0;
  // Any thread. Proxy switches, the cache folder ("--cache_path=") and the frame rate
  // ("--off-screen-frame-rate=N") are used; the helper logs and drops what it does not know.
  STDMETHOD(AppendSwitch)(const wchar_t* sw) = 0;
  // Starts (or joins) the group's process and makes the page with the rectangle's size. Pages of one group
  // (and one cache folder) share a process; after a crash the client moves on to another group.
  STDMETHOD(Create)(HWND parent, int left, int top, int right, int bottom, const wchar_t* text, UINT groupId) = 0;
  STDMETHOD(GetBrowser)(IWebBrowser2** browser) = 0;
  // The page's size; an empty rectangle stops its frames.
  STDMETHOD(SetRect)(int left, int top, int right, int bottom) = 0;
  // The cookies the address sees, as "name=value; name2=value2"; flags 1 includes HttpOnly ones.
  STDMETHOD(GetCookie)(const wchar_t* url, int flags, BSTR* text) = 0;
  // The page's HTML (its document element's outer HTML); E_FAIL when it did not come within the time-out.
  STDMETHOD(GetHTML)(DWORD timeoutMs, BSTR* html) = 0;
  // Runs the script in the page; E_FAIL when it threw or the page is gone.
  STDMETHOD(ExecuteScript)(const wchar_t* script) = 0;
  // During an external-method callback: the address of the frame whose script made the call (an iframe's own,
  // not the top page's; "data:...", "about:blank" for such frames); "" outside a callback.
  STDMETHOD(GetCallerUrl)(BSTR* url) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IWebPageHost, "{A7D4E0C3-2B69-4F1D-8E57-3C9B6A1F0D24}")

// Status of a crashed page or engine process.
inline constexpr UINT kJRCrashStatus = 0x1000000;

// The host name of the redirect plug-in's local-file addresses ("http://localfile.vocora/key?localfile=...").
inline constexpr wchar_t kJRLocalFileHost[] = L"localfile.vocora";

// The page events. Every operation runs on the owner thread.
struct IUIWebBrowserEvents : public IUnknown {
  STDMETHOD_(DWORD, GetOwnerThreadId)() = 0;
  STDMETHOD_(BOOL, IsOnOwnerThread)() = 0;
  // `code` is the engine's network error number (-105 for a name that does not resolve, ...).
  STDMETHOD(OnNavigateError)(const wchar_t* url, long code) = 0;
  STDMETHOD(OnDocumentComplete)(const wchar_t* url) = 0;
  STDMETHOD(OnNavigateComplete)(const wchar_t* url) = 0;
  // kJRCrashStatus when the page's process died.
  STDMETHOD(OnCrashed)(UINT status) = 0;
  // A frame: `mapping` holds a bitmap file image (14-byte file header, 40-byte info header with a negative
  // height, so rows run top-down, 32-bit pixels B G R A). A sink that answers S_OK owns the handle and closes it
  // when a different one comes; the engine keeps writing later frames of the same size into it.
  STDMETHOD(OnOsrPaint)(HANDLE mapping, HWND hwnd) = 0;
  STDMETHOD(OnCertificateError)
  (const wchar_t* error, const wchar_t* subject, const wchar_t* issuer, const wchar_t* url) = 0;
  // The page asked to close (window.close()).
  STDMETHOD(OnCloseWindow)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IUIWebBrowserEvents, "{E568CC89-5566-4003-9284-1386D7B829B4}")

struct IUIWebBrowserEvents2 : public IUnknown {
  // Input in the page (256: a key press, with its wParam and lParam).
  STDMETHOD(OnCommonMessage)(UINT msg, UINT wParam, long lParam) = 0;
  STDMETHOD(OnFakeLButtonDown)(int type) = 0;
  STDMETHOD(OnRedirect)(const wchar_t* from, const wchar_t* to) = 0;
  // The page's cursor; the sink closes the handle.
  STDMETHOD(OnCursorChange)(HANDLE cursor) = 0;
  // A script dialog (alert, confirm, prompt). The chromium engine answers them itself without asking (alerts
  // accepted, questions declined): the UI thread may be waiting for the script that opened one.
  STDMETHOD(OnJSDialog)(const wchar_t* type, const wchar_t* message, BOOL* accept) = 0;
  // 2: the page shows no context menu of its own.
  STDMETHOD_(int, GetContextMenuMode)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IUIWebBrowserEvents2, "{6FEB7D32-18D4-434B-9FA7-75572C524B98}")

// The engine's entry point.
extern "C" HRESULT GetClassObject(REFCLSID clsid, void** classObject);
typedef HRESULT (*JRGetClassObjectFn)(REFCLSID clsid, void** classObject);
