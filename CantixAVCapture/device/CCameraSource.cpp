/*
 * Opens a camera, a generated test picture or a looping clip through FFmpeg and hands its decoded
 * frames to a sink on a thread of its own. Open finds the device in the registry and picks the
 * demuxer; Start launches Run, which repeats ReadFrame, an optional wait until the frame is due,
 * and the call to the sink. Stop clears m_running and joins the thread. The FFmpeg objects belong
 * to that thread while it runs, so they are freed only after Stop.
 */
#include "device/CCameraSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include <cerrno>
#include <mutex>

#include <CantixCommon/Log.h>
#include <win/text.h>

#include "device/CAudioDevices.h"
#include "media/MediaLibrary.h"

namespace {

// The device demuxers must be registered before av_find_input_format can find "video4linux2" or
// "lavfi".
void EnsureDevices() {
  static std::once_flag once;
  std::call_once(once, [] {
    EnsureMediaLibrary();
    avdevice_register_all();
  });
}

bool StartsWith(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, wcslen(prefix), prefix) == 0;
}

}  // namespace

CCameraSource::~CCameraSource() {
  // The thread must be gone before its codec, frame and packet are freed. The free calls accept
  // null, so a camera whose open failed halfway is cleaned up here too.
  Stop();
  av_frame_free(&m_frame);
  av_packet_free(&m_packet);
  avcodec_free_context(&m_codec);
  avformat_close_input(&m_format);
}

HRESULT CCameraSource::Open(const std::wstring& idOrName, std::unique_ptr<CCameraSource>* out) {
  std::wstring id;
  if (!CAudioDevices::Instance().Find(DeviceKind::kCamera, idOrName, &id, nullptr)) {
    melodex::WriteLog(melodex::kLogError, L"camera [%s] is not in the device list", idOrName.c_str());
    return E_FAIL;
  }
  if (StartsWith(id, L"busy:")) {
    melodex::WriteLog(melodex::kLogError, L"camera [%s] is held by another program", id.c_str());
    return kCameraBusy;
  }
  EnsureDevices();
  std::unique_ptr<CCameraSource> camera(new CCameraSource());
  camera->m_id = id;
  // Real cameras set their own pace. Generated pictures and clips can be read faster than real
  // time, so they are paced by timestamp, and clips also start over at the end. An id with another
  // prefix keeps E_FAIL.
  HRESULT hr = E_FAIL;
  if (StartsWith(id, L"v4l2:"))
    hr = camera->OpenInput("video4linux2", win::WideToUtf8(id.substr(5)), false, false);
  else if (StartsWith(id, L"lavfi:"))
    hr = camera->OpenInput("lavfi", win::WideToUtf8(id.substr(6)), true, false);
  else if (StartsWith(id, L"file:"))
    hr = camera->OpenInput("mov", "file:" + win::WideToUtf8(id.substr(5)), true, true);
  if (hr == S_OK)
    *out = std::move(camera);
  return hr;
}

HRESULT CCameraSource::OpenInput(const std::string& format, const std::string& url, bool paced, bool loop) {
  m_paced = paced;
  m_loop = loop;
  const AVInputFormat* input = av_find_input_format(format.c_str());
  if (!input)
    return E_FAIL;
  AVDictionary* options = nullptr;
  if (format == "video4linux2")
    av_dict_set(&options, "video_size", "640x480", 0);
  // Limits a clip to the file protocol and the mov demuxer, whatever its contents refer to.
  if (format == "mov") {
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "mov", 0);
  }
  int rc = avformat_open_input(&m_format, url.c_str(), input, &options);
  // avformat_open_input leaves options it did not use in the dictionary, so it is freed whether or
  // not the open worked.
  av_dict_free(&options);
  // A held device is told apart before the retry below, which is meant for cameras that refuse
  // 640x480.
  if (rc == AVERROR(EBUSY)) {
    melodex::WriteLog(melodex::kLogError, L"camera [%s] is held by another program", m_id.c_str());
    return kCameraBusy;
  }
  if (rc < 0 && format == "video4linux2")
    rc = avformat_open_input(&m_format, url.c_str(), input, nullptr);  // the camera's own size
  if (rc >= 0)
    rc = avformat_find_stream_info(m_format, nullptr);
  const AVCodec* decoder = nullptr;
  // From here each step runs only if the one before succeeded, and rc keeps the first error for
  // the log. On failure m_stream holds that negative code too.
  if (rc >= 0)
    rc = m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (rc >= 0) {
    m_codec = avcodec_alloc_context3(decoder);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    rc = m_codec && m_frame && m_packet ? 0 : AVERROR(ENOMEM);
  }
  if (rc >= 0)
    rc = avcodec_parameters_to_context(m_codec, m_format->streams[m_stream]->codecpar);
  if (rc >= 0)
    rc = avcodec_open2(m_codec, decoder, nullptr);
  // The second open can report a held device as well.
  if (rc == AVERROR(EBUSY))
    return kCameraBusy;
  if (rc < 0) {
    melodex::WriteLog(melodex::kLogError, L"camera [%s] cannot be opened: %S", m_id.c_str(), MediaErrorText(rc).c_str());
    return E_FAIL;
  }
  m_width = m_codec->width;
  m_height = m_codec->height;
  if (m_width <= 0 || m_height <= 0)
    return E_FAIL;
  return S_OK;
}

