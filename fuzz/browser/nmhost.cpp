// Input: one request's text, handed to ProcessMsg as the host hands it a message. The launcher control records
// calls instead of starting anything; replies go to /dev/null.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <string>

#include "src/CNativeHost.h"

namespace {

class RecordingMisc final : public IMisc {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IMisc ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  STDMETHOD(RunVocora)(VARIANT args) override {
    if (args.vt != VT_BSTR)
      __builtin_trap();  // the host always hands over a string
    last = args.bstrVal ? args.bstrVal : L"";
    return S_OK;
  }
  STDMETHOD(IsVocoraInstall)(VARIANT_BOOL* installed) override {
    *installed = VARIANT_TRUE;
    return S_OK;
  }
  ULONG refs = 1;
  std::wstring last;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  static RecordingMisc misc;
  nmvocorabs::CNativeHost host(-1, sink, sink, [](IMisc** out) {
    misc.AddRef();
    *out = &misc;
    return S_OK;
  });
  host.ProcessMsg(std::string(reinterpret_cast<const char*>(data), size));
  if (misc.refs != 1)
    __builtin_trap();  // every control made for a request is released after it
  return 0;
}
