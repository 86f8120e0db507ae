/*
 * Plays a take by pulling voice and music from a CFeeder inside the loudspeaker's callback, mixing
 * them there, and letting the video thread follow the feeder's clock. Open builds the chain, Run
 * starts it, and Pause only holds the play head. m_ctl guards the chain and the settings, while
 * m_delegates guards the delegate pointers and the init flag. The callback takes neither lock, so
 * the volumes are atomics and the feeder must outlive the speaker and the video thread.
 */
#include "preview/CPreviewGraph.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <BemoAudioBase/Mix.h>
#include <CantixCommon/Log.h>
#include <win/file.h>

#include "decode/PcmChannels.h"
#include "device/CAudioDevices.h"

// The scratch buffers hold one period of interleaved stereo, 882 * 2 = 1764 samples each. The
// thread starts in the body, once the members that svc reads exist.
CPreviewGraph::CPreviewGraph()
    : m_music(static_cast<size_t>(kPeriodFrames) * 2), m_voice(static_cast<size_t>(kPeriodFrames) * 2) {
  CBaseThread::Start();
}

CPreviewGraph::~CPreviewGraph() {
  {
    // The lock ends with this block: svc takes m_ctl too, so waiting for the thread with it held
    // could block forever.
    std::lock_guard lock(m_ctl);
    CloseLocked();
  }
  m_stopping.store(true);
  m_wake.Notify();
  StopAndWait();
}

// Runs under m_ctl. The speaker and the video are stopped first because OnRender and the video's
// clock both use the feeder that is freed below.
void CPreviewGraph::CloseLocked() {
  if (m_speaker)
    m_speaker->Stop();
  if (m_video)
    m_video->Stop();
  m_speaker.reset();
  m_video.reset();
  m_head.Attach(nullptr);
  m_feeder.reset();
  m_open = false;
  m_finishArmed.store(false);
}

// Closes the previous take first, so a failed Open leaves nothing open. Voice, accompaniment and
// loudspeaker are required; the camera file is optional.
HRESULT CPreviewGraph::Open(const wchar_t* cameraMp4, const wchar_t* accompanyWav, const wchar_t* voicePcm,
                            const wchar_t* speakerId) {
  std::lock_guard lock(m_ctl);
  CloseLocked();
  if (!voicePcm || !*voicePcm || !accompanyWav || !*accompanyWav)
    return E_FAIL;
  std::unique_ptr<IPcmSource> voice = OpenPlainPcmSource(voicePcm);
  std::unique_ptr<IPcmSource> music = OpenWavPcmSource(accompanyWav);
  if (!voice || !music)
    return E_FAIL;
  // Seconds become frames at 44100 Hz: a voice of 2.5 s gives 110250.
  const int64_t length = std::llround(voice->Length() * 44100.0);
  auto feeder = std::make_unique<CFeeder>(kPeriodFrames, true);
  feeder->SetMusic(std::move(music), nullptr, 0);
  feeder->SetVoice(std::move(voice));
  feeder->SetLength(length);
  // Key, reverb, voice change and offset live in this object, so values set before Open or for an
  // earlier take apply to the new feeder as well.
  feeder->SetKeyShift(m_key);
  feeder->SetReverbType(m_reverb);
  feeder->SetVoiceChangeType(m_voiceChange);
  feeder->SetVoiceOffset(static_cast<int64_t>(m_offsetMs) * 441 / 10);
  m_feeder = std::move(feeder);
  m_head.Attach(m_feeder.get());
  const HRESULT hr =
      CAudioDevices::Instance().OpenLoudspeaker(speakerId ? speakerId : L"", kPeriodFrames, this, &m_speaker);
  if (hr != S_OK) {
    CloseLocked();
    return hr;
  }
  struct stat st {};
  if (cameraMp4 && *cameraMp4 && stat(win::ToNativePath(cameraMp4).c_str(), &st) == 0) {
    m_video = std::make_unique<CVideoFilePlayer>();
    if (!m_video->Open(cameraMp4))
      m_video.reset();  // the sound plays without the picture
  }
  m_open = true;
  return S_OK;
}

HRESULT CPreviewGraph::Run() {
  std::lock_guard lock(m_ctl);
  if (!m_open)
    return E_FAIL;
  if (m_head.Playing())
    return S_OK;
  m_head.Play();
  m_speaker->Start();
  if (m_video) {
    // The video thread reads and clears this flag under the same lock. After a Pause that thread
    // is still running and the Start below does nothing, but the delegate gets InitRenderBuffer
    // again.
    std::lock_guard d(m_delegates);
    m_videoNeedsInit = true;
  }
  if (m_video) {
    CFeeder* feeder = m_feeder.get();
    m_video->Start([feeder] { return static_cast<double>(feeder->Clock()) / 44100.0; }, &m_delegates,
                   &m_videoDelegate, &m_videoNeedsInit);
  }
  m_finishArmed.store(true);
  return S_OK;
}

// The speaker and the video thread keep running. The finish flag stays armed too, but svc ignores
// it until the head plays again.
HRESULT CPreviewGraph::Pause() {
  std::lock_guard lock(m_ctl);
  if (!m_open || !m_head.Playing())
    return S_OK;
  m_head.Hold();
  return S_OK;
}

HRESULT CPreviewGraph::Stop() {
  std::lock_guard lock(m_ctl);
  if (!m_open)
    return S_OK;
  m_head.Hold();
  m_speaker->Stop();
  if (m_video)
    m_video->Stop();
  m_finishArmed.store(false);
  return S_OK;
}

