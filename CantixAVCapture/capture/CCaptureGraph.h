#pragma once
// The capture graph (ICantixAVCapture): microphone, loudspeaker and camera of one build, the accompaniment
// played through the feeder, ear-back, and the take's files.
//
// Threads: the microphone's callback puts period-long blocks into a lock-free ring (a full ring drops and
// counts); the streaming thread (this object's CBaseThread) takes them: ear-back (reverb) into a second ring,
// the level for the device test, and the take. The loudspeaker's callback is the clock: it pulls the
// accompaniment from the feeder and the ear-back blocks, mixes them with the volumes and never blocks, allocates
// or locks. The camera thread hands frames to the video delegate and the encoder; the encoder has its own thread.
//
// The take's timeline is the voice: Capture.pcm frame i is what the microphone took while the accompaniment's
// frame i was heard. A live microphone is aligned to the moment the loudspeaker's callback played the first
// block of a start, resume or seek (less the devices' latencies and the calibration setting
// VOCORA_AV_LATENCY_MS); a file microphone (a recorded singer) starts its file with the take, holds while it is
// paused and goes on exactly, and the accompaniment follows it. Resume plays the accompaniment again from the
// timeline; a seek moves the timeline (the files are padded or cut). The take stops growing at the
// accompaniment's end, and OnPlayFinished fires once when that end has been heard too.
//
// Every OnAudioData block is one period long (1764 bytes for 10 ms, 8820 for 50 ms); only the take's last one,
// at the accompaniment's end, may be shorter. Control calls come from the dialog's threads, one at a time.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <CantixAVCapture/CBaseThread.h>
#include <CantixAVCapture/ICantixAVCapture.h>

#include "capture/CTakeFiles.h"
#include "capture/CVideoEncoder.h"
#include "device/AudioStream.h"
#include "device/CAudioDevices.h"
#include "device/CCameraSource.h"
#include "graph/AudioLevel.h"
#include "graph/CBlockRing.h"
#include "graph/CFeeder.h"
#include "graph/CVideoFrames.h"
#include "graph/CWake.h"

class BemoEffectProcess;
struct AVFrame;

