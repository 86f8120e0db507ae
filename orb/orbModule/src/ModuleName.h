#pragma once
// The rules that turn a module path or a script's module name into what the loader loads. No state, no Lua:
// the fuzz target calls them as they stand.
#include <string>
#include <string_view>

namespace orbmodule {

// The module name of a path: the text after the last "/" (or, when there is none, the last "\") up to the last
// ".dll" when that lies after it. False when the path has neither.
bool ModuleNameOfPath(std::string_view path, std::string* name);

// Whether a name from script text may be joined to the module folder: not empty, no "/", "\" or NUL, and not
// "..".
bool IsSafeModuleName(std::string_view name);

// The folder as the loader keeps it: "/" appended unless it is empty or ends with "/" or "\".
std::string NormalModuleFolder(std::string_view folder);

}  // namespace orbmodule
