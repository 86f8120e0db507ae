/*
 * Records a singing take against an accompaniment, with audio callbacks on one side, control calls
 * on the other and a streaming thread between them. BuildCantixGraph must succeed before Run;
 * StartEncoders needs a running graph and an accompaniment from InitBkgMusicDecoder. The take is a
 * small state machine guarded by m_takeLock: control calls move its phase, and each microphone
 * block that svc drains is judged by that phase in TakeBlock. Control calls lock m_ctl before
 * m_takeLock. The streaming loop locks m_takeLock and m_delegates one after the other and does not
 * take m_ctl itself, so StopLocked can wait for the thread while holding m_ctl.
 */
#include "capture/CCaptureGraph.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <BemoAudioBase/EffectProcess.h>
#include <BemoAudioBase/Mix.h>
#include <CantixCommon/Log.h>
#include <win/file.h>

#include "decode/PcmChannels.h"

namespace {

constexpr int kMicRingMs = 4000;  // a stalled streaming thread (a loaded machine, a slow disk) loses no voice
constexpr int kEarSlots = 8;
constexpr int kEarKeep = 2;  // ear-back blocks waiting beyond these are too late: dropped
constexpr uint64_t kAnchorTimeoutNs = 1000000000ull;
constexpr uint64_t kSilentMicNs = 1000000000ull;
constexpr int16_t kClickLevel = 16384;  // a block peaking above half scale counts as a click

// Read again at each build. A setting of "35" gives 0.035 s, an unset or non-numeric one gives 0,
// and values beyond one second either way are cut to one second.
double CalibrationSeconds() {
  const char* ms = getenv("VOCORA_AV_LATENCY_MS");
  return ms ? std::clamp(atof(ms), -1000.0, 1000.0) / 1000.0 : 0.0;
}

// Compares by signed distance so the counter may wrap: epoch 2 against wanted 0xFFFFFFFF is a
// distance of 3 and counts as reached, while 4 against 5 is -1 and does not.
bool EpochReached(unsigned epoch, unsigned wanted) {
  return static_cast<int>(epoch - wanted) >= 0;
}

}  // namespace

// Capture stamps, render times and timeouts are subtracted from one another, so they must all come
// from this clock; it does not jump when the wall clock is set.
uint64_t MonotonicNs() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

CCaptureGraph::CCaptureGraph() {
  m_yuv = av_frame_alloc();
}

CCaptureGraph::~CCaptureGraph() {
  // Must come first: it stops and destroys the camera, whose callback fills m_yuv.
  Reset();
  av_frame_free(&m_yuv);
}

// ---- Build, run, stop -------------------------------------------------------------------------------------

