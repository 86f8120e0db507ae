#pragma once
// The private interface pair between the player and the network stream source filter (NetStreamSource.so,
// loaded by path; its class factory comes from DllGetClassObject for CLSID_NetStreamSource).
//
// The player creates the filter, queries INetReceiver, registers its delegate and starts receiving a URL. The
// filter tells the delegate once when the file has become readable (OnCanConnectNow: then the output pin's
// IAsyncReader reads what has arrived) or when the download failed (OnNetReceiveError). The delegate is called
// on the download engine's notification thread with the stream's locks held: it must only hand the news on, never
// call back into the filter and wait. It is held without a reference: RemoveDelegate before it goes.
#include <win/com.h>

#include <stdint.h>

#include <string>

inline constexpr GUID CLSID_NetStreamSource = win::GuidFromLiteral("{E6C02A5D-D9C4-4770-9329-54CA4635B62E}");

class INetReceiverDelegate {
 public:
  INetReceiverDelegate() = default;
  INetReceiverDelegate(const INetReceiverDelegate&) = default;
  INetReceiverDelegate& operator=(const INetReceiverDelegate&) = default;

  virtual void OnNetReceiveError(std::wstring url) = 0;
  virtual void OnCanConnectNow(std::wstring url) = 0;

 protected:
  ~INetReceiverDelegate() = default;
};

struct INetReceiver : public IUnknown {
  // S_OK when a download of the URL runs; E_FAIL when there is no download host, the download was refused, the
  // URL is not one the network library fetches (https), or the stream is readable already (stop it first).
  STDMETHOD(StartReceiving)(std::wstring url) = 0;
  STDMETHOD(StopReceiving)() = 0;
  STDMETHOD_(int64_t, GetTotalSize)() = 0;
  STDMETHOD_(int64_t, GetReceivedSize)() = 0;
  // Changes nothing: the download goes on.
  STDMETHOD(NotifyGraphFailed)() = 0;
  STDMETHOD(SetDelegate)(INetReceiverDelegate* delegate) = 0;
  // Clears the delegate only when it is this one; a call into it in progress ends first.
  STDMETHOD(RemoveDelegate)(INetReceiverDelegate* delegate) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INetReceiver, "{8D2AE29A-2783-416C-B40F-790E2FE83267}")