bool CCameraSource::Start(ICameraSink* sink) {
  // A second Start while running keeps the first sink and thread.
  if (m_running.load())
    return true;
  // Set before the thread is created, so Run sees it from its first frame.
  m_sink = sink;
  m_running.store(true);
  m_thread = std::thread([this] { Run(); });
  return true;
}

// Blocks until Run has returned, after which the sink gets no more calls. It must not be called
// from OnCameraFrame, where the thread would join itself. Calling it twice does no harm.
void CCameraSource::Stop() {
  m_running.store(false);
  if (m_thread.joinable())
    m_thread.join();
}

// One decoded frame into m_frame; false at an error (or the end of a clip that cannot loop).
bool CCameraSource::ReadFrame() {
  for (;;) {
    // Frames are taken before more input is sent, because one packet can give several frames or
    // none.
    int rc = avcodec_receive_frame(m_codec, m_frame);
    if (rc == 0)
      return true;
    if (rc != AVERROR(EAGAIN)) {
      if (rc == AVERROR_EOF && m_loop) {
        // After draining, the decoder answers only with the end until it is flushed; the seek then
        // starts the clip again.
        avcodec_flush_buffers(m_codec);
        if (av_seek_frame(m_format, m_stream, 0, AVSEEK_FLAG_BACKWARD) >= 0)
          continue;
      }
      return false;
    }
    rc = av_read_frame(m_format, m_packet);
    if (rc == AVERROR(EAGAIN)) {
      av_usleep(2000);
      continue;
    }
    if (rc < 0) {
      avcodec_send_packet(m_codec, nullptr);  // drain, then the end
      continue;
    }
    // Packets of other streams, such as a clip's sound, are dropped; the packet is released in
    // both cases.
    if (m_packet->stream_index == m_stream)
      rc = avcodec_send_packet(m_codec, m_packet);
    av_packet_unref(m_packet);
    if (rc < 0 && rc != AVERROR(EAGAIN))
      return false;
    if (!m_running.load(std::memory_order_relaxed))
      return false;
  }
}

void CCameraSource::Run() {
  const AVRational base = m_format->streams[m_stream]->time_base;
  int64_t startUs = -1;
  int64_t firstPts = 0;
  int64_t lastPts = 0;
  int64_t loopOffsetUs = 0;
  while (m_running.load(std::memory_order_acquire)) {
    if (!ReadFrame()) {
      // A failure while still running means the device or clip gave out. After Stop it is just the
      // end and does not count as lost.
      if (m_running.load())
        m_lost.store(true, std::memory_order_release);
      break;
    }
    if (m_paced) {
      // A frame without a timestamp is put one tick after the one before.
      int64_t pts = m_frame->best_effort_timestamp == AV_NOPTS_VALUE ? lastPts + 1 : m_frame->best_effort_timestamp;
      // The clock starts at the first frame, and firstPts is taken off below, so a stream whose
      // times begin late is not held back.
      if (startUs < 0) {
        startUs = av_gettime_relative();
        firstPts = pts;
      }
      // Keeps the due times rising across a restart. With a time base of 1/1000, a jump from 80
      // back to 0 adds 81 ticks, 81000 us, so the first frame comes 1 ms after the last one and
      // frame 40 is due at 121000 us.
      if (pts < lastPts)  // a clip started again
        loopOffsetUs += av_rescale_q(lastPts - pts + 1, base, AVRational{1, 1000000});
      lastPts = pts;
      const int64_t due = startUs + loopOffsetUs + av_rescale_q(pts - firstPts, base, AVRational{1, 1000000});
      // Sleeps at most 20 ms at a time so that Stop is noticed soon. A late frame is not dropped
      // but handed on at once.
      for (int64_t wait = due - av_gettime_relative(); wait > 0 && m_running.load(); wait = due - av_gettime_relative())
        av_usleep(static_cast<unsigned>(std::min<int64_t>(wait, 20000)));
    }
    // Checked again because Stop may have come during the wait.
    if (m_running.load(std::memory_order_acquire))
      m_sink->OnCameraFrame(m_frame);
    // The frame's buffers are released here, so a sink that keeps the picture must take its own
    // reference or copy during the call.
    av_frame_unref(m_frame);
  }
}
