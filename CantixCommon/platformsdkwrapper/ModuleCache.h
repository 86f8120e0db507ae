#pragma once
// The process-wide cache of libraries reached by the wrappers: library name (as written, case-sensitive) to a
// shared module. A library that fails to load stays in the cache as failed and is never tried again; the cache
// keeps one reference to every entry until CantixCommon is unloaded.
#include <win/sync.h>
#include <win/types.h>

#include <map>
#include <memory>
#include <string>

namespace melodex::sdk {

// A "system folder" library: a table of functions built into CantixCommon (see PlatformSdkWrapper.h).
struct BuiltinLibrary {
  std::map<std::string, FARPROC> functions;
};

class SharedModule {
 public:
  SharedModule(HMODULE module, const BuiltinLibrary* builtin) : module_(module), builtin_(builtin) {}
  ~SharedModule();
  SharedModule(const SharedModule&) = delete;
  SharedModule& operator=(const SharedModule&) = delete;
  bool Loaded() const { return module_ || builtin_; }
  FARPROC Find(const char* function) const;

 private:
  HMODULE module_;
  const BuiltinLibrary* builtin_;
};

enum class Folder { kSystem, kExecutable };

std::shared_ptr<SharedModule> GetModule(const wchar_t* library, Folder folder);
// The built-in table of a system library, or null (SystemLibraries.cpp).
const BuiltinLibrary* FindBuiltinLibrary(const std::wstring& name);
// Number of real loads attempted so far (tests see that a failed library is not tried again).
long LoadAttempts();

void LogMissing(const wchar_t* library, Folder folder, const char* function);

// Finds `function` of `library` and calls it, or logs and gives `missing`.
template <class R, class... A>
R Call(const wchar_t* library, Folder folder, const char* function, R missing, A... args) {
  std::shared_ptr<SharedModule> m = GetModule(library, folder);
  FARPROC p = m ? m->Find(function) : nullptr;
  if (!p) {
    LogMissing(library, folder, function);
    return missing;
  }
  return reinterpret_cast<R (*)(A...)>(p)(args...);
}

template <class... A>
void CallVoid(const wchar_t* library, Folder folder, const char* function, A... args) {
  std::shared_ptr<SharedModule> m = GetModule(library, folder);
  FARPROC p = m ? m->Find(function) : nullptr;
  if (!p) {
    LogMissing(library, folder, function);
    return;
  }
  reinterpret_cast<void (*)(A...)>(p)(args...);
}

// The module object count of CantixCommon (objects handed out by the factories and wrappers).
LONG AddModuleObject();
LONG ReleaseModuleObject();
HMODULE CommonModuleHandle();

// One process-wide wrapper object per class: the first request whose increment of the use count gives 2 makes
// and publishes it; others wait for the pointer. The count comes back to 1 whenever every use is given back, so
// a separate flag keeps a later request reaching 2 from making a second object.
template <class T>
class WrapperSingleton {
 public:
  static T* Get();
  static LONG Release();

 private:
  static inline LONG uses_ = 1;
  static inline LONG made_ = 0;
  static inline T* volatile published_ = nullptr;
};

void WaitBriefly();

template <class T>
T* WrapperSingleton<T>::Get() {
  AddModuleObject();
  if (InterlockedIncrement(&uses_) == 2 && InterlockedCompareExchange(&made_, 1, 0) == 0) {
    T* made = new T();
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&published_), made);
    return made;
  }
  for (;;) {
    T* p = static_cast<T*>(
        InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&published_), nullptr, nullptr));
    if (p)
      return p;
    WaitBriefly();
  }
}

template <class T>
LONG WrapperSingleton<T>::Release() {
  InterlockedDecrement(&uses_);
  return ReleaseModuleObject();
}

}  // namespace melodex::sdk
