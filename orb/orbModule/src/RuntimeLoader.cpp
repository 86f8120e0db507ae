// The native-module loader: require(name) for scripts, orbModuleRequire(path) for the host.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <map>
#include <string>

#include <lua.hpp>
#include <orbScript/orbScript.h>
#include <win/module.h>
#include <win/text.h>

#include "Bridge.h"
#include "ModuleName.h"

namespace orbmodule {
namespace {

// One loaded module. Its library is never unloaded.
struct RuntimeStub {
  HMODULE library = nullptr;
  orbRegisterHostFuncsProc registerHostFuncs = nullptr;
  FARPROC registerModuleFuncs = nullptr;  // required, never called
  orbLoadProc load = nullptr;
  orbUnloadProc unload = nullptr;
  // Non-null marks a Lua C module; the other entry points then stay null and must not be called.
  lua_CFunction opener = nullptr;
};

FARPROC Export(HMODULE library, const std::string& name) { return GetProcAddress(library, name.c_str()); }

template <typename T>
T As(FARPROC p) {
  // The bits are copied, not cast, so both pointer types must have the same size.
  static_assert(sizeof(T) == sizeof(p));
  T out;
  memcpy(&out, &p, sizeof(out));
  return out;
}

// Finds the module's entries; false after the report.
bool Connect(RuntimeStub* stub, const std::string& path, const std::string& name) {
  std::wstring wide = win::Utf8ToWide(path);
  // A library already in the process is used as it is; loading is the second choice.
  stub->library = GetModuleHandleW(wide.c_str());
  if (!stub->library)
    stub->library = LoadLibraryW(wide.c_str());
  if (!stub->library)
    return Report("RuntimeStub.Connect:module load failed:%s", path.c_str());
  // This export wins: a module "foo" with luaopen_foo needs none of the four entries below.
  if (FARPROC opener = Export(stub->library, "luaopen_" + name)) {
    stub->opener = As<lua_CFunction>(opener);
    return true;
  }
  const char* names[] = {"orbRegisterHostFuncs", "orbRegisterModuleFuncs", "orbLoad", "orbUnload"};
  FARPROC found[4] = {};
  for (int i = 0; i < 4; ++i) {
    found[i] = Export(stub->library, names[i]);
    if (!found[i])
      return Report("RuntimeStub.Connect:export function not found:%s", names[i]);
  }
  stub->registerHostFuncs = As<orbRegisterHostFuncsProc>(found[0]);
  stub->registerModuleFuncs = found[1];
  stub->load = As<orbLoadProc>(found[2]);
  stub->unload = As<orbUnloadProc>(found[3]);
  return true;
}

class RuntimeLoader {
 public:
  void SetFolder(const char* folder) { folder_ = NormalModuleFolder(folder ? folder : ""); }
  const std::string& Folder() const { return folder_; }

  // Loads the module at path. A module from script text (confined) must resolve to a file inside the module
  // folder once links are followed; it is then loaded by that resolved path.
  int LoadByC(lua_State* L, const std::string& path, bool confined) {
    std::string name;
    if (!ModuleNameOfPath(path, &name))
      return Report("RuntimeLoader.LoadByC:module load failed:%s", path.c_str());
    // The key is the name, not the path: after "a/x.dll", a request for "b/x.dll" finds "x" and
    // returns 1 without loading.
    if (modules_.count(name))
      return 1;
    std::string loadPath = path;
    // The name still comes from the requested path, so a link to a file of another name does not
    // change the key or the luaopen_ export looked for.
    if (confined && !ResolveInsideFolder(path, &loadPath))
      return Report("RuntimeStub.Connect:module load failed:%s", path.c_str());
    RuntimeStub stub;
    if (!Connect(&stub, loadPath, name))
      return 0;
    // The module gets the host table before its load entry runs, so load can already use it.
    if (!stub.opener && !stub.registerHostFuncs(HostTable()))
      return Report("RuntimeStub.RegisterHostFuncs:%s return false", "orbRegisterHostFuncs");
    if (stub.opener) {
      if (!Open(L, stub.opener, name))
        return 0;
    } else if (!stub.load()) {
      return Report("RuntimeStub.Load:%s return false", "orbLoad");
    }
    // Recorded after success, so a failed module is tried again at the next request and is not
    // unloaded by Shutdown.
    modules_[name] = stub;
    return 1;
  }

