/*
 * Joins a network source filter to the player's thread. Start collects the filter's interfaces and
 * begins the download; the two callbacks then set an atomic flag and call m_wake, and the woken
 * thread takes the connect and calls OpenSource. Close and Flush end reads in progress through
 * m_flags, while Stop ends the download itself.
 */
#include "player/CNetStreamLink.h"

#include <win/com.h>
#include <win/dshow.h>

#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>

#include "player/CNetPcmSource.h"

CNetStreamLink::CNetStreamLink(std::wstring url, std::function<void()> wake)
    : m_url(std::move(url)), m_wake(std::move(wake)) {}

std::shared_ptr<CNetStreamLink> CNetStreamLink::Start(const std::wstring& url, std::function<void()> wake) {
  std::shared_ptr<CNetStreamLink> link(new CNetStreamLink(url, std::move(wake)));
  const std::wstring module = std::wstring(melodex::GetExeFolder().GetString()) + L"NetStreamSource.so";
  IClassFactory* factory = nullptr;
  HRESULT hr = win::GetClassObjectFromFile(module.c_str(), CLSID_NetStreamSource, IID_IClassFactory,
                                           reinterpret_cast<void**>(&factory));
  // hr carries the first failure past the steps that follow; the interfaces got until then are
  // released by the link's destructor.
  if (SUCCEEDED(hr)) {
    hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&link->m_filter));
    factory->Release();
  }
  if (SUCCEEDED(hr))
    hr = link->m_filter->QueryInterface(IID_INetReceiver, reinterpret_cast<void**>(&link->m_receiver));
  IPin* pin = nullptr;
  if (SUCCEEDED(hr))
    hr = link->m_filter->FindPin(L"Output", &pin);
  if (SUCCEEDED(hr)) {
    hr = pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&link->m_reader));
    pin->Release();
  }
  if (FAILED(hr)) {
    melodex::WriteLog(melodex::kLogError, L"CNetStreamLink: no source filter from [%s]: 0x%08x", module.c_str(),
                      static_cast<unsigned>(hr));
    return nullptr;
  }
  // Registered before receiving starts, so that an early callback is not missed.
  link->m_receiver->SetDelegate(link.get());
  hr = link->m_receiver->StartReceiving(url);
  if (FAILED(hr)) {
    melodex::WriteLog(melodex::kLogError, L"CNetStreamLink: [%s] is not received: 0x%08x", url.c_str(),
                      static_cast<unsigned>(hr));
    link->Stop();
    return nullptr;
  }
  return link;
}

CNetStreamLink::~CNetStreamLink() {
  Stop();
  if (m_reader)
    m_reader->Release();
  if (m_receiver)
    m_receiver->Release();
  if (m_filter)
    m_filter->Release();
}

void CNetStreamLink::Close() {
  // This flag is never cleared, so a closed link cannot be read again; Flush, in contrast, raises
  // a count that each new read takes afresh.
  m_flags.closed.store(true);
  if (m_reader) {
    m_reader->BeginFlush();
    m_reader->EndFlush();
  }
}

void CNetStreamLink::Stop() {
  std::call_once(m_stopped, [this] {
    if (!m_receiver)
      return;
    m_receiver->StopReceiving();
    m_receiver->RemoveDelegate(this);
  });
}

void CNetStreamLink::Flush() {
  if (!m_reader)
    return;
  // The count goes up before EndFlush, so a read that the flush threw out finds it changed instead
  // of trying again.
  m_reader->BeginFlush();
  m_flags.flushes.fetch_add(1);
  m_reader->EndFlush();
}

bool CNetStreamLink::TakeConnect() {
  // Reading and clearing are one step, so a callback between the two cannot be lost.
  return m_connect.exchange(false);
}

std::unique_ptr<IPcmSource> CNetStreamLink::OpenSource() {
  // The source shares ownership of the link, as its reader holds plain pointers to the link's
  // interfaces and flags.
  auto source = std::make_unique<CNetPcmSource>(shared_from_this());
  if (!source->Open()) {
    melodex::WriteLog(melodex::kLogError, L"CNetStreamLink: [%s] cannot be played", m_url.c_str());
    m_receiver->NotifyGraphFailed();
    return nullptr;
  }
  return source;
}

void CNetStreamLink::OnNetReceiveError(std::wstring) {
  m_flags.failed.store(true);
  if (m_wake)
    m_wake();
}

void CNetStreamLink::OnCanConnectNow(std::wstring) {
  m_connect.store(true);
  if (m_wake)
    m_wake();
}
