/*
 * Boots the process in steps that share one state under lock_. InitPlatform opens the package,
 * mounts its folders and makes the core; InitI18N then needs the package, while InitCoreConfig and
 * InitHB need the core. The steps report through Ok and Fail, which also set the text that
 * LastError returns. Shutdown stops the modules and timers, drops the core, unmounts and forgets
 * the package, after which InitPlatform can run again.
 */
#include "boot/Engine.h"

#include <stdio.h>
#include <sys/stat.h>
#include <win/file.h>
#include <win/shell.h>
#include <win/text.h>

#include <filesystem>

#include "boot/EngineModules.h"
#include "fs/FileSystem.h"
#include "fs/OsFile.h"
#include "fs/OsStorage.h"
#include "fs/PackageStorage.h"
#include "strings/StringTables.h"
#include "timer/TimerService.h"

namespace nvcommon {
namespace {

// One text per thread, so a failure elsewhere does not replace it. A pointer from LastError holds
// only until the next step on the same thread.
thread_local std::wstring t_lastError;

// The engine's temporary folder of this user: made with its parents, the last level private.
bool MakeUserTemp(std::string* native, std::wstring* why) {
  wchar_t base[4096] = {};
  if (!SHGetSpecialFolderPathW(nullptr, base, CSIDL_LOCAL_APPDATA, TRUE)) {
    *why = L"the local application data folder is unknown";
    return false;
  }
  std::string folder = win::ToNativePath(base) + "/Norvane/UserSysWinTemp";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // A folder that exists already is no error for create_directories, so chmod also narrows an old
  // folder to its owner.
  if (ec || chmod(folder.c_str(), 0700) != 0) {
    *why = L"the temporary folder cannot be made: " + win::Utf8ToWide(folder);
    return false;
  }
  *native = folder;
  return true;
}

}  // namespace

Engine& Engine::Instance() {
  static Engine* e = new Engine;
  return *e;
}

LPCWSTR Engine::LastError() {
  return t_lastError.c_str();
}

HRESULT Engine::Fail(DWORD code, const std::wstring& why) {
  // A Win32 code comes back as a failing HRESULT: ERROR_FILE_NOT_FOUND (2) gives 0x80070002.
  t_lastError = why;
  fprintf(stderr, "Common: boot: %s\n", win::WideToUtf8(why).c_str());
  SetLastError(code);
  return HRESULT_FROM_WIN32(code);
}

HRESULT Engine::Ok() {
  t_lastError.clear();
  return S_OK;
}

bool Engine::MountOnce(const std::wstring& prefix, std::shared_ptr<Storage> storage) {
  if (!FileSystem::Instance().Mount(prefix, std::move(storage)))
    return false;
  // Only mounts that succeeded here are recorded, so the loops over mounted_ leave the prefixes of
  // others alone.
  mounted_.push_back(prefix);
  return true;
}

HRESULT Engine::InitPlatform(LPCWSTR packagePath) {
  std::lock_guard<std::mutex> g(lock_);
  if (packagePath == nullptr || *packagePath == 0)
    return Fail(ERROR_INVALID_PARAMETER, L"no UI package was named");
  // package_ doubles as the booted mark. It is set only after both package folders were handled,
  // so a failed call can be repeated; ExitCoreCenter leaves it set, so a new boot needs Shutdown
  // first.
  if (package_)
    return Fail(ERROR_ALREADY_INITIALIZED, L"the UI engine is booted already");
  std::string native = win::ToNativePath(packagePath);
  std::wstring why;
  bool notFound = false;
  std::shared_ptr<TpcPackage> package = TpcPackage::OpenFile(native, &why, &notFound);
  if (!package) {
    return Fail(notFound ? ERROR_FILE_NOT_FOUND : ERROR_FILE_CORRUPT,
                std::wstring(notFound ? L"UI package not found: " : L"UI package damaged: ") + packagePath + L" (" +
                    why + L")");
  }
  struct Root {
    const wchar_t* prefix;
    const wchar_t* folder;
  };
  // A prefix that is taken ends the boot and takes back what mounted_ lists: if "platformres:" is
  // in use, "platformxtml:" from the first pass is unmounted again.
  for (const Root& root : {Root{L"platformxtml:", L"xtml"}, Root{L"platformres:", L"res"}}) {
    const wchar_t* prefix = root.prefix;
    if (FileSystem::Instance().Find(prefix)) {
      for (const std::wstring& p : mounted_)
        FileSystem::Instance().Unmount(p);
      mounted_.clear();
      return Fail(ERROR_ALREADY_EXISTS, std::wstring(L"the storage is mounted already: ") + prefix);
    }
    MountOnce(prefix, std::make_shared<PackageStorage>(package, root.folder));
  }
  // The caller replaces it with its own root when it wants another.
  if (!FileSystem::Instance().Find(L"sysroot:"))
    MountOnce(L"sysroot:", std::make_shared<OsStorage>(std::filesystem::path(native).parent_path().string()));
  package_ = package;
  StringTables::Instance().SetPackage(package);
  core_ = new PlatformCore(kPackageString);
  // A factory set before the boot waits in factory_ and reaches the core here; SetFactory hands
  // later changes on directly.
  core_->SetCustomObjectFactory(factory_);
  return Ok();
}

// Needs neither package nor core. Prefixes that are mounted already are kept, so a repeated call
// adds nothing.
HRESULT Engine::InitFileSystem() {
  std::lock_guard<std::mutex> g(lock_);
  if (!FileSystem::Instance().Find(L"OSRoot:"))
    MountOnce(L"OSRoot:", std::make_shared<OsStorage>(std::string()));
  if (!FileSystem::Instance().Find(L"UserSysWinTemp:")) {
    std::string folder;
    std::wstring why;
    if (!MakeUserTemp(&folder, &why))
      return Fail(ERROR_PATH_NOT_FOUND, why);
    MountOnce(L"UserSysWinTemp:", std::make_shared<OsStorage>(folder));
  }
  return Ok();
}

HRESULT Engine::InitI18N() {
  std::lock_guard<std::mutex> g(lock_);
  if (!package_)
    return Fail(ERROR_NOT_READY, L"no UI package is open");
  std::wstring why;
  bool missing = false;
  if (!StringTables::Instance().Load(kPackageString, &why, &missing))
    return Fail(missing ? ERROR_FILE_NOT_FOUND : ERROR_FILE_CORRUPT, L"the string table cannot be read: " + why);
  return Ok();
}

HRESULT Engine::InitCoreConfig() {
  std::lock_guard<std::mutex> g(lock_);
  if (!core_)
    return Fail(ERROR_NOT_READY, L"no platform core");
  // Zero means that SetMainAndLogicThreadId has not named a thread yet; it must run before this
  // step.
  if (TimerService::Instance().LogicThread() == 0)
    return Fail(ERROR_INVALID_THREAD_ID, L"the logic thread is not declared");
  TimerService::Instance().EnsureWindow();
  return Ok();
}

HRESULT Engine::InitHB() {
  INVCore* core = nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!core_)
      return Fail(ERROR_NOT_READY, L"no platform core");
    core = core_;
    // An own reference keeps the core alive while the modules start without lock_. The mutex is
    // not recursive, so an init function that calls GetCore would deadlock if it were still held.
    core->AddRef();
  }
  std::wstring failed;
  HRESULT hr = EngineModules::Instance().StartAll(core, &failed);
  core->Release();
  if (FAILED(hr)) {
    // Does not go through Fail, so the caller gets the module's own HRESULT while the thread's
    // last error is the general one.
    t_lastError = L"the engine module " + failed + L" did not start";
    SetLastError(ERROR_GEN_FAILURE);
    return hr;
  }
  return Ok();
}

