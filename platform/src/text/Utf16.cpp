// UTF-16 for byte formats and the public UTF-8 helpers for paths.
#include <string.h>

#include <win/text.h>

#include "kernel/Utf8.h"

namespace win {

namespace {

// Calls put(unit) for each UTF-16 unit of the text.
template <class Put>
void EachUtf16Unit(std::wstring_view text, Put put) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    // Only a high surrogate with a low one right after it is kept as a pair. The index test keeps
    // a high surrogate at the end of the text from reading past it.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      uint32_t d = static_cast<uint32_t>(text[i + 1]);
      if (d >= 0xDC00 && d <= 0xDFFF) {  // a pair already in UTF-16 form stays as it is
        put(char16_t(c));
        put(char16_t(d));
        ++i;
        continue;
      }
    }
    // Lone surrogates and values past the Unicode range become U+FFFD, so the output is
    // well-formed UTF-16.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
      c = 0xFFFD;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 here: the top ten bits, 0x3D, give 0xD83D and the low ten, 0x200,
      // give 0xDE00.
      c -= 0x10000;
      put(char16_t(0xD800 + (c >> 10)));
      put(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      put(char16_t(c));
    }
  }
}

// unit(i) gives the i-th UTF-16 unit of n.
template <class Unit>
std::wstring JoinUtf16(size_t n, Unit unit) {
  std::wstring out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      uint32_t d = unit(i + 1);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        // The reverse sum: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        out += wchar_t(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
        ++i;
        continue;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF)
      c = 0xFFFD;
    out += wchar_t(c);
  }
  return out;
}

}  // namespace

std::string ToUtf16LE(std::wstring_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  EachUtf16Unit(text, [&](char16_t u) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  });
  return out;
}

std::u16string ToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  EachUtf16Unit(text, [&](char16_t u) { out += u; });
  return out;
}

// Counts through the same walk as ToUtf16, so the length matches its output, replacements and
// pairs included.
size_t Utf16Length(std::wstring_view text) {
  size_t n = 0;
  EachUtf16Unit(text, [&](char16_t) { ++n; });
  return n;
}

std::wstring FromUtf16LE(const void* bytes, size_t byteCount) {
  if (!bytes)
    return std::wstring();
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  // An odd last byte is dropped: 5 bytes give 2 units. Building units from single bytes needs no
  // alignment of the input.
  return JoinUtf16(byteCount / 2, [b](size_t i) { return uint32_t(b[2 * i]) | (uint32_t(b[2 * i + 1]) << 8); });
}

std::wstring FromUtf16(std::u16string_view text) {
  return JoinUtf16(text.size(), [text](size_t i) { return uint32_t(text[i]); });
}

std::string WideToUtf8(std::wstring_view text) {
  return detail::WideToUtf8(text);
}

std::wstring Utf8ToWide(std::string_view text) {
  return detail::Utf8ToWide(text);
}

}  // namespace win
