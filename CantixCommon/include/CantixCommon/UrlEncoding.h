#pragma once
// Text in and out of the system: UTF-8, code page 936 and the ANSI code page, and the URL encodings built on
// them. Free functions; they never fail (a failed conversion works on an empty text).
#include <string>

namespace melodex {

// UTF-8 form of the text. A wide character may be a whole code point or half of a UTF-16 surrogate pair; pairs
// are joined. A lone surrogate ends the conversion (the part before it is returned).
std::string WideToUtf8A(const std::wstring& text);
std::string WideToUtf8A(const wchar_t* text);

}  // namespace melodex