HRESULT CCaptureGraph::BuildCantixGraph(const wchar_t* cameraId, const wchar_t* micId, const wchar_t* speakerId,
                                        int bufferMs) {
  // Replaces any earlier graph. Rings and buffers are made before the audio devices are opened,
  // because those devices receive this object as their callback target. If either audio device
  // fails to open, ResetLocked releases whatever was opened before it, the camera included.
  std::lock_guard lock(m_ctl);
  ResetLocked();
  // The lower bound also keeps the period and the divisor of the ring size below above zero.
  bufferMs = std::clamp(bufferMs, 10, 1000);
  // Frames per period at 44100 Hz: 10 ms gives 441 and 50 ms gives 2205. Multiplying before
  // dividing keeps lengths that are not whole tens, so 15 ms gives 661.
  m_period = bufferMs * 441 / 10;
  m_cameraId = cameraId ? cameraId : L"";
  m_micId = micId ? micId : L"";
  m_speakerId = speakerId ? speakerId : L"";
  melodex::WriteLog(melodex::kLogInfo, L"CCaptureGraph::BuildCantixGraph [%s] [%s] [%s] %d ms", m_cameraId.c_str(),
                    m_micId.c_str(), m_speakerId.c_str(), bufferMs);
  if (!m_cameraId.empty()) {
    const HRESULT hr = CCameraSource::Open(m_cameraId, &m_camera);
    if (hr != S_OK)
      return hr;
  }
  // The number of slots follows the period: 402 for 10 ms, 82 for 50 ms, 6 for 1000 ms. Each lane
  // holds one period of interleaved stereo, hence the factor of two.
  m_micRing = std::make_unique<CBlockRing<MicBlock>>(static_cast<size_t>(kMicRingMs / bufferMs + 2),
                                                     static_cast<size_t>(m_period) * 2);
  m_earRing = std::make_unique<CBlockRing<EarBlock>>(kEarSlots, static_cast<size_t>(m_period) * 2);
  m_micPartial.assign(static_cast<size_t>(m_period) * 2, 0);
  m_micPartialFrames = 0;
  m_music.assign(static_cast<size_t>(m_period) * 2, 0);
  m_ear.assign(static_cast<size_t>(m_period) * 2, 0);
  m_earScratch.assign(static_cast<size_t>(m_period) * 2, 0);
  m_earOffset = 0;
  m_earPlaying = false;
  HRESULT hr = CAudioDevices::Instance().OpenMicrophone(m_micId, m_period, this, &m_mic);
  if (hr == S_OK)
    hr = CAudioDevices::Instance().OpenLoudspeaker(m_speakerId, m_period, this, &m_speaker);
  if (hr != S_OK) {
    ResetLocked();
    return hr;
  }
  // How much later than the render callback's time a sound shows up in the microphone's stamps.
  // With 30 ms for the loudspeaker, 20 ms for the microphone and no calibration it is 0.050 s;
  // TakeBlock adds it to the anchor.
  m_alignSeconds = m_speaker->LatencySeconds() + m_mic->LatencySeconds() + CalibrationSeconds();
  m_feeder = std::make_unique<CFeeder>(m_period, false);
  // The feeder is new with each build, so the key and guide choices made earlier, even before the
  // first build, are put into it again here.
  m_feeder->SetKeyShift(m_key);
  m_feeder->SetGuideVocal(m_guide);
  m_earFx = std::make_unique<BemoEffectProcess>();
  m_earFx->Init(44100, 2);
  // Remembers what the effect was last given, so ProcessBlock calls SetReverbType only when the
  // setting has changed.
  m_earReverb = m_reverb.load();
  m_earFx->SetReverbType(m_earReverb);
  m_micBlocks = m_micDrops = m_earDrops = 0;
  m_clickCount = 0;
  m_deviceLost = false;
  // Set only after everything has succeeded. ResetLocked removes the listener on the strength of
  // this flag, so the failure path above does not remove one that was not added.
  m_built = true;
  CAudioDevices::Instance().AddListener(this);
  return S_OK;
}

HRESULT CCaptureGraph::Run() {
  std::lock_guard lock(m_ctl);
  if (!m_built)
    return E_FAIL;
  if (m_running)
    return S_OK;
  // Cleared before the thread starts; left set by an earlier Stop, it would make svc return at
  // once.
  m_stopping = false;
  m_meter.Reset();
  // The consumer starts before the microphone, so the first blocks already have a thread to drain
  // the ring.
  CBaseThread::Start();
  m_speaker->Start();
  m_mic->Start();
  if (m_camera)
    m_camera->Start(this);
  m_running = true;
  return S_OK;
}

void CCaptureGraph::StopLocked() {
  if (!m_running)
    return;
  {
    // The take is closed first, so blocks still arriving find kNone and are ignored. The lock must
    // be released again before StopAndWait, because the streaming thread needs it to finish its
    // round.
    std::lock_guard take(m_takeLock);
    CloseTakeLocked();
  }
  if (m_camera)
    m_camera->Stop();
  m_mic->Stop();
  m_speaker->Stop();
  m_feeder->Halt();
  // Set before the wake-up, so the loop sees it as soon as its wait ends.
  m_stopping = true;
  m_micWake.Notify();
  StopAndWait();
  m_running = false;
}

HRESULT CCaptureGraph::Stop() {
  std::lock_guard lock(m_ctl);
  StopLocked();
  return S_OK;
}

void CCaptureGraph::ResetLocked() {
  if (m_built)
    CAudioDevices::Instance().RemoveListener(this);
  // Threads and devices stop before anything is destroyed: the callbacks and svc use the feeder,
  // the streams and the ear-back effect through these pointers.
  StopLocked();
  m_camera.reset();
  m_mic.reset();
  m_speaker.reset();
  m_feeder.reset();
  m_earFx.reset();
  m_built = false;
}

HRESULT CCaptureGraph::Reset() {
  std::lock_guard lock(m_ctl);
  ResetLocked();
  return S_OK;
}

// ---- Accompaniment ----------------------------------------------------------------------------------------

