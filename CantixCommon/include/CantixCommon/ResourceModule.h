#pragma once
// The resource module "MelodexResource.dll" (libMelodexResource.so, built from MelodexResource/strings.txt and
// MelodexResource/files/) beside the executable, loaded once on first use and kept for the process. Without it
// every call fails (FALSE or null). Strings are UTF-8 in the module and wide here; raw data is found by id and
// type name (without case). There are no icons, cursors or images to draw with here: those loaders always fail
// with ERROR_RESOURCE_TYPE_NOT_FOUND.
#include <win/text.h>
#include <win/types.h>

namespace melodex {

BOOL LoadStringW(UINT id, CStringW& out);
BOOL LoadAtlString(UINT id, CStringW& out);
// Loads string `id` and formats it (Windows printf meanings) with the further arguments; FALSE, `out`
// unchanged, when the string is missing.
BOOL FormatString(CStringW& out, UINT id, ...);
BOOL FormatAtlString(CStringW& out, UINT id, ...);
BOOL LoadIconW(UINT id, HICON& out);
BOOL LoadCursorW(UINT id, HICON& out);
BOOL LoadImageW(UINT id, UINT type, int cx, int cy, HANDLE& out);
HMODULE GetResourceHandle();
// The raw bytes of resource `id` of `type` (valid while the module is loaded); null when missing or empty.
const void* DllGetResData(int id, int* size, const wchar_t* type);

}  // namespace melodex
