#pragma once
// The player (ICantixPlayer): one file at a time on the system's default loudspeaker. The feeder reads and
// decodes the file a few periods ahead; the loudspeaker's callback is the clock. A thread of the player's own
// makes every delegate call, in order: the state changes that the control calls made, the end when it has been
// heard (once per Play or Seek that reaches it) and a loudspeaker that goes away while playing.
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

  std::mutex m_ctl;
  bool m_open = false;
  int m_state = ICantixPlayer::kClosed;
  std::unique_ptr<CFeeder> m_feeder;
  CPlayHead m_head;
  std::unique_ptr<IAudioStream> m_speaker;
  bool m_finishArmed = false;
  bool m_lostTold = false;
  std::deque<Event> m_events;

  CWake m_wake;
  std::atomic<bool> m_stopping{false};

  std::recursive_mutex m_delegateLock;
  ICantixPlayerDelegate* m_delegate = nullptr;
};
