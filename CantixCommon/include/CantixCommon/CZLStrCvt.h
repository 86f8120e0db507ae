#pragma once
// Code page 936 (and ANSI page) converters that carry characters the page cannot hold as decimal character
// references "&#NNN;" (UTF-16 code units, so a character above U+FFFF is a pair of references). Every result is
// a new array owned by the caller; null on failure, with a log line. Any thread may convert at any time.
#include <memory>

class CZLStrCvt {
 public:
  // Code page 936 to wide text; references of 1-65535 become that character (a surrogate pair of references
  // becomes one character).
  static std::unique_ptr<wchar_t[]> Gbk2W(const char* text);
  // The same from the ANSI code page.
  static std::unique_ptr<wchar_t[]> Gbk2W2(const char* text);
  // Wide text to code page 936, "?" for what cannot be held, then such characters written as references.
  static std::unique_ptr<char[]> W2Gbk(const wchar_t* text);
  // The same to the ANSI code page.
  static std::unique_ptr<char[]> W2Gbk2(const wchar_t* text);
};
