#pragma once
// The bridge client: hands page commands to the running client's bridge window through the sender, so the
// page's call returns before the command runs. Reference counted; any thread.
#include "CantixInterface_Common.h"

#include <atomic>

class CCantixApiCli : public ICantixApiCli {
 public:
  CCantixApiCli();
  virtual ~CCantixApiCli();
  CCantixApiCli(const CCantixApiCli&) = delete;
  CCantixApiCli& operator=(const CCantixApiCli&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // No type information and no late-bound members: nothing calls them.
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
  STDMETHODIMP WebPerform(BSTR command, BSTR* result) override;
  STDMETHODIMP WebPerform2(BSTR command, BSTR* result) override;
  // S_OK when the command was queued for the bridge window; E_FAIL when there is no bridge window, the
  // command is too long for a payload or the sender does not take it.
  STDMETHODIMP FakeAsyncXmlCmd(LONG nIdentifier, BSTR command) override;

 private:
  std::atomic<ULONG> m_refs{0};
};
