/*
 * Decodes the video stream of an MP4 with FFmpeg on its own thread and paces the pictures by a
 * clock the caller supplies. Open prepares the demuxer and decoder, Start launches Run, and Stop
 * joins it. The FFmpeg contexts belong to that thread while it runs, so Stop comes before anything
 * is freed. The lock, delegate pointer and init flag are borrowed from the caller and must live
 * until Stop returns.
 */
#include "preview/CVideoFilePlayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include <CantixAVCapture/AVDelegates.h>
#include <CantixCommon/Log.h>
#include <win/file.h>

#include "media/MediaLibrary.h"

CVideoFilePlayer::~CVideoFilePlayer() {
  Stop();
  Close();
}

// The FFmpeg free functions accept null and reset the pointers, so this also cleans up after an
// Open that failed halfway.
void CVideoFilePlayer::Close() {
  av_frame_free(&m_frame);
  av_packet_free(&m_packet);
  avcodec_free_context(&m_codec);
  avformat_close_input(&m_format);
}

bool CVideoFilePlayer::Open(const std::wstring& path) {
  Stop();
  Close();
  EnsureMediaLibrary();
  AVDictionary* options = nullptr;
  // Only local files in the MOV/MP4 family are accepted; the "file:" prefix keeps a colon in the
  // path from being read as a protocol.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", "mov", 0);
  int rc = avformat_open_input(&m_format, ("file:" + win::ToNativePath(path)).c_str(), nullptr, &options);
  av_dict_free(&options);
  const AVCodec* decoder = nullptr;
  if (rc >= 0)
    rc = avformat_find_stream_info(m_format, nullptr);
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
  if (rc < 0) {
    melodex::WriteLog(melodex::kLogError, L"CVideoFilePlayer: cannot open [%s]: %S", path.c_str(),
                      MediaErrorText(rc).c_str());
    Close();
    return false;
  }
  m_timeBase = av_q2d(m_format->streams[m_stream]->time_base);
  return true;
}

void CVideoFilePlayer::Start(std::function<double()> clock, std::recursive_mutex* delegateLock,
                             IVideoRenderDelegate* const* delegate, bool* needsInit) {
  if (!m_format || m_running.load())
    return;
  m_clock = std::move(clock);
  m_delegateLock = delegateLock;
  m_delegate = delegate;
  m_needsInit = needsInit;
  m_running.store(true);
  m_thread = std::thread([this] { Run(); });
}

void CVideoFilePlayer::Stop() {
  m_running.store(false);
  if (m_thread.joinable())
    m_thread.join();
}

bool CVideoFilePlayer::Decode() {
  for (;;) {
    int rc = avcodec_receive_frame(m_codec, m_frame);
    if (rc == 0)
      return true;
    if (rc != AVERROR(EAGAIN))
      return false;
    rc = av_read_frame(m_format, m_packet);
    if (rc < 0) {
      // At the end of the file a null packet drains the decoder: the pictures it still holds come
      // out first, then receive reports the end and Decode returns false.
      avcodec_send_packet(m_codec, nullptr);
      continue;
    }
    if (m_packet->stream_index == m_stream)
      rc = avcodec_send_packet(m_codec, m_packet);
    av_packet_unref(m_packet);
    if (rc < 0 && rc != AVERROR(EAGAIN))
      return false;
  }
}

bool CVideoFilePlayer::SeekTo(double seconds) {
  // Converts to stream ticks: 2 s at a time base of 1/90000 is 180000. The backward flag lands on
  // a key frame at or before it, and the flush drops old pictures and ends draining.
  const int64_t ts = static_cast<int64_t>(seconds / m_timeBase);
  if (av_seek_frame(m_format, m_stream, ts, AVSEEK_FLAG_BACKWARD) < 0)
    return false;
  avcodec_flush_buffers(m_codec);
  return true;
}

void CVideoFilePlayer::Run() {
  bool have = false;   // m_frame holds the next picture
  bool ended = false;
  double lastClock = m_clock();
  double frameTime = 0;
  while (m_running.load()) {
    const double now = m_clock();
    // With the last clock at 10.0, 9.7 or 11.5 counts as a seek, while 9.9 or 10.8 does not and is
    // met by waiting or by decoding on. The loop stays alive after the last picture, so a seek
    // back resumes it.
    if (now + 0.2 < lastClock || now > lastClock + 1.0) {  // a seek
      if (have)
        av_frame_unref(m_frame);
      have = false;
      ended = !SeekTo(now);
    }
    lastClock = now;
    if (!have && !ended) {
      have = Decode();
      ended = !have;
      if (have)
        frameTime = static_cast<double>(m_frame->best_effort_timestamp) * m_timeBase;
    }
    if (have && frameTime <= now + 0.005) {
      // Pictures older than the clock's frame are passed over without showing (after a seek).
      const bool show = frameTime + 0.08 >= now;
      if (show && m_frames.ToDib(m_frame, true)) {
        std::lock_guard lock(*m_delegateLock);
        if (IVideoRenderDelegate* d = *m_delegate) {
          if (*m_needsInit) {
            const BITMAPINFOHEADER header = m_frames.DibHeader();
            d->InitRenderBuffer(&header);
            *m_needsInit = false;
          }
          d->OnVideoFrame(m_frames.Dib().data(), static_cast<int>(m_frames.Dib().size()));
        }
        // Counts converted pictures, even when no delegate is set.
        m_shown.fetch_add(1);
      }
      av_frame_unref(m_frame);
      have = false;
      continue;
    }
    av_usleep(5000);
  }
}
