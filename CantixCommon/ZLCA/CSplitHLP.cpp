/*
 * Treats a string as a small store of "key=value" pairs joined by "&". The getters split the whole
 * text into a map, look up one key and convert its value; the savers do the same split, replace
 * one entry and rebuild the text. Values are URL-decoded on the way in and encoded on the way out,
 * while keys pass through unchanged. No state is kept between calls, so each one parses the text
 * again.
 */
#include <CantixCommon/CSplitHLP.h>

#include <cerrno>
#include <climits>
#include <cwchar>

#include <CantixCommon/Log.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>

std::string CSplitHLP::CharToHex(char c) { return melodex::ByteToHexPair(c); }

// The same rules as the library's form-encoding; one implementation.
void CSplitHLP::URLEncode(CStringW& text) { melodex::URLEncode(text); }
void CSplitHLP::URLDecode(CStringW& text) { melodex::URLDecode(text); }

BOOL CSplitHLP::EqualSplit(const CStringW& pair, CStringW& key, CStringW& value) {
  const int eq = pair.Find(L'=');
  // Without "=", or with nothing before it, key and value are left untouched. Only the first "="
  // splits, so "a=b=c" gives "a" and "b=c".
  if (eq <= 0) return FALSE;
  key = pair.Left(eq);
  value = pair.Mid(eq + 1);
  return TRUE;
}

BOOL CSplitHLP::String2Map(const CStringW& text, MapInfo* map) {
  if (!map) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"SplitHLP", 156,
                      L"pMapinfo");
    return FALSE;
  }
  int start = 0;
  // For "a=1&b=2" start goes 0, 4, 8 and the loop ends past length 7. After a trailing "&" start
  // equals the length, which yields one empty piece that is skipped.
  while (start <= text.GetLength()) {
    int amp = text.Find(L'&', start);
    if (amp < 0) amp = text.GetLength();
    const CStringW piece = text.Mid(start, amp - start);
    start = amp + 1;
    if (piece.IsEmpty()) continue;
    CStringW key, value;
    // A piece such as "abc" does not split, so both strings stay empty and it is filed under the
    // empty key. A repeated key keeps its last value.
    EqualSplit(piece, key, value);
    URLDecode(value);
    (*map)[key] = value;
  }
  return TRUE;
}

BOOL CSplitHLP::Map2String(const MapInfo& map, CStringW& text) {
  text.Empty();
  for (const auto& [key, raw] : map) {
    CStringW value = raw;
    // Encoding works on a copy and must come before joining, or an "&" inside a value would split
    // the pair on the next parse.
    URLEncode(value);
    CStringW pair;
    pair.Format(L"%s=%s", key.GetString(), value.GetString());
    if (!text.IsEmpty()) text += L"&";
    text += pair;
  }
  return TRUE;
}

int CSplitHLP::ToIntValue(const CStringW& text) {
  const long long v = std::wcstoll(text.GetString(), nullptr, 10);  // a 32-bit long, as the callers expect
  // Clamps instead of wrapping: "3000000000" gives 2147483647. Text with no leading number gives
  // 0.
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

unsigned int CSplitHLP::ToUintValue(const CStringW& text) {
  // wcstoull sets errno only on error, so a stale ERANGE would otherwise be taken for an overflow.
  errno = 0;
  const unsigned long long v = std::wcstoull(text.GetString(), nullptr, 10);
  if (errno == ERANGE) return UINT_MAX;
  // "5000000000" gives 4294967295. "-5" parses as 2^64 - 5, passes this test and is cut to
  // 4294967291.
  if (v > UINT_MAX && v <= ULLONG_MAX - UINT_MAX) return UINT_MAX;  // above range; a negated small value wraps
  return static_cast<unsigned int>(v);
}

double CSplitHLP::ToDoubleValue(const CStringW& text) { return std::wcstod(text.GetString(), nullptr); }

namespace {

bool Lookup(const CStringW& text, const CStringW& key, CStringW& value) {
  CSplitHLP::MapInfo map;
  CSplitHLP::String2Map(text, &map);
  const auto it = map.find(key);
  // A missing key leaves the caller's value as it was, so a default set beforehand survives.
  if (it == map.end()) return false;
  value = it->second;
  return true;
}

// Adds the key or replaces its value, then rewrites the text in the map's order, which may differ
// from the original order.
BOOL Store(CStringW& text, const CStringW& key, const CStringW& value) {
  CSplitHLP::MapInfo map;
  CSplitHLP::String2Map(text, &map);
  map[key] = value;
  return CSplitHLP::Map2String(map, text);
}

}  // namespace

BOOL CSplitHLP::GetIntValue(const CStringW& text, const CStringW& key, int& value) {
  CStringW s;
  if (!Lookup(text, key, s)) return FALSE;
  value = ToIntValue(s);
  return TRUE;
}

BOOL CSplitHLP::GetUintValue(const CStringW& text, const CStringW& key, unsigned int& value) {
  CStringW s;
  if (!Lookup(text, key, s)) return FALSE;
  value = ToUintValue(s);
  return TRUE;
}

BOOL CSplitHLP::GetDoubleValue(const CStringW& text, const CStringW& key, double& value) {
  CStringW s;
  if (!Lookup(text, key, s)) return FALSE;
  value = ToDoubleValue(s);
  return TRUE;
}

BOOL CSplitHLP::GetStringValue(const CStringW& text, const CStringW& key, CStringW& value) {
  return Lookup(text, key, value) ? TRUE : FALSE;
}

BOOL CSplitHLP::SaveIntValue(CStringW& text, const CStringW& key, int value) {
  CStringW s;
  s.Format(L"%d", value);
  return Store(text, key, s);
}

BOOL CSplitHLP::SaveUintValue(CStringW& text, const CStringW& key, unsigned int value) {
  CStringW s;
  s.Format(L"%u", value);
  return Store(text, key, s);
}

BOOL CSplitHLP::SaveDoubleValue(CStringW& text, const CStringW& key, double value) {
  CStringW s;
  // "%f" keeps six decimals, so 0.1234567 is stored as 0.123457.
  s.Format(L"%f", value);
  return Store(text, key, s);
}

BOOL CSplitHLP::SaveStringValue(CStringW& text, const CStringW& key, const CStringW& value) {
  return Store(text, key, value);
}
