/*
 * Lets script in a hosted page call the client through IDispatch: GetIDsOfNames turns a method
 * name into an id, and Invoke acts on that id. Only ClientInterfaceForWeb is carried out; its
 * number selects between passing the text to the bridge client, together with the page id, and
 * writing it to the log. The bridge client is fetched by the first command that needs it and kept
 * for later ones. The reference count only tracks balance, so AddRef and Release must match before
 * the object is destroyed.
 */
#include "CExternalDisp.h"

#include <CantixCommon/Log.h>
#include <win/module.h>
#include <win/text.h>

#include <cwctype>
#include <string_view>

namespace {

void LogAssert(int line, const wchar_t* operation) {
  melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"ExternalDisp", line,
                    operation);
}

// Ids the page can look up. Invoke accepts only 7, so the other names resolve but calling them
// gives E_FAIL.
constexpr struct {
  const wchar_t* name;
  DISPID id;
} kNames[] = {
    {L"CB_IsOurCustomBrowser", 1}, {L"Close", 2},           {L"WebPerformSync", 3},        {L"WebPerformAsync", 4},
    {L"FakeAsyncXmlCmd", 5},       {L"ClientStorage", 6}, {L"ClientInterfaceForWeb", 7},
};

constexpr DISPID kClientInterfaceForWeb = 7;

}  // namespace

CExternalDisp::CExternalDisp(const CExternalDisp& other)
    : m_cRef(other.m_cRef), m_pageId(other.m_pageId), m_pCantixApiCli(other.m_pCantixApiCli) {}

CExternalDisp::~CExternalDisp() {
  // A count other than zero means a holder may still use a pointer that is about to dangle; this
  // is logged and destruction goes on.
  if (m_cRef != 0)
    LogAssert(65, L"m_cRef == 0");
}

HRESULT CExternalDisp::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject)
    return E_POINTER;
  *ppvObject = nullptr;
  if (riid == IID_IDispatch || riid == IID_IUnknown) {
    *ppvObject = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG CExternalDisp::AddRef() {
  return static_cast<ULONG>(++m_cRef);
}

ULONG CExternalDisp::Release() {
  return static_cast<ULONG>(--m_cRef);
}

HRESULT CExternalDisp::GetTypeInfoCount(UINT*) {
  return E_NOTIMPL;
}

HRESULT CExternalDisp::GetTypeInfo(UINT, LCID, ITypeInfo**) {
  return E_NOTIMPL;
}

HRESULT CExternalDisp::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  if (cNames && (!rgszNames || !rgDispId))
    return E_POINTER;
  HRESULT hr = S_OK;
  // Names are matched one by one and case-sensitively. An unknown one gets DISPID_UNKNOWN and
  // turns the result into DISP_E_UNKNOWNNAME, but the rest are still resolved.
  for (UINT i = 0; i < cNames; ++i) {
    rgDispId[i] = DISPID_UNKNOWN;
    for (const auto& entry : kNames)
      if (rgszNames[i] && std::wstring_view(rgszNames[i]) == entry.name)
        rgDispId[i] = entry.id;
    if (rgDispId[i] == DISPID_UNKNOWN)
      hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT CExternalDisp::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT*,
                              EXCEPINFO*, UINT* puArgErr) {
  if (!pDispParams) {
    LogAssert(208, L"NULL != pDispParams");
    return E_FAIL;
  }
  if (dispIdMember != kClientInterfaceForWeb || !(wFlags & DISPATCH_METHOD))
    return E_FAIL;
  if (pDispParams->cArgs != 2) {
    LogAssert(216, L"pDispParams->cArgs == 2");
    return DISP_E_BADPARAMCOUNT;
  }
  // Arguments arrive last first: the number, then the text. The page is outside code, so their kinds are checked.
  const VARIANT& number = pDispParams->rgvarg[0];
  const VARIANT& text = pDispParams->rgvarg[1];
  if (number.vt != VT_I4 || text.vt != VT_BSTR) {
    // The index follows rgvarg order: 0 blames the number, 1 the text. When both are wrong, the
    // number is reported.
    if (puArgErr)
      *puArgErr = number.vt != VT_I4 ? 0 : 1;
    return DISP_E_TYPEMISMATCH;
  }
  // A null BSTR counts as an empty string. The substitute is for logging only; the bridge gets the
  // original pointer.
  const wchar_t* command = text.bstrVal ? text.bstrVal : L"";
  switch (number.lVal) {
    case 1: {
      // A failed fetch leaves the member null, so the next command tries again.
      if (!m_pCantixApiCli) {
        ICantixApiCli* cli = nullptr;
        if (FAILED(Cantix::GetICantixApiCli(&cli)) || !cli) {
          LogAssert(224, L"SUCCEEDED(Cantix::GetICantixApiCli(&m_pCantixApiCli)) && m_pCantixApiCli");
          return E_FAIL;
        }
        m_pCantixApiCli = cli;  // our own reference to the borrowed object
      }
      melodex::WriteLog(melodex::kLogDebug, L"External.ClientInterfaceForWeb2 enter: cmd: %s", command);
      HRESULT hr = m_pCantixApiCli->FakeAsyncXmlCmd(m_pageId, text.bstrVal);
      melodex::WriteLog(melodex::kLogDebug, L"External.ClientInterfaceForWeb2 out. ret: 0x%x", static_cast<unsigned>(hr));
      return hr;
    }
    case 2:
      melodex::WriteLog(melodex::kLogError, L"External.ClientWriteLogFromWeb enter: strLogData: %s", command);
      return S_OK;
    default:
      melodex::WriteLog(melodex::kLogError, L"External.ClientWriteLogFromWeb enter: nIsQuery = %d",
                        static_cast<int>(number.lVal));
      return E_FAIL;
  }
}

int CExternalDisp::HostKind() const {
  wchar_t path[1024] = {};
  GetModuleFileNameW(nullptr, path, 1024);
  std::wstring lower(path);
  // Folder names must not decide the answer: C:\Melodex\Vocora.exe is cut to Vocora.exe and gives
  // 2, not 1.
  if (size_t cut = lower.find_last_of(L"/\\"); cut != std::wstring::npos)
    lower.erase(0, cut + 1);
  for (auto& c : lower)
    c = static_cast<wchar_t>(std::towlower(c));
  if (lower.find(L"melodex") != std::wstring::npos)
    return 1;
  if (lower.find(L"vocora") != std::wstring::npos)
    return 2;
  return -1;
}
