// Out-of-line members of the BSTR holder.
#include <string.h>

#include <memory>

#include <win/oleauto.h>

#include "com/Bstr.h"

CComBSTR& CComBSTR::operator=(const CComBSTR& other) {
  if (this != std::addressof(other)) {
    // Only self-assignment is screened out; the old string is freed before the copy is allocated,
    // so if allocation fails m_str ends up null.
    SysFreeString(m_str);
    m_str = other.Copy();
  }
  return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& other) noexcept {
  if (this != std::addressof(other)) {
    SysFreeString(m_str);
    m_str = other.m_str;
    // Ownership has moved, so the source must let go or both holders would free the same BSTR.
    other.m_str = nullptr;
  }
  return *this;
}

CComBSTR& CComBSTR::operator=(LPCOLESTR src) {
  if (src != m_str) {
    BSTR fresh = SysAllocString(src);  // before freeing: src may point into m_str
    SysFreeString(m_str);
    m_str = fresh;
  }
  return *this;
}

BSTR CComBSTR::Copy() const {
  return win::detail::CopyBstr(m_str);
}

HRESULT CComBSTR::CopyTo(BSTR* out) const {
  if (!out)
    return E_POINTER;
  *out = Copy();
  // A null copy counts as failure only when there was a string to copy; a null m_str gives S_OK
  // with *out null.
  return (m_str && !*out) ? E_OUTOFMEMORY : S_OK;
}

void CComBSTR::Attach(BSTR src) noexcept {
  // Re-attaching the held pointer must not free it.
  if (src != m_str) {
    SysFreeString(m_str);
    m_str = src;
  }
}

BSTR CComBSTR::Detach() noexcept {
  BSTR s = m_str;
  m_str = nullptr;
  return s;
}

void CComBSTR::Empty() noexcept {
  SysFreeString(m_str);
  m_str = nullptr;
}

HRESULT CComBSTR::Append(LPCOLESTR text) {
  return Append(text, text ? static_cast<int>(wcslen(text)) : 0);
}

HRESULT CComBSTR::Append(LPCOLESTR text, int len) {
  if (len < 0)
    return E_INVALIDARG;
  // With a null m_str, zero length carries on, so the holder ends up with an allocated empty BSTR.
  if (len == 0 && m_str)
    return S_OK;
  BSTR joined = win::detail::ConcatBstr(m_str, text, static_cast<UINT>(len));
  if (!joined)
    return E_OUTOFMEMORY;
  // Freed only after joining, since text may point into m_str; a failed join keeps the old string.
  SysFreeString(m_str);
  m_str = joined;
  return S_OK;
}

// A null BSTR reads as the empty string, as everywhere in automation.
bool CComBSTR::operator==(LPCOLESTR other) const noexcept {
  // Length() keeps embedded nulls in the comparison, whereas other ends at its first null.
  std::wstring_view mine(m_str ? m_str : L"", Length());
  return mine == std::wstring_view(other ? other : L"");
}
