#pragma once
// The player's side of the network stream source filter, for one "http" URL: loads NetStreamSource.so from the
// program folder (its class factory straight from DllGetClassObject), makes the filter, registers itself as its
// delegate and starts receiving. The delegate's calls (on the download engine's notification thread, under the
// stream's locks) only set a flag and wake the player's thread, which then connects: the demuxer reads the
// output pin's reader (OpenSource, which may wait for the index to arrive).
//
// Stop() (StopReceiving, then RemoveDelegate) must run on the thread that started the link, as the stream calls
// the download host under its own lock: on the notification thread no callback of the stream can be in between.
// The link lives in a shared_ptr: the player's thread and the sources it made keep it while they read.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <NetStreamSource/INetReceiver.h>

#include "decode/PcmSource.h"
#include "player/CNetByteReader.h"

struct IBaseFilter;
struct IAsyncReader;

class CNetStreamLink final : public INetReceiverDelegate, public std::enable_shared_from_this<CNetStreamLink> {
 public:
  // Null (logged) when the module, its class or the start fails (an "https" URL among them).
  static std::shared_ptr<CNetStreamLink> Start(const std::wstring& url, std::function<void()> wake);
  ~CNetStreamLink();
  CNetStreamLink(const CNetStreamLink&) = delete;
  CNetStreamLink& operator=(const CNetStreamLink&) = delete;

  // Ends every read at once (closed); later reads give nothing.
  void Close();
  // StopReceiving and RemoveDelegate, once.
  void Stop();
  // A seek: a read waiting for bytes returns at once, the filter's reader is flushed.
  void Flush();

  // Once per OnCanConnectNow.
  bool TakeConnect();
  bool Failed() const { return m_flags.failed.load(); }
  const std::wstring& Url() const { return m_url; }
  // The connect: the demuxer on the output pin's reader. Null (logged) when it cannot be opened.
  std::unique_ptr<IPcmSource> OpenSource();

  NetLinkFlags* Flags() { return &m_flags; }
  IAsyncReader* Reader() const { return m_reader; }
  INetReceiver* Receiver() const { return m_receiver; }

  void OnNetReceiveError(std::wstring url) override;
  void OnCanConnectNow(std::wstring url) override;

 private:
  CNetStreamLink(std::wstring url, std::function<void()> wake);

  std::wstring m_url;
  std::function<void()> m_wake;
  IBaseFilter* m_filter = nullptr;
  INetReceiver* m_receiver = nullptr;
  IAsyncReader* m_reader = nullptr;  // the output pin's, from the start
  NetLinkFlags m_flags;
  std::atomic<bool> m_connect{false};
  std::once_flag m_stopped;
};
