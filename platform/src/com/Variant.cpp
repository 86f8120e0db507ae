// VARIANT lifetime, copies and conversions among the kinds in use.
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <wctype.h>

#include <charconv>
#include <string>

#include <win/oleauto.h>

#include "com/Bstr.h"

namespace {

// The kinds that VariantClear and VariantCopy accept by value. A kind added here that owns
// something also needs its own branch in both, or it would leak or be shared. VT_VARIANT is absent
// because it is valid only by reference.
bool IsPlainValue(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
    case VT_ERROR:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

bool IsValidType(VARTYPE vt) {
  if (vt & VT_BYREF) {
    VARTYPE base = vt & ~VT_BYREF;
    // VT_EMPTY and VT_NULL have no value to point at, so they have no by-reference form.
    return base == VT_VARIANT || (IsPlainValue(base) && base != VT_EMPTY && base != VT_NULL);
  }
  return IsPlainValue(vt);
}

// ---- numbers ----

struct Number {
  // Tells which member holds the value: `d` when true, `i` when false.
  bool real = false;
  // Wide enough for both the VT_I8 and the VT_UI8 range, so one signed comparison serves for every
  // integer target.
  __int128 i = 0;
  double d = 0;
};

// Leaves out VT_CY, VT_DATE and VT_ERROR, so Convert copies those to their own kind but does not
// turn them into numbers or text.
bool IsNumeric(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// A kind that is not numeric gives integer 0, so callers test IsNumeric first.
Number NumberOf(const VARIANT& v) {
  Number n;
  switch (v.vt) {
    case VT_I1:
      n.i = v.cVal;
      break;
    case VT_I2:
      n.i = v.iVal;
      break;
    case VT_I4:
      n.i = v.lVal;
      break;
    case VT_INT:
      n.i = v.intVal;
      break;
    case VT_I8:
      n.i = v.llVal;
      break;
    case VT_UI1:
      n.i = v.bVal;
      break;
    case VT_UI2:
      n.i = v.uiVal;
      break;
    case VT_UI4:
      n.i = v.ulVal;
      break;
    case VT_UINT:
      n.i = v.uintVal;
      break;
    case VT_UI8:
      n.i = v.ullVal;
      break;
    case VT_BOOL:
      // True counts as -1, the value of VARIANT_TRUE. Converted to VT_I4 it gives -1, and to
      // VT_UI1 it overflows.
      n.i = v.boolVal ? -1 : 0;
      break;
    case VT_R4:
      n.real = true;
      n.d = v.fltVal;
      break;
    case VT_R8:
      n.real = true;
      n.d = v.dblVal;
      break;
    default:
      break;
  }
  return n;
}

bool IsSpace(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

bool EqualsNoCase(std::wstring_view a, const wchar_t* b) {
  size_t n = wcslen(b);
  if (a.size() != n)
    return false;
  for (size_t i = 0; i < n; ++i)
    if (towlower(a[i]) != towlower(b[i]))
      return false;
  return true;
}

// Decimal text: an integer, or a number with a fraction or exponent. Surrounding blanks are allowed.
HRESULT ParseNumber(BSTR s, bool forBool, Number* out) {
  std::wstring_view t(s ? s : L"", SysStringLen(s));
  while (!t.empty() && IsSpace(t.front()))
    t.remove_prefix(1);
  while (!t.empty() && IsSpace(t.back()))
    t.remove_suffix(1);
  // The words count only for a VT_BOOL target; for a number, "true" is a type mismatch.
  if (forBool && (EqualsNoCase(t, L"true") || EqualsNoCase(t, L"false"))) {
    out->i = EqualsNoCase(t, L"true") ? -1 : 0;
    return S_OK;
  }
  if (t.empty() || t.size() > 400)
    return DISP_E_TYPEMISMATCH;
  std::string a;
  for (wchar_t c : t) {
    // Keeps out words such as "inf" and "nan", which from_chars would accept for a real, and makes
    // the narrowing below lossless.
    if (!(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.' && c != L'e' && c != L'E')
      return DISP_E_TYPEMISMATCH;
    a.push_back(static_cast<char>(c));
  }
  // from_chars takes a leading minus but not a plus, so a plus is skipped.
  const char* first = a.data() + (a[0] == '+' ? 1 : 0);
  const char* last = a.data() + a.size();
  long long ll = 0;
  auto ri = std::from_chars(first, last, ll);
  if (ri.ec == std::errc() && ri.ptr == last) {
    out->i = ll;
    return S_OK;
  }
  unsigned long long ull = 0;
  auto ru = std::from_chars(first, last, ull);
  if (ru.ec == std::errc() && ru.ptr == last) {
    out->i = ull;
    return S_OK;
  }
  // A whole number beyond 64 bits ends here as an overflow instead of becoming a rounded real.
  // With a fraction or exponent, ri.ptr stops before the end and the text goes on to the real
  // parse.
  if (ri.ec == std::errc::result_out_of_range && ri.ptr == last)
    return DISP_E_OVERFLOW;
  double d = 0;
  auto rd = std::from_chars(first, last, d);
  if (rd.ec == std::errc::result_out_of_range)
    return DISP_E_OVERFLOW;
  if (rd.ec != std::errc() || rd.ptr != last)
    return DISP_E_TYPEMISMATCH;
  out->real = true;
  out->d = d;
  return S_OK;
}

// Reals round to nearest, ties to even, as automation does.
HRESULT ToInteger(const Number& n, __int128 min, __int128 max, __int128* out) {
  __int128 v = n.i;
  if (n.real) {
    if (!isfinite(n.d))
      return DISP_E_OVERFLOW;
    // With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    double r = nearbyint(n.d);
    // A rough bound that keeps the cast defined; the exact test comes after it. 2^64, about
    // 1.845e19, passes here and is then refused against UINT64_MAX.
    if (r < -1.8e19 || r > 1.9e19)
      return DISP_E_OVERFLOW;
    v = static_cast<__int128>(r);
  }
  if (v < min || v > max)
    return DISP_E_OVERFLOW;
  *out = v;
  return S_OK;
}

// Sets the kind only on success. When ToInteger fails, `v` is still 0 and `out` keeps its old
// kind, so the value stored in it does not count.
HRESULT NumberTo(const Number& n, VARTYPE vt, VARIANT* out) {
  __int128 v = 0;
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_R8:
      out->dblVal = n.real ? n.d : static_cast<double>(n.i);
      break;
    case VT_R4: {
      double d = n.real ? n.d : static_cast<double>(n.i);
      // A finite double beyond the float range, such as 1e39, is an overflow; infinities and NaN
      // pass through.
      if (isfinite(d) && fabs(d) > FLT_MAX)
        return DISP_E_OVERFLOW;
      out->fltVal = static_cast<float>(d);
      break;
    }
    case VT_BOOL:
      // Tests the value unrounded, so 0.5 is true although it would round to 0.
      out->boolVal = (n.real ? n.d != 0 : n.i != 0) ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_I1:
      hr = ToInteger(n, INT8_MIN, INT8_MAX, &v);
      out->cVal = static_cast<CHAR>(v);
      break;
    case VT_I2:
      hr = ToInteger(n, INT16_MIN, INT16_MAX, &v);
      out->iVal = static_cast<SHORT>(v);
      break;
    case VT_I4:
      hr = ToInteger(n, INT32_MIN, INT32_MAX, &v);
      out->lVal = static_cast<LONG>(v);
      break;
    case VT_INT:
      hr = ToInteger(n, INT32_MIN, INT32_MAX, &v);
      out->intVal = static_cast<INT>(v);
      break;
    case VT_I8:
      hr = ToInteger(n, INT64_MIN, INT64_MAX, &v);
      out->llVal = static_cast<LONGLONG>(v);
      break;
    case VT_UI1:
      // The range is tested after rounding: 255.4 becomes 255 and fits, 255.5 becomes 256 and
      // overflows.
      hr = ToInteger(n, 0, UINT8_MAX, &v);
      out->bVal = static_cast<BYTE>(v);
      break;
    case VT_UI2:
      hr = ToInteger(n, 0, UINT16_MAX, &v);
      out->uiVal = static_cast<USHORT>(v);
      break;
    case VT_UI4:
      hr = ToInteger(n, 0, UINT32_MAX, &v);
      out->ulVal = static_cast<ULONG>(v);
      break;
    case VT_UINT:
      hr = ToInteger(n, 0, UINT32_MAX, &v);
      out->uintVal = static_cast<UINT>(v);
      break;
    case VT_UI8:
      hr = ToInteger(n, 0, UINT64_MAX, &v);
      out->ullVal = static_cast<ULONGLONG>(v);
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  if (SUCCEEDED(hr))
    out->vt = vt;
  return hr;
}

HRESULT NumberToText(const VARIANT& v, USHORT flags, VARIANT* out) {
  std::string text;
  // Without the flag a boolean goes through NumberOf and becomes "-1" or "0".
  if (v.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL)) {
    text = v.boolVal ? "True" : "False";
  } else {
    Number n = NumberOf(v);
    char buf[64];
    std::to_chars_result r;
    if (!n.real) {
      bool neg = n.i < 0;
      // Negating in 128 bits makes the smallest VT_I8 work: its magnitude, 2^63, fits the unsigned
      // type but not the signed one.
      unsigned long long mag = static_cast<unsigned long long>(neg ? -n.i : n.i);
      r = std::to_chars(buf, buf + sizeof(buf), mag);
      text = (neg ? "-" : "") + std::string(buf, r.ptr);
    } else {
      // to_chars gives the shortest text that reads back to the same value of its type. A VT_R4 of
      // 0.1 gives "0.1", but widened to double it would give 0.10000000149011612.
      r = v.vt == VT_R4 ? std::to_chars(buf, buf + sizeof(buf), v.fltVal) : std::to_chars(buf, buf + sizeof(buf), n.d);
      text.assign(buf, r.ptr);
    }
  }
  std::wstring w(text.begin(), text.end());
  BSTR b = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  if (!b)
    return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return S_OK;
}

// Converts a by-value source (not VT_BYREF) into the empty `out`.
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
  if (vt == VT_EMPTY)
    return S_OK;
  if (src.vt == vt)
    return VariantCopy(out, &src);
  if (src.vt == VT_NULL || vt == VT_NULL)
    return DISP_E_TYPEMISMATCH;
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (src.vt != VT_DISPATCH && src.vt != VT_UNKNOWN)
      return DISP_E_TYPEMISMATCH;
    IUnknown* from = src.vt == VT_DISPATCH ? src.pdispVal : src.punkVal;
    void* got = nullptr;
    // A successful query returns a reference that `out` then owns. A null interface converts to a
    // null one of the other kind.
    if (from && FAILED(from->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &got)))
      return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    out->byref = got;
    return S_OK;
  }
  // Empty counts as "" for text and as 0 or false for numbers.
  if (src.vt == VT_EMPTY) {
    if (vt == VT_BSTR) {
      out->bstrVal = SysAllocStringLen(L"", 0);
      if (!out->bstrVal)
        return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      return S_OK;
    }
    return NumberTo(Number{}, vt, out);
  }
  if (vt == VT_BSTR)
    return IsNumeric(src.vt) ? NumberToText(src, flags, out) : DISP_E_TYPEMISMATCH;
  if (src.vt == VT_BSTR) {
    Number n;
    HRESULT hr = ParseNumber(src.bstrVal, vt == VT_BOOL, &n);
    return FAILED(hr) ? hr : NumberTo(n, vt, out);
  }
  if (!IsNumeric(src.vt))
    return DISP_E_TYPEMISMATCH;
  return NumberTo(NumberOf(src), vt, out);
}

}  // namespace

void VariantInit(VARIANTARG* pvarg) {
  if (!pvarg)
    return;
  memset(pvarg, 0, sizeof(*pvarg));
  pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg)
    return E_INVALIDARG;
  // A variant of unknown kind is left untouched, since what it owns cannot be told. An
  // uninitialized one can therefore fail here, so VariantInit must come first.
  if (!IsValidType(pvarg->vt))
    return DISP_E_BADVARTYPE;
  // By-reference kinds match neither branch: what they point at belongs to someone else, and only
  // the pointer is dropped.
  if (pvarg->vt == VT_BSTR) {
    SysFreeString(pvarg->bstrVal);
  } else if (pvarg->vt == VT_DISPATCH || pvarg->vt == VT_UNKNOWN) {
    // punkVal serves for VT_DISPATCH too, as both pointers share the union's slot and IDispatch
    // derives from IUnknown.
    if (pvarg->punkVal)
      pvarg->punkVal->Release();
  }
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc)
    return E_INVALIDARG;
  // Copying onto itself must stop here, or the old value would be duplicated and freed for
  // nothing.
  if (pvargDest == pvargSrc)
    return S_OK;
  if (!IsValidType(pvargSrc->vt))
    return DISP_E_BADVARTYPE;
  // The copy is complete before the destination is cleared, so running out of memory leaves the
  // destination as it was, and a source object kept alive only by the destination survives.
  // By-reference kinds copy just the pointer.
  VARIANT copy = *pvargSrc;
  if (copy.vt == VT_BSTR && copy.bstrVal) {
    copy.bstrVal = win::detail::CopyBstr(pvargSrc->bstrVal);
    if (!copy.bstrVal)
      return E_OUTOFMEMORY;
  } else if ((copy.vt == VT_DISPATCH || copy.vt == VT_UNKNOWN) && copy.punkVal) {
    copy.punkVal->AddRef();
  }
  HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    // Gives back the new string or reference, as the destination did not take it.
    VariantClear(&copy);
    return hr;
  }
  *pvargDest = copy;
  return S_OK;
}

