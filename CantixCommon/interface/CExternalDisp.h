#pragma once
// The external object of a hosted web page: the page calls ClientInterfaceForWeb(text, number) and this object
// forwards the text to the bridge client. Its owner (a member or local of the host) owns its storage: Release
// never deletes it, and its count is a plain count for the page's one thread.
#include "CantixInterface_Common.h"

class CExternalDisp : public IDispatch {
 public:
  CExternalDisp() = default;
  explicit CExternalDisp(int& pageId) : m_pageId(pageId) {}
  CExternalDisp(const CExternalDisp& other);
  CExternalDisp& operator=(const CExternalDisp&) = delete;
  virtual ~CExternalDisp();

  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  STDMETHOD(Invoke)
  (DISPID dispIdMember,
   REFIID riid,
   LCID lcid,
   WORD wFlags,
   DISPPARAMS* pDispParams,
   VARIANT* pVarResult,
   EXCEPINFO* pExcepInfo,
   UINT* puArgErr) override;

 private:
  // 1 in "melodex.exe", 2 in "Vocora.exe", else -1.
  int HostKind() const;

  LONG m_cRef = 0;
  int m_pageId = -1;
  CComPtr<ICantixApiCli> m_pCantixApiCli;
};
