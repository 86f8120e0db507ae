#pragma once
// The module-wide count of factory objects handed out, and the module handle of this library.
#include <win/types.h>

namespace melodex::factory {

long AddModuleObject();
long ReleaseModuleObject();
HMODULE ThisModule();

}  // namespace melodex::factory
