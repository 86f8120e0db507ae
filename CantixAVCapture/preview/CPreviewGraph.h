#pragma once
// The preview (ICantixPreview): plays a finished take from its files, the voice PCM with its reverb and voice
// change, the accompaniment WAV with its key shift, both with the volumes the user sets, and the camera file in
// step with them. The feeder reads and processes the files ahead; the loudspeaker's callback is the clock and
// mixes the two with the current volumes (a change is heard with the next period). The take's length is the
// voice PCM's. OnPlayFinished fires once when the end has been heard (again after a seek or a new Run).
// Control calls come from the dialog's threads, one at a time; the delegates are called on engine threads.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <CantixAVCapture/CBaseThread.h>
#include <CantixAVCapture/ICantixPreview.h>

#include "device/AudioStream.h"
#include "graph/CFeeder.h"
#include "graph/CPlayHead.h"
#include "graph/CWake.h"
#include "preview/CVideoFilePlayer.h"

class CPreviewGraph final : public ICantixPreview, private IAudioSource, private CBaseThread {
 public:
  static constexpr int kPeriodFrames = 882;  // 20 ms

  CPreviewGraph();
  ~CPreviewGraph() override;

  HRESULT Open(const wchar_t* cameraMp4, const wchar_t* accompanyWav, const wchar_t* voicePcm,
               const wchar_t* speakerId) override;
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  double GetPosition() override;
  HRESULT Seek(float seconds) override;
  double GetDuration() override;
  HRESULT SetPlayMusicDelegate(IPlayMusicDelegate* delegate) override;
  HRESULT RemovePlayMusicDelegate(IPlayMusicDelegate* delegate) override;
  HRESULT SetNotePath(const wchar_t* notePath) override;
  HRESULT SetReverbType(int type) override;
  HRESULT SetVoiceVolume(float volume) override;
  HRESULT SetMusicVolume(float volume) override;
  HRESULT SetKeyShift(int semitones) override;
  HRESULT SetVoiceChangeType(int type) override;
  HRESULT SetVoiceOffset(int ms) override;
  HRESULT SetVideoRenderDelegate(IVideoRenderDelegate* delegate) override;
  HRESULT RemoveVideoRenderDelegate(IVideoRenderDelegate* delegate) override;

  int VideoFramesShown() const { return m_video ? m_video->Shown() : 0; }

 private:
  void OnRender(int16_t* samples, int frames) override;
  void svc() override;
  void CloseLocked();

  std::mutex m_ctl;
  bool m_open = false;
  std::unique_ptr<CFeeder> m_feeder;
  CPlayHead m_head;
  std::unique_ptr<IAudioStream> m_speaker;
  std::unique_ptr<CVideoFilePlayer> m_video;
  std::vector<int16_t> m_music, m_voice;  // the callback's own
  std::atomic<float> m_voiceVolume{1.0f};
  std::atomic<float> m_musicVolume{1.0f};
  int m_key = 0, m_reverb = 10, m_voiceChange = 0, m_offsetMs = 0;

  CWake m_wake;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_finishArmed{false};

  std::recursive_mutex m_delegates;
  IPlayMusicDelegate* m_playDelegate = nullptr;
  IVideoRenderDelegate* m_videoDelegate = nullptr;
  bool m_videoNeedsInit = true;
};
