#include <CantixCommon/LogRedaction.h>

#include <stdint.h>
#include <wctype.h>

#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The first ':' or '=' at or after `pos`, or npos: four characters at a time where the processor has SSE2.
size_t FindSeparator(const std::wstring& text, size_t pos) {
  const wchar_t* p = text.data();
  const size_t n = text.size();
  size_t i = pos;
#if defined(__SSE2__)
  static_assert(sizeof(wchar_t) == 4, "four characters to a 16-byte load");
  const __m128i colon = _mm_set1_epi32(L':');
  const __m128i equals = _mm_set1_epi32(L'=');
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(v, colon), _mm_cmpeq_epi32(v, equals)));
    if (hit)
      return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hit))) / 4;
  }
#endif
  for (; i < n; ++i)
    if (p[i] == L':' || p[i] == L'=')
      return i;
  return std::wstring::npos;
}

// Every secret name ends in one of these letters (cookie, set-cookie, authorization, key, ...skey, ..._key,
// password, passwd, pwd), and no other character lowers to one of them: a name that ends otherwise is passed
// over without a look at the rest of it.
bool MayEndSecretName(wchar_t c) {
  switch (c) {
    case L'e': case L'E': case L'n': case L'N': case L'y': case L'Y': case L'd': case L'D':
      return true;
    default:
      return false;
  }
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
    size_t sep = FindSeparator(text, pos);
    if (sep == std::wstring::npos)
      return;
    if (sep == 0 || !MayEndSecretName(text[sep - 1])) {
      pos = sep + 1;
      continue;
    }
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
