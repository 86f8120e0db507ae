// Serves the class {6A0C1D52-3F7B-4E0A-9C1E-5B7D2A9E4F10} to other processes of the user, an object whose
// members answer the local-server tests (dispids in brackets):
//   Echo(text) [1]             the text back
//   Add(a, b, out sum) [2]     sum = a + b, answers true
//   Child(out object) [3]      a new object of the same kind
//   Caller() [4]               the calling process (win::CallerProcessId)
//   Pid() [5]                  this process
// It answers QueryInterface for the tests' dual interface too.
//   Report(window) [6]         sends WM_COPYDATA 1001 (UTF-16 text: the handle of a window of ours) to the
//                              caller's window `window` and answers the number that came back meanwhile to that
//                              window of ours as WM_COPYDATA 1003 (-1 when none came)
// It runs as win::ExeServerModule says; "/RegServer" and the other registration switches write or remove the
// class's LocalServer32 key (this program). Each start appends its command line to $HOME/com_server-starts.txt.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include <win/localserver.h>
#include <win/module.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/text.h>
#include <win/window.h>

namespace {

const CLSID kClass = {0x6A0C1D52, 0x3F7B, 0x4E0A, {0x9C, 0x1E, 0x5B, 0x7D, 0x2A, 0x9E, 0x4F, 0x10}};
// The tests' dual interface: only ever asked for across processes, where its members travel as dispids.
constexpr GUID kEchoDual = win::GuidFromLiteral("{0E2B7C51-6D3A-4F28-A1B9-3C5E7D9F1A24}");
HWND g_host = nullptr;
win::ExeServerModule* g_module = nullptr;
long g_veto = -1;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {
    auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
    if (cds->dwData == 1003)
      g_veto = wcstol(win::FromUtf16LE(cds->lpData, cds->cbData).c_str(), nullptr, 10);
    return 1;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

class Echo : public IDispatch {
 public:
  Echo() { g_module->Lock(); }
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != kEchoDual)
      return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG left = --refs_;
    if (!left)
      delete this;
    return left;
  }
  STDMETHOD(GetTypeInfoCount)(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    static const wchar_t* kNames[] = {L"Echo", L"Add", L"Child", L"Caller", L"Pid", L"Report"};
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      for (int k = 0; k < 6; ++k)
        if (wcscmp(names[i], kNames[k]) == 0)
          ids[i] = k + 1;
      if (ids[i] == DISPID_UNKNOWN)
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  STDMETHOD(Invoke)
  (DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*, UINT*) override {
    VARIANT* a = p->rgvarg;  // last argument first
    switch (id) {
      case 1:
        if (p->cArgs != 1 || a[0].vt != VT_BSTR)
          return DISP_E_TYPEMISMATCH;
        result->vt = VT_BSTR;
        result->bstrVal = a[0].bstrVal ? SysAllocStringLen(a[0].bstrVal, SysStringLen(a[0].bstrVal)) : nullptr;
        return S_OK;
      case 2:
        if (p->cArgs != 3 || a[2].vt != VT_I4 || a[1].vt != VT_I4 || a[0].vt != (VT_I4 | VT_BYREF))
          return DISP_E_TYPEMISMATCH;
        *a[0].plVal = a[2].lVal + a[1].lVal;
        result->vt = VT_BOOL;
        result->boolVal = VARIANT_TRUE;
        return S_OK;
      case 3:
        if (p->cArgs != 1 || a[0].vt != (VT_DISPATCH | VT_BYREF))
          return DISP_E_TYPEMISMATCH;
        *a[0].ppdispVal = new Echo;
        return S_OK;
      case 4:
      case 5:
        result->vt = VT_I4;
        result->lVal = LONG(id == 4 ? win::CallerProcessId() : DWORD(getpid()));
        return S_OK;
      case 6: {
        if (p->cArgs != 1 || a[0].vt != VT_I4)
          return DISP_E_TYPEMISMATCH;
        HWND to = win::WindowOfProcess(win::CallerProcessId(), uintptr_t(ULONG(a[0].lVal)));
        if (!to)
          return E_INVALIDARG;
        std::string text = win::ToUtf16LE(std::to_wstring(reinterpret_cast<uintptr_t>(g_host)) + L'\0');
        COPYDATASTRUCT cds{1001, DWORD(text.size()), text.data()};
        g_veto = -1;
        SendMessageW(to, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
        result->vt = VT_I4;
        result->lVal = g_veto;
        return S_OK;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  virtual ~Echo() { g_module->Unlock(); }
  ULONG refs_ = 1;
};

class Factory : public IClassFactory {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory)
      return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateInstance)(IUnknown*, REFIID riid, void** ppv) override {
    auto* e = new Echo;
    HRESULT hr = e->QueryInterface(riid, ppv);
    e->Release();
    return hr;
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

HRESULT Registrar(bool add, bool) {
  std::wstring key = L"CLSID\\" + win::GuidToString(kClass);
  if (!add)
    return RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()) == ERROR_SUCCESS ? S_OK : E_FAIL;
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + L"\\LocalServer32").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  WCHAR self[4096] = {};
  GetModuleFileNameW(nullptr, self, 4096);
  std::wstring value = L"\"" + std::wstring(self) + L"\"";
  RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 DWORD((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  return S_OK;
}

}  // namespace

int main() {
  if (FILE* f = fopen((std::string(getenv("HOME")) + "/com_server-starts.txt").c_str(), "a")) {
    fprintf(f, "%s\n", win::WideToUtf8(GetCommandLineW()).c_str());
    fclose(f);
  }
  CoInitialize(nullptr);
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = L"VocoraEchoHost";
  RegisterClassExW(&wc);
  g_host = CreateWindowExW(0, L"VocoraEchoHost", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  static Factory factory;
  win::ExeServerModule module({{kClass, &factory}}, Registrar);
  g_module = &module;
  HRESULT hr = module.Run(GetCommandLineW());
  DestroyWindow(g_host);
  CoUninitialize();
  return SUCCEEDED(hr) ? 0 : 3;
}
