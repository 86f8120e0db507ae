#pragma once
// The network source filter: an asynchronous reader over one CNetStreamOut, with the private INetReceiver through
// which the player starts the download and hears when the file can be read. Made by the module's class factory;
// lives while references are held. INetReceiver's calls take no filter lock: the stream's own locks serve them.
#include <win/dshow.h>

#include <NetStreamSource/INetReceiver.h>

#include "src/CNetStreamOut.h"

class CNetStreamSource : public CAsyncReader, public INetReceiver {
 public:
  // The create function of the class-factory table.
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  CNetStreamSource(LPUNKNOWN pUnk, HRESULT* phr);
  ~CNetStreamSource() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP Stop() override;
  // S_OK at once when paused already.
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  STDMETHODIMP StartReceiving(std::wstring url) override;
  STDMETHODIMP StopReceiving() override;
  STDMETHODIMP_(int64_t) GetTotalSize() override;
  STDMETHODIMP_(int64_t) GetReceivedSize() override;
  STDMETHODIMP NotifyGraphFailed() override;
  STDMETHODIMP SetDelegate(INetReceiverDelegate* delegate) override;
  STDMETHODIMP RemoveDelegate(INetReceiverDelegate* delegate) override;

 private:
  CNetStreamOut m_Stream;
};
