#pragma once
// Internal: the converters behind MultiByteToWideChar / WideCharToMultiByte, writing whole results into strings.
#include <string>

#include <win/types.h>

namespace win::detail {

enum class Convert { kOk, kInvalidChars, kUnknownPage };

// UTF-8 with Win32 rules: invalid input becomes one U+FFFD per maximal invalid subsequence unless strict.
Convert DecodeUtf8(const char* src, size_t n, std::wstring& out, bool strict);
// Surrogate pairs held in two wchar_t are joined; lone surrogates and values past U+10FFFF become U+FFFD unless
// strict.
Convert EncodeUtf8(const wchar_t* src, size_t n, std::string& out, bool strict);

// Any other page through iconv (codePage already resolved: never CP_ACP or CP_UTF8). Undecodable bytes become
// "?"; unencodable characters become defaultChar (usedDefault set).
Convert DecodePage(UINT codePage, const char* src, size_t n, std::wstring& out, bool strict);
Convert EncodePage(UINT codePage,
                   const wchar_t* src,
                   size_t n,
                   std::string& out,
                   std::string_view defaultChar,
                   bool* usedDefault,
                   bool strict);

// CP_ACP, CP_OEMCP and CP_THREAD_ACP are 936; CP_MACCP is 10000.
UINT ResolveCodePage(UINT codePage);

}  // namespace win::detail
