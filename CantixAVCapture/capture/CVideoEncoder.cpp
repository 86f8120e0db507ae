/*
 * Encodes a constant-rate video whose length is driven by the sound's sample count. Open prepares
 * the codec, the muxer and a black picture, then starts Run; Offer leaves the newest picture in
 * m_latest, and SetTimeline publishes how far the sound has come. Run turns that into a frame
 * count and lets EncodeUpTo catch up, with Drain passing packets to the muxer. m_lock guards the
 * picture handover and m_stop, while codec and muxer are used without it, so Finish joins the
 * thread before it touches them.
 */
#include "capture/CVideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <chrono>
#include <cstring>

#include <CantixCommon/Log.h>

#include "media/MediaLibrary.h"

CVideoEncoder::~CVideoEncoder() {
  // A take still running is finished at its last known timeline, so the file still gets its
  // trailer.
  if (m_thread.joinable())
    Finish(m_timeline.load());
  Close();
}

void CVideoEncoder::Close() {
  if (m_mux) {
    // avformat_free_context does not close the I/O context, so that comes first.
    if (m_mux->pb)
      avio_closep(&m_mux->pb);
    avformat_free_context(m_mux);
    m_mux = nullptr;
  }
  avcodec_free_context(&m_codec);
  av_frame_free(&m_latest);
  av_frame_free(&m_work);
  av_packet_free(&m_packet);
}

bool CVideoEncoder::Open(const std::string& nativePath, int width, int height) {
  EnsureMediaLibrary();
  auto fail = [&](const char* step, int rc) {
    melodex::WriteLog(melodex::kLogError, L"CVideoEncoder: %S failed for [%S]: %S", step, nativePath.c_str(),
                      MediaErrorText(rc).c_str());
    Close();
    return false;
  };
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  if (!x264)
    return fail("finding libx264", AVERROR_ENCODER_NOT_FOUND);
  int rc = avformat_alloc_output_context2(&m_mux, nullptr, "mp4", nullptr);
  if (rc < 0)
    return fail("making the muxer", rc);
  m_codec = avcodec_alloc_context3(x264);
  m_latest = av_frame_alloc();
  m_work = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_codec || !m_latest || !m_work || !m_packet)
    return fail("allocating", AVERROR(ENOMEM));
  // 4:2:0 chroma is half size in both directions, so odd sizes are rounded down: 641 becomes 640.
  m_codec->width = width & ~1;
  m_codec->height = height & ~1;
  m_codec->pix_fmt = AV_PIX_FMT_YUV420P;
  m_codec->time_base = AVRational{1, kFps};
  m_codec->framerate = AVRational{kFps, 1};
  m_codec->gop_size = 2 * kFps;  // a key frame every 2 s: the preview seeks quickly
  m_codec->thread_count = 2;
  // Has to be set before avcodec_open2, which then puts the parameter sets in extradata for the
  // stream's header.
  if (m_mux->oformat->flags & AVFMT_GLOBALHEADER)
    m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(m_codec->priv_data, "preset", "ultrafast", 0);
  av_opt_set(m_codec->priv_data, "tune", "zerolatency", 0);
  if ((rc = avcodec_open2(m_codec, x264, nullptr)) < 0)
    return fail("opening the encoder", rc);
  m_stream = avformat_new_stream(m_mux, nullptr);
  if (!m_stream)
    return fail("adding the stream", AVERROR(ENOMEM));
  m_stream->time_base = m_codec->time_base;
  if ((rc = avcodec_parameters_from_context(m_stream->codecpar, m_codec)) < 0)
    return fail("setting the stream", rc);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The "file:" prefix keeps a path with a colon in it from being read as another protocol.
  rc = avio_open2(&m_mux->pb, ("file:" + nativePath).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0)
    return fail("creating the file", rc);
  if ((rc = avformat_write_header(m_mux, nullptr)) < 0)
    return fail("writing the header", rc);
  m_work->width = m_codec->width;
  m_work->height = m_codec->height;
  m_work->format = AV_PIX_FMT_YUV420P;
  if ((rc = av_frame_get_buffer(m_work, 0)) < 0)
    return fail("allocating a picture", rc);
  // Black until the camera's first picture.
  for (int y = 0; y < m_work->height; ++y)
    memset(m_work->data[0] + y * m_work->linesize[0], 16, static_cast<size_t>(m_work->width));
  // The chroma planes have half the rows and columns; 128 is neutral, so with luma 16 the picture
  // is black.
  for (int p = 1; p < 3; ++p) {
    for (int y = 0; y < m_work->height / 2; ++y)
      memset(m_work->data[p] + y * m_work->linesize[p], 128, static_cast<size_t>(m_work->width / 2));
  }
  m_timeline.store(0);
  m_encoded.store(0);
  m_stop = false;
  m_failed = false;
  m_havePicture = false;
  m_thread = std::thread([this] { Run(); });
  return true;
}

