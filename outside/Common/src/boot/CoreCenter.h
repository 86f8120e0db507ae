#pragma once
// The core center: the one boot object of the process (every creation gives it). Its references only count;
// the object lives as long as the library.
#include <Common/Boot.h>

#include <atomic>

namespace nvcommon {

class CoreCenter : public INVCoreCenter {
 public:
  static CoreCenter& Instance();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.fetch_add(1) + 1; }
  STDMETHODIMP_(ULONG) Release() override { return refs_.fetch_sub(1) - 1; }

  STDMETHODIMP InitPlatform(LPCWSTR packagePath) override;
  STDMETHODIMP InitPlatformFileSystem() override;
  STDMETHODIMP InitPlatformI18NConfig() override;
  STDMETHODIMP InitPlatformCoreConfig() override;
  STDMETHODIMP InitPlatformHBConfig() override;
  STDMETHODIMP SetCustomObjectFactory(PFNNVCREATEOBJECT factory) override;
  STDMETHODIMP GetPlatformCore(INVCore** core) override;
  STDMETHODIMP Shutdown() override;

 private:
  std::atomic<ULONG> refs_{0};
};

}  // namespace nvcommon
