#pragma once
// Shared pieces of the loader, host and module-object tests: collected error reports, the test modules'
// folder, and the RuntimeHost table as the test module fwa received it.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <orbModule/orbModule.h>
#include <orbScript/orbScript.h>
#include <orbtest/LuaRun.h>
#include <win/module.h>
#include <win/text.h>

#include "modules/TestModule.h"
#include "testing/TestHome.h"

namespace orbtest {

inline std::vector<std::string>& Errors() {
  static std::vector<std::string> errors;
  return errors;
}

inline void CollectError(intptr_t, const char* message) { Errors().emplace_back(message); }

inline int CountErrors(const std::string& text) {
  return static_cast<int>(std::count(Errors().begin(), Errors().end(), text));
}

// Whether one report begins with the text.
inline bool HasErrorStarting(const std::string& prefix) {
  for (const std::string& e : Errors()) {
    if (e.compare(0, prefix.size(), prefix) == 0)
      return true;
  }
  return false;
}

inline std::string ModulesDir() { return vocora::testing::ProgramDir() + "/orbtest_modules"; }

template <typename T>
T ModuleExport(const std::string& path, const char* name) {
  HMODULE module = GetModuleHandleW(win::Utf8ToWide(path).c_str());
  FARPROC p = module ? GetProcAddress(module, name) : nullptr;
  T out = nullptr;
  if (p)
    memcpy(&out, &p, sizeof(out));
  return out;
}

inline TestModuleCounts CountsOf(const std::string& path) {
  TestModuleCounts counts = {};
  if (auto get = ModuleExport<TestModuleCountsProc>(path, "TestModuleGetCounts"))
    get(&counts);
  return counts;
}

// Starts error collection, initialises the loader on the test modules' folder and gives fwa's host table.
inline RuntimeHost* LoadHost() {
  orbSetErrorFunc(0, CollectError);
  orbModuleInit(ModulesDir().c_str());
  std::string path = ModulesDir() + "/fwa.dll";
  if (!orbModuleRequire(path.c_str()))
    return nullptr;
  auto host = ModuleExport<TestModuleHostProc>(path, "TestModuleHost");
  return host ? host() : nullptr;
}

}  // namespace orbtest
