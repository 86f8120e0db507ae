/*
 * Re-encodes the picture of a camera file, pulled by its caller. Open prepares the demuxer,
 * decoder and encoder and must succeed before Next is called. Next asks the encoder for a packet;
 * when that wants input, it passes the gate, has Decode bring a frame into m_decoded, turns the
 * frame's time into an index, lets Picture fit and mark it, and sends it on. m_lastIndex and
 * m_maxFrames keep the index rising and within the sound's length. At the end m_flushed is set and
 * the remaining packets are drained.
 */
#include "output/CWorkVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>

#include <CantixCommon/Log.h>
#include <win/file.h>

#include "media/MediaLibrary.h"
#include "output/CRunGate.h"
#include "output/CWorkAudio.h"

CWorkVideo::CWorkVideo(CRunGate* gate) : m_gate(gate) {}

// Each of these calls accepts null, so an object whose Open stopped halfway or never ran is
// released the same way.
CWorkVideo::~CWorkVideo() {
  sws_freeContext(m_sws);
  av_packet_free(&m_input);
  av_frame_free(&m_decoded);
  av_frame_free(&m_work);
  avcodec_free_context(&m_encoder);
  avcodec_free_context(&m_decoder);
  avformat_close_input(&m_format);
}

bool CWorkVideo::Open(const std::wstring& cameraMp4, int64_t soundFrames, const CWaterMark::Placed* mark) {
  EnsureMediaLibrary();
  m_path = cameraMp4;
  m_mark = mark && !mark->Empty() ? mark : nullptr;
  auto fail = [&](const char* step, int rc) {
    melodex::WriteLog(melodex::kLogError, L"COutputGraph: the picture of [%s]: %S failed: %S", cameraMp4.c_str(), step,
                      MediaErrorText(rc).c_str());
    return false;
  };
  // The camera file is the take's own MP4: local files of the MP4 family only.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", "mov", 0);
  int rc = avformat_open_input(&m_format, ("file:" + win::ToNativePath(cameraMp4)).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0)
    return fail("opening", rc);
  if ((rc = avformat_find_stream_info(m_format, nullptr)) < 0)
    return fail("reading the streams", rc);
  const AVCodec* decoder = nullptr;
  if ((rc = m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0)) < 0)
    return fail("finding the picture", rc);
  AVStream* stream = m_format->streams[m_stream];
  m_decoder = avcodec_alloc_context3(decoder);
  m_decoded = av_frame_alloc();
  m_work = av_frame_alloc();
  m_input = av_packet_alloc();
  if (!m_decoder || !m_decoded || !m_work || !m_input)
    return fail("allocating", AVERROR(ENOMEM));
  if ((rc = avcodec_parameters_to_context(m_decoder, stream->codecpar)) < 0)
    return fail("setting the decoder", rc);
  m_decoder->thread_count = 0;  // as many as the machine has
  if ((rc = avcodec_open2(m_decoder, decoder, nullptr)) < 0)
    return fail("opening the decoder", rc);
  if (m_decoder->width < 2 || m_decoder->height < 2)
    return fail("reading the picture size", AVERROR_INVALIDDATA);

  // The average rate is taken first, then the stream's base rate, then 25; a rate that is unset or
  // above 120 frames a second is passed over.
  AVRational fps = stream->avg_frame_rate;
  if (fps.num <= 0 || fps.den <= 0 || av_q2d(fps) > 120)
    fps = stream->r_frame_rate;
  if (fps.num <= 0 || fps.den <= 0 || av_q2d(fps) > 120)
    fps = AVRational{25, 1};
  m_fps = av_q2d(fps);
  m_timeBase = av_q2d(stream->time_base);
  m_startTs = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  // Rounded up, so a frame that starts before the sound ends is kept: at 30 frames a second 441000
  // sample frames give 300 pictures, 441001 give 301.
  m_maxFrames = av_rescale_rnd(soundFrames, fps.num, static_cast<int64_t>(CWorkAudio::kRate) * fps.den, AV_ROUND_UP);

  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  if (!x264)
    return fail("finding libx264", AVERROR_ENCODER_NOT_FOUND);
  m_encoder = avcodec_alloc_context3(x264);
  if (!m_encoder)
    return fail("allocating the encoder", AVERROR(ENOMEM));
  // 4:2:0 has one colour sample for two pixels each way, so the sides must be even: 1081 becomes
  // 1080, and Picture then scales such frames.
  m_encoder->width = m_decoder->width & ~1;
  m_encoder->height = m_decoder->height & ~1;
  m_encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  m_encoder->framerate = fps;
  // One tick is one frame, so a frame index can serve as the pts unchanged.
  m_encoder->time_base = av_inv_q(fps);
  m_encoder->sample_aspect_ratio = m_decoder->sample_aspect_ratio;
  m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  m_encoder->thread_count = 0;  // x264's own choice
  av_opt_set(m_encoder->priv_data, "preset", kPreset, 0);
  av_opt_set(m_encoder->priv_data, "crf", kCrf, 0);
  if ((rc = avcodec_open2(m_encoder, x264, nullptr)) < 0)
    return fail("opening the encoder", rc);
  m_work->width = m_encoder->width;
  m_work->height = m_encoder->height;
  m_work->format = AV_PIX_FMT_YUV420P;
  if ((rc = av_frame_get_buffer(m_work, 0)) < 0)
    return fail("allocating a picture", rc);
  return true;
}

