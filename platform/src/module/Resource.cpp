// Resources from a module's exported table (win/resource.h).
#include <win/module.h>
#include <win/resource.h>

#include <strings.h>

#include <cstdlib>
#include <string>

#include "kernel/Utf8.h"

// The layout of the table the build generates (MelodexResource/CMakeLists.txt).
struct VocoraResourceEntry {
  // Compared with the number that IdOf() makes of the requested name.
  int id;
  const char* type;
  const unsigned char* data;
  unsigned size;
};

namespace {

typedef const VocoraResourceEntry* (*TableFn)(unsigned*);

// Gives the type text used in the table. Integer types 3 and 14 both become "ICO"; another
// integer, null included, gives an empty string, which FindResourceW() reports as an unknown type.
std::string TypeName(LPCWSTR type) {
  if (IS_INTRESOURCE(type)) {
    switch (reinterpret_cast<uintptr_t>(type)) {
      case 3:
      case 14:
        return "ICO";
      case 10:
        return "RCDATA";
      default:
        return std::string();
    }
  }
  return win::detail::WideToUtf8(type);
}

// An integer id, or "#id"; -1 for a name that is neither.
long IdOf(LPCWSTR name) {
  if (IS_INTRESOURCE(name))
    return static_cast<long>(reinterpret_cast<uintptr_t>(name));
  if (name && name[0] == L'#' && name[1]) {
    wchar_t* end = nullptr;
    // The whole rest must be digits: "#101" gives 101, while "#12a" falls through to -1.
    long v = wcstol(name + 1, &end, 10);
    if (end && *end == 0)
      return v;
  }
  return -1;
}

}  // namespace

// The module exports a function that returns its table and stores the entry count. The result
// points into that table, so it is usable only while the module stays loaded.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  HMODULE module = hModule ? hModule : GetModuleHandleW(nullptr);
  auto fn = reinterpret_cast<TableFn>(GetProcAddress(module, "vocora_resources"));
  std::string type = TypeName(lpType);
  long id = IdOf(lpName);
  if (!fn || type.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  unsigned count = 0;
  const VocoraResourceEntry* table = fn(&count);
  bool typeSeen = false;
  for (unsigned i = 0; table && i < count; ++i) {
    if (!table[i].type || strcasecmp(table[i].type, type.c_str()) != 0)
      continue;
    typeSeen = true;
    if (table[i].id == id)
      return &table[i];
  }
  // Tells a missing id apart from a type that has no entry in the table.
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
  if (!hResInfo) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // The handle is the address of the data itself. Nothing is allocated, so LockResource() can hand
  // it back unchanged.
  return const_cast<unsigned char*>(hResInfo->data);
}

DWORD SizeofResource(HMODULE, HRSRC hResInfo) { return hResInfo ? hResInfo->size : 0; }

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

// Picks an image for 32 by 32 from the icon file's bytes; null when the resource is not found,
// with the error FindResourceW() set.
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  HRSRC res = FindResourceW(hInstance, lpIconName, RT_ICON);
  if (!res)
    return nullptr;
  return win::CreateIconFromFileBytes(res->data, res->size, 32, 32);
}
