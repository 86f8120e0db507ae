#pragma once
// A file-backed device, paced by the monotonic clock in periods (absolute deadlines, so it does not drift): a
// microphone reads 16-bit PCM at 44100 Hz (a WAV file, mono or stereo, or raw stereo) and gives silence after
// its end; a loudspeaker appends what it plays to its file as raw stereo PCM.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decode/PcmSource.h"
#include "device/AudioStream.h"

class CFileAudioStream final : public IAudioStream {
 public:
  // Null (logged) when the file cannot be opened.
  static std::unique_ptr<CFileAudioStream> OpenMicrophone(const std::string& path, int periodFrames, IAudioSink* sink);
  static std::unique_ptr<CFileAudioStream> OpenLoudspeaker(const std::string& path, int periodFrames,
                                                           IAudioSource* source);
  ~CFileAudioStream() override;

  bool Start() override;
  void Stop() override;
  bool IsRecorded() const override { return m_sink != nullptr; }
  unsigned Rewind() override;
  void Hold() override;
  unsigned Release() override;
  double LatencySeconds() const override { return 0; }
  bool Lost() const override { return m_failed.load(std::memory_order_acquire); }

 private:
  CFileAudioStream(int periodFrames, IAudioSink* sink, IAudioSource* source);
  void Run();
  void Period();

  int m_period;
  IAudioSink* m_sink;
  IAudioSource* m_source;
  std::unique_ptr<IPcmSource> m_input;
  int m_outFd = -1;
  std::vector<int16_t> m_buffer;
  std::thread m_thread;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_held{false};
  std::atomic<unsigned> m_epoch{0};
  std::atomic<unsigned> m_rewinds{0};
  unsigned m_rewindsSeen = 0;
};
