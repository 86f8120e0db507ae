#include <CantixCommon/ReplaceDomain.h>

#include <wchar.h>

#include <regex>
#include <string>

namespace melodex {
namespace {

// The names keep the original pattern language; each is translated into ECMAScript for std::regex:
//   {...}   a numbered match group           -> (...)
//   (...)   a group without a number         -> (?:...)
//   \w      one or more ASCII letters        -> [A-Za-z]+
//   \c      one ASCII letter                 -> [A-Za-z]
//   [...]   a set, [^...] negated, \x inside escapes x -> the same set, with only \ ] - ^ escaped
//   * ?     greedy, | left to right, unanchored search from the left -> the same in ECMAScript
//
// Pre-check "(\w://)|([wW][wW][wW])|(\.\c\c)": a scheme, three w's, or a dot and two letters, anywhere.
const wchar_t kPreCheck[] = L"(?:[A-Za-z]+://)|(?:[wW][wW][wW])|(?:\\.[A-Za-z][A-Za-z])";

// The separator set "\+\?\#\-\[\]\(\)\【\】\＜\＞\<\>\~\ \:\/§\@\*\|\－\～\·" as the body of a set: plus,
// question mark, number sign, hyphen, both brackets, both parentheses, U+3010, U+3011, U+FF1C, U+FF1E, <, >,
// tilde, space, colon, slash, U+00A7, at sign, asterisk, bar, U+FF0D, U+FF5E, U+00B7 (25 characters).
const wchar_t kSeparators[] =
    L"+?#\\-\\[\\]()\u3010\u3011\uff1c\uff1e<>~ :/\u00a7@*|\uff0d\uff5e\u00b7";

// Splitting pattern "(\w://)?({[^S]*})?([S\_]*)?({[^S]*})?([S]*)?({[^S]*})?": an optional scheme, word 0, a run
// of separators or underscores, word 1, a run of separators, word 2. Only the braces number groups, so the
// words are groups 1 to 3 of the translation.
std::wstring SplitPattern() {
  std::wstring s = kSeparators;
  return L"(?:[A-Za-z]+://)?([^" + s + L"]*)?(?:[" + s + L"_]*)?([^" + s + L"]*)?(?:[" + s + L"]*)?([^" + s +
         L"]*)?";
}

// Domain part "(\.\c\c)|([\-\_])|((([Hh][tT])|([fF]))[tT][pP][sS]?)": a dot and two letters, a hyphen or
// underscore, or http / https / ftp / ftps with the first letter h, H, f or F and the rest in either case.
const wchar_t kDomainPart[] = L"(?:\\.[A-Za-z][A-Za-z])|(?:[-_])|(?:(?:(?:[Hh][tT])|(?:[fF]))[tT][pP][sS]?)";

std::wstring Lower(const std::wstring& s) {
  CStringW c(s);
  c.MakeLower();
  return c.str();
}

}  // namespace

BOOL ReplaceDomain(CStringW& name) {
  if (name.IsEmpty())
    return FALSE;
  std::wregex preCheck, split, domain;
  try {
    preCheck.assign(kPreCheck);
    split.assign(SplitPattern());
    domain.assign(kDomainPart);
  } catch (const std::regex_error&) {
    return FALSE;
  }
  const std::wstring& text = name.str();
  if (!std::regex_search(text, preCheck))
    return FALSE;
  std::wsmatch m;
  if (!std::regex_search(text, m, split, std::regex_constants::match_continuous))
    return FALSE;
  std::wstring result;
  for (int g = 1; g <= 3; ++g) {
    std::wstring word = m[g].matched ? m[g].str() : std::wstring();
    if (word.empty())
      continue;
    if (!std::regex_search(word, domain)) {
      if (!result.empty())
        result += L' ';
      result += word;
      continue;
    }
    if (!result.empty())
      break;
    std::wstring lower = Lower(word);
    size_t www = lower.find(L"www.");
    if (www == std::wstring::npos)
      continue;
    if (www > 0) {
      result = word.substr(0, www);
      break;
    }
    size_t at = std::wstring::npos, len = 0;
    for (const wchar_t* tld : {L".cn", L".com", L".net"}) {
      at = lower.find(tld, 4);
      if (at != std::wstring::npos) {
        len = wcslen(tld);
        break;
      }
    }
    if (at != std::wstring::npos && at + len < word.size()) {
      result = word.substr(at + len);
      break;
    }
  }
  if (result.empty())
    return FALSE;
  name = result.c_str();
  return TRUE;
}

BOOL GuessAuthorName(const CStringW&, CStringW&) {
  return FALSE;
}

BOOL GuessAuthorNameWithSep(const CStringW&, CStringW&) {
  return FALSE;
}

int CompareVersionString(const wchar_t* a, const wchar_t* b) {
  if (a == nullptr)
    a = L"";
  if (b == nullptr)
    b = L"";
  while (*a != L'\0' || *b != L'\0') {
    long na = wcstol(a, nullptr, 10);
    long nb = wcstol(b, nullptr, 10);
    if (na != nb)
      return na < nb ? -1 : 1;  // the difference itself could overflow an int
    const wchar_t* da = wcschr(a, L'.');
    const wchar_t* db = wcschr(b, L'.');
    a = da ? da + 1 : a + wcslen(a);
    b = db ? db + 1 : b + wcslen(b);
  }
  return 0;
}

namespace {
const wchar_t* const kSamples[] = {
    L"\u4e03\u91cc\u9999www.music.com",   L"Title www.music.com",  L"http://www.music.com-Artist",
    L"J.A.Y-Song",                        L"www.music.com",        L"www.music.comSong",
    L"[www.music.cn]Song",                L"Song_www.abc.net",     L"One Two Three Four.com",
};
}  // namespace

void TestReplaceDomain() {
  for (const wchar_t* s : kSamples) {
    CStringW name(s);
    ReplaceDomain(name);
  }
}

void TestGuessAuthorName() {
  for (const wchar_t* s : kSamples) {
    CStringW author;
    GuessAuthorName(CStringW(s), author);
  }
}

void TestGuessAuthorNameWithSep() {
  for (const wchar_t* s : kSamples) {
    CStringW author;
    GuessAuthorNameWithSep(CStringW(s), author);
  }
}

}  // namespace melodex
