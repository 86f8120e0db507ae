// C run-time and User32 string helpers with their Windows results.
#include <errno.h>
#include <locale.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

#include <win/text.h>

#include "text/UnicodeLocale.h"

namespace win::detail {

// Supplies Windows-style copying, comparing, case mapping and number conversion for wide and
// narrow strings. The public functions are thin: they pick a limit, a folding function or a radix
// and hand over to the shared helpers, which check arguments, do the work and return an error code
// or result. Characters below 0x80 are mapped by plain arithmetic; wide ones above go through one
// process-wide UTF-8 locale, built on the first call here and kept, so the program's own locale
// setting does not affect their case. It can be null if creation fails, which its users test for.
locale_t UnicodeLocale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

bool IsWideSpace(wchar_t c) {
  if (c < 0x80)
    return c == L' ' || (c >= L'\t' && c <= L'\r');
  locale_t loc = UnicodeLocale();
  return loc && iswspace_l(static_cast<wint_t>(c), loc);
}

}  // namespace win::detail

namespace {

template <class Ch>
size_t BoundedLength(const Ch* s, size_t max) {
  // Returns max if no terminator was found, which callers use to spot unterminated buffers;
  // nothing at or past max is read.
  size_t n = 0;
  while (n < max && s[n])
    ++n;
  return n;
}

// offset is where the text goes and must be below size, or room would wrap around. With size 5 and
// offset 2, "abc" needs a sixth place: _TRUNCATE stores "ab" and returns STRUNCATE, otherwise the
// whole buffer is emptied and ERANGE returned.
template <class Ch>
errno_t Copy(Ch* dest, size_t size, const Ch* src, size_t count, size_t offset) {
  if (!dest || size == 0)
    return EINVAL;
  if (!src) {
    dest[0] = 0;
    return EINVAL;
  }
  size_t n = BoundedLength(src, count == _TRUNCATE ? SIZE_MAX : count);
  if (offset + n < size) {
    memcpy(dest + offset, src, n * sizeof(Ch));
    dest[offset + n] = 0;
    return 0;
  }
  if (count == _TRUNCATE) {
    size_t room = size - 1 - offset;
    memcpy(dest + offset, src, room * sizeof(Ch));
    dest[size - 1] = 0;
    return STRUNCATE;
  }
  dest[0] = 0;
  return ERANGE;
}

template <class Ch>
errno_t Concatenate(Ch* dest, size_t size, const Ch* src) {
  if (!dest || size == 0)
    return EINVAL;
  size_t used = BoundedLength(dest, size);
  if (used == size) {  // not terminated within its size
    dest[0] = 0;
    return EINVAL;
  }
  // SIZE_MAX - 1 means no limit, while SIZE_MAX would be taken for _TRUNCATE. On ERANGE the text
  // already in dest is lost too.
  return Copy(dest, size, src, SIZE_MAX - 1, used);
}

template <class Ch, class Fold>
int CompareFolded(const Ch* a, const Ch* b, size_t count, Fold fold) {
  // Null sorts before any string, even with count 0.
  if (!a || !b)
    return a == b ? 0 : (a ? 1 : -1);
  for (size_t i = 0; i < count; ++i) {
    auto x = fold(a[i]);
    auto y = fold(b[i]);
    if (x != y)
      return x < y ? -1 : 1;
    // The folded values are equal here, so a zero in a means b ended as well.
    if (!a[i])
      return 0;
  }
  return 0;
}

unsigned FoldAscii(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? u + 32 : u;
}

uint32_t FoldWide(wchar_t c) {
  return static_cast<uint32_t>(win::ToLower(c));
}

template <class Map>
errno_t MapInPlace(wchar_t* s, size_t size, Map map) {
  if (!s || size == 0)
    return EINVAL;
  size_t n = BoundedLength(s, size);
  if (n == size) {
    s[0] = 0;
    return EINVAL;
  }
  for (size_t i = 0; i < n; ++i)
    s[i] = map(s[i]);
  return 0;
}

// Decimal with leading blanks and a sign; digits past the 64-bit range stop growing the value.
template <class Ch>
int64_t ParseDecimal(const Ch* s) {
  if (!s)
    return 0;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
    ++s;
  bool negative = false;
  if (*s == '-' || *s == '+')
    negative = *s++ == '-';
  uint64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    // The unsigned product wraps on overflow and dividing back exposes it: 1844674407370955161
    // followed by 6 wraps to 0, and 0 / 10 differs from v.
    uint64_t next = v * 10 + static_cast<uint64_t>(*s - '0');
    if (next / 10 != v)
      return negative ? INT64_MIN : INT64_MAX;
    v = next;
  }
  if (!negative && v > static_cast<uint64_t>(INT64_MAX))
    return INT64_MAX;
  // The negative range reaches one further, so a magnitude of exactly 2^63 is still valid; 0 - v
  // then yields INT64_MIN.
  if (negative && v > static_cast<uint64_t>(INT64_MAX) + 1)
    return INT64_MIN;
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

errno_t ToText(uint64_t magnitude, bool negative, wchar_t* buffer, size_t size, int radix) {
  if (!buffer || size == 0)
    return EINVAL;
  if (radix < 2 || radix > 36) {
    buffer[0] = 0;
    return EINVAL;
  }
  // Radix 2 can need 64 digits, and a sign takes at most one more.
  wchar_t digits[66];
  size_t n = 0;
  do {
    unsigned d = static_cast<unsigned>(magnitude % static_cast<unsigned>(radix));
    digits[n++] = static_cast<wchar_t>(d < 10 ? L'0' + d : L'a' + d - 10);
    magnitude /= static_cast<unsigned>(radix);
  } while (magnitude);
  if (negative)
    digits[n++] = L'-';
  // Checked before the copy, so a short buffer never holds part of the number. Digits were made
  // last first, "01-" for -10, and are reversed below.
  if (n + 1 > size) {
    buffer[0] = 0;
    return ERANGE;
  }
  for (size_t i = 0; i < n; ++i)
    buffer[i] = digits[n - 1 - i];
  buffer[n] = 0;
  return 0;
}

}  // namespace

