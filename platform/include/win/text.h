#pragma once
// Text services of the platform layer: code-page conversion (Win32 MultiByteToWideChar / WideCharToMultiByte),
// UTF-16LE for byte formats, the printf family with Windows meanings, and the C run-time string helpers the code
// calls. CString lives in win/cstring.h, included at the end.
//
// wchar_t is 32-bit: a wide string holds one code point per unit, and counts of the Win32 functions are in
// wchar_t units. CP_ACP, CP_OEMCP and CP_THREAD_ACP are always 936 (GBK), never the system locale, so ANSI text
// keeps the bytes it had on the original systems. Every function may be called from any thread.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include <win/types.h>

typedef int errno_t;
typedef const char* LPCCH;
typedef const wchar_t* LPCWCH;
typedef char* LPCH;
typedef wchar_t* LPWCH;

// Code pages.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_SYMBOL 42
#define CP_UTF7 65000
#define CP_UTF8 65001

// MultiByteToWideChar flags.
#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

// WideCharToMultiByte flags.
#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

// Code pages other than CP_UTF8 go through iconv: 936 GBK, 950 Big5, 932, 949, 125x, 874, 20127 ASCII, 2859x
// ISO-8859-x, 54936 GB18030 and any other page glibc knows as "CP<n>". No best-fit mapping is ever made (a
// character the page cannot hold becomes the default character), so WC_NO_BEST_FIT_CHARS changes nothing.
// Invalid input without MB_ERR_INVALID_CHARS becomes U+FFFD for UTF-8 (one per maximal invalid subsequence) and
// "?" for the other pages. A wide input may carry UTF-16 surrogate pairs; they are joined.
int MultiByteToWideChar(UINT CodePage,
                        DWORD dwFlags,
                        LPCCH lpMultiByteStr,
                        int cbMultiByte,
                        LPWSTR lpWideCharStr,
                        int cchWideChar);
int WideCharToMultiByte(UINT CodePage,
                        DWORD dwFlags,
                        LPCWCH lpWideCharStr,
                        int cchWideChar,
                        LPSTR lpMultiByteStr,
                        int cbMultiByte,
                        LPCCH lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);

namespace win {

// Byte formats that carry wide text (files, shared memory, streams) are UTF-16LE. Characters above U+FFFF become
// surrogate pairs; a pair already held in two wchar_t stays a pair; a lone surrogate becomes U+FFFD.
std::string ToUtf16LE(std::wstring_view text);
std::u16string ToUtf16(std::wstring_view text);
// Pairs are joined into one wchar_t; a lone surrogate becomes U+FFFD; an odd last byte is dropped.
std::wstring FromUtf16LE(const void* bytes, size_t byteCount);
std::wstring FromUtf16(std::u16string_view text);
// Number of UTF-16 units the text takes in a byte format.
size_t Utf16Length(std::wstring_view text);

// Paths and names: wide <-> UTF-8, invalid input becomes U+FFFD.
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

// Code-page conversions as strings (whole input, embedded NULs kept); empty on failure.
std::wstring MultiByteToWide(std::string_view text, UINT codePage = CP_ACP);
std::string WideToMultiByte(std::wstring_view text, UINT codePage = CP_ACP);
// text.reserve(count), and a large fresh buffer is asked to be backed by huge pages where the system offers them:
// its first writing then costs a fraction of faulting it in page by page. Contents and size are unchanged.
void ReserveLargeText(std::wstring& text, size_t count);

// Ordinal comparison without case, character by character through the Unicode simple lower-case mapping (ASCII,
// Latin, Greek, Cyrillic and the rest that the C.UTF-8 locale maps). No locale collation. <0, 0, >0.
int CompareNoCase(std::wstring_view a, std::wstring_view b);
wchar_t ToLower(wchar_t c);
wchar_t ToUpper(wchar_t c);

// printf with Windows meanings. In a wide format %s / %c are wide and %S / %C narrow; in a narrow format the other
// way round; %hs %hc are always narrow, %ls %lc %ws %wc always wide. %ld %lu %lx read a 32-bit value (LONG);
// %I64d %lld read 64 bits, %I32d 32 bits, %Id %Iu %zu pointer size. %p prints the address as upper-case hex digits
// at pointer width. Narrow text in a wide output (and back) is converted with CP_ACP (936). %n is refused. A
// malformed or refused format fails as a whole: the functions below return -1 (errno EINVAL) as the Windows run
// time does when its invalid-parameter handler returns.
std::wstring FormatW(const wchar_t* format, ...);
std::wstring VFormatW(const wchar_t* format, va_list args);
// Appends the result to `out` (no new string); on failure `out` is left as it was and false is returned.
bool VAppendFormatW(std::wstring& out, const wchar_t* format, va_list args);
std::string FormatA(const char* format, ...);
std::string VFormatA(const char* format, va_list args);

}  // namespace win

#define _TRUNCATE ((size_t)-1)
#define STRUNCATE 80

