#pragma once
// Internal: how the component services load server libraries. Goes through win/module.h (LoadLibraryW and its
// "Name.dll" rule) once that is part of the build.
#include <win/types.h>

namespace win::detail {

HMODULE ComLoadModule(const wchar_t* path);
FARPROC ComModuleExport(HMODULE module, const char* name);
void ComFreeModule(HMODULE module);

}  // namespace win::detail
