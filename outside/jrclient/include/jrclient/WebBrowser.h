#pragma once
// The page's browser object: the members of IWebBrowser2 that the client calls, in IWebBrowser2's order, and a
// connection point for DWebBrowserEvents2. Navigation results (complete, error, crash, close) go to the page
// host's sink (IUIWebBrowserEvents); the connection point carries what the sink has no operation for:
//   DISPID_BEFORENAVIGATE2  (url, flags, target, post data, headers, VARIANT_BOOL* cancel), for Navigate2 calls;
//                           cancel stops the navigation
//   DISPID_NEWWINDOW3       (IDispatch** ppDisp, VARIANT_BOOL* cancel, flags, context url, url): the page opened a
//                           window; it is closed, and without a cancel the address goes to the system's browser.
//                           The context is the address of the frame that opened it; flags hold
//                           NWMF_USERINITIATED when the frame had a click (a user gesture) at that moment
//   DISPID_COMMANDSTATECHANGE (command CSC_NAVIGATEBACK / CSC_NAVIGATEFORWARD, VARIANT_BOOL enable)
// Arguments come in DISPPARAMS order (the last one first). UI thread only. Invoke by dispid is not offered
// (DISP_E_MEMBERNOTFOUND): the members are called through the table.
#include <win/com.h>

#define DISPID_COMMANDSTATECHANGE 105
#define DISPID_BEFORENAVIGATE2 250
#define DISPID_NEWWINDOW3 273
#define NWMF_USERINITIATED 0x2
#define CSC_NAVIGATEFORWARD 0x1
#define CSC_NAVIGATEBACK 0x2
#define REFRESH_NORMAL 0
#define REFRESH_IFEXPIRED 1
#define REFRESH_COMPLETELY 3

struct IWebBrowser2 : public IDispatch {
  STDMETHOD(GoBack)() = 0;
  STDMETHOD(GoForward)() = 0;
  STDMETHOD(Refresh)() = 0;
  STDMETHOD(Refresh2)(VARIANT* level) = 0;
  STDMETHOD(Stop)() = 0;
  STDMETHOD(get_LocationURL)(BSTR* url) = 0;
  STDMETHOD(get_Busy)(VARIANT_BOOL* busy) = 0;
  STDMETHOD(Quit)() = 0;
  STDMETHOD(Navigate2)(VARIANT* url, VARIANT* flags, VARIANT* targetFrame, VARIANT* postData, VARIANT* headers) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IWebBrowser2, "{D30C1661-CDAF-11D0-8A3E-00C04FC9E26E}")

struct DWebBrowserEvents2 : public IDispatch {};
VOCORA_DECLARE_INTERFACE_IID(DWebBrowserEvents2, "{34A715A0-6587-11D0-924A-0020AFC7AC4D}")