int CCaptureGraph::InitBkgMusicDecoder(const wchar_t* accompany, const wchar_t* secondTrack) {
  // Returns the number of tracks opened, or 0 on failure. A running take is closed even if the new
  // file then fails to open, in which case the feeder keeps its previous music. A second track
  // that cannot be opened is not an error; the result is then 1.
  std::lock_guard lock(m_ctl);
  if (!m_built || !accompany || !*accompany)
    return 0;
  {
    std::lock_guard take(m_takeLock);
    CloseTakeLocked();
  }
  std::unique_ptr<IPcmSource> first = OpenPcmSource(accompany);
  if (!first)
    return 0;
  std::unique_ptr<IPcmSource> second = secondTrack && *secondTrack ? OpenPcmSource(secondTrack) : nullptr;
  const int tracks = second ? 2 : 1;
  // Seconds to frames at the graph's rate: 180.5 s becomes 7960050 frames, which is also where the
  // take will end.
  const int64_t frames = std::llround(first->Length() * 44100.0);
  m_feeder->SetMusic(std::move(first), std::move(second), 1);
  m_feeder->SetLength(frames);
  m_accompany = accompany;
  return tracks;
}

HRESULT CCaptureGraph::StopBkgMusic() {
  std::lock_guard lock(m_ctl);
  if (m_feeder)
    m_feeder->Halt();
  return S_OK;
}

double CCaptureGraph::GetBkgMusicPosition() {
  std::lock_guard lock(m_ctl);
  return m_feeder ? static_cast<double>(m_feeder->Clock()) / 44100.0 : 0.0;
}

double CCaptureGraph::GetBkgMusicDuration() {
  std::lock_guard lock(m_ctl);
  return m_feeder ? static_cast<double>(m_feeder->Length()) / 44100.0 : 0.0;
}

HRESULT CCaptureGraph::SeekBkgMusic(double seconds) {
  // Without a take only a playing accompaniment is moved; a halted one stays as it is. With a
  // take, the files, the timeline and the video must move together under m_takeLock, or voice and
  // picture would no longer share one position.
  std::lock_guard lock(m_ctl);
  if (!m_feeder)
    return E_FAIL;
  const int64_t length = m_feeder->Length();
  const int64_t to = std::clamp<int64_t>(std::llround(seconds * 44100.0), 0, length);
  std::lock_guard take(m_takeLock);
  Take& t = m_take;
  if (t.phase == Phase::kNone) {
    if (m_feeder->Playing())
      m_feeder->Play(to);
    return S_OK;
  }
  // The pending frames belong to the old position, so they go into the files before Resize cuts or
  // pads them. They are not queued for the receiver, which expects whole periods.
  FlushPending(false);
  t.files.Resize(to);
  t.timeline = to;
  if (t.video)
    t.video->SetTimeline(to);
  // Leaving the end arms OnPlayFinished again, so it can fire a second time when the accompaniment
  // is sung to its end once more.
  if (to < length)
    t.finishedFired = false;
  switch (t.phase) {
    case Phase::kRecording:
    case Phase::kComplete:
    case Phase::kResuming:
      if (Recorded()) {
        // A recorded singer needs no latency alignment, so the accompaniment jumps at once. While
        // resuming, only the timeline moves: TakeBlock starts the music from it when the awaited
        // epoch arrives.
        if (t.phase != Phase::kResuming) {
          m_feeder->Play(to);
          t.phase = to < length ? Phase::kRecording : Phase::kComplete;
        }
      } else {
        // Blocks from a live microphone still carry the old position until the new playback is
        // heard. Going back to kResuming makes TakeBlock hold them off until then.
        t.gen = m_feeder->Play(to);
        t.waitSinceNs = MonotonicNs();
        t.phase = Phase::kResuming;
      }
      break;
    case Phase::kStarting:
      // For a recorded singer nothing plays yet; TakeBlock will call Play with the timeline set
      // above.
      if (!Recorded()) {
        t.gen = m_feeder->Play(to);
        t.waitSinceNs = MonotonicNs();
      }
      break;
    default:
      break;  // paused: the timeline moved; Resume plays from there
  }
  return S_OK;
}

// ---- Delegates ----------------------------------------------------------------------------------------------

HRESULT CCaptureGraph::SetPlayMusicDelegate(IPlayMusicDelegate* delegate) {
  std::lock_guard lock(m_delegates);
  m_playDelegate = delegate;
  return S_OK;
}

HRESULT CCaptureGraph::RemovePlayMusicDelegate(IPlayMusicDelegate* delegate) {
  // Delegates are called with this mutex held, so once this returns no other thread is inside
  // OnPlayFinished. The mutex is recursive so that a delegate may remove itself from within its
  // own callback. The comparison keeps a late removal of an old delegate from clearing its
  // successor.
  std::lock_guard lock(m_delegates);
  if (m_playDelegate == delegate)
    m_playDelegate = nullptr;
  return S_OK;
}

