// Serves the two browser classes with recorders (tests/Recorder.h) in their place, so the proxy tests see what
// a typed member sends across and what comes back. Started by COM with "-Embedding"; the test writes the
// classes' LocalServer32 keys itself.
#include <win/localserver.h>
#include <win/process.h>

#include "tests/Recorder.h"

namespace {

win::ExeServerModule* g_module = nullptr;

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
    auto* r = new melodex::testing::Recorder;
    HRESULT hr = r->QueryInterface(riid, ppv);
    r->Release();
    return hr;
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

}  // namespace

int main() {
  CoInitialize(nullptr);
  static Factory browser, host;
  win::ExeServerModule module({{melodex::CLSID_HtmlBrowser, &browser}, {melodex::CLSID_HtmlBrowserHost, &host}},
                              [](bool, bool) { return S_OK; });
  g_module = &module;
  melodex::testing::Recorder::onMake = [] { g_module->Lock(); };
  melodex::testing::Recorder::onEnd = [] { g_module->Unlock(); };
  HRESULT hr = module.Run(GetCommandLineW());
  CoUninitialize();
  return SUCCEEDED(hr) ? 0 : 3;
}
