/*
 * Provides the single static class object through which COM makes Misc objects; creation goes
 * straight to CMisc::CreateInstance, and LockServer locks or unlocks the module.
 */
#include "src/CMiscClassFactory.h"

#include "src/CMisc.h"
#include "src/ModuleCount.h"

namespace vocorabs {

CMiscClassFactory& CMiscClassFactory::Instance() {
  static CMiscClassFactory factory;
  return factory;
}

HRESULT CMiscClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    // No AddRef is needed, as the counts are fixed and the object is static.
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT CMiscClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  return CMisc::CreateInstance(pUnkOuter, riid, ppv);
}

HRESULT CMiscClassFactory::LockServer(BOOL fLock) {
  if (fLock)
    LockModule();
  else
    UnlockModule();
  return S_OK;
}

}  // namespace vocorabs