HRESULT CCaptureGraph::SetAudioDataReceiver(IAudioDataReceiver* receiver) {
  std::lock_guard lock(m_delegates);
  m_receiver = receiver;
  return S_OK;
}

HRESULT CCaptureGraph::RemoveAudioDataReceiver(IAudioDataReceiver* receiver) {
  std::lock_guard lock(m_delegates);
  if (m_receiver == receiver)
    m_receiver = nullptr;
  return S_OK;
}

HRESULT CCaptureGraph::SetVideoRenderDelegate(IVideoRenderDelegate* delegate) {
  std::lock_guard lock(m_delegates);
  m_videoDelegate = delegate;
  // The new delegate has not seen the picture format, so the next frame sends InitRenderBuffer
  // ahead of OnVideoFrame.
  m_videoNeedsInit = true;
  return S_OK;
}

HRESULT CCaptureGraph::RemoveVideoRenderDelegate(IVideoRenderDelegate* delegate) {
  std::lock_guard lock(m_delegates);
  if (m_videoDelegate == delegate)
    m_videoDelegate = nullptr;
  return S_OK;
}

// ---- The take -----------------------------------------------------------------------------------------------

HRESULT CCaptureGraph::StartEncoders(const wchar_t* cameraMp4, const wchar_t* accompanyWav, const wchar_t* voicePcm) {
  std::lock_guard lock(m_ctl);
  if (!m_running || !m_feeder || m_deviceLost.load() || m_accompany.empty() || !accompanyWav || !*accompanyWav || !voicePcm || !*voicePcm)
    return E_FAIL;
  std::lock_guard take(m_takeLock);
  if (m_deviceLost.load())  // lost while this call waited for the take
    return E_FAIL;
  CloseTakeLocked();
  Take& t = m_take;
  if (!t.files.Open(win::ToNativePath(voicePcm), win::ToNativePath(accompanyWav), m_accompany))
    return E_FAIL;
  if (cameraMp4 && *cameraMp4) {
    // A video path without a camera is logged and the take goes on with sound only; an encoder
    // that fails to open, by contrast, ends the call and closes the files.
    if (!m_camera) {
      melodex::WriteLog(melodex::kLogError, L"CCaptureGraph::StartEncoders: no camera for [%s]", cameraMp4);
    } else {
      t.video = std::make_unique<CVideoEncoder>();
      if (!t.video->Open(win::ToNativePath(cameraMp4), m_camera->Width(), m_camera->Height())) {
        t.video.reset();
        t.files.Close();
        return E_FAIL;
      }
    }
  }
  t.pending.assign(static_cast<size_t>(m_period) * 2, 0);
  t.pendingFrames = 0;
  t.timeline = 0;
  t.finishedFired = false;
  // Counts as a block received now, so CheckFinished does not measure the microphone's silence
  // from an earlier take.
  t.lastBlockNs = MonotonicNs();
  t.waitSinceNs = t.lastBlockNs;
  t.phase = Phase::kStarting;
  // Still under m_takeLock, so the streaming thread sees the new phase only together with the
  // epoch or generation it has to wait for.
  if (Recorded())
    t.epoch = m_mic->Rewind();  // the recorded singer starts with the take; the accompaniment follows
  else
    t.gen = m_feeder->Play(0);
  return S_OK;
}

HRESULT CCaptureGraph::Pause() {
  std::lock_guard lock(m_ctl);
  if (!m_feeder)
    return E_FAIL;
  std::lock_guard take(m_takeLock);
  Take& t = m_take;
  // Halts the accompaniment even when no take is open. A take that is already complete keeps its
  // phase, so a later Resume does nothing to it.
  m_feeder->Halt();
  if (t.phase == Phase::kStarting || t.phase == Phase::kRecording || t.phase == Phase::kResuming) {
    t.phase = Phase::kPaused;
    if (Recorded())
      m_mic->Hold();
  }
  return S_OK;
}

HRESULT CCaptureGraph::Resume() {
  std::lock_guard lock(m_ctl);
  if (!m_feeder)
    return E_FAIL;
  std::lock_guard take(m_takeLock);
  Take& t = m_take;
  if (t.phase != Phase::kPaused)
    return S_OK;
  t.waitSinceNs = MonotonicNs();
  t.phase = Phase::kResuming;
  // A recorded microphone is released first and its first block of the new epoch starts the music
  // in TakeBlock. With a live one the music starts here, and the voice is taken up once that music
  // is heard.
  if (Recorded())
    t.epoch = m_mic->Release();
  else
    t.gen = m_feeder->Play(t.timeline);
  return S_OK;
}

