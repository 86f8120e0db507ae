#pragma once
// Resources of a module: the table a library or program exports as `vocora_resources` (the layout the build
// generates for MelodexResource: numeric id, type name, bytes). GetModuleHandleW(NULL) is the program itself,
// which must export the symbol (-Wl,--export-dynamic-symbol=vocora_resources). Names are integer ids (or "#id");
// types are texts compared without case ("SKINXML", "PNG") or the integer RT_* kinds, which stand for their
// names. The bytes stay valid while the module is loaded.
#include <win/gdi.h>
#include <win/types.h>
#include <win/window.h>

struct VocoraResourceEntry;
typedef const VocoraResourceEntry* HRSRC;

#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)

// Null (ERROR_RESOURCE_TYPE_NOT_FOUND / ERROR_RESOURCE_NAME_NOT_FOUND) when the module has no such resource.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
// An icon resource: the bytes of an .ico file stored as type "ICO" (or RT_ICON / RT_GROUP_ICON) under the id;
// null when it is missing or no icon.
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