HRESULT Engine::SetFactory(PFNNVCREATEOBJECT factory) {
  std::lock_guard<std::mutex> g(lock_);
  factory_ = factory;
  if (core_)
    core_->SetCustomObjectFactory(factory);
  return Ok();
}

HRESULT Engine::GetCore(INVCore** core) {
  if (!core)
    return E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  *core = core_;
  // Without a core the caller gets null and E_FAIL. On success the added reference is the caller's
  // to release.
  if (!core_)
    return E_FAIL;
  core_->AddRef();
  return S_OK;
}

void Engine::ExitCoreCenter() {
  // The modules stop while the core still exists, for their exit functions may use it. The pointer
  // is then taken out under the lock but released outside it; a second call finds null and
  // releases nothing.
  EngineModules::Instance().StopAll();
  PlatformCore* core;
  {
    std::lock_guard<std::mutex> g(lock_);
    core = core_;
    core_ = nullptr;
  }
  if (core)
    core->Release();
}

HRESULT Engine::Shutdown() {
  bool booted;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Read before anything is dropped, because it chooses between S_OK and S_FALSE at the end.
    booted = package_ != nullptr || !mounted_.empty();
  }
  ExitCoreCenter();
  TimerService::Instance().Shutdown();
  // Locked again only here, since ExitCoreCenter takes the same lock itself.
  std::lock_guard<std::mutex> g(lock_);
  for (const std::wstring& p : mounted_)
    FileSystem::Instance().Unmount(p);
  mounted_.clear();
  // A root the caller put in place of the boot's one goes too.
  FileSystem::Instance().Unmount(L"sysroot:");
  StringTables::Instance().SetPackage(nullptr);
  package_.reset();
  // The factory does not outlive the shutdown: the next boot starts without one unless it is set
  // again.
  factory_ = nullptr;
  return booted ? S_OK : S_FALSE;
}

}  // namespace nvcommon

namespace Util::Boot {

LPCWSTR GetLastBootError() {
  return nvcommon::Engine::LastError();
}

}  // namespace Util::Boot

namespace Util::Core {

HRESULT GetPlatformCore(INVCore** core) {
  return nvcommon::Engine::Instance().GetCore(core);
}

}  // namespace Util::Core
