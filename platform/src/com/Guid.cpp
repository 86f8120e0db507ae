// GUID text forms and random GUIDs.
#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <win/com.h>

namespace win {
namespace {

// Converts GUIDs between binary and text and makes random ones. Parsing goes from ParseGuid, which
// strips optional braces, to ParseBare, which checks the dashes and reads fixed groups of digits
// through ReadHex. The COM entry points go through BracedFromString, which is stricter and demands
// the braces. All formatting ends in StringFromGUID2, so there is one text form: upper case, with
// braces.
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9')
    return c - L'0';
  if (c >= L'a' && c <= L'f')
    return c - L'a' + 10;
  if (c >= L'A' && c <= L'F')
    return c - L'A' + 10;
  return -1;
}

// The caller guarantees that pos + digits lies within s, as there is no bounds check here. At most
// 8 digits fit the 32-bit result; "1F" goes from 1 to 0x1F.
bool ReadHex(std::wstring_view s, size_t pos, size_t digits, uint32_t* out) {
  uint32_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    int d = HexValue(s[pos + i]);
    if (d < 0)
      return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// The 36-character form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.
bool ParseBare(std::wstring_view s, GUID* out) {
  if (s.size() != 36 || s[8] != L'-' || s[13] != L'-' || s[18] != L'-' || s[23] != L'-')
    return false;
  GUID g{};
  uint32_t v = 0;
  if (!ReadHex(s, 0, 8, &v))
    return false;
  g.Data1 = v;
  if (!ReadHex(s, 9, 4, &v))
    return false;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(s, 14, 4, &v))
    return false;
  g.Data3 = static_cast<uint16_t>(v);
  // Start of each byte's two digits in the last two groups; the jump from 21 to 24 steps over the
  // dash at 23.
  static constexpr size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(s, kBytePos[i], 2, &v))
      return false;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  *out = g;
  return true;
}

}  // namespace

bool ParseGuid(std::wstring_view text, GUID* out) {
  if (!out)
    return false;
  // 38 is the 36-character form plus two braces. A text of any other length goes to ParseBare
  // unchanged and must be 36 long.
  if (text.size() == 38) {
    if (text.front() != L'{' || text.back() != L'}')
      return false;
    text = text.substr(1, 36);
  }
  return ParseBare(text, out);
}

std::wstring GuidToString(REFGUID g) {
  wchar_t buf[VOCORA_GUID_STRING_CHARS];
  StringFromGUID2(g, buf, VOCORA_GUID_STRING_CHARS);
  return buf;
}

}  // namespace win

int StringFromGUID2(REFGUID g, LPOLESTR lpsz, int cchMax) {
  // Nothing is written to a buffer that is too short; the result 0 tells the caller so.
  if (!lpsz || cchMax < VOCORA_GUID_STRING_CHARS)
    return 0;
  swprintf(lpsz, static_cast<size_t>(cchMax), L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3), g.Data4[0],
           g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return VOCORA_GUID_STRING_CHARS;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (!lplpsz)
    return E_INVALIDARG;
  *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(VOCORA_GUID_STRING_CHARS * sizeof(OLECHAR)));
  // On success the caller owns the text and gives it back with CoTaskMemFree.
  if (!*lplpsz)
    return E_OUTOFMEMORY;
  StringFromGUID2(rclsid, *lplpsz, VOCORA_GUID_STRING_CHARS);
  return S_OK;
}

HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) {
  return StringFromCLSID(riid, lplpsz);
}

namespace {
HRESULT BracedFromString(LPCOLESTR lpsz, GUID* out, HRESULT bad) {
  if (!out)
    return E_INVALIDARG;
  // A null text is not an error: it yields GUID_NULL and S_OK.
  if (!lpsz) {
    *out = GUID_NULL;
    return S_OK;
  }
  std::wstring_view text(lpsz);
  // The length test turns away the form without braces, which ParseGuid alone would accept. On
  // failure the output keeps its former value.
  if (text.size() != 38 || !win::ParseGuid(text, out))
    return bad;
  return S_OK;
}
}  // namespace

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  return BracedFromString(lpsz, pclsid, CO_E_CLASSSTRING);
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  return BracedFromString(lpsz, lpiid, E_INVALIDARG);
}

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid)
    return E_INVALIDARG;
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so it is
  // repeated until all 16 are there.
  while (got < sizeof(bytes)) {
    ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return E_FAIL;
    }
    got += static_cast<size_t>(n);
  }
  GUID g;
  memcpy(&g, bytes, sizeof(g));
  // Only the top four bits are replaced: 0xABCD becomes 0x4BCD. In the next line the top two bits
  // become 10, so 0xFF becomes 0xBF.
  g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);   // version 4: random
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  *pguid = g;
  return S_OK;
}
