/*
 * Packs a command with CBinDataIO and queues the block at the one shared sender, so S_OK means
 * queued, not carried out. The late-bound and web calls only answer E_NOTIMPL. Objects report
 * their making and their end to the module and live by their own reference count.
 */
#include "CCantixApiCli.h"

#include <CantixApi/CBinDataIO.h>
#include <CantixCommon/Log.h>
#include <win/window.h>

#include "CCantixApiSender.h"
#include "CantixApiModule.h"

// The count starts at zero, so whoever makes the object must take the first reference.
CCantixApiCli::CCantixApiCli() {
  cantixapi::ObjectMade();
}

CCantixApiCli::~CCantixApiCli() {
  cantixapi::ObjectGone();
}

STDMETHODIMP CCantixApiCli::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_ICantixApiCli)
    return E_NOINTERFACE;
  *ppv = static_cast<ICantixApiCli*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CCantixApiCli::AddRef() {
  return ++m_refs;
}

// The new count is kept in a local because members cannot be read after the delete.
STDMETHODIMP_(ULONG) CCantixApiCli::Release() {
  const ULONG left = --m_refs;
  if (left == 0)
    delete this;
  return left;
}

STDMETHODIMP CCantixApiCli::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo)
    *pctinfo = 0;
  return E_NOTIMPL;
}

STDMETHODIMP CCantixApiCli::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo)
    *ppTInfo = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CCantixApiCli::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return E_NOTIMPL;
}

STDMETHODIMP CCantixApiCli::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

STDMETHODIMP CCantixApiCli::WebPerform(BSTR, BSTR* result) {
  if (result)
    *result = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CCantixApiCli::WebPerform2(BSTR, BSTR* result) {
  if (result)
    *result = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CCantixApiCli::FakeAsyncXmlCmd(LONG nIdentifier, BSTR command) {
  // A null BSTR counts as empty text. The stored length is used, so a zero character inside does
  // not cut the command short.
  const std::wstring text = command ? std::wstring(command, SysStringLen(command)) : std::wstring();
  melodex::WriteLog(melodex::kLogInfo, L"CCantixApiCli::FakeAsyncXmlCmd enter: identifier: %d cmd: %s",
                    int(nIdentifier), text.c_str());
  std::vector<BYTE> block;
  if (!CBinDataIO(CBinDataIO::kXmlCmd, nIdentifier, text).Write(block)) {
    melodex::WriteLog(melodex::kLogError, L"CCantixApiCli::FakeAsyncXmlCmd, no payload for %u characters",
                      unsigned(text.size()));
    return E_FAIL;
  }
  // Only asks whether the window exists; the handle is not kept, and the block goes to the sender.
  if (!FindWindowW(kCantixBridgeWindowName, kCantixBridgeWindowName)) {
    melodex::WriteLog(melodex::kLogError, L"CCantixApiCli::FakeAsyncXmlCmd, no bridge window");
    return E_FAIL;
  }
  if (!CCantixApiSender::Instance().Queue(CBinDataIO::kXmlCmd, std::move(block)))
    return E_FAIL;
  return S_OK;
}
