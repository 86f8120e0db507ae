/*
 * Serves strings and raw data from a table exported by a separate resource library. Every lookup
 * goes through Find, which loads the library on first use and searches by id and type; the string
 * functions then convert the bytes from UTF-8 and, if asked, format them. Icons, cursors and
 * images are refused.
 */
#include <CantixCommon/ResourceModule.h>

#include <stdarg.h>

#include <string>

#include <win/module.h>

namespace melodex {
namespace {

struct VocoraResource {
  int id;
  const char* type;
  const unsigned char* data;
  unsigned size;
};
using TableFn = const VocoraResource* (*)(unsigned*);

struct Module {
  HMODULE handle = nullptr;
  const VocoraResource* table = nullptr;
  unsigned count = 0;
};

const Module& TheModule() {
  // Runs once per process, so a failed load is kept and not tried again. Without the export, count
  // stays 0 and Find never touches the null table.
  static const Module module = [] {
    Module m;
    m.handle = LoadLibraryW(L"MelodexResource.dll");
    if (m.handle) {
      auto fn = reinterpret_cast<TableFn>(GetProcAddress(m.handle, "vocora_resources"));
      if (fn)
        m.table = fn(&m.count);
    }
    return m;
  }();
  return module;
}

const VocoraResource* Find(int id, const char* type) {
  const Module& m = TheModule();
  if (!m.handle) {
    // The last error separates a library that did not load from an entry that is not in the table.
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  for (unsigned i = 0; i < m.count; ++i)
    if (m.table[i].id == id && _stricmp(m.table[i].type, type) == 0)
      return &m.table[i];
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

bool LoadText(UINT id, std::wstring& out) {
  const VocoraResource* r = Find(static_cast<int>(id), "STRING");
  if (!r)
    return false;
  // The size is passed along, so the data needs no terminator.
  out = win::Utf8ToWide(std::string(reinterpret_cast<const char*>(r->data), r->size));
  return true;
}

// The resource text is the format itself, so the arguments have to match its placeholders. On
// failure out keeps its old value.
BOOL VFormat(CStringW& out, UINT id, va_list args) {
  std::wstring format;
  if (!LoadText(id, format))
    return FALSE;
  out = win::VFormatW(format.c_str(), args).c_str();
  return TRUE;
}

}  // namespace

BOOL LoadStringW(UINT id, CStringW& out) {
  std::wstring text;
  if (!LoadText(id, text))
    return FALSE;
  out = text.c_str();
  return TRUE;
}

BOOL LoadAtlString(UINT id, CStringW& out) {
  return LoadStringW(id, out);
}

BOOL FormatString(CStringW& out, UINT id, ...) {
  va_list args;
  va_start(args, id);
  BOOL ok = VFormat(out, id, args);
  va_end(args);
  return ok;
}

BOOL FormatAtlString(CStringW& out, UINT id, ...) {
  va_list args;
  va_start(args, id);
  // Variable arguments cannot be handed on to FormatString, so this calls VFormat itself.
  BOOL ok = VFormat(out, id, args);
  va_end(args);
  return ok;
}

BOOL LoadIconW(UINT, HICON& out) {
  out = nullptr;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

BOOL LoadCursorW(UINT, HICON& out) {
  out = nullptr;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

BOOL LoadImageW(UINT, UINT, int, int, HANDLE& out) {
  out = nullptr;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

HMODULE GetResourceHandle() {
  return TheModule().handle;
}

// The result points into the library's own table and is not the caller's to free. An empty entry
// gives null like a missing one, and size is written only on success.
const void* DllGetResData(int id, int* size, const wchar_t* type) {
  if (!type)
    return nullptr;
  const VocoraResource* r = Find(id, win::WideToUtf8(type).c_str());
  if (!r || r->size == 0)
    return nullptr;
  if (size)
    *size = static_cast<int>(r->size);
  return r->data;
}

}  // namespace melodex
