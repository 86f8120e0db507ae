#include <CantixCommon/LogRedaction.h>

#include <stdint.h>
#include <wctype.h>

#include <string_view>

#include <CantixCommon/Md5.h>
#include <win/text.h>

namespace melodex {
namespace {

bool NameChar(wchar_t c) {
  if (static_cast<uint32_t>(c) < 0x80)
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
           c == L'-';
  return iswalnum(c);
}

// The first position at or after `pos` whose character `stop` accepts, or npos. Every line is scanned this way:
// a loop with the test inlined, not a search of the set for each character.
template <class Stop>
size_t FindFirst(const std::wstring& text, size_t pos, Stop stop) {
  for (size_t i = pos; i < text.size(); ++i)
    if (stop(text[i]))
      return i;
  return std::wstring::npos;
}

bool LineEnd(wchar_t c) {
  return c == L'\r' || c == L'\n';
}

// Compares without case as towlower sees it; `lower` is ASCII lower case.
bool SameNoCase(std::wstring_view name, std::string_view lower) {
  if (name.size() != lower.size())
    return false;
  for (size_t i = 0; i < name.size(); ++i) {
    wchar_t c = name[i];
    // ASCII lowers without the locale; towlower gives the same there.
    wint_t low = static_cast<uint32_t>(c) < 0x80 ? static_cast<wint_t>(c >= L'A' && c <= L'Z' ? c + 32 : c)
                                                 : towlower(c);
    if (low != static_cast<wint_t>(lower[i]))
      return false;
  }
  return true;
}

bool EndsNoCase(std::wstring_view name, std::string_view lower) {
  return name.size() >= lower.size() && SameNoCase(name.substr(name.size() - lower.size()), lower);
}

enum class Kind { kNone, kValue, kLine };

// Runs for every name before a ':' or '=' of every line: no copy of the name.
Kind Classify(std::wstring_view name) {
  if (SameNoCase(name, "cookie") || SameNoCase(name, "set-cookie") || SameNoCase(name, "authorization") ||
      SameNoCase(name, "proxy-authorization"))
    return Kind::kLine;
  if (SameNoCase(name, "key") || SameNoCase(name, "password") || SameNoCase(name, "passwd") ||
      SameNoCase(name, "pwd") || EndsNoCase(name, "skey") || EndsNoCase(name, "_key") ||
      EndsNoCase(name, "openkey"))
    return Kind::kValue;
  return Kind::kNone;
}

std::wstring Mask(const std::wstring& value) {
  std::string utf8 = win::WideToUtf8(value);
  unsigned char digest[16];
  Md5Digest(utf8.data(), digest, utf8.size());
  return win::FormatW(L"<redacted len=%u md5=%02x%02x>", static_cast<unsigned>(value.size()), digest[0],
                      digest[1]);
}

}  // namespace

void RedactSecrets(std::wstring& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t sep = FindFirst(text, pos, [](wchar_t c) { return c == L'=' || c == L':'; });
    if (sep == std::wstring::npos)
      return;
    size_t begin = sep;
    while (begin > 0 && NameChar(text[begin - 1]))
      --begin;
    Kind kind = begin < sep ? Classify(std::wstring_view(text).substr(begin, sep - begin)) : Kind::kNone;
    // "Cookie=" is a parameter like the others; only the header forms take the rest of the line.
    if (kind == Kind::kLine && text[sep] == L'=')
      kind = Kind::kValue;
    if (kind == Kind::kNone) {
      pos = sep + 1;
      continue;
    }
    size_t start = sep + 1;
    while (start < text.size() && text[start] == L' ')
      ++start;
    size_t end;
    if (kind == Kind::kLine) {
      end = FindFirst(text, start, LineEnd);
    } else if (start < text.size() && (text[start] == L'"' || text[start] == L'\'')) {
      wchar_t quote = text[start++];  // a quoted value runs to its closing quote
      end = FindFirst(text, start, [quote](wchar_t c) { return c == quote || LineEnd(c); });
    } else {
      end = FindFirst(text, start, [](wchar_t c) {
        return c == L'&' || c == L';' || c == L',' || c == L' ' || c == L'\t' || LineEnd(c) || c == L'"' ||
               c == L'\'';
      });
    }
    if (end == std::wstring::npos)
      end = text.size();
    if (end > start) {
      std::wstring masked = Mask(text.substr(start, end - start));
      text.replace(start, end - start, masked);
      end = start + masked.size();
    }
    pos = end;
  }
}

}  // namespace melodex
