#include "log/LogRedaction.h"

#include <wctype.h>

#include <string_view>

#include <CantixCommon/Md5.h>
#include <win/text.h>

namespace melodex {
namespace {

bool NameChar(wchar_t c) {
  return iswalnum(c) || c == L'_' || c == L'-';
}

// Compares without case as towlower sees it; `lower` is ASCII lower case.
bool SameNoCase(std::wstring_view name, std::string_view lower) {
  if (name.size() != lower.size())
    return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (towlower(name[i]) != static_cast<wint_t>(lower[i]))
      return false;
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
      SameNoCase(name, "pwd") || EndsNoCase(name, "skey") || EndsNoCase(name, "_key"))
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
    size_t sep = text.find_first_of(L"=:", pos);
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
      end = text.find_first_of(L"\r\n", start);
    } else if (start < text.size() && (text[start] == L'"' || text[start] == L'\'')) {
      ++start;  // a quoted value runs to its closing quote
      end = text.find_first_of(text[start - 1] == L'"' ? L"\"\r\n" : L"'\r\n", start);
    } else {
      end = text.find_first_of(L"&;, \t\r\n\"'", start);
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