// Needs m_takeLock. The timeline is not changed here, since Accept counted these frames when it
// took them. An empty pending block does nothing, so flushing twice cannot queue an empty block.
void CCaptureGraph::FlushPending(bool deliver) {
  Take& t = m_take;
  if (t.pendingFrames == 0)
    return;
  t.files.Append(t.pending.data(), t.pendingFrames);
  if (deliver)
    m_out.emplace_back(t.pending.begin(), t.pending.begin() + 2 * t.pendingFrames);
  t.pendingFrames = 0;
}

bool CCaptureGraph::CloseTakeLocked() {
  // Closing without a take succeeds, so callers need not check the phase first.
  Take& t = m_take;
  if (t.phase == Phase::kNone)
    return true;
  FlushPending(false);  // a part of a period goes into the files, not to the receiver
  const int64_t frames = t.timeline;
  bool ok = t.files.Close();
  if (t.video) {
    // Finish stands before ok so that it runs even when closing the sound files failed. It gets
    // the voice's frame count, so the picture is ended on the same timeline.
    ok = t.video->Finish(frames) && ok;
    t.video.reset();
  }
  t.phase = Phase::kNone;
  melodex::WriteLog(melodex::kLogInfo, L"CCaptureGraph: take closed, %lld frames", static_cast<long long>(frames));
  return ok;
}

HRESULT CCaptureGraph::StopEncoders() {
  std::lock_guard lock(m_ctl);
  std::lock_guard take(m_takeLock);
  return CloseTakeLocked() ? S_OK : E_FAIL;
}

// ---- Settings -----------------------------------------------------------------------------------------------

HRESULT CCaptureGraph::SetNotePath(const wchar_t*) {
  return S_OK;  // the scoring reads the note file itself
}

HRESULT CCaptureGraph::SetReverbType(int type) {
  // Other types leave the present reverb in place and still return S_OK. The value is only stored;
  // the streaming thread hands it to the effect with its next ear-back block.
  if (type >= 10 && type <= 17)
    m_reverb.store(type);
  return S_OK;
}

HRESULT CCaptureGraph::SetVoiceVolume(float volume) {
  m_voiceVolume.store(std::clamp(volume, 0.0f, 2.0f));
  return S_OK;
}

HRESULT CCaptureGraph::SetMusicVolume(float volume) {
  m_musicVolume.store(std::clamp(volume, 0.0f, 2.0f));
  return S_OK;
}

HRESULT CCaptureGraph::SetKeyShift(int semitones) {
  std::lock_guard lock(m_ctl);
  m_key = std::clamp(semitones, -12, 12);
  if (m_feeder)
    m_feeder->SetKeyShift(semitones);
  return S_OK;
}

HRESULT CCaptureGraph::SetGuideVocal(BOOL on) {
  std::lock_guard lock(m_ctl);
  m_guide = on != FALSE;
  if (m_feeder)
    m_feeder->SetGuideVocal(on != FALSE);
  return S_OK;
}

HRESULT CCaptureGraph::SetEarBack(int on) {
  m_earBack.store(on != 0);
  return S_OK;
}

CCaptureGraph::Stats CCaptureGraph::GetStats() {
  Stats s;
  s.micBlocks = m_micBlocks.load();
  s.micDrops = m_micDrops.load();
  s.earDrops = m_earDrops.load();
  {
    // Guards only the feeder pointer, which a rebuild replaces; the other counters are atomic.
    std::lock_guard lock(m_ctl);
    s.underruns = m_feeder ? m_feeder->Underruns() : 0;
  }
  // Pairs with the release store in OnRender: each latency below this count has already been
  // written.
  const uint32_t n = std::min<uint32_t>(m_clickCount.load(), kClicks);
  for (uint32_t i = 0; i < n; ++i)
    s.clickLatencies.push_back(static_cast<double>(m_clickNs[i].load()) / 1e9);
  return s;
}

// ---- Device callbacks (no locks, no allocation) -------------------------------------------------------------

