// A framework module whose entries' results the test sets.
#include <orbModule/orbModule.h>

#include "TestModule.h"

namespace {
// Kept from registration so that orbUnload can call the host; it is set even when the registration
// is told to fail.
RuntimeHost* g_host = nullptr;
// Nothing here resets the counts, so they add up over repeated loads.
TestModuleCounts g_counts = {};
int g_registerResult = 1;
int g_loadResult = 1;
int g_unloadResult = 1;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int orbRegisterHostFuncs(RuntimeHost* host) {
  g_host = host;
  ++g_counts.registered;
  return g_registerResult;
}
__attribute__((visibility("default"))) int orbRegisterModuleFuncs(void*) { return 1; }
__attribute__((visibility("default"))) int orbLoad() {
  ++g_counts.loaded;
  return g_loadResult;
}
__attribute__((visibility("default"))) int orbUnload() {
  ++g_counts.unloaded;
  RuntimeObject* table = nullptr;
  // A table made here proves that the host still has a working Lua context during unloading. The
  // reference is given back at once.
  if (g_host && g_host->CreateTable(&table) && table) {
    g_counts.contextAtUnload = 1;
    g_host->ReleaseObject(table);
  }
  return g_unloadResult;
}

__attribute__((visibility("default"))) void TestModuleGetCounts(TestModuleCounts* out) { *out = g_counts; }
__attribute__((visibility("default"))) void TestModuleResults(int reg, int load, int unload) {
  // The results stay in force until the next call.
  g_registerResult = reg;
  g_loadResult = load;
  g_unloadResult = unload;
}
__attribute__((visibility("default"))) RuntimeHost* TestModuleHost() { return g_host; }
}
