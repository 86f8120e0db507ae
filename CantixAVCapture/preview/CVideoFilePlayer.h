#pragma once
// Shows the take's camera file in step with the preview's sound: a thread of its own decodes the MP4 and hands
// each picture (top-down BGR24) to the delegate when the sound's clock reaches it; when the clock jumps (a seek)
// it seeks the file and decodes up to the new position. Open, Start and Stop come from one caller at a time.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "graph/CVideoFrames.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
class IVideoRenderDelegate;

class CVideoFilePlayer {
 public:
  CVideoFilePlayer() = default;
  ~CVideoFilePlayer();
  CVideoFilePlayer(const CVideoFilePlayer&) = delete;
  CVideoFilePlayer& operator=(const CVideoFilePlayer&) = delete;

  bool Open(const std::wstring& path);
  // clock: the sound's position in seconds. The delegate is read under `delegateLock` for every picture.
  void Start(std::function<double()> clock, std::recursive_mutex* delegateLock, IVideoRenderDelegate* const* delegate,
             bool* needsInit);
  void Stop();
  int Shown() const { return m_shown.load(); }

 private:
  void Run();
  bool Decode();  // the next picture into m_frame
  bool SeekTo(double seconds);
  void Close();

  AVFormatContext* m_format = nullptr;
  AVCodecContext* m_codec = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  int m_stream = -1;
  double m_timeBase = 0;
  std::function<double()> m_clock;
  std::recursive_mutex* m_delegateLock = nullptr;
  IVideoRenderDelegate* const* m_delegate = nullptr;
  bool* m_needsInit = nullptr;
  CVideoFrames m_frames;
  std::thread m_thread;
  std::atomic<bool> m_running{false};
  std::atomic<int> m_shown{0};
};
