#pragma once
// Automation: BSTR, VARIANT, DISPPARAMS / EXCEPINFO, IDispatch, the holders CComBSTR and CComVariant, and
// win::SimpleDispatch, a small name table behind IDispatch for objects that scripts and pages call.
//
// BSTR: a wchar_t string (32-bit characters here) with a terminator, preceded by a 32-bit length in bytes. That
// length is the text's size in UTF-16 (units × 2), the size the string has in every byte format, so
// SysStringByteLen answers it; SysStringLen answers the wchar_t count. A BSTR made by SysAllocStringByteLen
// holds raw bytes: its byte length is the count given, its character length that count / sizeof(wchar_t).
#include <win/com.h>

#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <vector>

typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef LONG SCODE;

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

// HRESULT codes of automation.
#define DISP_E_UNKNOWNINTERFACE ((HRESULT)0x80020001L)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003L)
#define DISP_E_PARAMNOTFOUND ((HRESULT)0x80020004L)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005L)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006L)
#define DISP_E_NONAMEDARGS ((HRESULT)0x80020007L)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008L)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009L)
#define DISP_E_OVERFLOW ((HRESULT)0x8002000AL)
#define DISP_E_BADINDEX ((HRESULT)0x8002000BL)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000EL)
#define DISP_E_PARAMNOTOPTIONAL ((HRESULT)0x8002000FL)

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// VariantChangeType flags.
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02

struct IDispatch;

// Types served: VT_EMPTY, VT_NULL, VT_I1/I2/I4/I8, VT_UI1/UI2/UI4/UI8, VT_INT, VT_UINT, VT_R4, VT_R8, VT_BOOL,
// VT_ERROR, VT_BSTR, VT_DISPATCH, VT_UNKNOWN, and VT_BYREF of those and of VT_VARIANT. No arrays.
typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    struct tagVARIANT* pvarVal;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
    PVOID byref;
  };
} VARIANT, *LPVARIANT, VARIANTARG, *LPVARIANTARG;

#define V_VT(v) ((v)->vt)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_I8(v) ((v)->llVal)
#define V_UI4(v) ((v)->ulVal)
#define V_UI8(v) ((v)->ullVal)
#define V_INT(v) ((v)->intVal)
#define V_UINT(v) ((v)->uintVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_VARIANTREF(v) ((v)->pvarVal)
#define V_BYREF(v) ((v)->byref)

typedef struct tagDISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order: rgvarg[0] is the last one
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT (*pfnDeferredFillIn)(struct tagEXCEPINFO*);
  SCODE scode;
} EXCEPINFO, *LPEXCEPINFO;

#define DISPID_VALUE 0
#define DISPID_UNKNOWN (-1)
#define DISPID_PROPERTYPUT (-3)
#define DISPID_NEWENUM (-4)

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

// Type information is not offered; the type appears only in IDispatch's slots.
struct ITypeInfo;

struct IDispatch : public IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) = 0;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
  STDMETHOD(Invoke)
  (DISPID dispIdMember,
   REFIID riid,
   LCID lcid,
   WORD wFlags,
   DISPPARAMS* pDispParams,
   VARIANT* pVarResult,
   EXCEPINFO* pExcepInfo,
   UINT* puArgErr) = 0;
};
typedef IDispatch* LPDISPATCH;
VOCORA_DECLARE_INTERFACE_IID(IDispatch, "{00020400-0000-0000-C000-000000000046}")

// ---- BSTR -----------------------------------------------------------------------------------------------------

// A null source gives an empty-string BSTR for the Len forms (contents zeroed) and null for SysAllocString.
// Null on allocation failure.
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replace *pbstr with a new copy (the old one freed); FALSE on allocation failure, *pbstr kept.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
void SysFreeString(BSTR bstrString);
// Characters (wchar_t) before the terminator; 0 for null.
UINT SysStringLen(BSTR pbstr);
// The 32-bit prefix: UTF-16 units × 2 (raw byte count for SysAllocStringByteLen); 0 for null.
UINT SysStringByteLen(BSTR bstr);

// ---- VARIANT --------------------------------------------------------------------------------------------------

void VariantInit(VARIANTARG* pvarg);
// Frees a BSTR, releases an interface; by-reference values are not owned. Then VT_EMPTY.
HRESULT VariantClear(VARIANTARG* pvarg);
// Clears the destination, then copies (new BSTR, added reference). By-reference values copy the pointer.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// As VariantCopy, but a by-reference source is copied as the value it points at.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
// Converts among the numeric kinds, VT_BOOL and VT_BSTR (decimal text; "True"/"False" read as booleans), and
// between VT_UNKNOWN and VT_DISPATCH by QueryInterface. Out of range: DISP_E_OVERFLOW; not convertible:
// DISP_E_TYPEMISMATCH. A boolean becomes the text "-1"/"0", or "True"/"False" with VARIANT_ALPHABOOL. The
// destination may be the source.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);

