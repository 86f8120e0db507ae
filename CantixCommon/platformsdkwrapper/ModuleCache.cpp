#include "platformsdkwrapper/ModuleCache.h"

#include "config/ModuleObjects.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <CantixCommon/Log.h>
#include <win/module.h>
#include <win/shell.h>
#include <win/text.h>

namespace melodex::sdk {
namespace {

// An object inside this library, to find the library's own handle by address.
const char kSelfMarker = 0;

std::atomic<long> g_loadAttempts{0};

struct Cache {
  std::mutex lock;
  std::map<std::wstring, std::shared_ptr<SharedModule>> entries;
};

// Deliberately never destroyed before the libraries it holds could still be asked for (static destruction
// order across libraries); the process end unloads them.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

}  // namespace

SharedModule::~SharedModule() {
  if (module_)
    FreeLibrary(module_);
}

FARPROC SharedModule::Find(const char* function) const {
  if (builtin_) {
    auto it = builtin_->functions.find(function);
    return it == builtin_->functions.end() ? nullptr : it->second;
  }
  return module_ ? GetProcAddress(module_, function) : nullptr;
}

std::shared_ptr<SharedModule> GetModule(const wchar_t* library, Folder folder) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  auto it = cache.entries.find(library);
  if (it != cache.entries.end())
    return it->second;
  std::shared_ptr<SharedModule> entry;
  if (folder == Folder::kSystem) {
    entry = std::make_shared<SharedModule>(nullptr, FindBuiltinLibrary(library));
  } else {
    ++g_loadAttempts;
    std::wstring path = win::Utf8ToWide(win::ProgramDir()) + L"/" + library;
    entry = std::make_shared<SharedModule>(LoadLibraryW(path.c_str()), nullptr);
  }
  cache.entries.emplace(library, entry);
  return entry;
}

long LoadAttempts() {
  return g_loadAttempts.load();
}

void LogMissing(const wchar_t* library, Folder folder, const char* function) {
  std::wstring name = win::Utf8ToWide(function);
  WriteLog(kLogError,
           folder == Folder::kSystem ? L"PlatformSdkWrapper Call Error, dll=%s, Func=%s"
                                     : L"PlatformSdkWrapper OwnCall Error, dll=%s, Func=%s",
           library, name.c_str());
}

LONG AddModuleObject() {
  return factory::AddModuleObject();
}

LONG ReleaseModuleObject() {
  return factory::ReleaseModuleObject();
}

HMODULE CommonModuleHandle() {
  static HMODULE self = [] {
    HMODULE h = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&kSelfMarker), &h);
    return h;
  }();
  return self;
}

void WaitBriefly() {
  // A spin on another thread's publication, not time-based behaviour: real time, whatever the test clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace melodex::sdk
