// Loading of server libraries for the component services.
#include "com/ComLibraries.h"

#if __has_include(<win/module.h>)
#include <win/module.h>

namespace win::detail {
HMODULE ComLoadModule(const wchar_t* path) {
  return LoadLibraryW(path);
}
FARPROC ComModuleExport(HMODULE module, const char* name) {
  return GetProcAddress(module, name);
}
void ComFreeModule(HMODULE module) {
  FreeLibrary(module);
}
}  // namespace win::detail

#else
// STAND-IN until win/module.h lands on this branch: dlopen of the path as given (no "Name.dll" rule, no
// program-folder lookup). Remove once LoadLibraryW is here.
#include <dlfcn.h>

#include "kernel/Utf8.h"

namespace win::detail {
HMODULE ComLoadModule(const wchar_t* path) {
  if (!path || !*path) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* h = dlopen(WideToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h)
    SetLastError(ERROR_MOD_NOT_FOUND);
  return reinterpret_cast<HMODULE>(h);
}
FARPROC ComModuleExport(HMODULE module, const char* name) {
  void* p = module ? dlsym(reinterpret_cast<void*>(module), name) : nullptr;
  if (!p)
    SetLastError(ERROR_PROC_NOT_FOUND);
  return p;
}
void ComFreeModule(HMODULE module) {
  if (module)
    dlclose(reinterpret_cast<void*>(module));
}
}  // namespace win::detail
#endif
