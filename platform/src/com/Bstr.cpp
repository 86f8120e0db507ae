// BSTR: [uint32 characters][uint32 byte length][characters...][terminator], the BSTR pointing at the
// characters, so the 32-bit value just before them is the byte length (UTF-16 units × 2) as on the wire.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <win/oleauto.h>

#include "com/Bstr.h"

namespace {

struct BstrHeader {
  uint32_t chars;
  uint32_t bytes;
};
static_assert(sizeof(BstrHeader) == 8 && sizeof(BstrHeader) % alignof(wchar_t) == 0);

// Keeps the byte length (UTF-16 units × 2, at most 2 per character) inside 32 bits.
constexpr uint64_t kMaxChars = 0x3FFFFFF0u;

BstrHeader* HeaderOf(BSTR b) {
  return reinterpret_cast<BstrHeader*>(reinterpret_cast<char*>(b) - sizeof(BstrHeader));
}

uint32_t Utf16Units(const wchar_t* s, size_t n) {
  uint64_t units = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = static_cast<uint32_t>(s[i]);
    units += (c > 0xFFFF && c <= 0x10FFFF) ? 2 : 1;
  }
  return static_cast<uint32_t>(units);
}

// Room for `payload` bytes plus a zeroed wchar_t terminator after them; everything zeroed.
BSTR Allocate(size_t payload, uint32_t chars, uint32_t bytes) {
  size_t rounded = (payload + sizeof(wchar_t) - 1) / sizeof(wchar_t) * sizeof(wchar_t);
  void* block = calloc(1, sizeof(BstrHeader) + rounded + sizeof(wchar_t));
  if (!block)
    return nullptr;
  auto* h = static_cast<BstrHeader*>(block);
  h->chars = chars;
  h->bytes = bytes;
  return reinterpret_cast<BSTR>(h + 1);
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  if (ui > kMaxChars)
    return nullptr;
  BSTR b = Allocate(static_cast<size_t>(ui) * sizeof(wchar_t), ui, 0);
  if (!b)
    return nullptr;
  if (strIn) {
    memcpy(b, strIn, static_cast<size_t>(ui) * sizeof(wchar_t));
    HeaderOf(b)->bytes = Utf16Units(b, ui) * 2;
  } else {
    HeaderOf(b)->bytes = ui * 2;
  }
  return b;
}

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz)
    return nullptr;
  size_t n = wcslen(psz);
  if (n > kMaxChars)
    return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(n));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
  if (len > 0xFFFFFFF0u)
    return nullptr;
  BSTR b = Allocate(len, static_cast<uint32_t>(len / sizeof(wchar_t)), len);
  if (b && psz)
    memcpy(b, psz, len);
  return b;
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr)
    return FALSE;
  BSTR fresh = SysAllocStringLen(psz, len);  // before freeing: psz may point into *pbstr
  if (!fresh)
    return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr)
    return FALSE;
  size_t n = psz ? wcslen(psz) : 0;
  if (n > kMaxChars)
    return FALSE;
  return SysReAllocStringLen(pbstr, psz ? psz : L"", static_cast<UINT>(n));
}

void SysFreeString(BSTR bstrString) {
  if (bstrString)
    free(HeaderOf(bstrString));
}

UINT SysStringLen(BSTR pbstr) {
  return pbstr ? HeaderOf(pbstr)->chars : 0;
}

UINT SysStringByteLen(BSTR bstr) {
  return bstr ? HeaderOf(bstr)->bytes : 0;
}

namespace win::detail {
// A copy that keeps the length prefix as it is (byte-length BSTRs stay byte-length).
BSTR CopyBstr(BSTR src) {
  if (!src)
    return nullptr;
  const BstrHeader* h = HeaderOf(src);
  // A byte-length BSTR may hold raw bytes beyond its last whole character.
  size_t payload = std::max<size_t>(static_cast<size_t>(h->chars) * sizeof(wchar_t), h->bytes);
  BSTR b = Allocate(payload, h->chars, h->bytes);
  if (b)
    memcpy(b, src, payload);
  return b;
}

BSTR ConcatBstr(BSTR a, const wchar_t* b, UINT len) {
  uint64_t have = SysStringLen(a);
  if (have + len > kMaxChars)
    return nullptr;
  BSTR joined = Allocate((have + len) * sizeof(wchar_t), static_cast<uint32_t>(have + len), 0);
  if (!joined)
    return nullptr;
  if (have)
    memcpy(joined, a, have * sizeof(wchar_t));
  if (b && len)
    memcpy(joined + have, b, static_cast<size_t>(len) * sizeof(wchar_t));
  HeaderOf(joined)->bytes = Utf16Units(joined, have + len) * 2;
  return joined;
}
}  // namespace win::detail