namespace win {

wchar_t ToLower(wchar_t c) {
  if (c < 0x80)
    return (c >= L'A' && c <= L'Z') ? c + 32 : c;
  locale_t loc = detail::UnicodeLocale();
  return loc ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

wchar_t ToUpper(wchar_t c) {
  if (c < 0x80)
    return (c >= L'a' && c <= L'z') ? c - 32 : c;
  locale_t loc = detail::UnicodeLocale();
  return loc ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

// Lengths come from the views, so zeros inside are compared like other characters; if one is a
// prefix of the other, the shorter sorts first.
int CompareNoCase(std::wstring_view a, std::wstring_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint32_t x = FoldWide(a[i]), y = FoldWide(b[i]);
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace win

errno_t wcscpy_s(wchar_t* dest, size_t sizeInWords, const wchar_t* src) {
  return Copy(dest, sizeInWords, src, SIZE_MAX - 1, 0);
}
errno_t wcsncpy_s(wchar_t* dest, size_t sizeInWords, const wchar_t* src, size_t count) {
  return Copy(dest, sizeInWords, src, count, 0);
}
errno_t wcscat_s(wchar_t* dest, size_t sizeInWords, const wchar_t* src) {
  return Concatenate(dest, sizeInWords, src);
}
errno_t strcpy_s(char* dest, size_t sizeInBytes, const char* src) {
  return Copy(dest, sizeInBytes, src, SIZE_MAX - 1, 0);
}
errno_t strncpy_s(char* dest, size_t sizeInBytes, const char* src, size_t count) {
  return Copy(dest, sizeInBytes, src, count, 0);
}
errno_t strcat_s(char* dest, size_t sizeInBytes, const char* src) {
  return Concatenate(dest, sizeInBytes, src);
}

int _wcsicmp(const wchar_t* a, const wchar_t* b) {
  return CompareFolded(a, b, SIZE_MAX, FoldWide);
}
int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count) {
  return CompareFolded(a, b, count, FoldWide);
}
int _stricmp(const char* a, const char* b) {
  return CompareFolded(a, b, SIZE_MAX, FoldAscii);
}
int _strnicmp(const char* a, const char* b, size_t count) {
  return CompareFolded(a, b, count, FoldAscii);
}
errno_t _wcslwr_s(wchar_t* str, size_t sizeInWords) {
  return MapInPlace(str, sizeInWords, win::ToLower);
}
errno_t _wcsupr_s(wchar_t* str, size_t sizeInWords) {
  return MapInPlace(str, sizeInWords, win::ToUpper);
}

namespace {
// ParseDecimal has already stopped at the 64-bit limits, so numbers of any length end up clamped:
// "3000000000" gives 2147483647.
int32_t Clamp32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
}  // namespace

int _wtoi(const wchar_t* str) {
  return Clamp32(ParseDecimal(str));
}
long _wtol(const wchar_t* str) {
  return Clamp32(ParseDecimal(str));
}
int64_t _wtoi64(const wchar_t* str) {
  return ParseDecimal(str);
}
int64_t _atoi64(const char* str) {
  return ParseDecimal(str);
}
double _wtof(const wchar_t* str) {
  // wcstod takes its decimal point from the current C locale.
  return str ? wcstod(str, nullptr) : 0.0;
}
uint64_t _wcstoui64(const wchar_t* str, wchar_t** end, int base) {
  return wcstoull(str, end, base);
}
int64_t _wcstoi64(const wchar_t* str, wchar_t** end, int base) {
  return wcstoll(str, end, base);
}

errno_t _itow_s(int value, wchar_t* buffer, size_t sizeInCharacters, int radix) {
  // Only radix 10 shows a sign; other radixes print the 32-bit pattern, so -1 in radix 16 is
  // "ffffffff". Widening before negation keeps INT_MIN correct.
  bool negative = radix == 10 && value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(static_cast<int64_t>(value)) : static_cast<uint32_t>(value);
  return ToText(magnitude, negative, buffer, sizeInCharacters, radix);
}
errno_t _i64tow_s(int64_t value, wchar_t* buffer, size_t sizeInCharacters, int radix) {
  bool negative = radix == 10 && value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return ToText(magnitude, negative, buffer, sizeInCharacters, radix);
}
errno_t _ui64tow_s(uint64_t value, wchar_t* buffer, size_t sizeInCharacters, int radix) {
  return ToText(value, false, buffer, sizeInCharacters, radix);
}

int lstrlenW(LPCWSTR str) {
  return str ? static_cast<int>(wcslen(str)) : 0;
}
int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  // Compares code values, with no case folding or language rules.
  return CompareFolded(a, b, SIZE_MAX, [](wchar_t c) { return static_cast<uint32_t>(c); });
}
int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  return _wcsicmp(a, b);
}

LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxLength) {
  if (!dest || !src || maxLength <= 0)
    return dest;
  // maxLength includes the terminator: 4 turns "abcdef" into "abc". memmove lets the two ranges
  // overlap.
  size_t n = BoundedLength(src, static_cast<size_t>(maxLength - 1));
  memmove(dest, src, n * sizeof(wchar_t));
  dest[n] = 0;
  return dest;
}

namespace {
template <class Map>
LPWSTR MapUser32(LPWSTR str, Map map) {
  // An address below 0x10000 is taken as a character: 0x61 passed to CharUpperW returns 0x41 in
  // the pointer, and null returns null. Otherwise the string is changed in place and must be
  // writable and terminated.
  uintptr_t p = reinterpret_cast<uintptr_t>(str);
  if (p >> 16 == 0)  // a single character passed in the pointer
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(static_cast<uint32_t>(map(static_cast<wchar_t>(p)))));
  for (wchar_t* s = str; *s; ++s)
    *s = map(*s);
  return str;
}
}  // namespace

LPWSTR CharLowerW(LPWSTR str) {
  return MapUser32(str, win::ToLower);
}
LPWSTR CharUpperW(LPWSTR str) {
  return MapUser32(str, win::ToUpper);
}
