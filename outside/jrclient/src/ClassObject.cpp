/*
 * Hands out the class object from which page hosts are made. GetClassObject picks the engine from
 * the environment; a ClassObject then builds hosts with the function it was constructed with and,
 * when record is set, reports its calls there.
 */
#include "ClassObject.h"

#include <stdlib.h>

#include <cstring>

#include <jrclient/FakeEngine.h>

#include "chromium/ChromiumEngine.h"

namespace jrclient {

STDMETHODIMP ClassObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IJRClassObject)
    return E_NOINTERFACE;
  *ppv = static_cast<IJRClassObject*>(this);
  return S_OK;
}

STDMETHODIMP ClassObject::CreateWebPageHost(IWebPageHost** host) {
  if (!host)
    return E_POINTER;
  if (record)
    record(L"CreateWebPageHost()");
  *host = makeHost_();
  return *host ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP ClassObject::Initialize() {
  if (record)
    record(L"Initialize()");
  // The exchange lets one caller through even when several arrive together: that one runs onCall_
  // and gets S_OK, later ones get S_FALSE.
  if (initialised_.exchange(true))
    return S_FALSE;
  if (onCall_)
    onCall_();
  return S_OK;
}

}  // namespace jrclient

extern "C" __attribute__((visibility("default"))) HRESULT GetClassObject(REFCLSID clsid, void** classObject) {
  if (!classObject)
    return E_POINTER;
  *classObject = nullptr;
  if (clsid != CLSID_JRClient)
    return CLASS_E_CLASSNOTAVAILABLE;
  // Read on each call. Only the exact text "fake" selects the fake engine; an unset variable or
  // another value gives chromium.
  const char* which = getenv("VOCORA_JRCLIENT");
  IJRClassObject* object = which && std::strcmp(which, "fake") == 0 ? jrclient::FakeEngine::Instance().ClassObject()
                                                                    : jrclient::ChromiumClassObject();
  object->AddRef();
  *classObject = object;
  return S_OK;
}
