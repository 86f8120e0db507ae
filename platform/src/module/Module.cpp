// Libraries and plug-ins by their Windows names, on dlfcn.
#include <dlfcn.h>
#include <string.h>
#include <link.h>
#include <sys/stat.h>

#include <vector>

#include <win/file.h>
#include <win/module.h>
#include <win/shell.h>

#include "file/FileInternal.h"

namespace {

// The handle of the program itself, opened once and kept. The functions below compare against it
// to recognise the program and start from it to reach the list of loaded modules.
void* MainHandle() {
  static void* main = dlopen(nullptr, RTLD_NOW);
  return main;
}

// Files that the name rule makes of `name`, in the order they are tried.
std::vector<std::string> Candidates(const wchar_t* name) {
  std::string path = win::ToNativePath(name);
  if (path.empty() || path.back() == '/')
    return {};
  // An absolute path keeps its own folder; anything else is placed under the program's folder,
  // never the current directory. The native path "plugins/Foo.dll" gives <program
  // folder>/plugins/libFoo.so, then Foo.so in the same folder.
  std::string folder, last = win::detail::LastComponent(path);
  if (path[0] == '/') {
    folder = win::detail::FolderOf(path);
  } else {
    folder = win::ProgramDir();
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos)
      folder += "/" + path.substr(0, slash);
  }
  if (folder.empty() || folder[0] != '/')
    return {};
  if (folder.back() != '/')
    folder += '/';
  // A name that already ends in ".so" is used exactly as given, without a "lib" variant.
  if (last.size() > 3 && last.compare(last.size() - 3, 3, ".so") == 0)
    return {folder + last};
  // Only the last extension is dropped, so "a.b.dll" has the stem "a.b". A dot in first place does
  // not start an extension.
  size_t dot = last.find_last_of('.');
  std::string stem = (dot != std::string::npos && dot > 0) ? last.substr(0, dot) : last;
  if (stem.empty() || stem == "." || stem == "..")
    return {};
  return {folder + "lib" + stem + ".so", folder + stem + ".so"};
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The loaded module behind `h`, or nullptr: only handles of loaded modules are ever dereferenced.
link_map* LoadedModule(HMODULE h) {
  if (!h)
    return nullptr;
  // A module handle is compared with the link_map addresses in the loader's list, which works
  // because glibc's dlopen() handle is the link_map pointer. The walk goes back to the head first,
  // so that no module is missed wherever the list was entered.
  link_map* map = nullptr;
  if (dlinfo(MainHandle(), RTLD_DI_LINKMAP, &map) != 0)
    return nullptr;
  while (map && map->l_prev)
    map = map->l_prev;
  for (; map; map = map->l_next)
    if (static_cast<void*>(map) == static_cast<void*>(h))
      return map;
  return nullptr;
}

// Null and the program's own handle give the program path. An empty result means that the handle
// belongs to no loaded module.
std::string FileOfModule(HMODULE h) {
  if (!h || static_cast<void*>(h) == MainHandle())
    return win::ProgramPath();
  link_map* map = LoadedModule(h);
  if (!map)
    return {};
  // The loader lists the main program with an empty name.
  if (!map->l_name || !*map->l_name)
    return win::ProgramPath();
  return map->l_name;
}

}  // namespace

namespace win {

// Returns the first candidate that exists as a regular file, or an empty string. Nothing is loaded
// here.
std::string ModuleNameToFile(const wchar_t* name) {
  for (const auto& c : Candidates(name))
    if (IsFile(c))
      return c;
  return {};
}

}  // namespace win

// The file is looked up before dlopen(), which separates the two errors: no candidate file gives
// ERROR_MOD_NOT_FOUND, while a file that dlopen() refuses, for instance over an unresolved
// dependency, gives ERROR_BAD_EXE_FORMAT.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  std::string file = win::ModuleNameToFile(lpLibFileName);
  if (file.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // RTLD_LOCAL keeps the library's symbols out of the global scope, so two plug-ins may export the
  // same names. They must be looked up through this handle, not through a null one.
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<HMODULE>(h);
}

// The file handle and the flags have no effect.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD) { return LoadLibraryW(lpLibFileName); }

