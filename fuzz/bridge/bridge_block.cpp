// A WM_COPYDATA block for the bridge window, sent on the window's own thread to an advised bridge server: the
// first byte is the message's dwData, the rest the block. The window must answer TRUE exactly for the blocks
// that the payload reader takes, fire one event for each, and a block it took must come out of the writer again
// with the same text.
#include <CantixApi/CBinDataIO.h>
#include <CantixCommon/ZLFileApi.h>
#include <win/oleauto.h>
#include <win/shell.h>
#include <win/text.h>
#include <win/window.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "CantixInterface_Common.h"

namespace {

class CountingSink final : public _ICCantixApiSvrEvents {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID__ICCantixApiSvrEvents)
      return E_NOINTERFACE;
    *ppv = static_cast<_ICCantixApiSvrEvents*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // a static object
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnRecvFakeAsyncXmlCmd(LONG, BSTR command) override {
    ++events;
    last.assign(command, SysStringLen(command));
    return S_OK;
  }
  STDMETHODIMP OnRecvCmdLine(BSTR commandLine) override {
    ++events;
    last.assign(commandLine, SysStringLen(commandLine));
    return S_OK;
  }
  long events = 0;
  std::wstring last;
};

CountingSink g_sink;
ICCantixApiSvr* g_server = nullptr;  // kept for the run

HWND BridgeWindow() {
  static HWND hwnd = [] {
    const std::wstring file = win::Utf8ToWide(win::ProgramDir()) + L"/CantixApi.dll";
    if (FAILED(ZL::CreateObjectFromFile(file.c_str(), nullptr, CLSID_CantixApiSvr, IID_ICCantixApiSvr,
                                        reinterpret_cast<void**>(&g_server))))
      abort();
    CComQIPtr<IConnectionPointContainer> container(static_cast<IUnknown*>(g_server));
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    if (!container || FAILED(container->FindConnectionPoint(IID__ICCantixApiSvrEvents, &point)) ||
        FAILED(point->Advise(&g_sink, &cookie)))
      abort();
    return FindWindowW(kCantixBridgeWindowName, kCantixBridgeWindowName);
  }();
  return hwnd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  HWND hwnd = BridgeWindow();
  if (!hwnd)
    abort();
  COPYDATASTRUCT cds{ULONG_PTR(data[0]), DWORD(size - 1), const_cast<uint8_t*>(data + 1)};
  const long before = g_sink.events;
  const LRESULT answer = SendMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  CBinDataIO payload;
  const bool taken = payload.Read(cds.dwData, data + 1, size - 1);
  if ((answer == TRUE) != taken || g_sink.events != before + (taken ? 1 : 0))
    abort();
  if (taken) {
    if (g_sink.last != payload.GetText())
      abort();
    std::vector<BYTE> again;
    CBinDataIO back;
    if (!CBinDataIO(payload.GetKind(), payload.GetIdentifier(), payload.GetText()).Write(again) ||
        !back.Read(payload.GetKind(), again.data(), again.size()) || back.GetText() != payload.GetText() ||
        back.GetIdentifier() != payload.GetIdentifier())
      abort();
  }
  return 0;
}
