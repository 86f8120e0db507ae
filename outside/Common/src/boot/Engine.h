#pragma once
// The boot state of the process: the UI package, the platform core and what the boot mounted. The steps are the
// core center's members (Common/Boot.h); they run on the logic thread, one at a time.
#include <Common/Boot.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "boot/PlatformCore.h"
#include "package/TpcPackage.h"

namespace nvcommon {

class Engine {
 public:
  static constexpr const wchar_t* kPackageString = L"platform";

  static Engine& Instance();

  HRESULT InitPlatform(LPCWSTR packagePath);
  HRESULT InitFileSystem();
  HRESULT InitI18N();
  HRESULT InitCoreConfig();
  HRESULT InitHB();
  HRESULT SetFactory(PFNNVCREATEOBJECT factory);
  HRESULT GetCore(INVCore** core);
  HRESULT Shutdown();
  // The element engine stopped and the core dropped (OnExitCoreCenter).
  void ExitCoreCenter();

  // The text of the last step on this thread.
  static LPCWSTR LastError();

 private:
  HRESULT Fail(DWORD code, const std::wstring& why);
  HRESULT Ok();
  bool MountOnce(const std::wstring& prefix, std::shared_ptr<class Storage> storage);

  std::mutex lock_;
  std::shared_ptr<TpcPackage> package_;
  PlatformCore* core_ = nullptr;  // one reference
  PFNNVCREATEOBJECT factory_ = nullptr;
  std::vector<std::wstring> mounted_;  // prefixes mounted by the boot
};

}  // namespace nvcommon
