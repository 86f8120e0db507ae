// Out-of-line members of the VARIANT holder.
#include <win/oleauto.h>

CComVariant& CComVariant::operator=(LPCOLESTR src) {
  BSTR fresh = SysAllocString(src);  // before clearing: src may be this variant's own string
  VariantClear(this);
  // Null src is no error and yields VT_BSTR with a null bstrVal; only a failed allocation of a
  // real string becomes VT_ERROR.
  if (src && !fresh) {
    vt = VT_ERROR;
    scode = E_OUTOFMEMORY;
  } else {
    vt = VT_BSTR;
    bstrVal = fresh;
  }
  return *this;
}

CComVariant& CComVariant::operator=(bool src) noexcept {
  VariantClear(this);
  vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so the bool can't be stored directly.
  boolVal = src ? VARIANT_TRUE : VARIANT_FALSE;
  return *this;
}

CComVariant& CComVariant::operator=(int src) noexcept {
  VariantClear(this);
  vt = VT_I4;
  lVal = src;
  return *this;
}

CComVariant& CComVariant::operator=(IDispatch* src) noexcept {
  if (src)
    src->AddRef();  // before clearing: src may be held only by this variant
  VariantClear(this);
  vt = VT_DISPATCH;
  pdispVal = src;
  return *this;
}

CComVariant& CComVariant::operator=(IUnknown* src) noexcept {
  // The new reference is taken before VariantClear drops the old one, so reassigning the same
  // pointer can't destroy the object. Null is stored as VT_UNKNOWN.
  if (src)
    src->AddRef();
  VariantClear(this);
  vt = VT_UNKNOWN;
  punkVal = src;
  return *this;
}

HRESULT CComVariant::Attach(VARIANT* src) {
  if (!src)
    return E_INVALIDARG;
  if (src == this)
    return S_OK;
  HRESULT hr = VariantClear(this);
  // On failure src still owns its value.
  if (FAILED(hr))
    return hr;
  *static_cast<VARIANT*>(this) = *src;
  // The bitwise copy took over the contents without AddRef or duplication, so src is marked empty
  // rather than cleared.
  src->vt = VT_EMPTY;
  return S_OK;
}

HRESULT CComVariant::Detach(VARIANT* dest) {
  if (!dest)
    return E_POINTER;
  if (dest == this)
    return S_OK;
  // Whatever dest held is released first, so it must be an initialized VARIANT.
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr))
    return hr;
  *dest = *static_cast<VARIANT*>(this);
  vt = VT_EMPTY;
  return S_OK;
}
