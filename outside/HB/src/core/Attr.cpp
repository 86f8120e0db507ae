/*
 * Turns the attribute texts of layouts into numbers, rectangles, flags, colours and paths.
 * ParsePair and ParseRect cut the text into views with SplitViews, which needs no allocation, and
 * hand the parts to ParseInt. Values are gathered in locals and assigned at the end, so a failure
 * halfway leaves nothing half written.
 */
#include "core/Attr.h"

#include <cwctype>
#include <limits>

namespace hb {

namespace {

bool Space(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r';
}

// The trimmed parts of `text` between separators into out[0..max); how many there are (max + 1: too many).
size_t SplitViews(std::wstring_view text, wchar_t separator, std::wstring_view* out, size_t max) {
  size_t n = 0, start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    // Tested before the write, so out never overruns: "1,2,3" with max 2 returns 3 when the third
    // part is reached.
    if (n == max)
      return max + 1;
    // The parts point into the caller's text and live no longer than it does. Empty text yields
    // one empty part.
    out[n++] = TrimView(text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
    if (end == std::wstring_view::npos)
      return n;
    start = end + 1;
  }
}

}  // namespace

std::wstring_view TrimView(std::wstring_view text) {
  size_t a = 0, b = text.size();
  while (a < b && Space(text[a]))
    ++a;
  while (b > a && Space(text[b - 1]))
    --b;
  return text.substr(a, b - a);
}

std::wstring Trim(std::wstring_view text) {
  return std::wstring(TrimView(text));
}

// Empty parts are kept: "a,,b" gives three entries, and empty text gives one empty entry.
std::vector<std::wstring> Split(std::wstring_view text, wchar_t separator) {
  std::vector<std::wstring> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    out.push_back(Trim(text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start)));
    if (end == std::wstring_view::npos)
      break;
    start = end + 1;
  }
  return out;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size())
    return false;
  // Compares character by character, with case mapping that follows the C locale.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(wint_t(a[i])) != std::towlower(wint_t(b[i])))
      return false;
  return true;
}

bool ParseInt(std::wstring_view raw, LONG* value) {
  std::wstring_view t = TrimView(raw);
  if (t.empty())
    return false;
  size_t i = 0;
  bool negative = false;
  if (t[0] == L'-' || t[0] == L'+') {
    negative = t[0] == L'-';
    i = 1;
  }
  // A sign alone is no number.
  if (i >= t.size())
    return false;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < L'0' || t[i] > L'9')
      return false;
    v = v * 10 + (t[i] - L'0');
    // Lets through one more than the maximum, because -2147483648 needs 2147483648 before its sign
    // is applied. Stopping here also keeps v from overflowing on long digit strings.
    if (v > std::numeric_limits<LONG>::max() + 1ll)
      return false;
  }
  v = negative ? -v : v;
  // Catches the positive 2147483648 that the loop let through.
  if (v > std::numeric_limits<LONG>::max() || v < std::numeric_limits<LONG>::min())
    return false;
  *value = LONG(v);
  return true;
}

bool ParsePair(std::wstring_view text, LONG* a, LONG* b) {
  std::wstring_view parts[2];
  LONG x, y;
  if (SplitViews(text, L',', parts, 2) != 2 || !ParseInt(parts[0], &x) || !ParseInt(parts[1], &y))
    return false;
  *a = x;
  *b = y;
  return true;
}

bool ParseRect(std::wstring_view text, RECT* rect) {
  std::wstring_view parts[4];
  size_t n = SplitViews(text, L',', parts, 4);
  LONG v[4];
  // One number serves all four sides: "5" gives 5,5,5,5. Two, three or more than four parts are
  // refused.
  if (n == 1 && ParseInt(parts[0], &v[0])) {
    *rect = RECT{v[0], v[0], v[0], v[0]};
    return true;
  }
  if (n != 4)
    return false;
  for (int i = 0; i < 4; ++i)
    if (!ParseInt(parts[i], &v[i]))
      return false;
  *rect = RECT{v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseBool(std::wstring_view raw, bool* value) {
  std::wstring t = Trim(raw);
  if (t == L"1" || EqualsNoCase(t, L"true") || EqualsNoCase(t, L"yes")) {
    *value = true;
    return true;
  }
  if (t == L"0" || EqualsNoCase(t, L"false") || EqualsNoCase(t, L"no")) {
    *value = false;
    return true;
  }
  return false;
}

bool ParseColor(std::wstring_view raw, tagARGB* color) {
  std::wstring t = Trim(raw);
  std::wstring hex;
  if (t.size() > 1 && t[0] == L'#')
    hex = t.substr(1);
  else if (t.size() > 2 && t[0] == L'0' && (t[1] == L'x' || t[1] == L'X'))
    hex = t.substr(2);
  else
    return false;
  if (hex.size() != 6 && hex.size() != 8)
    return false;
  DWORD v = 0;
  for (wchar_t c : hex) {
    int d = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10
                                               : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
    if (d < 0)
      return false;
    // At most eight digits arrive here, so the shift loses none. "#336699" ends as 0xFF336699,
    // while "#80336699" keeps its written alpha of 0x80.
    v = (v << 4) | DWORD(d);
  }
  *color = hex.size() == 6 ? (0xFF000000u | v) : v;
  return true;
}

std::wstring PicturePath(std::wstring_view reference) {
  std::wstring r = Trim(reference);
  // The prefix matches in any case. A bare "res:" and other references come back merely trimmed.
  if (r.size() > 4 && EqualsNoCase(std::wstring_view(r).substr(0, 4), L"res:"))
    return L"platformres:" + r.substr(4);
  return r;
}

}  // namespace hb