  void Shutdown() {
    for (auto& [name, stub] : modules_) {
      // Lua C modules have no unload entry. The map runs in order of name, not of loading.
      if (!stub.opener && !stub.unload())
        Report("RuntimeStub.Unload:%s return false", "orbUnload");
    }
    modules_.clear();
  }

 private:
  // Calls luaopen_<name> with the module name, as Lua's own loader does; whatever it leaves on the stack is
  // removed, so that loads outside any Lua call cannot pile values up.
  static bool Open(lua_State* L, lua_CFunction opener, const std::string& name) {
    if (!L)
      return Report("RuntimeStub.Load:%s", "script context is closed") != 0;
    int top = lua_gettop(L);
    lua_pushcfunction(L, opener);
    lua_pushstring(L, name.c_str());
    bool ok = lua_pcall(L, 1, 0, 0) == LUA_OK;
    if (!ok) {
      const char* text = lua_tostring(L, -1);
      Report("RuntimeStub.Load:%s", text ? text : "(error object is not a string)");
    }
    // Also drops the error object, once Report has formatted it.
    lua_settop(L, top);
    return ok;
  }

  static bool ResolveInsideFolder(const std::string& path, std::string* resolved) {
    std::string file = win::ModuleNameToFile(win::Utf8ToWide(path).c_str());
    if (file.empty())
      return false;
    char real[PATH_MAX];
    char realFolder[PATH_MAX];
    // The folder of the file as found, before links are followed.
    std::string folder = std::filesystem::path(file).parent_path().string();
    if (!realpath(file.c_str(), real) || !realpath(folder.c_str(), realFolder))
      return false;
    // Both sides are resolved, so a folder that is itself a link still matches. A link mods/a.dll
    // to /other/a.dll gives /other against mods and is refused.
    if (std::filesystem::path(real).parent_path() != std::filesystem::path(realFolder))
      return false;
    *resolved = real;
    return true;
  }

  std::string folder_;
  std::map<std::string, RuntimeStub> modules_;
};

RuntimeLoader g_loader;

int Require(lua_State* L) {
  size_t length = 0;
  // Raises a Lua error for a missing or unsuitable argument, before any C++ string exists here.
  const char* name = luaL_checklstring(L, 1, &length);
  std::string_view text(name, length);
  std::string path = g_loader.Folder() + std::string(name) + ".dll";
  // The view has the full Lua length, so a NUL inside the name is seen, while the path above stops
  // at it.
  if (!IsSafeModuleName(text)) {
    Report("RuntimeLoader.LoadByC:module load failed:%s", path.c_str());
    lua_pushboolean(L, 0);
    return 1;
  }
  // Scripts get true or false, not the module's value, and a failed load does not raise.
  lua_pushboolean(L, g_loader.LoadByC(L, path, true));
  return 1;
}

}  // namespace
}  // namespace orbmodule

extern "C" {

int orbModuleInit(const char* folder) {
  lua_State* L = orbGetScriptContext();
  // Stored before anything else, since HostState compares the current context with it. A call with
  // no context clears it.
  orbmodule::StoreHostState(L);
  orbmodule::g_loader.SetFolder(folder);
  if (L) {
    lua_pushcfunction(L, orbmodule::Require);
    lua_setglobal(L, "require");
  }
  return 1;
}

int orbModuleRequire(const char* path) {
  if (!path)
    return orbmodule::Report("RuntimeLoader.LoadByC:module load failed:%s", "");
  // The host's path is not confined to the module folder. With a null state, modules with the four
  // entries can still load; Open refuses Lua C modules.
  return orbmodule::g_loader.LoadByC(orbmodule::HostState(), path, false);
}

int orbModuleShutdown() {
  orbmodule::g_loader.Shutdown();
  return 1;
}

}  // extern "C"