double CPreviewGraph::GetPosition() {
  std::lock_guard lock(m_ctl);
  return m_head.Seconds();
}

HRESULT CPreviewGraph::Seek(float seconds) {
  std::lock_guard lock(m_ctl);
  if (!m_open)
    return E_FAIL;
  m_head.MoveTo(seconds);
  // Arms the end again in case it was already reported; when the head is held, the next Run does
  // this.
  if (m_head.Playing())
    m_finishArmed.store(true);
  return S_OK;
}

double CPreviewGraph::GetDuration() {
  std::lock_guard lock(m_ctl);
  return static_cast<double>(m_head.Length()) / 44100.0;
}

HRESULT CPreviewGraph::SetPlayMusicDelegate(IPlayMusicDelegate* delegate) {
  std::lock_guard lock(m_delegates);
  m_playDelegate = delegate;
  return S_OK;
}

// Clears the pointer only if it is still this delegate, so a late removal cannot drop a successor.
// Since svc calls the delegate under m_delegates, removal from another thread waits for a call in
// progress.
HRESULT CPreviewGraph::RemovePlayMusicDelegate(IPlayMusicDelegate* delegate) {
  std::lock_guard lock(m_delegates);
  if (m_playDelegate == delegate)
    m_playDelegate = nullptr;
  return S_OK;
}

HRESULT CPreviewGraph::SetVideoRenderDelegate(IVideoRenderDelegate* delegate) {
  std::lock_guard lock(m_delegates);
  m_videoDelegate = delegate;
  m_videoNeedsInit = true;
  return S_OK;
}

HRESULT CPreviewGraph::RemoveVideoRenderDelegate(IVideoRenderDelegate* delegate) {
  std::lock_guard lock(m_delegates);
  if (m_videoDelegate == delegate)
    m_videoDelegate = nullptr;
  return S_OK;
}

HRESULT CPreviewGraph::SetNotePath(const wchar_t*) {
  return S_OK;  // the effects need no note file
}

HRESULT CPreviewGraph::SetReverbType(int type) {
  std::lock_guard lock(m_ctl);
  // An unknown type is ignored with S_OK and the previous one stays.
  if (type < 10 || type > 17)
    return S_OK;
  m_reverb = type;
  if (m_feeder)
    m_feeder->SetReverbType(type);
  return S_OK;
}

HRESULT CPreviewGraph::SetVoiceVolume(float volume) {
  m_voiceVolume.store(std::clamp(volume, 0.0f, 2.0f));
  return S_OK;
}

HRESULT CPreviewGraph::SetMusicVolume(float volume) {
  m_musicVolume.store(std::clamp(volume, 0.0f, 2.0f));
  return S_OK;
}

HRESULT CPreviewGraph::SetKeyShift(int semitones) {
  std::lock_guard lock(m_ctl);
  m_key = std::clamp(semitones, -12, 12);
  if (m_feeder)
    m_feeder->SetKeyShift(m_key);
  return S_OK;
}

HRESULT CPreviewGraph::SetVoiceChangeType(int type) {
  std::lock_guard lock(m_ctl);
  if (type != 0 && type != 4 && type != 5 && type != 6)
    return S_OK;
  m_voiceChange = type;
  if (m_feeder)
    m_feeder->SetVoiceChangeType(type);
  return S_OK;
}

HRESULT CPreviewGraph::SetVoiceOffset(int ms) {
  std::lock_guard lock(m_ctl);
  m_offsetMs = std::clamp(ms, -1000, 1000);
  // Milliseconds become frames, multiplied before dividing to keep the precision: 15 ms gives 6615
  // / 10 = 661 frames.
  if (m_feeder)
    m_feeder->SetVoiceOffset(static_cast<int64_t>(m_offsetMs) * 441 / 10);
  return S_OK;
}

void CPreviewGraph::OnRender(int16_t* samples, int frames) {
  const float voiceGain = m_voiceVolume.load(std::memory_order_relaxed);
  const float musicGain = m_musicVolume.load(std::memory_order_relaxed);
  // A request larger than the scratch buffers is served in pieces: 2000 frames go as 882, 882 and
  // 236.
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, kPeriodFrames);
    m_feeder->Pull(m_music.data(), m_voice.data(), n, 0);
    BemoMix(samples + 2 * done, m_voice.data(), m_music.data(), 2 * n, voiceGain, musicGain);
    done += n;
  }
  m_wake.Notify();
}

// Watches for the end of the take being heard.
void CPreviewGraph::svc() {
  while (!m_stopping.load()) {
    const uint32_t seq = m_wake.Seq();
    bool fire = false;
    {
      std::lock_guard lock(m_ctl);
      // The flag is armed only while a take is open and CloseLocked clears it, so m_feeder exists
      // when Ended is asked. Clearing it here gives one call per arming.
      if (m_head.Playing() && m_finishArmed.load() && m_feeder->Ended()) {
        m_finishArmed.store(false);
        fire = true;
      }
    }
    // The call is made after m_ctl is released; that mutex is not recursive, and a delegate
    // calling a control method would otherwise lock it twice on this thread.
    if (fire) {
      std::lock_guard lock(m_delegates);
      if (m_playDelegate)
        m_playDelegate->OnPlayFinished();
    }
    m_wake.Wait(seq, 50);
  }
}
