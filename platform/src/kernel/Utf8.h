#pragma once
// Internal: wide <-> UTF-8 for paths, names and file contents inside the platform library. Invalid input
// (lone surrogates, bad bytes) becomes U+FFFD; nothing throws.
#include <string>
#include <string_view>

namespace win::detail {

std::string WideToUtf8(std::wstring_view w);
std::wstring Utf8ToWide(std::string_view s);
inline std::string WideToUtf8(const wchar_t* w) { return w ? WideToUtf8(std::wstring_view(w)) : std::string(); }

}  // namespace win::detail