// Copies the pixels under the lock, so the encoder thread cannot see a half-written picture.
// Pictures offered before Open or after Finish has begun are dropped, and an unread one is simply
// overwritten.
void CVideoEncoder::Offer(const AVFrame* yuv) {
  std::lock_guard lock(m_lock);
  if (!m_latest || m_stop)
    return;
  if (m_latest->width != yuv->width || m_latest->height != yuv->height || !m_latest->data[0]) {
    av_frame_unref(m_latest);
    m_latest->width = yuv->width;
    m_latest->height = yuv->height;
    m_latest->format = yuv->format;
    if (av_frame_get_buffer(m_latest, 0) < 0)
      return;
  }
  if (av_frame_make_writable(m_latest) >= 0 && av_frame_copy(m_latest, yuv) >= 0)
    m_havePicture = true;
}

void CVideoEncoder::SetTimeline(int64_t sampleFrames) {
  m_timeline.store(sampleFrames, std::memory_order_release);
  m_wake.notify_one();
}

bool CVideoEncoder::Drain(bool flush) {
  if (flush && avcodec_send_frame(m_codec, nullptr) < 0)
    return false;
  for (;;) {
    const int rc = avcodec_receive_packet(m_codec, m_packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
      return true;
    if (rc < 0)
      return false;
    // The muxer may change the stream's time base when it writes the header: with 1/12800, frame 1
    // would get timestamp 512.
    av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
    m_packet->stream_index = m_stream->index;
    if (av_interleaved_write_frame(m_mux, m_packet) < 0)
      return false;
  }
}

// Encodes one frame per missing index: with 10 encoded and 13 due, frames 10, 11 and 12 are made,
// repeating m_work if no new picture came. The lock covers only the copy, so Offer does not wait
// for x264.
bool CVideoEncoder::EncodeUpTo(int64_t due) {
  while (m_encoded.load() < due && !m_failed) {
    {
      std::lock_guard lock(m_lock);
      // A larger picture is cropped to its top left part; a smaller one is not used, and the
      // previous picture repeats.
      if (m_havePicture && m_latest->width >= m_work->width && m_latest->height >= m_work->height) {
        // The codec may still hold a reference to the buffer from the last send, which must not
        // change under it.
        if (av_frame_make_writable(m_work) >= 0) {
          for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? m_work->height : m_work->height / 2;
            const int bytes = p == 0 ? m_work->width : m_work->width / 2;
            for (int y = 0; y < rows; ++y)
              memcpy(m_work->data[p] + y * m_work->linesize[p], m_latest->data[p] + y * m_latest->linesize[p],
                     static_cast<size_t>(bytes));
          }
        }
        m_havePicture = false;  // the same picture again needs no copy
      }
    }
    m_work->pts = m_encoded.load();
    if (avcodec_send_frame(m_codec, m_work) < 0 || !Drain(false)) {
      m_failed = true;
      melodex::WriteLog(melodex::kLogError, L"CVideoEncoder: encoding frame %lld failed",
                        static_cast<long long>(m_work->pts));
      break;
    }
    m_encoded.fetch_add(1);
  }
  return !m_failed;
}

void CVideoEncoder::Run() {
  std::unique_lock lock(m_lock);
  while (!m_stop) {
    // SetTimeline notifies without the lock, so a wake can fall into the encoding below and be
    // missed; the 20 ms limit bounds that delay.
    m_wake.wait_for(lock, std::chrono::milliseconds(20));
    if (m_stop)
      break;
    // Rounds up: 4410 sample frames give (110250 + 44099) / 44100 = 3, since frames 0, 1 and 2
    // start at samples 0, 1764 and 3528.
    const int64_t due = FramesFor(m_timeline.load(std::memory_order_acquire));
    lock.unlock();
    EncodeUpTo(due);
    lock.lock();
  }
}

bool CVideoEncoder::Finish(int64_t sampleFrames) {
  if (!m_thread.joinable())
    return false;
  {
    std::lock_guard lock(m_lock);
    m_stop = true;
  }
  m_wake.notify_one();
  m_thread.join();
  bool ok = EncodeUpTo(FramesFor(sampleFrames)) && Drain(true);
  // Attempted even after an encoding error, but the result stays false then. Frames already
  // encoded beyond a shorter end are not removed.
  ok = av_write_trailer(m_mux) >= 0 && ok;
  Close();
  return ok;
}
