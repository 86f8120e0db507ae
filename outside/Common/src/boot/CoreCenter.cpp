/*
 * Passes each boot step to the Engine singleton and returns its HRESULT unchanged, so the boot
 * state, its lock and the checks on the order of steps are kept there and not here.
 */
#include "boot/CoreCenter.h"

#include "boot/Engine.h"

namespace nvcommon {

CoreCenter& CoreCenter::Instance() {
  // Not deleted anywhere: a Release that brings the count to zero frees nothing, and the pointer
  // stays usable.
  static CoreCenter* c = new CoreCenter;
  return *c;
}

STDMETHODIMP CoreCenter::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  // Other interfaces are refused with *ppv already null.
  if (riid != IID_IUnknown && riid != IID_INVCoreCenter)
    return E_NOINTERFACE;
  *ppv = static_cast<INVCoreCenter*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP CoreCenter::InitPlatform(LPCWSTR packagePath) {
  return Engine::Instance().InitPlatform(packagePath);
}
STDMETHODIMP CoreCenter::InitPlatformFileSystem() {
  return Engine::Instance().InitFileSystem();
}
STDMETHODIMP CoreCenter::InitPlatformI18NConfig() {
  return Engine::Instance().InitI18N();
}
STDMETHODIMP CoreCenter::InitPlatformCoreConfig() {
  return Engine::Instance().InitCoreConfig();
}
STDMETHODIMP CoreCenter::InitPlatformHBConfig() {
  return Engine::Instance().InitHB();
}
STDMETHODIMP CoreCenter::SetCustomObjectFactory(PFNNVCREATEOBJECT factory) {
  return Engine::Instance().SetFactory(factory);
}
STDMETHODIMP CoreCenter::GetPlatformCore(INVCore** core) {
  return Engine::Instance().GetCore(core);
}
STDMETHODIMP CoreCenter::Shutdown() {
  return Engine::Instance().Shutdown();
}

}  // namespace nvcommon
