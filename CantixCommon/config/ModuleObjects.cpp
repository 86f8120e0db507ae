/*
 * Keeps one atomic count of live factory objects and finds this library's own module handle from
 * an address inside it.
 */
#include "config/ModuleObjects.h"

#include <win/module.h>

#include <atomic>

namespace melodex::factory {
namespace {
std::atomic<long> g_objects{0};
const char g_inThisModule = 0;  // an address inside this library
}

long AddModuleObject() { return ++g_objects; }
long ReleaseModuleObject() { return --g_objects; }

// The handle is borrowed: the lookup leaves the module's reference count unchanged.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&g_inThisModule), &module);
  return module;
}

}  // namespace melodex::factory
