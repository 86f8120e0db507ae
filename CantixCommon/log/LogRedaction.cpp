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

enum class Kind { kNone, kValue, kLine };

// The one list of secret names. A name matches without case, as a whole name (kExact) or as the end of a longer
// one (kEnding: p_skey, session_key, g_tk_openkey, userSig, an access token). The header forms take the rest
// of their line; everywhere else a secret's value runs to its end (see RedactSecrets).
enum class Match { kExact, kEnding };
struct SecretName {
  std::string_view lower;
  Match match;
  Kind kind;
};
constexpr SecretName kSecretNames[] = {
    {"cookie", Match::kExact, Kind::kLine},
    {"set-cookie", Match::kExact, Kind::kLine},
    {"authorization", Match::kExact, Kind::kLine},
    {"proxy-authorization", Match::kExact, Kind::kLine},
    {"key", Match::kExact, Kind::kValue},
    {"vkey", Match::kEnding, Kind::kValue},
    {"wkey", Match::kEnding, Kind::kValue},
    {"webkey", Match::kEnding, Kind::kValue},
    {"password", Match::kExact, Kind::kValue},
    {"passwd", Match::kExact, Kind::kValue},
    {"pwd", Match::kExact, Kind::kValue},
    {"skey", Match::kEnding, Kind::kValue},
    {"_key", Match::kEnding, Kind::kValue},
    {"openkey", Match::kEnding, Kind::kValue},
    {"sig", Match::kEnding, Kind::kValue},
    {"token", Match::kEnding, Kind::kValue},
};

// The last letters of the secret names, both cases: a name that ends otherwise is passed over without a look
// at the rest of it. Made from the list, so a name added there is never missed here.
struct LastLetters {
  bool ascii[128] = {};
  constexpr LastLetters() {
    for (const SecretName& n : kSecretNames) {
      char c = n.lower.back();
      ascii[static_cast<unsigned char>(c)] = true;
      if (c >= 'a' && c <= 'z')
        ascii[static_cast<unsigned char>(c - 32)] = true;
    }
  }
};
constexpr LastLetters kLastLetters;

bool MayEndSecretName(wchar_t c) {
  return static_cast<uint32_t>(c) < 128 && kLastLetters.ascii[c];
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

// Runs for every name before a ':' or '=' of every line: no copy of the name.
Kind Classify(std::wstring_view name) {
  for (const SecretName& n : kSecretNames) {
    if (n.match == Match::kExact ? SameNoCase(name, n.lower) : EndsNoCase(name, n.lower))
      return n.kind;
  }
  return Kind::kNone;
}

bool Quote(wchar_t c) {
  return c == L'"' || c == L'\'';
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
    // The name ends before the separator and its blanks ("m_strVKey = value"), or (JSON: "name" : "value", also
    // escaped as \"name\") before its closing quote.
    size_t nameEnd = sep;
    while (nameEnd > 0 && text[nameEnd - 1] == L' ')
      --nameEnd;
    bool quotedName = nameEnd > 0 && Quote(text[nameEnd - 1]);
    if (quotedName) {
      --nameEnd;
      if (nameEnd > 0 && text[nameEnd - 1] == L'\\')
        --nameEnd;
    }
    if (nameEnd == 0 || !MayEndSecretName(text[nameEnd - 1])) {
      pos = sep + 1;
      continue;
    }
    size_t begin = nameEnd;
    while (begin > 0 && NameChar(text[begin - 1]))
      --begin;
    Kind kind = begin < nameEnd ? Classify(std::wstring_view(text).substr(begin, nameEnd - begin)) : Kind::kNone;
    // "Cookie=" and a quoted "cookie" are values like the others; only the header forms take the rest of the line.
    if (kind == Kind::kLine && (text[sep] == L'=' || quotedName))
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
    } else if (start + 1 < text.size() && text[start] == L'\\' && Quote(text[start + 1])) {
      // An escaped quote opens the value (JSON inside a JSON string): it runs to the next backslash.
      start += 2;
      end = FindFirst(text, start, [](wchar_t c) { return c == L'\\' || LineEnd(c); });
    } else if (start < text.size() && Quote(text[start])) {
      wchar_t quote = text[start++];  // a quoted value runs to its closing quote
      end = FindFirst(text, start, [quote](wchar_t c) { return c == quote || LineEnd(c); });
    } else {
      end = FindFirst(text, start, [](wchar_t c) {
        return c == L'&' || c == L';' || c == L',' || c == L' ' || c == L'\t' || LineEnd(c) || c == L'"' ||
               c == L'\'' || c == L'}' || c == L']' || c == L'\\';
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
