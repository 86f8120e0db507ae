/*
 * Converts between wchar_t strings holding one code point per element and UTF-8, one character at
 * a time and without shared state. Both directions put U+FFFD in place of what they cannot convert
 * and carry on, so a bad spot never cuts the text short. The encoder also joins surrogate pairs,
 * whereas the decoder rejects surrogates written as UTF-8.
 */
#include "kernel/Utf8.h"

#include <stdint.h>

namespace win::detail {

std::string WideToUtf8(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    uint32_t c = static_cast<uint32_t>(w[i]);
    // Text that came through UTF-16 may still hold a surrogate pair in two wchar_t.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size()) {
      uint32_t d = static_cast<uint32_t>(w[i + 1]);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        // Each half carries 10 bits: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        ++i;
      }
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
      c = 0xFFFD;
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring Utf8ToWide(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    uint32_t c;
    int extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if (b >= 0xC2 && b <= 0xDF) {
      // Lead bytes 0xC0 and 0xC1 could only start overlong forms of ASCII, so the range begins at
      // 0xC2 and the later overlong check needs no two-byte case.
      c = b & 0x1F;
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F;
      extra = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07;
      extra = 3;
    } else {
      out += wchar_t(0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (!ok || (extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      out += wchar_t(0xFFFD);
      // Skips only the lead byte, so the bytes after it are read afresh: E2 41 gives U+FFFD and
      // then "A".
      ++i;
      continue;
    }
    out += wchar_t(c);
    i += extra + 1;
  }
  return out;
}

}  // namespace win::detail