// A null module means the program, and dlsym() on that handle also searches the libraries loaded
// with it. Other handles are checked against the loaded list first, because dlsym() would
// dereference a stale one.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  void* h = hModule ? static_cast<void*>(hModule) : MainHandle();
  if (h != MainHandle() && !LoadedModule(hModule)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // An ordinal (a small number in place of a name) has no meaning here.
  if (!lpProcName || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  dlerror();
  void* sym = dlsym(h, lpProcName);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // dlsym answers an object pointer; POSIX guarantees it converts to a function pointer.
  FARPROC proc;
  static_assert(sizeof(proc) == sizeof(sym));
  memcpy(&proc, &sym, sizeof(proc));
  return proc;
}

// Freeing the program's handle succeeds and does nothing. For other modules this gives back one
// reference, and the loader may unload the library when the last one is gone.
BOOL FreeLibrary(HMODULE hLibModule) {
  if (static_cast<void*>(hLibModule) == MainHandle())
    return TRUE;
  if (!LoadedModule(hLibModule)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return dlclose(hLibModule) == 0 ? TRUE : FALSE;
}

// Returns the length without the terminator, or 0 on failure. The file is resolved before the
// buffer is looked at, so an unknown module reports ERROR_MOD_NOT_FOUND even with a null buffer.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string file = FileOfModule(hModule);
  if (file.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::wstring wide = win::FromNativePath(file);
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Equality counts as too small because the terminator needs a place. With nSize 10 and a longer
  // path, 9 characters and a terminator are written and 10 is returned.
  if (wide.size() >= nSize) {
    wmemcpy(lpFilename, wide.c_str(), nSize - 1);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  wmemcpy(lpFilename, wide.c_str(), wide.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return DWORD(wide.size());
}

// Finds a module that is already loaded and never loads one. The candidate files are tried first;
// a bare name is then also compared with the file names of all loaded modules, whatever their
// folder.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName)
    return static_cast<HMODULE>(MainHandle());
  std::vector<std::string> candidates = Candidates(lpModuleName);
  for (const auto& c : candidates) {
    if (!IsFile(c))
      continue;
    if (void* h = dlopen(c.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      dlclose(h);  // RTLD_NOLOAD added a reference; GetModuleHandleW adds none
      return static_cast<HMODULE>(h);
    }
  }
  // A loaded module whose file has the name the rule makes (for a library loaded from elsewhere by the linker).
  std::string native = win::ToNativePath(lpModuleName);
  // A name with a folder in it asks for a particular file, so it is not matched by file name
  // alone.
  if (!native.empty() && native[0] != '/' && native.find('/') == std::string::npos) {
    link_map* map = nullptr;
    if (dlinfo(MainHandle(), RTLD_DI_LINKMAP, &map) == 0) {
      for (; map; map = map->l_next) {
        if (!map->l_name || !*map->l_name)
          continue;
        std::string base = win::detail::LastComponent(map->l_name);
        for (const auto& c : candidates)
          if (win::detail::LastComponent(c) == base)
            return reinterpret_cast<HMODULE>(map);
      }
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  if (!phModule) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phModule = nullptr;
  HMODULE h = nullptr;
  // With this flag lpModuleName is not a string but an address inside the wanted module.
  if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info;
    link_map* map = nullptr;
    if (!dladdr1(reinterpret_cast<const void*>(lpModuleName), &info, reinterpret_cast<void**>(&map),
                 RTLD_DL_LINKMAP) ||
        !map) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    h = (!map->l_name || !*map->l_name) ? static_cast<HMODULE>(MainHandle()) : reinterpret_cast<HMODULE>(map);
  } else {
    h = GetModuleHandleW(lpModuleName);
    if (!h)
      return FALSE;
  }
  // By default the caller receives a reference of its own. The dlopen() below is made for that
  // count and its handle is not closed here; FreeLibrary() gives the reference back. The program's
  // handle needs none.
  if (!(dwFlags & (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_PIN)) &&
      static_cast<void*>(h) != MainHandle()) {
    std::string file = FileOfModule(h);
    if (file.empty() || !dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
  }
  *phModule = h;
  return TRUE;
}