void CCaptureGraph::OnCapture(const int16_t* samples, int frames, unsigned epoch) {
  // Whole periods go to the streaming thread; a device that calls with other sizes is re-blocked.
  while (frames > 0) {
    // With a period of 441 and calls of 480 frames, the first call completes one block and leaves
    // 39 frames; the second completes another and leaves 78.
    const int n = std::min(frames, m_period - m_micPartialFrames);
    memcpy(m_micPartial.data() + 2 * m_micPartialFrames, samples, static_cast<size_t>(n) * kPcmBytesPerFrame);
    m_micPartialFrames += n;
    samples += 2 * n;
    frames -= n;
    if (m_micPartialFrames < m_period)
      break;
    // Emptied before a slot is claimed, so with a full ring this period is dropped whole and the
    // rest of the call starts a fresh one. The stamp below is taken when the period is complete,
    // which is why TakeBlock reads it as the block's end.
    m_micPartialFrames = 0;
    MicBlock* slot = m_micRing->Claim();
    if (!slot) {
      m_micDrops.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    *slot = MicBlock{MonotonicNs(), epoch};
    memcpy(m_micRing->ClaimedLane(0), m_micPartial.data(), static_cast<size_t>(m_period) * kPcmBytesPerFrame);
    // Publishes the slot, so stamp and samples must be in place before it.
    m_micRing->Commit();
    m_micWake.Notify();
  }
}

void CCaptureGraph::OnRender(int16_t* samples, int frames) {
  const uint64_t now = MonotonicNs();
  const float voiceGain = m_voiceVolume.load(std::memory_order_relaxed);
  const float musicGain = m_musicVolume.load(std::memory_order_relaxed);
  // Ear-back that fell behind (the devices' clocks drift, a stall) is dropped down to a short queue.
  while (!m_earPlaying && m_earRing->Count() > kEarKeep) {
    m_earRing->Pop();
    m_earDrops.fetch_add(1, std::memory_order_relaxed);
  }
  for (int done = 0; done < frames;) {
    // The device may ask for more than a period, but m_music and m_ear hold just one, so larger
    // requests are served in pieces.
    const int n = std::min(frames - done, m_period);
    // Each piece is given the time at which it begins: after 441 frames that is 10000000 ns later.
    // The feeder's anchor rests on these times.
    m_feeder->Pull(m_music.data(), nullptr, n, now + static_cast<uint64_t>(done) * 1000000000ull / 44100);
    // Wherever no ear-back block is ready, silence is mixed in instead of old samples.
    memset(m_ear.data(), 0, static_cast<size_t>(n) * kPcmBytesPerFrame);
    for (int got = 0; got < n;) {
      const EarBlock* b = m_earRing->Peek();
      if (!b)
        break;
      // Looked at only on a block's first frame, so a block spread over several callbacks is
      // counted once.
      if (m_earOffset == 0 && b->click) {
        const uint32_t i = m_clickCount.load(std::memory_order_relaxed);
        if (i < kClicks) {
          // The inner minimum keeps the unsigned difference from wrapping if the stamp is later
          // than this callback's time; the latency is then 0.
          m_clickNs[i].store(now - std::min(now, b->stampNs), std::memory_order_relaxed);
          m_clickCount.store(i + 1, std::memory_order_release);
        }
      }
      // A block can outlast this callback; m_earOffset carries the place over to the next one.
      const int take = std::min(n - got, m_period - m_earOffset);
      memcpy(m_ear.data() + 2 * got, m_earRing->PeekLane(0) + 2 * m_earOffset,
             static_cast<size_t>(take) * kPcmBytesPerFrame);
      got += take;
      m_earOffset += take;
      m_earPlaying = true;
      if (m_earOffset == m_period) {
        m_earRing->Pop();
        m_earOffset = 0;
        m_earPlaying = false;
      }
    }
    BemoMix(samples + 2 * done, m_ear.data(), m_music.data(), 2 * n, voiceGain, musicGain);
    done += n;
  }
}

// ---- Camera -------------------------------------------------------------------------------------------------

void CCaptureGraph::OnCameraFrame(const AVFrame* frame) {
  {
    // Held through the delegate's calls, so a removal from another thread waits until this frame
    // has been shown.
    std::lock_guard lock(m_delegates);
    if (m_videoDelegate && m_frames.ToDib(frame)) {
      if (m_videoNeedsInit) {
        const BITMAPINFOHEADER header = m_frames.DibHeader();
        m_videoDelegate->InitRenderBuffer(&header);
        m_videoNeedsInit = false;
      }
      m_videoDelegate->OnVideoFrame(m_frames.Dib().data(), static_cast<int>(m_frames.Dib().size()));
    }
  }
  bool recording = false;
  {
    std::lock_guard take(m_takeLock);
    recording = m_take.video != nullptr;
  }
  if (!recording || !m_frames.ToYuv(frame, m_yuv))  // converted outside the lock the streaming thread takes
    return;
  std::lock_guard take(m_takeLock);
  // Asked again because the take may have been closed while the frame was being converted.
  if (m_take.video)
    m_take.video->Offer(m_yuv);
}

// ---- Devices going away -------------------------------------------------------------------------------------

void CCaptureGraph::OnDeviceListChanged() {
  // The lookups are left to the streaming thread, which can close the take. The flag is set before
  // the wake-up so the woken loop finds it.
  m_checkDevices.store(true);
  m_micWake.Notify();
}

// ---- The streaming thread -----------------------------------------------------------------------------------

void CCaptureGraph::svc() {
  while (!m_stopping.load()) {
    // Read before the ring is examined, so Wait can tell a block arriving after the last Peek from
    // those already handled.
    const uint32_t seq = m_micWake.Seq();
    bool worked = false;
    while (const MicBlock* b = m_micRing->Peek()) {
      const MicBlock block = *b;
      ProcessBlock(block, m_micRing->PeekLane(0));
      // Popped only after processing, because ProcessBlock reads the samples straight from the
      // ring's lane.
      m_micRing->Pop();
      worked = true;
    }
    // Cleared before the lookups, so a change reported while they run leads to another check. An
    // empty id is not looked up; for such a device only its own Lost counts.
    if (m_checkDevices.exchange(false)) {
      auto& devices = CAudioDevices::Instance();
      const bool gone = (!m_micId.empty() && !devices.Find(DeviceKind::kMicrophone, m_micId, nullptr, nullptr)) ||
                        (!m_speakerId.empty() &&
                         !devices.Find(DeviceKind::kLoudspeaker, m_speakerId, nullptr, nullptr)) ||
                        (!m_cameraId.empty() && !devices.Find(DeviceKind::kCamera, m_cameraId, nullptr, nullptr)) ||
                        m_mic->Lost() || m_speaker->Lost() || (m_camera && m_camera->Lost());
      if (gone) {
        // Lost is told only once the take's files are closed: whoever sees it may read them.
        std::lock_guard take(m_takeLock);
        if (m_take.phase != Phase::kNone) {
          melodex::WriteLog(melodex::kLogError, L"CCaptureGraph: a device of the graph went away; the take is closed");
          CloseTakeLocked();
        }
        // Set under m_takeLock. StartEncoders looks at the flag again once it holds this lock, so
        // it cannot open a take after the loss was recorded.
        m_deviceLost.store(true);
      }
    }
    // Delivered before the end is checked, so the receiver has the take's last blocks before
    // OnPlayFinished is called.
    DeliverBlocks();
    CheckFinished();
    if (!worked)
      m_micWake.Wait(seq, 20);
  }
}

void CCaptureGraph::ProcessBlock(const MicBlock& block, const int16_t* samples) {
  m_micBlocks.fetch_add(1, std::memory_order_relaxed);
  // Ear-back first: it is what the singer waits for.
  if (m_earBack.load(std::memory_order_relaxed)) {
    memcpy(m_earScratch.data(), samples, static_cast<size_t>(m_period) * kPcmBytesPerFrame);
    const int reverb = m_reverb.load();
    if (reverb != m_earReverb) {
      m_earReverb = reverb;
      m_earFx->SetReverbType(reverb);
    }
    m_earFx->Process(m_earScratch.data(), m_period * kPcmBytesPerFrame);
    bool click = false;
    // Looks at the samples as captured, not at the copy with reverb, and stops at the first peak.
    // The widening to int lets -32768 be negated.
    for (int i = 0; i < 2 * m_period && !click; ++i)
      click = std::abs(static_cast<int>(samples[i])) > kClickLevel;
    if (EarBlock* slot = m_earRing->Claim()) {
      *slot = EarBlock{block.stampNs, click};
      memcpy(m_earRing->ClaimedLane(0), m_earScratch.data(), static_cast<size_t>(m_period) * kPcmBytesPerFrame);
      m_earRing->Commit();
    } else {
      m_earDrops.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (m_levelListener) {
    int level = 0;
    if (m_meter.Add(samples, m_period, m_voiceVolume.load(), &level))
      m_levelListener(level);
  }
  // Locked only after ear-back is queued, so file work or a control call on the take does not
  // delay what the singer hears.
  std::lock_guard take(m_takeLock);
  TakeBlock(block, samples);
}

void CCaptureGraph::Accept(const int16_t* samples, int frames) {
  Take& t = m_take;
  const int64_t length = m_feeder->Length();
  // Nothing is taken beyond the accompaniment's end. With a length of 1000 and a period of 441,
  // the third block adds only 118 frames to the 882 already there, and those 118 become the short
  // last block.
  frames = static_cast<int>(std::min<int64_t>(frames, std::max<int64_t>(length - t.timeline, 0)));
  while (frames > 0) {
    const int n = std::min(frames, m_period - t.pendingFrames);
    memcpy(t.pending.data() + 2 * t.pendingFrames, samples, static_cast<size_t>(n) * kPcmBytesPerFrame);
    t.pendingFrames += n;
    t.timeline += n;
    samples += 2 * n;
    frames -= n;
    if (t.pendingFrames == m_period)
      FlushPending(true);
  }
  if (t.timeline >= length) {
    FlushPending(true);  // the accompaniment's end: the take is whole
    t.phase = Phase::kComplete;
  }
  if (t.video)
    t.video->SetTimeline(t.timeline);
}

void CCaptureGraph::TakeBlock(const MicBlock& block, const int16_t* samples) {
  Take& t = m_take;
  const uint64_t now = MonotonicNs();
  switch (t.phase) {
    case Phase::kNone:
    case Phase::kComplete:
      return;
    case Phase::kRecording:
      t.lastBlockNs = now;
      Accept(samples, m_period);
      return;
    case Phase::kPaused:
      if (Recorded()) {
        t.lastBlockNs = now;
        Accept(samples, m_period);  // sung before the hold took effect
      }
      return;
    case Phase::kStarting:
    case Phase::kResuming:
      break;
  }
  t.lastBlockNs = now;
  if (Recorded()) {
    if (!EpochReached(block.epoch, t.epoch)) {
      // While resuming, blocks of an older epoch were sung before the hold and still belong to the
      // take. While starting, they come from before the rewind and are dropped.
      if (t.phase == Phase::kResuming)
        Accept(samples, m_period);  // still before the hold
      return;
    }
    // The singer starts (again) with this block: the accompaniment plays from the timeline.
    m_feeder->Play(t.timeline);
    t.phase = Phase::kRecording;
    Accept(samples, m_period);
    return;
  }
  // A live microphone: frames sung after the accompaniment's first block of this generation was heard.
  uint64_t anchor = 0;
  if (!m_feeder->Anchor(t.gen, &anchor)) {
    if (now - t.waitSinceNs < kAnchorTimeoutNs)
      return;
    anchor = block.stampNs;  // the loudspeaker does not play: the take goes on with the voice
  }
  // With an anchor at 5.000 s and 0.050 s of latency, the music reaches the microphone's stamps at
  // 5.050 s. A 10 ms block stamped 5.056 s began at 5.046 s, so its first 4 ms, 176 frames, are
  // skipped and 265 are taken.
  const double heard = static_cast<double>(anchor) / 1e9 + m_alignSeconds;
  const double blockEnd = static_cast<double>(block.stampNs) / 1e9;
  const double blockStart = blockEnd - static_cast<double>(m_period) / 44100.0;
  if (blockEnd <= heard)
    return;
  // The lower bound covers a block that begins after the music was heard: it is taken whole.
  const int skip = static_cast<int>(std::clamp((heard - blockStart) * 44100.0, 0.0, static_cast<double>(m_period)));
  t.phase = Phase::kRecording;
  Accept(samples + 2 * skip, m_period - skip);
}

void CCaptureGraph::DeliverBlocks() {
  std::vector<std::vector<int16_t>> out;
  {
    std::lock_guard take(m_takeLock);
    // Swapped out under the lock and delivered after it is released, so a slow receiver does not
    // hold up control calls or the camera. Without a receiver the blocks are discarded.
    out.swap(m_out);
  }
  if (out.empty())
    return;
  std::lock_guard lock(m_delegates);
  if (!m_receiver)
    return;
  for (const auto& block : out)
    m_receiver->OnAudioData(reinterpret_cast<const BYTE*>(block.data()), static_cast<int>(block.size() * 2));
}

void CCaptureGraph::CheckFinished() {
  bool fire = false;
  {
    std::lock_guard take(m_takeLock);
    Take& t = m_take;
    // The voice trails the music by the devices' latency, so the end of playback alone is not
    // enough: the take must also be complete. A microphone that has sent nothing for a second no
    // longer holds the event back. The flag is set under the lock, so later rounds do not fire
    // again.
    if (t.phase != Phase::kNone && t.phase != Phase::kPaused && !t.finishedFired && m_feeder->Ended() &&
        (t.phase == Phase::kComplete || MonotonicNs() - t.lastBlockNs > kSilentMicNs)) {
      t.finishedFired = true;
      fire = true;
    }
  }
  if (!fire)
    return;
  melodex::WriteLog(melodex::kLogInfo, L"CCaptureGraph: the accompaniment reached its end");
  // Called without m_takeLock, so the delegate does not hold up the take while it handles the end.
  std::lock_guard lock(m_delegates);
  if (m_playDelegate)
    m_playDelegate->OnPlayFinished();
}
