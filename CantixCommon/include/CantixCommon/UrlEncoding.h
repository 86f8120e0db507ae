#pragma once
// Text in and out of the system: UTF-8, code page 936 and the ANSI code page, and the URL encodings built on
// them. Free functions; they never fail (a failed conversion works on an empty text).
#include <string>

#include <win/cstring.h>

namespace melodex {

// UTF-8 form of the text. A wide character may be a whole code point or half of a UTF-16 surrogate pair; pairs
// are joined. A lone surrogate ends the conversion (the part before it is returned).
std::string WideToUtf8A(const std::wstring& text);
std::string WideToUtf8A(const wchar_t* text);
// The ANSI code page (936); empty for null or empty input.
std::string WideToAnsiA(const wchar_t* text);
CString AnsiToCString(const char* text);

// In place. UTF-8 percent-encoding: space "%20"; letters, digits and "-_.!*'()" kept; other bytes "%XX".
void UTF8URLEncode(CStringW& text);
// "+" to space, "%XX" (either case) to its byte, the bytes read as UTF-8.
void UTF8URLDecode(CStringW& text);
// Form-encoding in code page 936: space "+"; letters, digits and "*-._" kept; other bytes "%XX". A character the
// page cannot hold travels as the reference "&#NNN;" (so "%26%23NNN%3B") and URLDecode restores it.
void URLEncode(CStringW& text);
void URLDecode(CStringW& text);

}  // namespace melodex
