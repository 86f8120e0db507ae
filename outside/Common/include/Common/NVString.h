#pragma once
// The engine's string classes and its string tables.
//
// CNVStringW / CNVStringA are the platform's CStringW / CStringA (win/cstring.h); CNVBSTR is the platform's
// BSTR holder CComBSTR (win/oleauto.h). They are the same types so that text passes between the engine and
// its callers without copies or conversions.
//
// String tables: NVLoadString(module, key) looks the key up in the table of that module, read from
// "strings/<module>.xml" of the UI package (the engine's own module is "platform"; the boot loads its table,
// other modules are read on first use). A table file is UTF-8 XML:
//
//   <strings>
//     <string id="SYS_MESSAGEBOX_OK">确定</string>
//   </strings>
//
// Texts are kept for the whole life of the process, so a returned pointer never dangles, also across a
// shutdown and a new boot. Any thread.
#include <win/cstring.h>
#include <win/oleauto.h>

typedef CStringW CNVStringW;
typedef CStringA CNVStringA;
typedef CComBSTR CNVBSTR;

// The text of `key` in the table of `module`, or null when the module has no table, the table has no such key,
// or no UI package is mounted. Module names are letters, digits and "_" only (anything else finds nothing).
LPCWSTR NVLoadString(LPCWSTR module, LPCWSTR key);
// The same, with `defaultText` in place of a null answer.
LPCWSTR NVLoadString(LPCWSTR module, LPCWSTR key, LPCWSTR defaultText);
