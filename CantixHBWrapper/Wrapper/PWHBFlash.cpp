/*
 * Hosts a Flash element and drives it by two routes: properties go straight to the element, while
 * playback and script calls go through its automation dispatch. Creating or attaching ends in
 * Bind, which fetches that dispatch and registers the wrapper as host, so events come back through
 * Invoke and on to the callback. Release undoes these links. A separate chain of registry and
 * version lookups tells whether a recent enough control is installed.
 */
#include <CantixCommon/PlatformSdkWrapper.h>
#include <CantixHBWrapper/PWHBFlash.h>

#include <cwchar>
#include <vector>

using hbwrapper::SysText;

namespace {
constexpr LCID kLocale = 1024;
// SetBGColor skips this value, so a caller of LoadMovie can pass it to leave the background as it
// is.
constexpr long kNoBackground = 0xFF00FF;
}  // namespace

void CPWHBFlash::Bind() {
  IDispatch* dispatch = nullptr;
  // On failure the dispatch stays null, which is why CallMethod and CallFunction test it before
  // use.
  if (FAILED(m_pFlash->get_FlashDispatch(&dispatch)) || !dispatch)
    hbwrapper::Assert(L"m_pFlashDispatch", L"PWHBFlash", __LINE__);
  m_pFlashDispatch.Attach(dispatch);
  SetHost(this);
}

BOOL CPWHBFlash::CreateFlash(IHBElement* pParent, wchar_t*) {
  if (!hbwrapper::CreateElement(m_pFlash, IID_IHBFlash, pParent, L"flash", L"m_pFlash", L"PWHBFlash", __LINE__))
    return FALSE;
  Bind();
  return TRUE;
}

BOOL CPWHBFlash::AttachToElementByName(IHBElement* pParent, wchar_t* name) {
  if (!hbwrapper::AttachElement(m_pFlash, pParent, name, L"m_pFlash", L"PWHBFlash", __LINE__))
    return FALSE;
  Bind();
  return TRUE;
}

ULONG CPWHBFlash::Release() {
  m_pFlashDispatch.Release();
  // The element must not call a host that is gone: it forgets us before we let it go (its letting go of the
  // host calls this again, which then finds nothing).
  if (IHBFlash* element = m_pFlash.Detach()) {
    element->SetHost(nullptr);
    element->Release();
  }
  m_pCallBack.Release();
  // A fixed value, not a reference count.
  return 1;
}

void CPWHBFlash::SetCallBack(IPWHBFlashCallBack* callback) {
  if (callback == m_pCallBack.get())
    return;
  // Attach takes over a reference without adding one, so it is added here, before the old callback
  // is let go.
  if (callback)
    callback->AddRef();
  m_pCallBack.Attach(callback);
}

void CPWHBFlash::SetHost(IActiveXHost* host) {
  if (m_pFlash)
    m_pFlash->SetHost(host);
}

std::wstring CPWHBFlash::MoviePath(const wchar_t* path) {
  std::wstring movie = path ? path : L"";
  const size_t colon = movie.find(L':');
  // A colon at index 2 or lower counts as a drive letter, not a scheme. "C:\a.swf" (colon at 1)
  // and "a.swf" (none) both get the prefix, "res:a.swf" (colon at 3) stays as it is, and null
  // gives just "OSRoot:".
  if (movie.empty() || colon == std::wstring::npos || colon <= 2)
    movie = L"OSRoot:" + movie;
  return movie;
}

void CPWHBFlash::LoadMovie(const wchar_t* path, int play, long bgColor) {
  if (!m_pFlash)
    return;
  m_pFlash->put_Movie(MoviePath(path).c_str());
  if (play)
    Play();
  SetBGColor(bgColor);
}