// Like VariantCopy, but a by-reference source yields the value it points at, so the result does
// not depend on the caller's storage.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
  if (!pvarDest || !pvargSrc)
    return E_INVALIDARG;
  if (!(pvargSrc->vt & VT_BYREF))
    return VariantCopy(pvarDest, pvargSrc);
  if (!IsValidType(pvargSrc->vt))
    return DISP_E_BADVARTYPE;
  if (!pvargSrc->byref)
    return E_INVALIDARG;
  VARTYPE base = pvargSrc->vt & ~VT_BYREF;
  if (base == VT_VARIANT) {
    const VARIANT* inner = pvargSrc->pvarVal;
    if (inner->vt & VT_BYREF)
      return E_INVALIDARG;  // one level only
    return VariantCopy(pvarDest, inner);
  }
  VARIANT value;
  VariantInit(&value);
  value.vt = base;
  // Each kind is read through a pointer of its own width: behind a VT_UI1 there may be just one
  // byte, and a wider read would run past it.
  switch (base) {
    case VT_I1:
      value.cVal = *pvargSrc->pcVal;
      break;
    case VT_UI1:
      value.bVal = *pvargSrc->pbVal;
      break;
    case VT_I2:
      value.iVal = *pvargSrc->piVal;
      break;
    case VT_UI2:
      value.uiVal = *pvargSrc->puiVal;
      break;
    case VT_BOOL:
      value.boolVal = *pvargSrc->pboolVal;
      break;
    case VT_I4:
      value.lVal = *pvargSrc->plVal;
      break;
    case VT_UI4:
      value.ulVal = *pvargSrc->pulVal;
      break;
    case VT_INT:
      value.intVal = *pvargSrc->pintVal;
      break;
    case VT_UINT:
      value.uintVal = *pvargSrc->puintVal;
      break;
    case VT_ERROR:
      value.scode = *pvargSrc->pscode;
      break;
    case VT_R4:
      value.fltVal = *pvargSrc->pfltVal;
      break;
    // A VT_DATE is stored as a double and a VT_CY as a 64-bit integer, so each shares the read of
    // its equals.
    case VT_R8:
    case VT_DATE:
      value.dblVal = *pvargSrc->pdblVal;
      break;
    case VT_I8:
    case VT_UI8:
    case VT_CY:
      value.llVal = *pvargSrc->pllVal;
      break;
    case VT_BSTR:
      value.bstrVal = *pvargSrc->pbstrVal;
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      value.punkVal = *pvargSrc->ppunkVal;
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  // `value` borrows; VariantCopy makes the owned copy.
  return VariantCopy(pvarDest, &value);
}

// Works on its own copy of the source and builds the result apart, so destination and source may
// be the same variant and a failed conversion leaves the destination unchanged. For "42" changed
// in place to VT_I4, the copy is parsed, the old text is freed and 42 is stored.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  if (!pvargDest || !pvarSrc)
    return E_INVALIDARG;
  // The target has to be a plain kind; a by-reference one is refused before anything is copied.
  if (!IsPlainValue(vt))
    return DISP_E_BADVARTYPE;
  VARIANT src;
  VariantInit(&src);
  HRESULT hr = VariantCopyInd(&src, pvarSrc);
  if (FAILED(hr))
    return hr;
  VARIANT result;
  VariantInit(&result);
  hr = Convert(src, wFlags, vt, &result);
  // Freed before the result is tested, so success and failure both release the copy.
  VariantClear(&src);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // Frees the old value only now that the new one is ready. If the destination holds an unknown
  // kind, the new value is freed instead.
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  return S_OK;
}
