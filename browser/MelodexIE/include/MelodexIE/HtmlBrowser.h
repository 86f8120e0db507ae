#pragma once
// The two classes that the HTML browser host process "MelodexIE" serves to other processes of the user, and
// their dual interfaces as the type library OKRA_HtmlBrowserLib declares them: members in slot order after
// IDispatch's seven, dispids 1 to N in the same order. A client in another process reaches them through
// IDispatch, or through the typed proxies that RegisterHtmlBrowserProxies() makes available.
#include <win/com.h>
#include <win/oleauto.h>

namespace melodex {

inline constexpr CLSID CLSID_HtmlBrowser = win::GuidFromLiteral("{13F4A66F-8967-475E-9D97-9CB14ADB4485}");
inline constexpr CLSID CLSID_HtmlBrowserHost = win::GuidFromLiteral("{F5DD8B72-4985-4A2F-A143-B56A791AB9EF}");
inline constexpr IID DIID_IHtmlBrowserEvents = win::GuidFromLiteral("{D40E1A4F-5179-4A59-A137-9BCC7F9D035D}");
inline constexpr IID DIID_IHtmlBrowserHostEvents = win::GuidFromLiteral("{63D3026F-F900-4B12-9D22-3915577287CC}");

// Window handles travel as 32-bit values (I4), as the type library has them.
struct IHtmlBrowser : public IDispatch {
  STDMETHOD(CreateHtmlBrowser)(LONG lParentWnd, LONG lCopyDataWnd, INT nAppType, LONG bDragDrop, LONG* plWnd) = 0;
  STDMETHOD(Navigate)(BSTR bstrUrl) = 0;
  STDMETHOD(EnableScroll)(LONG bEnable) = 0;
  STDMETHOD(SetCookie)(BSTR bstrCookie) = 0;
  STDMETHOD(GoBack)() = 0;
  STDMETHOD(GoForward)() = 0;
  STDMETHOD(GetLocationUrl)(BSTR* pbstrUrl) = 0;
  STDMETHOD(GetHWnd)(LONG* plWnd) = 0;
  STDMETHOD(GetUrl)(BSTR* pbstrUrl) = 0;
  STDMETHOD(GetRealUrl)(BSTR* pbstrRealUrl) = 0;
  STDMETHOD(Destroy)() = 0;
  STDMETHOD(Refresh)() = 0;
  STDMETHOD(SetBrowserPos)(INT nX, INT nY, INT nWidth, INT nHeight) = 0;
  STDMETHOD(IsBackEnable)(LONG* pbEnable) = 0;
  STDMETHOD(IsForwardEnable)(LONG* pbEnable) = 0;
  STDMETHOD(Stop)() = 0;
  STDMETHOD(IsHtmlCtrlAvailable)(LONG* pbAvailable) = 0;
  STDMETHOD(SetDomain)(BSTR bstrDomain) = 0;
  STDMETHOD(GetCookie)(BSTR* pbstrCookie) = 0;
  STDMETHOD(MyInternetSetCookie)(BSTR bstrUrl, BSTR bstrCookieName, BSTR bstrCookieData) = 0;
  STDMETHOD(SetNetErrorUrl)(BSTR bstrNetErrorUrl) = 0;
  STDMETHOD(SetCopyDataWnd)(LONG lCopyDataWnd) = 0;
  STDMETHOD(SetRegisterAsDropTarget)(LONG bRegister) = 0;
  STDMETHOD(CallJScript)(BSTR bstrFunctionAndParameter, BSTR bstrFunctionName, DWORD* dwError) = 0;
  STDMETHOD(IsHaveJsFunction)(BSTR bstrFunc, LONG* pbHave) = 0;
  STDMETHOD(PutCookieIHTMLDocument2)(BSTR bsCookie) = 0;
  STDMETHOD(GetIEAxHwnd)(LONG lParentWnd, LONG* plWnd) = 0;
  // Both in/out: a new text replaces (and frees) the one given.
  STDMETHOD(IsHtmlEmpty)(LONG* isEmpty, BSTR* htmlInfo) = 0;
  STDMETHOD(GetContent)(LONG* bSuc, BSTR* htmlInfo) = 0;
  STDMETHOD(SetGLSBHostIP)(BSTR strFunc, DWORD theIP) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHtmlBrowser, "{F726C4BE-4B2C-435D-B3FA-021B3F7ECF2C}")

struct IHtmlBrowserHost : public IDispatch {
  STDMETHOD(CreateHtmlBrowser)
  (LONG lProcessID, INT nAppType, LONG lParentWnd, LONG lCopyDataWnd, LONG bDragDrop, LONG* plWnd, IDispatch** ppobj) =
      0;
  STDMETHOD(GetHtmlBrowser)(LONG lProcessID, LONG lWnd, IDispatch** ppobj) = 0;
  STDMETHOD(DestroyHtmlBrowser)(LONG lProcessID, INT nAppType, LONG lParentWnd) = 0;
  STDMETHOD(MyInternetSetCookie)(BSTR bstrUrl, BSTR bstrCookieName, BSTR bstrCookieData) = 0;
  STDMETHOD(GetExIEResExpanded)(BSTR bstrStopTime, BSTR* pbstrRecord) = 0;
  STDMETHOD(CommonMethod)(BSTR strFunc, VARIANT input1, VARIANT* pOutput) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHtmlBrowserHost, "{2660E09E-6EAE-4EC0-9A37-2A5A4EC10C47}")

// Lets objects of another process answer IHtmlBrowser and IHtmlBrowserHost (win::RegisterDualProxy); once per
// process, any thread, before the first activation that asks for them.
void RegisterHtmlBrowserProxies();

// The typed proxy over `remote` (an object reached through IDispatch), with a reference of its own to it.
IHtmlBrowser* MakeHtmlBrowserProxy(IDispatch* remote);
IHtmlBrowserHost* MakeHtmlBrowserHostProxy(IDispatch* remote);

}  // namespace melodex
