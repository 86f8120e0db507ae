// Module names from script text and from the host's paths: a name accepted for the module folder never reaches
// outside it, and the name taken from a path never holds the separator it was cut at.
#include <stdint.h>

#include <string>

#include "ModuleName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (orbmodule::IsSafeModuleName(input)) {
    if (input.empty() || input == ".." || input.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
      __builtin_trap();
    std::string path = orbmodule::NormalModuleFolder("/mods") + input + ".dll";
    std::string name;
    if (!orbmodule::ModuleNameOfPath(path, &name) || name.find('/') != std::string::npos)
      __builtin_trap();
  }
  std::string name;
  if (orbmodule::ModuleNameOfPath(input, &name)) {
    if (name.size() > input.size() || name.find('/') != std::string::npos)
      __builtin_trap();
    if (input.find('/') == std::string::npos && name.find('\\') != std::string::npos)
      __builtin_trap();
  }
  std::string folder = orbmodule::NormalModuleFolder(input);
  if (!input.empty() && folder.back() != '/' && folder.back() != '\\')
    __builtin_trap();
  return 0;
}
