#pragma once
// A camera: video4linux through libavdevice ("v4l2:/dev/videoN", 640x480 asked), a libavfilter source
// ("lavfi:<graph>", as the fake devices give it) or a looping clip ("file:<clip>"), decoded to frames on a
// thread of its own. Sources that are not devices are paced by their timestamps on the monotonic clock.
// "busy:<name>" stands for a camera held by another program. Open, Start and Stop come from one caller at a time.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <win/types.h>

#include "device/CAudioDevices.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

constexpr HRESULT kCameraBusy = kDeviceBusy;

class ICameraSink {
 public:
  // On the camera thread; the frame is valid during the call.
  virtual void OnCameraFrame(const AVFrame* frame) = 0;

 protected:
  ~ICameraSink() = default;
};

class CCameraSource {
 public:
  ~CCameraSource();
  // An id of the device list. kCameraBusy for a held camera, E_FAIL (logged) when it cannot be opened.
  static HRESULT Open(const std::wstring& id, std::unique_ptr<CCameraSource>* out);

  bool Start(ICameraSink* sink);
  void Stop();
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // The source stopped by itself (unplugged, read error).
  bool Lost() const { return m_lost.load(std::memory_order_acquire); }

 private:
  CCameraSource() = default;
  HRESULT OpenInput(const std::string& format, const std::string& url, bool paced, bool loop);
  void Run();
  bool ReadFrame();

  std::wstring m_id;
  AVFormatContext* m_format = nullptr;
  AVCodecContext* m_codec = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  int m_stream = -1;
  int m_width = 0;
  int m_height = 0;
  bool m_paced = false;
  bool m_loop = false;
  ICameraSink* m_sink = nullptr;
  std::thread m_thread;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_lost{false};
};