// Wide printf family. Return values and truncation follow the Windows run time:
// - swprintf_s / vswprintf_s: the whole result or nothing: too small a buffer gives buf[0] = 0 and -1 (ERANGE).
// - _snwprintf_s / _vsnwprintf_s: at most count characters (or as many as fit with _TRUNCATE), always terminated;
//   -1 when the result was cut. A result that does not fit sizeOfBuffer without _TRUNCATE gives buf[0] = 0, -1.
// - _snwprintf / _vsnwprintf: at most count characters, terminated only when there is room; -1 when cut.
// - wsprintfW / wvsprintfW: at most 1024 characters including the terminator.
// - _scwprintf / _vscwprintf: the length of the result without the terminator.
int swprintf_s(wchar_t* buffer, size_t sizeOfBuffer, const wchar_t* format, ...);
int vswprintf_s(wchar_t* buffer, size_t sizeOfBuffer, const wchar_t* format, va_list args);
int _snwprintf_s(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format, ...);
int _vsnwprintf_s(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format, va_list args);
int _snwprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...);
int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);
int _scwprintf(const wchar_t* format, ...);
int _vscwprintf(const wchar_t* format, va_list args);

// Narrow printf family, same rules.
int sprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, ...);
int vsprintf_s(char* buffer, size_t sizeOfBuffer, const char* format, va_list args);
int _snprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, ...);
int _vsnprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, va_list args);
int _snprintf(char* buffer, size_t count, const char* format, ...);
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int wsprintfA(LPSTR buffer, LPCSTR format, ...);
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);
int _scprintf(const char* format, ...);
int _vscprintf(const char* format, va_list args);

// Array forms, as the Windows C++ headers offer them: the size is the array's.
template <size_t N>
int swprintf_s(wchar_t (&buffer)[N], const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vswprintf_s(buffer, N, format, args);
  va_end(args);
  return n;
}
template <size_t N>
int _snwprintf_s(wchar_t (&buffer)[N], size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf_s(buffer, N, count, format, args);
  va_end(args);
  return n;
}
template <size_t N>
int sprintf_s(char (&buffer)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsprintf_s(buffer, N, format, args);
  va_end(args);
  return n;
}
template <size_t N>
int _snprintf_s(char (&buffer)[N], size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnprintf_s(buffer, N, count, format, args);
  va_end(args);
  return n;
}

// Bounded copies: 0 on success; EINVAL for a null argument, ERANGE when the result does not fit (dest[0] = 0);
// the n forms with count _TRUNCATE copy what fits and return STRUNCATE.
errno_t wcscpy_s(wchar_t* dest, size_t sizeInWords, const wchar_t* src);
errno_t wcsncpy_s(wchar_t* dest, size_t sizeInWords, const wchar_t* src, size_t count);
errno_t wcscat_s(wchar_t* dest, size_t sizeInWords, const wchar_t* src);
errno_t strcpy_s(char* dest, size_t sizeInBytes, const char* src);
errno_t strncpy_s(char* dest, size_t sizeInBytes, const char* src, size_t count);
errno_t strcat_s(char* dest, size_t sizeInBytes, const char* src);
template <size_t N>
errno_t wcscpy_s(wchar_t (&dest)[N], const wchar_t* src) {
  return wcscpy_s(dest, N, src);
}
template <size_t N>
errno_t wcsncpy_s(wchar_t (&dest)[N], const wchar_t* src, size_t count) {
  return wcsncpy_s(dest, N, src, count);
}
template <size_t N>
errno_t wcscat_s(wchar_t (&dest)[N], const wchar_t* src) {
  return wcscat_s(dest, N, src);
}
template <size_t N>
errno_t strcpy_s(char (&dest)[N], const char* src) {
  return strcpy_s(dest, N, src);
}
template <size_t N>
errno_t strncpy_s(char (&dest)[N], const char* src, size_t count) {
  return strncpy_s(dest, N, src, count);
}
template <size_t N>
errno_t strcat_s(char (&dest)[N], const char* src) {
  return strcat_s(dest, N, src);
}

// Comparisons without case (ordinal, see win::CompareNoCase; the narrow forms fold ASCII only).
int _wcsicmp(const wchar_t* a, const wchar_t* b);
int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count);
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t count);
// In place; EINVAL for null, ERANGE when the text is not terminated within size.
errno_t _wcslwr_s(wchar_t* str, size_t sizeInWords);
errno_t _wcsupr_s(wchar_t* str, size_t sizeInWords);

// Numbers. The ato/wto forms skip leading blanks, take a sign and decimal digits, and give 0 without digits; an
// out-of-range value is clamped to the type's range (_wtol to the 32-bit LONG range).
int _wtoi(const wchar_t* str);
long _wtol(const wchar_t* str);
int64_t _wtoi64(const wchar_t* str);
double _wtof(const wchar_t* str);
int64_t _atoi64(const char* str);
uint64_t _wcstoui64(const wchar_t* str, wchar_t** end, int base);
int64_t _wcstoi64(const wchar_t* str, wchar_t** end, int base);
// Radix 2..36, lower-case digits; a negative value has a sign only in radix 10. EINVAL / ERANGE as above.
errno_t _itow_s(int value, wchar_t* buffer, size_t sizeInCharacters, int radix);
errno_t _i64tow_s(int64_t value, wchar_t* buffer, size_t sizeInCharacters, int radix);
errno_t _ui64tow_s(uint64_t value, wchar_t* buffer, size_t sizeInCharacters, int radix);
template <size_t N>
errno_t _itow_s(int value, wchar_t (&buffer)[N], int radix) {
  return _itow_s(value, buffer, N, radix);
}

// User32/Kernel32 string functions. lstrcmpiW compares ordinally without case (no locale collation).
int lstrlenW(LPCWSTR str);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxLength);
// A pointer whose high bits are zero is one character and is returned converted; otherwise in place.
LPWSTR CharLowerW(LPWSTR str);
LPWSTR CharUpperW(LPWSTR str);

#include <win/cstring.h>