// Frames are asked for before packets are fed: one packet may give no frame or release several,
// and EAGAIN means that the decoder wants more. Packets of other streams are read and dropped.
int CWorkVideo::Decode() {
  for (;;) {
    int rc = avcodec_receive_frame(m_decoder, m_decoded);
    if (rc == 0)
      return 1;
    if (rc == AVERROR_EOF)
      return 0;
    if (rc != AVERROR(EAGAIN)) {
      melodex::WriteLog(melodex::kLogError, L"COutputGraph: decoding [%s] failed: %S", m_path.c_str(),
                        MediaErrorText(rc).c_str());
      return -1;
    }
    // A null packet starts draining: the decoder gives out the frames it held back for reordering,
    // then AVERROR_EOF.
    if (m_demuxEnded) {
      avcodec_send_packet(m_decoder, nullptr);
      continue;
    }
    rc = av_read_frame(m_format, m_input);
    if (rc == AVERROR_EOF) {
      m_demuxEnded = true;
      continue;
    }
    if (rc < 0) {
      melodex::WriteLog(melodex::kLogError, L"COutputGraph: reading [%s] failed: %S", m_path.c_str(),
                        MediaErrorText(rc).c_str());
      return -1;
    }
    if (m_input->stream_index == m_stream) {
      // A damaged packet costs its picture, not the work.
      if (avcodec_send_packet(m_decoder, m_input) < 0 && m_badPackets++ == 0)
        melodex::WriteLog(melodex::kLogError, L"COutputGraph: [%s] holds damaged pictures", m_path.c_str());
    }
    av_packet_unref(m_input);
  }
}

// The decoded frame as the encoder takes it: as it is when it fits and no mark goes on it, else made into the
// encoder's size and format in m_work, with the mark.
bool CWorkVideo::Picture(AVFrame** out) {
  const bool fits = m_decoded->format == AV_PIX_FMT_YUV420P && m_decoded->width == m_encoder->width &&
                    m_decoded->height == m_encoder->height;
  if (fits && !m_mark) {
    *out = m_decoded;
    return true;
  }
  // The encoder may still hold a reference to the picture sent before; m_work then gets a buffer
  // of its own here, so the new picture does not overwrite one being encoded.
  if (av_frame_make_writable(m_work) < 0)
    return false;
  if (fits) {
    if (av_frame_copy(m_work, m_decoded) < 0)
      return false;
  } else {
    m_sws = sws_getCachedContext(m_sws, m_decoded->width, m_decoded->height,
                                 static_cast<AVPixelFormat>(m_decoded->format), m_work->width, m_work->height,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_sws || sws_scale(m_sws, m_decoded->data, m_decoded->linesize, 0, m_decoded->height, m_work->data,
                            m_work->linesize) != m_work->height)
      return false;
  }
  if (m_mark)
    m_mark->Apply(m_work);
  *out = m_work;
  return true;
}

int CWorkVideo::Next(AVPacket* packet) {
  for (;;) {
    int rc = avcodec_receive_packet(m_encoder, packet);
    if (rc == 0)
      return 1;
    if (rc == AVERROR_EOF)
      return 0;
    // After the flush the encoder can take no more input, so EAGAIN is then an error rather than a
    // request.
    if (rc != AVERROR(EAGAIN) || m_flushed) {
      melodex::WriteLog(melodex::kLogError, L"COutputGraph: encoding the picture failed: %S",
                        MediaErrorText(rc).c_str());
      return -1;
    }
    if (!m_gate->Pass())
      return -1;
    // m_maxFrames stands for the end here: it stays when the last index is used up or the decoder
    // has nothing more, and leads to the flush below.
    int64_t index = m_maxFrames;
    if (m_lastIndex + 1 < m_maxFrames) {
      const int got = Decode();
      if (got < 0)
        return -1;
      if (got > 0) {
        const int64_t ts = m_decoded->best_effort_timestamp;
        // With a time base of 1/90000 and 30 frames a second, a frame 6000 ticks after the start
        // gets index 2. A second one that also rounds to 2 gets 3, while a gap in the times leaves
        // a gap in the indexes.
        index = ts == AV_NOPTS_VALUE ? m_lastIndex + 1
                                     : std::llround(static_cast<double>(ts - m_startTs) * m_timeBase * m_fps);
        if (index <= m_lastIndex)
          index = m_lastIndex + 1;  // the encoder needs rising times
      }
    }
    if (index >= m_maxFrames) {
      av_frame_unref(m_decoded);
      m_flushed = true;
      rc = avcodec_send_frame(m_encoder, nullptr);
    } else {
      AVFrame* picture = nullptr;
      if (!Picture(&picture)) {
        melodex::WriteLog(melodex::kLogError, L"COutputGraph: preparing a picture of [%s] failed", m_path.c_str());
        return -1;
      }
      picture->pts = index;
      // The decoded frame carries the picture type it had in the camera file, which would
      // otherwise force the encoder's choice.
      picture->pict_type = AV_PICTURE_TYPE_NONE;
      m_lastIndex = index;
      rc = avcodec_send_frame(m_encoder, picture);
      av_frame_unref(m_decoded);
    }
    if (rc < 0) {
      melodex::WriteLog(melodex::kLogError, L"COutputGraph: encoding the picture failed: %S",
                        MediaErrorText(rc).c_str());
      return -1;
    }
  }
}
