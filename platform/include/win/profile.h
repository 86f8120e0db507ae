#pragma once
// Private profile files ("ini" files): "[section]" headers followed by "key=value" lines. Included by
// win/file.h, so callers written against the Win32 names find them there too.
//
// Semantics kept from Win32:
// - Sections and keys match without case; the first matching section and the first matching key in it win.
//   Blanks around names and values are dropped, and a value wholly in double or single quotes loses them.
//   Lines starting with ";" are comments.
// - GetPrivateProfileStringW copies the value, or the default (trailing blanks dropped; null reads as empty)
//   when the file, section or key is missing, and returns the characters copied without the terminator. A
//   value that does not fit is cut to nSize - 1 characters and nSize - 1 is returned. A null section lists the
//   section names, a null key the section's key names: each name terminated, the list ended by one more
//   terminator; a list that does not fit is cut and nSize - 2 is returned.
// - GetPrivateProfileIntW: the value's leading decimal number (a sign allowed); the default when the key is
//   missing or its value empty; 0 for a value that does not start with a number.
// - WritePrivateProfileStringW replaces the key's line, or adds the key after the section's last key line, or
//   adds the section at the end; a null value removes the key, a null key the whole section. Other lines
//   (comments, blank lines) stay as they are. All three null: nothing is cached, so TRUE at once.
//
// Files are read as UTF-16LE with its byte-order mark, UTF-8 with its mark, else the ANSI code page (936); a
// written file keeps the form it had, and a new one is written in the ANSI code page, as Win32 does. A file is
// replaced atomically (temporary file, flush, rename) keeping its mode; a new file is made with mode 0600, as a
// profile may hold a user's state. Writers in every process are serialised by a lock on the file's folder, so
// two writers never lose each other's keys. Every function may be called from any thread.
#include <win/types.h>

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName,
                               LPCWSTR lpKeyName,
                               LPCWSTR lpDefault,
                               LPWSTR lpReturnedString,
                               DWORD nSize,
                               LPCWSTR lpFileName);
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);
BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName);

#define GetPrivateProfileString GetPrivateProfileStringW
#define GetPrivateProfileInt GetPrivateProfileIntW
#define WritePrivateProfileString WritePrivateProfileStringW
