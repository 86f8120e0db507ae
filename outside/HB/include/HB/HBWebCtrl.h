#pragma once
// The engine's web control: an element that shows one page of the outside browser engine (jrclient, loaded the
// first time a control navigates: "jrclient\jrclient.dll" beside the program). The page runs off-screen at the
// element's size and its frames are painted into the element (stretched when the element's size changed); the
// control carries navigation, the page's events, the page's calls of its "external" object and calls of page
// functions.
//
// Events the control fires on itself (data keys in quotes):
//   66537 before navigate: "NavigateUrl"; a listener writes the integer "cancel" = 1 to stop the navigation
//   66539 document complete: "NavigateUrl"
//   66540 navigate complete: "NavigateUrl"
//   66541 navigate error: "NavigateUrl", "dwStatusCode" (the engine's network error number)
//   66543 the page crashed: "statusCode"
//   66549 command state change: "nCommand" (CSC_NAVIGATEBACK / CSC_NAVIGATEFORWARD), "bEnable"
//   66551 the page asked to close (window.close())
//
// Page calls: SetExternalMethods names the methods of window.external the page may call; each call reaches the
// script host's Invoke on the UI thread with the arguments in DISPPARAMS order (the last one first). The engine
// hands over two texts: the first is always an argument (VT_BSTR); the second is one only when it is not empty,
// as VT_I4 when it is a decimal integer, else VT_BSTR. Calls of other names are not delivered.
// UI thread only.
#include <HB/HBElement.h>
#include <win/oleauto.h>

inline constexpr GUID CLSID_HBWebCtrl = win::GuidFromLiteral("{2E9028FA-E320-4F46-BF87-1CF3FA04EE8A}");

#define HBEVT_WEB_BEFORENAVIGATE 66537
#define HBEVT_WEB_DOCUMENTCOMPLETE 66539
#define HBEVT_WEB_NAVIGATECOMPLETE 66540
#define HBEVT_WEB_NAVIGATEERROR 66541
#define HBEVT_WEB_CRASH 66543
#define HBEVT_WEB_COMMANDSTATECHANGE 66549
#define HBEVT_WEB_CLOSE 66551

// One method of window.external: its name and two numbers that this engine keeps without using.
struct HBWebExternalMethod {
  LPCWSTR name;
  LONG param1;
  LONG param2;
};

// The page's calls of its external methods.
struct IHBWebJSHost : public IUnknown {
  STDMETHOD(Invoke)(LPCWSTR name, DISPPARAMS* params, VARIANT* result) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBWebJSHost, "{3F0A6B52-9C1E-4D87-A2B3-5E6F7D8C9A01}")

// The answer of IHBWebCtrl::GetCookie.
struct IHBWebCookieCallback : public IUnknown {
  STDMETHOD(OnGetCookie)(LPCWSTR url, LPCWSTR cookies) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBWebCookieCallback, "{7B1C2D3E-4F50-4A61-8B72-9C83D4E5F6A7}")

struct IHBWebCtrl : public IHBControl {
  // E_FAIL when the engine cannot be had or the page cannot be made.
  STDMETHOD(Navigate)(LPCWSTR url) = 0;
  STDMETHOD(GoBack)() = 0;
  STDMETHOD(GoForward)() = 0;
  STDMETHOD(Reload)() = 0;
  STDMETHOD(Stop)() = 0;
  // The page's address ("" before the first navigation).
  STDMETHOD(get_LocationURL)(BSTR* url) = 0;
  // Before a navigation: stops what is still loading.
  STDMETHOD(PrepareNavigate)() = 0;
  // Kept: the page shown while loading and after an error (address and a second text).
  STDMETHOD(SetLoadingPage)(LPCWSTR url, LPCWSTR text) = 0;
  STDMETHOD(SetErrorPage)(LPCWSTR url, LPCWSTR text) = 0;
  // Replaces the external methods and the host their calls go to (null: none; the host gets one reference).
  STDMETHOD(SetExternalMethods)(const HBWebExternalMethod* methods, LONG count, IHBWebJSHost* host) = 0;
  // Calls the page function `function` with `count` string arguments (each passed as a script string literal,
  // so no text changes the script). E_FAIL without a page or when the function threw.
  STDMETHOD(CallJSFunction)(LPCWSTR function, const LPCWSTR* args, LONG count) = 0;
  // The cookie `name`=`value` for `url` (domain and path may be null).
  STDMETHOD(SetCookie)(LPCWSTR url, LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path) = 0;
  // Calls back at once with the cookies the address sees ("a=1; b=2").
  STDMETHOD(GetCookie)(LPCWSTR url, IHBWebCookieCallback* callback) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBWebCtrl, "{1D4A6C8E-0B2F-4E3A-9C5D-7F8E9A0B1C2D}")

namespace Util::IEEvent {

// Advises `sink` (a DWebBrowserEvents2 dispatch sink) on the browser object's connection point; *cookie names
// the connection. E_POINTER for nulls, E_NOINTERFACE when the object has no such connection point.
HRESULT AdviseWebBrowser(IUnknown* browser, IDispatch* sink, DWORD* cookie);
// Ends the connection of `cookie` (0: nothing to do, S_FALSE).
HRESULT UnadviseWebBrowser(IUnknown* browser, DWORD cookie);

}  // namespace Util::IEEvent
