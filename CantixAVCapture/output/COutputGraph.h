#pragma once
// The output (ICantixOutput): makes the user's work from a take's files. The voice PCM with its reverb, voice
// change and volume and the accompaniment WAV with its key shift and volume are mixed and encoded as AAC; with a
// camera file its frames, with the watermark laid over them, are encoded again with x264; both go into the
// target + ".tmp" (MP4, or M4A without video), which is then rewritten with its index in front into the target
// ("Make FastMP4 Suc!" / "Make FastMP4 Fail!"), synced once and reported. A stop by the user ("Output Abort By
// User"), a failure of any step and a full disk leave neither the ".tmp" nor a work under the target's name.
//
// Threads: the output thread runs a whole run and makes every delegate call (OnOutputStart, OnOutputProgress at
// most every 100 ms and only when a whole percent was gained, ending at exactly 1 on success, OnOutputComplete
// once); the sound is mixed ahead on a thread of its own and, in a video work, encoded on another beside the
// picture; the sound of a long audio work is encoded in segments on up to four threads (CWorkAudio). Settings
// are taken at Start: a setter during a run counts for the next one. Control calls come from the UI thread;
// Stop returns only after OnOutputComplete has returned, and after RemoveDelegate returns that delegate is not
// called again.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <CantixAVCapture/CBaseThread.h>
#include <CantixAVCapture/ICantixOutput.h>

#include "output/CRunGate.h"
#include "output/CWaterMark.h"

class CWorkFile;
class IWorkStream;

class COutputGraph final : public ICantixOutput, private CBaseThread {
 public:
  COutputGraph() = default;
  ~COutputGraph() override;

  HRESULT SetOutputFilePath(const wchar_t* target,
                            const wchar_t* video,
                            const wchar_t* music,
                            const wchar_t* voice,
                            BOOL hasVideo) override;
  HRESULT SetVoiceVolume(float volume) override;
  HRESULT SetMusicVolume(float volume) override;
  HRESULT SetNotePath(const wchar_t* notePath) override;
  HRESULT SetReverbType(int type) override;
  HRESULT SetVoiceChangeType(int type) override;
  HRESULT SetKeyShift(int semitones) override;
  HRESULT SetWaterMark(const wchar_t* pngPath, int x, int y) override;
  HRESULT SetVoiceDelay(int ms) override;
  HRESULT Start() override;
  HRESULT Pause() override;
  HRESULT Resume() override;
  HRESULT Stop() override;
  HRESULT AddDelegate(ICantixOutputDelegate* delegate) override;
  HRESULT RemoveDelegate(ICantixOutputDelegate* delegate) override;

 private:
  struct Job {
    std::wstring target, video, music, voice;
    bool hasVideo = false;
    float voiceVolume = 1.0f, musicVolume = 1.0f;
    int reverb = 10, voiceChange = 0, keyShift = 0;
    std::shared_ptr<const CWaterMark> mark;
    int markX = 0, markY = 0;
  };
  enum class Outcome { kDone, kFailed, kStopped };

  void svc() override;
  Outcome Encode(const Job& job, const std::string& tmp);
  bool Interleave(IWorkStream* const* streams, const int* indexes, int count, double seconds, CWorkFile* file);
  bool Finish(const Job& job, const std::string& tmp);
  void Progress(float fraction, bool last = false);
  void Complete(BOOL success);
  bool UserStopped() const { return m_userStop.load(); }

  std::mutex m_settings;  // m_job
  Job m_job;
  bool m_havePaths = false;
  std::wstring m_notePath;
  int m_voiceDelayMs = 0;

  std::mutex m_control;  // Start / Stop / Pause / Resume
  CRunGate m_gate;
  std::atomic<bool> m_userStop{false};
  std::atomic<std::thread::id> m_runThread{};

  std::recursive_mutex m_delegateLock;
  std::vector<ICantixOutputDelegate*> m_delegates;

  // The output thread's own.
  int m_lastPercent = 0;
  uint64_t m_lastReportMs = 0;
};
