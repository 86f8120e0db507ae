#pragma once
// The player (ICantixPlayer): one file or "http" URL at a time on the system's default loudspeaker. The feeder
// reads and decodes a few periods ahead; the loudspeaker's callback is the clock. A thread of the player's own
// makes every delegate call, in order: the state changes that the control calls made, the end when it has been
// heard (once per Play or Seek that reaches it) and a loudspeaker that goes away while playing.
//
// A URL goes through the network stream source filter (CNetStreamLink): Open starts the download; once the
// filter says the file can be read, the player's thread connects (opens the demuxer on the filter's reader,
// outside the control lock) and goes on as for a file, starting to play when a Play came before. A failed
// download is a play error and closes the player.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include <CantixAVCapture/CBaseThread.h>
#include <CantixAVCapture/ICantixPlayer.h>

#include "device/AudioStream.h"
#include "graph/CFeeder.h"
#include "graph/CPlayHead.h"
#include "graph/CWake.h"

class CNetStreamLink;

class CPlayerGraph final : public ICantixPlayer, private IAudioSource, private CBaseThread {
 public:
  static constexpr int kPeriodFrames = 882;  // 20 ms

  CPlayerGraph();
  ~CPlayerGraph() override;

  HRESULT Play() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT Close() override;
  HRESULT Open(const wchar_t* pathOrUrl) override;
  HRESULT SetDelegate(ICantixPlayerDelegate* delegate) override;
  HRESULT RemoveDelegate(ICantixPlayerDelegate* delegate) override;
  double GetPosition() override;
  double GetDuration() override;
  HRESULT Seek(double seconds) override;

 private:
  enum class EventKind { kState, kFinished, kError };
  struct Event {
    EventKind kind;
    int value;
  };

  void OnRender(int16_t* samples, int frames) override;
  void svc() override;
  void CloseLocked();
  void Post(EventKind kind, int value);  // under m_ctl
  HRESULT PlayLocked();
  // Sets up the feeder and the loudspeaker for an opened source; under m_ctl.
  HRESULT StartSource(std::unique_ptr<IPcmSource> source, const std::wstring& name);
  // The player's thread: a connect or a failure of the network stream.
  void ServeLink();

  std::mutex m_ctl;
  bool m_open = false;
  int m_state = ICantixPlayer::kClosed;
  std::unique_ptr<CFeeder> m_feeder;
  CPlayHead m_head;
  std::unique_ptr<IAudioStream> m_speaker;
  bool m_finishArmed = false;
  bool m_lostTold = false;
  std::deque<Event> m_events;
  // The network stream being played or waited for; a link the player's thread closed waits in m_spentLink for
  // the next Open, Close or the end, to be stopped on the caller's thread.
  std::shared_ptr<CNetStreamLink> m_link;
  std::shared_ptr<CNetStreamLink> m_spentLink;
  bool m_playAsked = false;  // a Play before the connect

  CWake m_wake;
  std::atomic<bool> m_stopping{false};

  std::recursive_mutex m_delegateLock;
  ICantixPlayerDelegate* m_delegate = nullptr;
};
