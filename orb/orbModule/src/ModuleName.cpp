/*
 * Pure string rules for paths and names: cutting a module name out of a path, filtering names,
 * completing a folder prefix.
 */
#include "ModuleName.h"

namespace orbmodule {

bool ModuleNameOfPath(std::string_view path, std::string* name) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    slash = path.rfind('\\');
  size_t dot = path.rfind(".dll");
  if (slash == std::string_view::npos && dot == std::string_view::npos)
    return false;
  size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
  bool dotAfter = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
  // For "a.dll/b" the dot at 1 lies before the slash at 5, so the name is "b".
  size_t end = dotAfter ? dot : path.size();
  *name = std::string(path.substr(begin, end > begin ? end - begin : 0));
  return true;
}

bool IsSafeModuleName(std::string_view name) {
  if (name.empty() || name == "..")
    return false;
  // The explicit length 3 keeps the NUL in the searched set.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string NormalModuleFolder(std::string_view folder) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/' && out.back() != '\\')
    out += '/';
  return out;
}

}  // namespace orbmodule
