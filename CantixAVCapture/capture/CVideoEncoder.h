#pragma once
// The take's camera file: H.264 (x264 ultrafast, zero latency) in MP4, 25 frames a second, video only. Frames
// follow the take's sound, not the camera: whenever the take's timeline passes the start of frame k (k/25 s),
// the newest camera picture is encoded as frame k, so the file has ceil(frames * 25 / 44100) frames for a take of
// that many sample frames, pauses included, whatever rate the camera gives. A thread of its own encodes; Offer
// comes from the camera thread, SetTimeline from the streaming thread, Open and Finish from the control thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

class CVideoEncoder {
 public:
  static constexpr int kFps = 25;

  CVideoEncoder() = default;
  ~CVideoEncoder();
  CVideoEncoder(const CVideoEncoder&) = delete;
  CVideoEncoder& operator=(const CVideoEncoder&) = delete;

  // Creates the file (replacing an old one) for pictures of this size; false (logged) on failure.
  bool Open(const std::string& nativePath, int width, int height);
  // The newest picture (YUV 4:2:0 of the opened size).
  void Offer(const AVFrame* yuv);
  void SetTimeline(int64_t sampleFrames);
  // Encodes up to the take's end, writes the index and closes; false when anything failed.
  bool Finish(int64_t sampleFrames);
  int64_t EncodedFrames() const { return m_encoded.load(); }

  static int64_t FramesFor(int64_t sampleFrames) { return (sampleFrames * kFps + 44099) / 44100; }

 private:
  void Run();
  bool EncodeUpTo(int64_t due);
  bool Drain(bool flush);
  void Close();

  AVFormatContext* m_mux = nullptr;
  AVCodecContext* m_codec = nullptr;
  AVStream* m_stream = nullptr;
  AVFrame* m_latest = nullptr;  // under m_lock
  AVFrame* m_work = nullptr;    // encoder thread
  AVPacket* m_packet = nullptr;
  bool m_havePicture = false;
  bool m_failed = false;

  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::atomic<int64_t> m_timeline{0};
  std::atomic<int64_t> m_encoded{0};
  std::thread m_thread;
};
