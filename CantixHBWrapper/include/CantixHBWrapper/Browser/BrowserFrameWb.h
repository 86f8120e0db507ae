#pragma once
// CBrowserFrameWb: a page in the element engine's own web control (IHBWebCtrl) instead of the outside engine's
// frames; used for the hidden report page and the pages of the live-room windows. Binds to or creates the web
// control, navigates, forwards the control's page events to the owner's IBrowserCallBack, serves the page's
// external method "ClientInterfaceForWeb" (host event 10064 with the frame's identifier) and calls the page
// function InterfaceForClient. Identifiers count from 2013, one per binding. UI thread only.
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <CantixHBWrapper/HBEventListenerHelper.h>
#include <CantixHBWrapper/PWHBTimerWindow.h>
#include <HB/HBWebCtrl.h>

#include <list>
#include <map>

class CBrowserFrameWb : public CPWHBTimerWindow {
 public:
  explicit CBrowserFrameWb(IBrowserCallBack* pCallBack);
  ~CBrowserFrameWb() override;
  CBrowserFrameWb(const CBrowserFrameWb&) = delete;
  CBrowserFrameWb& operator=(const CBrowserFrameWb&) = delete;

  STDMETHODIMP OnTimer(UINT id) override;

  // ---- binding (each takes a new identifier) ----
  BOOL CreateBrowser(IHBElement* pParent, RECT rc);
  BOOL CreateFrameByXml(IHBElement* pParent, const wchar_t* xtml);
  BOOL AttachToElementByName(IHBElement* pParent, const wchar_t* name);
  void Destroy();
  void DestroyBrowser();

  // ---- navigation ----
  virtual void OpenUrl(const wchar_t* url, IHBFrame* frame = nullptr, int bDragDrop = 0);
  virtual HRESULT OnHBEvent_Portal_Close(INVData* data);
  void Backward();
  void Forward();
  void Refresh();
  BOOL IsBackEnable() const { return TRUE; }
  BOOL IsForwardEnable() const { return TRUE; }
  // Shows the control only for 5 (SW_SHOW); anything else hides it.
  BOOL ShowWindow(int nCmd);
  void SetLoadingPage(CString a, CString b);
  void SetErrPage(CString a, CString b);

  // ---- script ----
  BOOL execJScript(CString name, CString arg);
  static void SpecialBrowserCallJS(const int& nIdentifier, const CString& name, const CString& arg);

  // ---- page commands (the control calls JSInvoke for the page's window.external calls) ----
  HRESULT JSInvoke(const wchar_t* name, DISPPARAMS* params, VARIANT* result);
  void OnEvt_RecvAsyncXmlCmd(int nIdentifier, const CString& command);
  static HRESULT GetStrFromParamters(DISPPARAMS* params, UINT index, CString& out);
  static HRESULT GetIntFromParamters(DISPPARAMS* params, UINT index, int& out);

  // ---- cookies ----
  HRESULT SetCookie(const wchar_t* url, const wchar_t* name, const wchar_t* value, const wchar_t* domain,
                    const wchar_t* path);
  HRESULT SetCookieByDefault();

  BOOL IsIdentifierEqual(int nIdentifier) const { return nIdentifier == m_nIdentifier; }
  BOOL SetTimeout(UINT nId, UINT nElapse);
  BOOL KillTimer(UINT nId);
  IHBWebCtrl* GetWebCtrl() const { return m_pWebCtrl; }

  IBrowserCallBack* m_pBrowserCallBack;
  CString m_strResUrl;
  CString m_strUrl;
  CString m_strBackupUrl;
  int m_bFirstNav = 1;
  std::list<CString> m_lstCookies;
  CComPtr<IHBWebCtrl> m_pWebCtrl;
  int m_nIdentifier = 0;

  static int m_nBrowserIdentifiers;
  static std::map<int, CBrowserFrameWb*> m_mapAllBrowsers;

  // ---- control events ----
  HRESULT OnHBEvent_BeforeNavigate(INVData* data);
  HRESULT OnHBEvent_DocumentComplete(INVData* data);
  HRESULT OnHBEvent_NavigateComplete(INVData* data);
  HRESULT OnHBEvent_NavigateError(INVData* data);
  HRESULT OnHBEvent_Ignored(INVData*) { return S_OK; }
  HRESULT OnHBEvent_CommandStateChange(INVData* data);
  HRESULT OnHBEvent_Close(INVData* data) { return OnHBEvent_Portal_Close(data); }

 private:
  class JSHostSink;
  void InitEvent();
  void Unregister();

  CHBEventListenerHelper<CBrowserFrameWb> m_listener1;
  CHBEventListenerHelper<CBrowserFrameWb> m_listener2;
  JSHostSink* m_pJSHost = nullptr;
};
