#pragma once
// Small pieces several packaging tools share.
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// A 16-byte key from the environment setting `name` (32 hex digits); `fallback` when the setting is unset or
// empty. False (and *key untouched) when the setting is there but is not 32 hex digits.
bool ReadKeySetting(const char* name, const unsigned char fallback[16], unsigned char key[16]);

// The whole file, false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

// Writes `bytes` to a new private file beside `path` and renames it over `path`, so `path` is either its old
// self or the new bytes, never half of them. False when any step fails; the temporary file is then gone.
bool ReplaceFile(const std::string& path, const uint8_t* bytes, size_t size);

// Without the blanks (space, tab, CR, LF) at both ends.
std::wstring Trimmed(const std::wstring& text);
// Lower case, as the platform folds characters.
std::wstring LowerCase(std::wstring text);

}  // namespace tools