// ---- holders --------------------------------------------------------------------------------------------------

// Owns one BSTR (m_str, may be null).
class CComBSTR {
 public:
  CComBSTR() noexcept = default;
  CComBSTR(LPCOLESTR src) : m_str(SysAllocString(src)) {}  // NOLINT: converts like the holder it stands for
  CComBSTR(int nSize, LPCOLESTR sz) : m_str(SysAllocStringLen(sz, static_cast<UINT>(nSize))) {}
  explicit CComBSTR(const std::wstring& src) : m_str(SysAllocStringLen(src.data(), static_cast<UINT>(src.size()))) {}
  CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
  CComBSTR(CComBSTR&& other) noexcept : m_str(other.m_str) { other.m_str = nullptr; }
  ~CComBSTR() { SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& other);
  CComBSTR& operator=(CComBSTR&& other) noexcept;
  CComBSTR& operator=(LPCOLESTR src);

  UINT Length() const noexcept { return SysStringLen(m_str); }
  UINT ByteLength() const noexcept { return SysStringByteLen(m_str); }
  operator BSTR() const noexcept { return m_str; }
  // For out parameters; whatever was held is the caller's to have emptied first.
  BSTR* operator&() noexcept { return &m_str; }
  bool operator!() const noexcept { return m_str == nullptr; }
  // A new BSTR with the same contents, for the caller to free.
  BSTR Copy() const;
  HRESULT CopyTo(BSTR* out) const;
  void Attach(BSTR src) noexcept;
  BSTR Detach() noexcept;
  void Empty() noexcept;
  HRESULT Append(LPCOLESTR text);
  HRESULT Append(LPCOLESTR text, int len);
  HRESULT Append(const CComBSTR& other) { return Append(other.m_str, static_cast<int>(other.Length())); }
  HRESULT AppendBSTR(BSTR other) { return Append(other, static_cast<int>(SysStringLen(other))); }
  CComBSTR& operator+=(LPCOLESTR text) {
    Append(text);
    return *this;
  }
  // Text equality; a null BSTR equals the empty string.
  bool operator==(LPCOLESTR other) const noexcept;
  bool operator==(BSTR other) const noexcept { return *this == static_cast<LPCOLESTR>(other); }

  BSTR m_str = nullptr;
};

// A VARIANT that clears itself.
class CComVariant : public tagVARIANT {
 public:
  CComVariant() noexcept { VariantInit(this); }
  CComVariant(const VARIANT& src) {  // NOLINT
    VariantInit(this);
    VariantCopy(this, &src);
  }
  CComVariant(const CComVariant& src) : CComVariant(static_cast<const VARIANT&>(src)) {}
  CComVariant(LPCOLESTR src) {  // NOLINT
    VariantInit(this);
    *this = src;
  }
  CComVariant(const CComBSTR& src) : CComVariant(static_cast<LPCOLESTR>(src.m_str)) {}  // NOLINT
  CComVariant(bool src) noexcept {                                                      // NOLINT
    VariantInit(this);
    *this = src;
  }
  CComVariant(int src, VARTYPE type = VT_I4) noexcept {  // NOLINT
    VariantInit(this);
    vt = type == VT_INT ? VT_INT : VT_I4;
    lVal = src;
  }
  CComVariant(unsigned int src, VARTYPE type = VT_UI4) noexcept {  // NOLINT
    VariantInit(this);
    vt = type == VT_UINT ? VT_UINT : VT_UI4;
    ulVal = src;
  }
  CComVariant(short src) noexcept {  // NOLINT
    VariantInit(this);
    vt = VT_I2;
    iVal = src;
  }
  CComVariant(LONGLONG src) noexcept {  // NOLINT
    VariantInit(this);
    vt = VT_I8;
    llVal = src;
  }
  CComVariant(ULONGLONG src) noexcept {  // NOLINT
    VariantInit(this);
    vt = VT_UI8;
    ullVal = src;
  }
  CComVariant(double src) noexcept {  // NOLINT
    VariantInit(this);
    vt = VT_R8;
    dblVal = src;
  }
  CComVariant(IDispatch* src) noexcept {  // NOLINT
    VariantInit(this);
    *this = src;
  }
  CComVariant(IUnknown* src) noexcept {  // NOLINT
    VariantInit(this);
    *this = src;
  }
  ~CComVariant() { VariantClear(this); }

