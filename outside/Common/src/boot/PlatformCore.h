#pragma once
// The platform core of a booted engine: makes objects (the class table, then the registry) and names the
// package. Made by InitPlatform, dropped by OnExitCoreCenter (callers that still hold it keep a working object).
#include <Common/Boot.h>
#include <Common/NVObject.h>

#include <atomic>
#include <string>

namespace nvcommon {

class PlatformCore : public Util::Com::TObject<INVCore> {
 public:
  explicit PlatformCore(std::wstring packageString) : package_(std::move(packageString)) {}

  STDMETHODIMP CreateObject(REFCLSID clsid, REFIID iid, void** object) override;
  STDMETHODIMP_(LPCWSTR) GetPackageString() override { return package_.c_str(); }
  STDMETHODIMP_(PFNNVCREATEOBJECT) GetCustomObjectFactory() override { return factory_.load(); }

  void SetCustomObjectFactory(PFNNVCREATEOBJECT factory) { factory_.store(factory); }

 private:
  const std::wstring package_;
  std::atomic<PFNNVCREATEOBJECT> factory_{nullptr};
};

}  // namespace nvcommon
