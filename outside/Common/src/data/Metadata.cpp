// The readers of layout attributes: text, integers and booleans from metadata text or numeric entries.
#include <Common/NVData.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>
#include <win/text.h>

#include <climits>
#include <string>

namespace Util::Metadata {
namespace {

// Text of nothing but white space gives an empty string: b runs up to e, and the second loop ends
// at once.
std::wstring Trim(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && iswspace(s[b]))
    ++b;
  while (e > b && iswspace(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

// Decimal with an optional sign, or "0x" hexadecimal; the whole text, within INT.
bool ParseInt(const std::wstring& raw, INT* out) {
  std::wstring s = Trim(raw);
  if (s.empty())
    return false;
  size_t i = 0;
  bool negative = false;
  if (s[i] == L'+' || s[i] == L'-') {
    negative = s[i] == L'-';
    ++i;
  }
  int base = 10;
  // The prefix needs two characters, so "0" stays decimal. A bare "0x" is taken as a prefix,
  // leaves no digits and fails the next check.
  if (i + 1 < s.size() && s[i] == L'0' && (s[i + 1] == L'x' || s[i + 1] == L'X')) {
    base = 16;
    i += 2;
  }
  if (i == s.size())
    return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    wchar_t c = s[i];
    int d;
    if (c >= L'0' && c <= L'9')
      d = c - L'0';
    else if (base == 16 && c >= L'a' && c <= L'f')
      d = c - L'a' + 10;
    else if (base == 16 && c >= L'A' && c <= L'F')
      d = c - L'A' + 10;
    else
      return false;
    v = v * base + d;
    // Tested after each digit so that v cannot overflow: it enters a step at 2^32 at most, and
    // sixteen times that plus 15 fits easily in 64 bits.
    if (v > 0x100000000LL)
      return false;
  }
  // "0xFF000000" arrives as 4278190080 and leaves as -16777216, with the same 32 bits. A signed
  // "-0x10" goes through the range check instead and gives -16; decimal "2147483648" is refused
  // there.
  if (negative)
    v = -v;
  // Hexadecimal texts name bit patterns ("0xFF000000" is a colour): take them as 32 bits.
  if (base == 16 && !negative && v <= 0xFFFFFFFFLL) {
    *out = static_cast<INT>(static_cast<uint32_t>(v));
    return true;
  }
  if (v < INT_MIN || v > INT_MAX)
    return false;
  *out = static_cast<INT>(v);
  return true;
}

// Copies the text, because GetString only lends a pointer. *text is unchanged on failure.
bool ReadMetadataText(INVData* data, LPCWSTR key, std::wstring* text) {
  DWORD type = data->GetType(key);
  if (type != NVDATA_METADATA && type != NVDATA_STRING)
    return false;
  LPCWSTR p = nullptr;
  if (FAILED(data->GetString(key, &p)) || !p)
    return false;
  *text = p;
  return true;
}

}  // namespace

BOOL Get(INVData* data, LPCWSTR key, LPWSTR* text) {
  if (!text)
    return FALSE;
  *text = nullptr;
  if (!data || !key)
    return FALSE;
  std::wstring s;
  if (!ReadMetadataText(data, key, &s))
    return FALSE;
  // The copy belongs to the caller, who gives it back through FreeData; that calls free, so the
  // memory must come from malloc here.
  auto* copy = static_cast<LPWSTR>(malloc((s.size() + 1) * sizeof(wchar_t)));
  if (!copy)
    return FALSE;
  wmemcpy(copy, s.c_str(), s.size() + 1);
  *text = copy;
  return TRUE;
}

BOOL Get(INVData* data, LPCWSTR key, INT* value) {
  if (!data || !key || !value)
    return FALSE;
  std::wstring s;
  // Only metadata text is parsed. A plain string entry goes on to GetInt, which NVData answers
  // with a failure.
  if (data->GetType(key) == NVDATA_METADATA) {
    if (!ReadMetadataText(data, key, &s))
      return FALSE;
    // Parsed into a local, so a bad text leaves the caller's value, often a default, as it was.
    INT v;
    if (!ParseInt(s, &v))
      return FALSE;
    *value = v;
    return TRUE;
  }
  INT v;
  if (FAILED(data->GetInt(key, &v)))
    return FALSE;
  *value = v;
  return TRUE;
}

BOOL GetBOOL(INVData* data, LPCWSTR key, BOOL* value) {
  if (!data || !key || !value)
    return FALSE;
  if (data->GetType(key) == NVDATA_METADATA) {
    std::wstring s;
    if (!ReadMetadataText(data, key, &s))
      return FALSE;
    // Case and outer white space do not count: " YES " is true. Other text must be a whole
    // integer, so "0x10" is true, "0" is false and "on" fails.
    s = Trim(s);
    for (auto& c : s)
      c = win::ToLower(c);
    if (s == L"true" || s == L"yes") {
      *value = TRUE;
      return TRUE;
    }
    if (s == L"false" || s == L"no") {
      *value = FALSE;
      return TRUE;
    }
    INT v;
    if (!ParseInt(s, &v))
      return FALSE;
    *value = v != 0 ? TRUE : FALSE;
    return TRUE;
  }
  BOOL v;
  if (FAILED(data->GetBool(key, &v)))
    return FALSE;
  *value = v;
  return TRUE;
}

void FreeData(void* memory) {
  free(memory);
}

}  // namespace Util::Metadata