  CComVariant& operator=(const CComVariant& src) {
    Copy(&src);
    return *this;
  }
  CComVariant& operator=(const VARIANT& src) {
    Copy(&src);
    return *this;
  }
  CComVariant& operator=(LPCOLESTR src);
  CComVariant& operator=(bool src) noexcept;
  CComVariant& operator=(int src) noexcept;
  CComVariant& operator=(IDispatch* src) noexcept;
  CComVariant& operator=(IUnknown* src) noexcept;

  HRESULT Clear() { return VariantClear(this); }
  HRESULT Copy(const VARIANT* src) { return VariantCopy(this, src); }
  // Converts in place, or from src into this.
  HRESULT ChangeType(VARTYPE type, const VARIANT* src = nullptr) {
    return VariantChangeType(this, src ? src : this, 0, type);
  }
  // Takes over src (left VT_EMPTY) / hands this over to dest (cleared first).
  HRESULT Attach(VARIANT* src);
  HRESULT Detach(VARIANT* dest);
};

// ---- simple dispatch ------------------------------------------------------------------------------------------

namespace win {

// The name table behind SimpleDispatch: members by name (matched without case, as automation does) and DISPID,
// each with the call kinds it answers, its parameter types and a handler. Invoke checks the count, converts each
// argument to its declared type (VT_VARIANT: any, by-reference values read through) and hands the handler the
// arguments in call order (first parameter first). Filled before use; read-only afterwards, so any thread.
class DispatchTable {
 public:
  // args: converted copies, owned by Invoke; result: VT_EMPTY on entry, handed to the caller (or dropped).
  using Handler = std::function<HRESULT(std::span<VARIANT> args, VARIANT* result)>;

  // flags: DISPATCH_* kinds this entry answers. One DISPID may have several entries (a get and a put).
  void Add(std::wstring name, DISPID id, WORD flags, std::vector<VARTYPE> params, Handler handler);

  // Each name on its own: unknown names get DISPID_UNKNOWN and make the result DISP_E_UNKNOWNNAME.
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId) const;
  // result must come empty (it is overwritten, as callees of IDispatch::Invoke do).
  // DISP_E_MEMBERNOTFOUND (no such id or kind), DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW
  // with *puArgErr the argument's index in rgvarg, DISP_E_NONAMEDARGS, DISP_E_EXCEPTION when a handler threw,
  // else the handler's answer.
  HRESULT Invoke(DISPID id,
                 REFIID riid,
                 WORD wFlags,
                 DISPPARAMS* params,
                 VARIANT* result,
                 EXCEPINFO* excep,
                 UINT* argErr) const;

 private:
  struct Member {
    std::wstring name;
    DISPID id;
    WORD flags;
    std::vector<VARTYPE> params;
    Handler handler;
  };
  std::vector<Member> members_;
};

// IDispatch (or a dual interface I derived from it) served from a DispatchTable. Reference counted; deleted at
// the last Release. QueryInterface answers IUnknown, IDispatch and I. GetTypeInfoCount gives 0; GetTypeInfo
// E_NOTIMPL. The derived class fills the table in its constructor with AddMember.
template <class I = IDispatch>
class SimpleDispatch : public I {
 public:
  SimpleDispatch(const SimpleDispatch&) = delete;
  SimpleDispatch& operator=(const SimpleDispatch&) = delete;

  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) override {
    if (!ppvObject)
      return E_POINTER;
    *ppvObject = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != win::uuidof<I>())
      return E_NOINTERFACE;
    *ppvObject = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return refs_.fetch_add(1) + 1; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0)
      delete this;
    return left;
  }
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override {
    if (!pctinfo)
      return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo)
      *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
    return table_.GetIDsOfNames(riid, rgszNames, cNames, rgDispId);
  }
  STDMETHOD(Invoke)
  (DISPID dispIdMember,
   REFIID riid,
   LCID,
   WORD wFlags,
   DISPPARAMS* pDispParams,
   VARIANT* pVarResult,
   EXCEPINFO* pExcepInfo,
   UINT* puArgErr) override {
    return table_.Invoke(dispIdMember, riid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }

 protected:
  // Starts with no reference: the creator's holder adds the first (CComPtr<I> p(new Derived)).
  SimpleDispatch() = default;
  virtual ~SimpleDispatch() = default;
  void AddMember(std::wstring name,
                 DISPID id,
                 WORD flags,
                 std::vector<VARTYPE> params,
                 DispatchTable::Handler handler) {
    table_.Add(std::move(name), id, flags, std::move(params), std::move(handler));
  }

 private:
  std::atomic<ULONG> refs_{0};
  DispatchTable table_;
};

// Calls Invoke(id, DISPATCH_METHOD, params) on every sink of a connection point whose interface is a
// dispinterface; a null params block stands for no arguments. Sinks' answers are not collected.
void FireInvoke(const ConnectionPointImpl& point, DISPID id, DISPPARAMS* params);

}  // namespace win
