/*
 * Turns the raw bytes of a saved page into wide text. DecodePageBytes tests for a UTF-16 mark,
 * cuts the bytes at the first NUL, tests for a UTF-8 mark, and only then lets DeclaredCharset
 * search the markup; CodePageOf maps the name found to a code page and FromCodePage converts. The
 * order matters: cutting first would end UTF-16 text at its first zero byte.
 */
#include <PWIEPortalWrapper/PageText.h>

#include <win/text.h>

#include <algorithm>

namespace pwie {
namespace {

constexpr size_t kDeclarationWindow = 4096;

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(tolower(c)); });
  return out;
}

// The charset named by a declaration in the page's head, lower-cased; "" when there is none.
std::string DeclaredCharset(std::string_view bytes) {
  std::string head = Lower(bytes.substr(0, kDeclarationWindow));
  // A meta tag without a usable charset is passed over and the next one tried; at + 5 steps past
  // "<meta" so the search advances.
  for (size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
    size_t end = head.find('>', at);
    std::string_view tag = std::string_view(head).substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t cs = tag.find("charset");
    if (cs == std::string_view::npos)
      continue;
    // Skips the 7 letters of "charset". From content="text/html; charset=gb2312" the scan then
    // takes gb2312 and stops at the closing quote.
    size_t i = cs + 7;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '='))
      ++i;
    while (i < tag.size() && (tag[i] == '"' || tag[i] == '\''))
      ++i;
    size_t j = i;
    while (j < tag.size() && (isalnum(static_cast<unsigned char>(tag[j])) || tag[j] == '-' || tag[j] == '_'))
      ++j;
    if (j > i)
      return std::string(tag.substr(i, j - i));
  }
  return {};
}

// Compares exactly, so the name must already be lower-cased, as DeclaredCharset returns it; an
// empty name falls through to UTF-8.
UINT CodePageOf(const std::string& charset) {
  static const struct {
    const char* name;
    UINT cp;
  } kNames[] = {{"utf-8", CP_UTF8},  {"utf8", CP_UTF8},      {"gbk", 936},         {"gb2312", 936},
                {"x-gbk", 936},      {"cp936", 936},         {"gb18030", 54936},   {"big5", 950},
                {"shift_jis", 932},  {"euc-kr", 949},        {"iso-8859-1", 1252}, {"windows-1252", 1252},
                {"us-ascii", 20127}, {"windows-1251", 1251}, {"koi8-r", 20866}};
  for (const auto& n : kNames)
    if (charset == n.name)
      return n.cp;
  return CP_UTF8;
}

std::wstring FromCodePage(UINT cp, std::string_view bytes) {
  if (bytes.empty())
    return {};
  int n = MultiByteToWideChar(cp, 0, bytes.data(), int(bytes.size()), nullptr, 0);
  // The retry is made with CP_UTF8, which this condition excludes, so it recurses once at most.
  if (n <= 0 && cp != CP_UTF8)
    return FromCodePage(CP_UTF8, bytes);  // a page the platform lacks
  std::wstring out(size_t(std::max(n, 0)), L'\0');
  if (n > 0)
    MultiByteToWideChar(cp, 0, bytes.data(), int(bytes.size()), out.data(), n);
  return out;
}

std::wstring FromUtf16(std::string_view bytes, bool bigEndian) {
  // Drops an odd last byte, which is half a unit: 5 bytes become 4.
  std::string le(bytes.substr(0, bytes.size() & ~size_t(1)));
  if (bigEndian)
    for (size_t i = 0; i + 1 < le.size(); i += 2)
      std::swap(le[i], le[i + 1]);
  std::wstring text = win::FromUtf16LE(le.data(), le.size());
  // Without a NUL, find gives npos and substr keeps the whole text.
  return text.substr(0, text.find(L'\0'));
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::wstring DecodePageBytes(std::string_view bytes) {
  // UTF-16 holds NUL bytes of its own: its text ends at a NUL character instead.
  if (StartsWith(bytes, "\xFF\xFE"))
    return FromUtf16(bytes.substr(2), false);
  if (StartsWith(bytes, "\xFE\xFF"))
    return FromUtf16(bytes.substr(2), true);
  bytes = bytes.substr(0, bytes.find('\0'));
  if (StartsWith(bytes, "\xEF\xBB\xBF"))
    return FromCodePage(CP_UTF8, bytes.substr(3));
  return FromCodePage(CodePageOf(DeclaredCharset(bytes)), bytes);
}

}  // namespace pwie
