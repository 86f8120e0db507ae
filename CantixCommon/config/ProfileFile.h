#pragma once
// Profile-file access as the system's private-profile reader and writer do it, for the ini setters and the
// store's one-time migration. The platform layer has no GetPrivateProfileStringW / WritePrivateProfileStringW
// yet; this stands in for them inside this library until it does.
//
// Reading: UTF-16LE with its byte-order mark, UTF-8 with its mark, else code page 936; "[section]" headers and
// "key=value" lines match without case; the first match wins; blanks around keys and values are dropped and a
// value in double quotes loses them. Writing replaces the key's line, or adds the key at the end of its section,
// or adds the section at the end of the file; the file is replaced atomically and written in code page 936.
#include <string>

namespace melodex::profile {

// The value, or `defaultValue` when the file, section or key is missing; at most `maxChars` characters.
std::wstring GetString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                       const wchar_t* path, size_t maxChars);
int GetInt(const wchar_t* section, const wchar_t* key, int defaultValue, const wchar_t* path);
// A null value removes the key.
bool SetString(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* path);

}  // namespace melodex::profile