void CPWHBFlash::CallMethod(DISPID id) {
  IDispatch* dispatch = m_pFlashDispatch.get();
  if (!dispatch)
    return;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  dispatch->Invoke(id, IID_NULL, kLocale, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
}

void CPWHBFlash::Play() {
  CallMethod(kPlay);
}
void CPWHBFlash::Stop() {
  CallMethod(kStop);
}

std::wstring CPWHBFlash::CallFunction(const wchar_t* request) {
  IDispatch* dispatch = m_pFlashDispatch.get();
  if (!dispatch)
    return {};
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  // A null request travels as a null BSTR, which COM reads as an empty string, so only a failed
  // copy of real text throws.
  arg.bstrVal = request ? SysAllocString(request) : nullptr;
  if (request && !arg.bstrVal)
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
  DISPPARAMS params{&arg, nullptr, 1, 0};
  VARIANT result;
  // If Invoke fails and writes nothing, the result is still VT_EMPTY, so the type test and
  // VariantClear below work and the answer is "".
  VariantInit(&result);
  dispatch->Invoke(kCallFunction, IID_NULL, kLocale, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  std::wstring answer;
  if (result.vt == VT_BSTR && result.bstrVal)
    answer.assign(result.bstrVal, SysStringLen(result.bstrVal));
  VariantClear(&arg);
  VariantClear(&result);
  return answer;
}

void CPWHBFlash::SetVarialble(const wchar_t* name, const wchar_t* value) {
  if (m_pFlash)
    m_pFlash->SetVariable(SysText(name), SysText(value));
}
void CPWHBFlash::SetBGColor(long color) {
  if (m_pFlash && color != kNoBackground)
    m_pFlash->put_BgColor(color);
}
void CPWHBFlash::ShowWindow(int command) {
  if (m_pFlash)
    m_pFlash->ShowWindow(command);
}
void CPWHBFlash::SetAlpha(int alpha) {
  if (m_pFlash)
    m_pFlash->put_FlashAlpha(alpha);
}
void CPWHBFlash::FlashTransparent(int transparent) {
  if (m_pFlash)
    m_pFlash->put_FlashTransparent(transparent);
}
void CPWHBFlash::SetFocus() {
  if (m_pFlash)
    m_pFlash->SetFocus();
}

namespace {
// An argument as text: a string as it is, anything else (absent included) as "".
std::wstring ArgText(const DISPPARAMS* params, UINT index) {
  if (!params || !params->rgvarg || index >= params->cArgs)
    return {};
  const VARIANT& v = params->rgvarg[index];
  if (v.vt == VT_BSTR && v.bstrVal)
    return std::wstring(v.bstrVal, SysStringLen(v.bstrVal));
  return {};
}
}  // namespace

// Passes only the two known events to the callback and returns 0 for ignored ones too. The strings
// live in locals here, so a callback that wants them later must copy them.
HRESULT CPWHBFlash::Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  IPWHBFlashCallBack* callback = m_pCallBack.get();
  if (!callback || (dispid != kFSCommand && dispid != kFlashCall))
    return 0;
  // Arguments come last first: the event's first parameter is the last entry.
  const UINT n = params ? params->cArgs : 0;
  const std::wstring first = n ? ArgText(params, n - 1) : std::wstring();
  // With two arguments, rgvarg[1] is first and rgvarg[0] is second; with one argument, second is
  // "".
  const std::wstring second = n >= 2 ? ArgText(params, 0) : std::wstring();
  callback->OnFlashCommand(first.c_str(), second.c_str());
  return 0;
}

// Reads the default value of subKey into out, which must hold 260 characters. A key that opens
// without a readable string still returns 0 and leaves out untouched, so the caller starts with an
// empty buffer and tests it afterwards.
LONG CPWHBFlash::GetRegKey(HKEY key, const wchar_t* subKey, wchar_t* out) {
  HKEY opened = nullptr;
  LONG error = RegOpenKeyExW(key, subKey, 0, KEY_QUERY_VALUE, &opened);
  if (error != ERROR_SUCCESS)
    return error;
  wchar_t data[260] = {};
  // Holding back one zeroed character (518 of 520 bytes) keeps the text terminated even if the
  // registry data has no final null.
  DWORD size = sizeof data - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    wcsncpy(out, data, 259);
    out[259] = 0;
  }
  RegCloseKey(opened);
  return 0;
}

// Sets ms and ls only when it returns TRUE.
BOOL CPWHBFlash::GetFileVersion(const wchar_t* file, unsigned long& ms, unsigned long& ls) {
  auto* dll = static_cast<melodex::IVersionDll*>(melodex::CreatePltfrmSdkItf(melodex::ePlatformSdk_Version));
  if (!dll)
    return FALSE;
  BOOL ok = FALSE;
  DWORD handle = 0;
  const DWORD size = dll->GetFileVersionInfoSizeW(file, &handle);
  if (size) {
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (dll->GetFileVersionInfoW(file, handle, size, block.data()) &&
        dll->VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &len) && fixed &&
        len >= sizeof(VS_FIXEDFILEINFO)) {
      // fixed points into block, so the numbers are copied out before block is freed.
      ms = fixed->dwFileVersionMS;
      ls = fixed->dwFileVersionLS;
      ok = TRUE;
    }
  }
  dll->Release();
  return ok;
}

BOOL CPWHBFlash::FlashVerCheck() {
  HKEY clsid = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_QUERY_VALUE, &clsid) != ERROR_SUCCESS)
    return FALSE;
  HKEY control = nullptr;
  LONG error = RegOpenKeyExW(clsid, L"{D27CDB6E-AE6D-11cf-96B8-444553540000}", 0, KEY_QUERY_VALUE, &control);
  wchar_t path[260] = {};
  if (error == ERROR_SUCCESS)
    error = GetRegKey(control, L"InprocServer32", path);
  if (control)
    RegCloseKey(control);
  RegCloseKey(clsid);
  // An empty path means the key exists but gave no string.
  if (error != ERROR_SUCCESS || !path[0])
    return FALSE;
  unsigned long ms = 0, ls = 0;
  // The high word of ms is the major version, so the test asks for 8.0 or later: 7.5 is 0x70005
  // and fails, 8.0 is 0x80000 and passes.
  return GetFileVersion(path, ms, ls) && ms > 0x7FFFF;
}
