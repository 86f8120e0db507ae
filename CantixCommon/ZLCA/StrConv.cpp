/*
 * Collects the conversions between numbers, wide text, GBK, the system code page and UTF-8, along
 * with a string hash and a JSON parser wrapper. The code page helpers mostly go through wide text
 * as the common form. Utf8ToCString works in two stages: its own strict decoder first, then the
 * system converter for input the decoder rejects.
 */
#include <CantixCommon/StrConv.h>

#include <cerrno>
#include <climits>
#include <cwchar>
#include <memory>

#include <json/reader.h>

#include <CantixCommon/UrlEncoding.h>

namespace ZL {
namespace {

constexpr UINT kGbk = 936;

// Cuts at the first zero byte, so the result matches what a C string reader would see.
std::string UpToNul(std::string s) {
  const size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

}  // namespace

CString i2t(int value) { return CString(win::FormatW(L"%d", value)); }
CString u2t(unsigned int value) { return CString(win::FormatW(L"%u", value)); }
CString i642t(int64_t value) { return CString(win::FormatW(L"%I64d", value)); }
CString u642t(uint64_t value) { return CString(win::FormatW(L"%llu", static_cast<unsigned long long>(value))); }
CString f2t(float value) { return CString(win::FormatW(L"%f", static_cast<double>(value))); }
CString f2tEx(float value) { return CString(win::FormatW(L"%.2f", static_cast<double>(value))); }

int t2i(const CString& text) {
  const long long v = std::wcstoll(text.GetString(), nullptr, 10);
  // Out-of-range numbers stop at the int limits, unlike t2u below.
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

unsigned int t2u(const CString& text) {
  // Keeps the low 32 bits: "-1" gives 4294967295 and "5000000000" gives 705032704.
  return static_cast<unsigned int>(static_cast<uint64_t>(std::wcstoll(text.GetString(), nullptr, 10)));
}

double t2f(const CString& text) { return std::wcstod(text.GetString(), nullptr); }

// Null becomes an empty string here, before the std::string is built, which must not be given
// null.
CString a2t(const char* text) { return text ? a2t(std::string(text)) : CString(); }
CString a2t(const std::string& text) { return CString(win::MultiByteToWide(text, kGbk)); }
std::string t2a(const CString& text) { return win::WideToMultiByte(text.str(), kGbk); }
CString utf82t(const std::string& text) { return CString(win::MultiByteToWide(text, CP_UTF8)); }
CString utf2t(const std::string& text) { return utf82t(text); }
std::string WideCharTransToMultiByteUseUTF8Encode(const CString& text) {
  return win::WideToMultiByte(text.str(), CP_UTF8);
}
std::string t2utf8(const CString& text) { return melodex::WideToUtf8A(text.str()); }
std::string utf2a(const std::string& text) {
  // There is no direct route between two byte encodings, so the text is widened first and then
  // narrowed.
  return UpToNul(win::WideToMultiByte(win::MultiByteToWide(text, CP_UTF8), CP_ACP));
}
std::string a2utf8(const std::string& text) {
  return UpToNul(win::WideToMultiByte(win::MultiByteToWide(text, CP_ACP), CP_UTF8));
}

// XORs the GBK bytes as 16-bit little-endian words, each shifted left by its index modulo 16.
// "abc" gives words 0x6261 and 0x0063, so 0x6261 ^ (0x63 << 1) = 0x62A7. Empty text hashes to 0.
// Another code page would change the hash of non-ASCII text.
uint32_t HashStr(const CString& text) {
  const std::string bytes = t2a(text);
  uint32_t hash = 0;
  for (size_t i = 0; 2 * i < bytes.size(); ++i) {
    const uint32_t lo = static_cast<unsigned char>(bytes[2 * i]);
    // An odd last byte is paired with a zero high byte.
    const uint32_t hi = 2 * i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[2 * i + 1]) : 0;
    hash ^= ((hi << 8) | lo) << (i % 16);
  }
  return hash;
}

bool StringToJson(std::string text, Json::Value& value) {
  try {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // The null argument means parse error details are dropped; the caller learns only success or
    // failure.
    return reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
  } catch (...) {  // nothing crosses the library boundary
    return false;
  }
}

}  // namespace ZL

namespace melodex {
namespace {

// Strict decoding; false on an invalid byte. A cut sequence at the end stops without error.
bool DecodeStrict(const unsigned char* s, std::wstring& out) {
  while (*s) {
    const unsigned char lead = *s;
    if (lead < 0x80) {
      out.push_back(lead);
      ++s;
      continue;
    }
    int extra;
    uint32_t c;
    // 0x80 to 0xBF can only continue a sequence, and 0xF8 upwards starts none.
    if (lead < 0xC0 || lead >= 0xF8) return false;
    if (lead < 0xE0) {
      // 0xC0 and 0xC1 could only encode values below 0x80, which have a one-byte form.
      if (lead < 0xC2) return false;
      extra = 1;
      c = lead & 0x1F;
    } else if (lead < 0xF0) {
      extra = 2;
      c = lead & 0x0F;
    } else {
      extra = 3;
      c = lead & 0x07;
    }
    for (int i = 1; i <= extra; ++i) {
      // Testing for the terminator byte by byte keeps the loop from reading past the end of the
      // string.
      if (s[i] == 0) return true;  // cut short by the end: the decoded part stays
      if ((s[i] & 0xC0) != 0x80) return false;
      // Each byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
      c = (c << 6) | (s[i] & 0x3F);
    }
    // Refuses values that fit a shorter sequence and those above the last code point; the next
    // line refuses surrogates.
    if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF))) return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    out.push_back(static_cast<wchar_t>(c));  // one wide character holds any code point here
    s += extra + 1;
  }
  return true;
}

}  // namespace

CString Utf8ToCString(const char* text) {
  if (!text || !*text) return CString();
  std::wstring out;
  // On failure out may hold a decoded prefix, which is dropped; the fallback starts again from the
  // first byte.
  if (DecodeStrict(reinterpret_cast<const unsigned char*>(text), out)) return CString(out);
  // The first call only measures. Length -1 makes n include the terminator, which is removed after
  // the second call. With flags 0 invalid bytes are replaced rather than making the call fail.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return CString();
  std::wstring fallback(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, fallback.data(), n);
  fallback.resize(static_cast<size_t>(n) - 1);  // the terminator
  return CString(fallback);
}

}  // namespace melodex