class CCaptureGraph final : public ICantixAVCapture,
                            private IAudioSink,
                            private IAudioSource,
                            private ICameraSink,
                            private IDeviceListListener,
                            private CBaseThread {
 public:
  // What the graph measured since its last build.
  struct Stats {
    uint64_t micBlocks = 0;
    uint64_t micDrops = 0;       // the microphone ring was full
    uint64_t earDrops = 0;       // ear-back blocks dropped (ring full, or too far behind)
    uint64_t underruns = 0;      // the accompaniment was late
    std::vector<double> clickLatencies;  // seconds, capture callback of a click to the playback callback playing it
  };

  CCaptureGraph();
  ~CCaptureGraph() override;

  HRESULT BuildCantixGraph(const wchar_t* cameraId, const wchar_t* micId, const wchar_t* speakerId,
                           int bufferMs) override;
  HRESULT Run() override;
  HRESULT Stop() override;
  HRESULT Reset() override;
  int InitBkgMusicDecoder(const wchar_t* accompany, const wchar_t* secondTrack) override;
  HRESULT StopBkgMusic() override;
  double GetBkgMusicPosition() override;
  double GetBkgMusicDuration() override;
  HRESULT SeekBkgMusic(double seconds) override;
  HRESULT SetPlayMusicDelegate(IPlayMusicDelegate* delegate) override;
  HRESULT RemovePlayMusicDelegate(IPlayMusicDelegate* delegate) override;
  HRESULT SetAudioDataReceiver(IAudioDataReceiver* receiver) override;
  HRESULT RemoveAudioDataReceiver(IAudioDataReceiver* receiver) override;
  HRESULT StartEncoders(const wchar_t* cameraMp4, const wchar_t* accompanyWav, const wchar_t* voicePcm) override;
  HRESULT Resume() override;
  HRESULT StopEncoders() override;
  HRESULT Pause() override;
  HRESULT SetNotePath(const wchar_t* notePath) override;
  HRESULT SetReverbType(int type) override;
  HRESULT SetVoiceVolume(float volume) override;
  HRESULT SetMusicVolume(float volume) override;
  HRESULT SetKeyShift(int semitones) override;
  HRESULT SetGuideVocal(BOOL on) override;
  HRESULT SetEarBack(int on) override;
  HRESULT SetVideoRenderDelegate(IVideoRenderDelegate* delegate) override;
  HRESULT RemoveVideoRenderDelegate(IVideoRenderDelegate* delegate) override;

  // The device test's microphone level (0..100 every 100 ms, after the voice volume), on the streaming thread.
  // Set before Run.
  void SetLevelListener(std::function<void(int)> listener) { m_levelListener = std::move(listener); }
  Stats GetStats();
  // The take's files were closed because a device of the graph went away.
  bool DeviceLost() const { return m_deviceLost.load(); }

 private:
  enum class Phase { kNone, kStarting, kRecording, kPaused, kResuming, kComplete };
  struct MicBlock {
    uint64_t stampNs;
    unsigned epoch;
  };
  struct EarBlock {
    uint64_t stampNs;
    bool click;
  };
  struct Take {
    Phase phase = Phase::kNone;
    unsigned epoch = 0;   // file microphone: the epoch of the block to start from
    uint32_t gen = 0;     // live microphone: the feeder generation to align to
    uint64_t waitSinceNs = 0;
    int64_t timeline = 0;  // frames taken (files and the pending block)
    CTakeFiles files;
    std::unique_ptr<CVideoEncoder> video;
    std::vector<int16_t> pending;
    int pendingFrames = 0;
    bool finishedFired = false;
    uint64_t lastBlockNs = 0;
  };

  // IAudioSink, IAudioSource: the device callbacks.
  void OnCapture(const int16_t* samples, int frames, unsigned epoch) override;
  void OnRender(int16_t* samples, int frames) override;
  void OnCameraFrame(const AVFrame* frame) override;
  void OnDeviceListChanged() override;
  void svc() override;

  void StopLocked();
  void ResetLocked();
  void ProcessBlock(const MicBlock& block, const int16_t* samples);
  // Under m_takeLock: a block for the take; the finished blocks for the receiver go to m_out.
  void TakeBlock(const MicBlock& block, const int16_t* samples);
  void Accept(const int16_t* samples, int frames);
  void FlushPending(bool deliver);
  bool CloseTakeLocked();
  void CheckFinished();
  void DeliverBlocks();
  bool Recorded() const { return m_mic && m_mic->IsRecorded(); }

  std::mutex m_ctl;  // the control calls
  bool m_built = false;
  bool m_running = false;
  std::wstring m_micId, m_speakerId, m_cameraId, m_accompany;
  int m_period = 441;
  int m_key = 0;
  bool m_guide = false;
  std::unique_ptr<IAudioStream> m_mic, m_speaker;
  std::unique_ptr<CCameraSource> m_camera;
  std::unique_ptr<CFeeder> m_feeder;
  std::unique_ptr<CBlockRing<MicBlock>> m_micRing;
  std::unique_ptr<CBlockRing<EarBlock>> m_earRing;
  CWake m_micWake;
  std::atomic<bool> m_stopping{false};
  double m_alignSeconds = 0;  // speaker latency + microphone latency + calibration

  // The microphone callback's own.
  std::vector<int16_t> m_micPartial;
  int m_micPartialFrames = 0;
  // The loudspeaker callback's own.
  std::vector<int16_t> m_music, m_ear;
  int m_earOffset = 0;
  bool m_earPlaying = false;

  // The streaming thread's own.
  std::unique_ptr<BemoEffectProcess> m_earFx;
  int m_earReverb = 10;
  CLevelMeter m_meter;
  std::vector<int16_t> m_earScratch;
  std::function<void(int)> m_levelListener;
  std::vector<std::vector<int16_t>> m_out;  // blocks for the receiver, handed on outside the take's lock

  std::mutex m_takeLock;
  Take m_take;

  std::recursive_mutex m_delegates;
  IPlayMusicDelegate* m_playDelegate = nullptr;
  IAudioDataReceiver* m_receiver = nullptr;
  IVideoRenderDelegate* m_videoDelegate = nullptr;
  bool m_videoNeedsInit = true;
  CVideoFrames m_frames;  // camera thread
  AVFrame* m_yuv = nullptr;

  std::atomic<float> m_voiceVolume{1.0f};
  std::atomic<float> m_musicVolume{1.0f};
  std::atomic<int> m_reverb{10};
  std::atomic<bool> m_earBack{false};
  std::atomic<bool> m_deviceLost{false};
  std::atomic<bool> m_checkDevices{false};

  std::atomic<uint64_t> m_micBlocks{0}, m_micDrops{0}, m_earDrops{0};
  static constexpr int kClicks = 64;
  std::atomic<uint64_t> m_clickNs[kClicks] = {};
  std::atomic<uint32_t> m_clickCount{0};
};

uint64_t MonotonicNs();
