#pragma once
// The IWebBrowser2-shaped object of one page (jrclient/WebBrowser.h): forwards to its page host and fires
// DWebBrowserEvents2 on its connection point. Lives as long as its holders; once the page is gone (Detach)
// every member answers E_FAIL. UI thread only.
#include <jrclient/WebBrowser.h>

#include <atomic>
#include <string>

namespace jrclient {

class PageHostBase;

class BrowserObject final : public IWebBrowser2, public IConnectionPointContainer {
 public:
  explicit BrowserObject(PageHostBase* page);

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** ppTInfo) override;
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;

  STDMETHOD(GoBack)() override;
  STDMETHOD(GoForward)() override;
  STDMETHOD(Refresh)() override;
  STDMETHOD(Refresh2)(VARIANT* level) override;
  STDMETHOD(Stop)() override;
  STDMETHOD(get_LocationURL)(BSTR* url) override;
  STDMETHOD(get_Busy)(VARIANT_BOOL* busy) override;
  STDMETHOD(Quit)() override;
  STDMETHOD(Navigate2)
  (VARIANT* url, VARIANT* flags, VARIANT* targetFrame, VARIANT* postData, VARIANT* headers) override;

  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override;
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override;

  // The page is gone.
  void Detach() { page_ = nullptr; }
  // Fire the events; the first two answer whether a sink cancelled.
  bool FireBeforeNavigate2(const std::wstring& url);
  bool FireNewWindow3(const std::wstring& url, const std::wstring& context, LONG flags);
  void FireCommandStateChange(long command, bool enable);

 private:
  ~BrowserObject();

  std::atomic<ULONG> refs_{1};
  PageHostBase* page_;
  win::ConnectionPointImpl events_;
};

}  // namespace jrclient
