// A plain Lua C module that also has the framework entries: the loader must call luaopen_net only.
#include <lua.hpp>
#include <orbModule/orbModule.h>

#include "TestModule.h"

namespace {
TestModuleCounts g_counts = {};
}

extern "C" {

__attribute__((visibility("default"))) int luaopen_net(lua_State* L) {
  ++g_counts.opened;
  lua_pushinteger(L, g_counts.opened);
  lua_setglobal(L, "net_opened");
  // Left on the stack on purpose: the loader removes it.
  lua_pushliteral(L, "left");
  lua_pushliteral(L, "behind");
  lua_newtable(L);
  return 1;
}
__attribute__((visibility("default"))) int orbRegisterHostFuncs(RuntimeHost*) {
  ++g_counts.registered;
  return 1;
}
__attribute__((visibility("default"))) int orbRegisterModuleFuncs(void*) { return 1; }
__attribute__((visibility("default"))) int orbLoad() {
  ++g_counts.loaded;
  return 1;
}
__attribute__((visibility("default"))) int orbUnload() {
  ++g_counts.unloaded;
  return 1;
}
__attribute__((visibility("default"))) void TestModuleGetCounts(TestModuleCounts* out) { *out = g_counts; }
}
