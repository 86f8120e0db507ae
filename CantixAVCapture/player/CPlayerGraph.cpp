/*
 * Plays one file or network stream through a feeder, a play head and the loudspeaker. Callers'
 * methods change the state under m_ctl and queue events; the thread in svc delivers them to the
 * delegate, watches for the end of the music and for a lost loudspeaker, and connects network
 * streams. A file is ready when Open returns, whereas a stream is ready once ServeLink has built
 * its source. OnRender runs without m_ctl, so the feeder must be in place before the loudspeaker
 * is opened and stay until it has stopped.
 */
#include "player/CPlayerGraph.h"

#include <wctype.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <CantixCommon/Log.h>

#include "decode/PcmSource.h"
#include "device/CAudioDevices.h"
#include "player/CNetStreamLink.h"

namespace {

// Addresses that begin with "http" (any case) go to the network stream source, which refuses what it cannot
// fetch.
bool IsNetworkAddress(const std::wstring& text) {
  std::wstring head = text.substr(0, 4);
  std::transform(head.begin(), head.end(), head.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
  return head == L"http";
}

}  // namespace

CPlayerGraph::CPlayerGraph() {
  CBaseThread::Start();
}

CPlayerGraph::~CPlayerGraph() {
  {
    // Closing first ends a wait for bytes in OpenSource, so that svc can return. The lock is let
    // go before StopAndWait because svc takes it too.
    std::lock_guard lock(m_ctl);
    CloseLocked();
  }
  m_stopping.store(true);
  m_wake.Notify();
  StopAndWait();
}

// Called with m_ctl held, which guards m_events.
void CPlayerGraph::Post(EventKind kind, int value) {
  m_events.push_back(Event{kind, value});
  m_wake.Notify();
}

void CPlayerGraph::CloseLocked() {
  // A read of the feeder waiting for bytes ends at once, so the feeder can go.
  if (m_link)
    m_link->Close();
  if (m_speaker)
    m_speaker->Stop();  // no callback runs after this
  m_speaker.reset();
  // The head is detached before the feeder it was attached to is destroyed.
  m_head.Attach(nullptr);
  m_feeder.reset();
  m_open = false;
  m_finishArmed = false;
  m_playAsked = false;
  // m_spentLink holds a link that failed on the svc thread and has waited for a caller to stop it.
  for (auto* link : {&m_link, &m_spentLink}) {
    if (*link)
      (*link)->Stop();
    link->reset();
  }
}

HRESULT CPlayerGraph::Open(const wchar_t* pathOrUrl) {
  std::lock_guard lock(m_ctl);
  CloseLocked();
  m_state = ICantixPlayer::kClosed;
  const std::wstring path = pathOrUrl ? pathOrUrl : L"";
  HRESULT hr = S_OK;
  if (!path.empty() && IsNetworkAddress(path)) {
    m_link = CNetStreamLink::Start(path, [this] { m_wake.Notify(); });
    if (m_link) {
      m_state = ICantixPlayer::kStopped;
      return S_OK;
    }
    // An hr other than S_OK skips the steps below, so a refused address is not tried as a file.
    hr = E_FAIL;
  }
  std::unique_ptr<IPcmSource> source;
  if (hr == S_OK && path.empty()) {
    melodex::WriteLog(melodex::kLogError, L"CPlayerGraph::Open: nothing to open");
    hr = E_INVALIDARG;
  } else if (hr == S_OK && !(source = OpenPcmSource(path))) {
    hr = E_FAIL;
  }
  if (hr == S_OK)
    hr = StartSource(std::move(source), path);
  if (hr != S_OK) {
    Post(EventKind::kError, static_cast<int>(hr));
    return hr;
  }
  return S_OK;
}

// Called with m_ctl held, by Open for a file and by ServeLink for a stream. 2.5 seconds become
// 110250 frames; a length that rounds to 0 is refused.
HRESULT CPlayerGraph::StartSource(std::unique_ptr<IPcmSource> source, const std::wstring& name) {
  const int64_t length = std::llround(source->Length() * 44100.0);
  if (length <= 0) {
    melodex::WriteLog(melodex::kLogError, L"CPlayerGraph::Open: [%s] has no length", name.c_str());
    return E_FAIL;
  }
  auto feeder = std::make_unique<CFeeder>(kPeriodFrames, false);
  feeder->SetMusic(std::move(source), nullptr, 0);
  feeder->SetLength(length);
  m_feeder = std::move(feeder);
  m_head.Attach(m_feeder.get());
  const HRESULT hr = CAudioDevices::Instance().OpenLoudspeaker(L"", kPeriodFrames, this, &m_speaker);
  if (hr != S_OK) {
    CloseLocked();
    return hr;
  }
  m_open = true;
  m_lostTold = false;
  m_state = ICantixPlayer::kStopped;
  return S_OK;
}

HRESULT CPlayerGraph::Play() {
  std::lock_guard lock(m_ctl);
  if (!m_open && m_link) {
    m_playAsked = true;  // played from the connect on
    return S_OK;
  }
  return PlayLocked();
}

// The head is set to play before the loudspeaker starts, so the first callback already finds it
// playing; if the start fails, it is held again and no event is posted here.
HRESULT CPlayerGraph::PlayLocked() {
  if (!m_open)
    return E_FAIL;
  if (m_head.Playing())
    return S_OK;
  if (m_head.Position() >= m_head.Length())
    m_head.MoveTo(0);  // played to the end: again from the start
  m_head.Play();
  if (!m_speaker->Start()) {
    m_head.Hold();
    return E_FAIL;
  }
  m_finishArmed = true;
  m_state = ICantixPlayer::kPlaying;
  Post(EventKind::kState, ICantixPlayer::kPlaying);
  return S_OK;
}

HRESULT CPlayerGraph::Pause() {
  std::lock_guard lock(m_ctl);
  m_playAsked = false;
  if (!m_open || !m_head.Playing())
    return S_OK;
  // The loudspeaker keeps running in a pause; Stop is what halts it.
  m_head.Hold();
  m_state = ICantixPlayer::kPaused;
  Post(EventKind::kState, ICantixPlayer::kPaused);
  return S_OK;
}

HRESULT CPlayerGraph::Stop() {
  std::lock_guard lock(m_ctl);
  m_playAsked = false;
  if (!m_open)
    return S_OK;
  m_head.Hold();
  m_head.MoveTo(0);
  m_speaker->Stop();
  m_finishArmed = false;
  if (m_state != ICantixPlayer::kStopped) {
    m_state = ICantixPlayer::kStopped;
    Post(EventKind::kState, ICantixPlayer::kStopped);
  }
  return S_OK;
}

HRESULT CPlayerGraph::Close() {
  std::lock_guard lock(m_ctl);
  if (!m_open && !m_link) {
    CloseLocked();  // a link closed by a failure is stopped here
    return S_OK;
  }
  CloseLocked();
  m_state = ICantixPlayer::kClosed;
  Post(EventKind::kState, ICantixPlayer::kClosed);
  return S_OK;
}

HRESULT CPlayerGraph::SetDelegate(ICantixPlayerDelegate* delegate) {
  std::lock_guard lock(m_delegateLock);
  m_delegate = delegate;
  return S_OK;
}

HRESULT CPlayerGraph::RemoveDelegate(ICantixPlayerDelegate* delegate) {
  // Waits for a call in progress, so the delegate may go away after this.
  std::lock_guard lock(m_delegateLock);
  if (m_delegate == delegate)
    m_delegate = nullptr;
  return S_OK;
}

double CPlayerGraph::GetPosition() {
  std::lock_guard lock(m_ctl);
  return m_head.Seconds();
}

double CPlayerGraph::GetDuration() {
  std::lock_guard lock(m_ctl);
  return static_cast<double>(m_head.Length()) / 44100.0;
}

HRESULT CPlayerGraph::Seek(double seconds) {
  std::lock_guard lock(m_ctl);
  if (!m_open)
    return E_FAIL;
  // A read of the old position that waits for bytes gives up, so the feeder goes to the new one at once.
  if (m_link)
    m_link->Flush();
  m_head.MoveTo(seconds);
  // The end is reported once per arming; music that has ended and is moved back while still
  // playing can report it again.
  if (m_head.Playing())
    m_finishArmed = true;
  return S_OK;
}

void CPlayerGraph::OnRender(int16_t* samples, int frames) {
  m_feeder->Pull(samples, nullptr, frames, 0);
  m_wake.Notify();
}

void CPlayerGraph::ServeLink() {
  std::shared_ptr<CNetStreamLink> link;
  bool connect = false;
  {
    std::lock_guard lock(m_ctl);
    if (!m_link)
      return;
    link = m_link;
    // A pending connect is left alone when the download has failed; the failure is handled below,
    // also for a stream that is already open.
    if (!link->Failed())
      connect = !m_open && link->TakeConnect();
  }
  std::unique_ptr<IPcmSource> source;
  if (connect) {
    melodex::WriteLog(melodex::kLogInfo, L"CPlayerGraph: connecting [%s] at %I64d of %I64d bytes", link->Url().c_str(),
                      link->Receiver()->GetReceivedSize(), link->Receiver()->GetTotalSize());
    source = link->OpenSource();  // may wait for the index: outside the lock, so Close can end it
  }
  std::lock_guard lock(m_ctl);
  // The local link keeps the object alive during the wait, but Close or Open may have put another
  // in its place; the source made is then dropped.
  if (m_link != link)
    return;  // closed or replaced meanwhile
  HRESULT hr = S_OK;
  if (link->Failed()) {
    melodex::WriteLog(melodex::kLogError, L"CPlayerGraph: the download of [%s] failed", link->Url().c_str());
    hr = E_FAIL;
  } else if (connect) {
    hr = source ? StartSource(std::move(source), link->Url()) : E_FAIL;
    if (hr == S_OK && m_playAsked) {
      m_playAsked = false;
      hr = PlayLocked();
    }
  } else {
    return;
  }
  if (hr == S_OK)
    return;
  // Stopped later on a caller's thread (see CNetStreamLink): the reads end now.
  link->Close();
  // Moved out first, as CloseLocked would stop the link on this thread, and put into m_spentLink
  // afterwards, as CloseLocked empties that too.
  std::shared_ptr<CNetStreamLink> spent = std::move(m_link);
  CloseLocked();
  m_spentLink = std::move(spent);
  m_state = ICantixPlayer::kClosed;
  Post(EventKind::kError, static_cast<int>(hr));
  Post(EventKind::kState, ICantixPlayer::kClosed);
}

void CPlayerGraph::svc() {
  while (!m_stopping.load()) {
    // Taken before the state is looked at, so Wait can tell whether a Notify came during the pass.
    const uint32_t seq = m_wake.Seq();
    ServeLink();
    std::deque<Event> events;
    {
      std::lock_guard lock(m_ctl);
      if (m_head.Playing() && m_finishArmed && m_feeder->Ended()) {
        m_finishArmed = false;
        m_events.push_back(Event{EventKind::kFinished, 0});
      }
      // m_lostTold limits this to one report for each opened source.
      if (m_head.Playing() && m_speaker->Lost() && !m_lostTold) {
        m_lostTold = true;
        melodex::WriteLog(melodex::kLogError, L"CPlayerGraph: the loudspeaker went away while playing");
        m_events.push_back(Event{EventKind::kError, static_cast<int>(E_FAIL)});
      }
      // Taken out under m_ctl but delivered without it, so the delegate may call methods such as
      // Play or Seek from inside an event.
      events.swap(m_events);
    }
    for (const Event& e : events) {
      std::lock_guard lock(m_delegateLock);
      if (!m_delegate)
        continue;
      if (e.kind == EventKind::kState)
        m_delegate->OnPlayStateChanged(e.value);
      else if (e.kind == EventKind::kFinished)
        m_delegate->OnPlayFinished();
      else
        m_delegate->OnPlayError(e.value);
    }
    if (events.empty())
      m_wake.Wait(seq, 50);
  }
}
