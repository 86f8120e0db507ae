/*
 * Pulls PCM out of a chain of demuxer, decoder and resampler on demand. OpenInput builds the first
 * two for both ways of opening; Read hands out bytes from m_pending and calls Refill when they run
 * dry. Refill drives the decoder and passes its frames to Convert, which appends the resampled
 * bytes to m_pending and makes the resampler when the first frame shows what it must accept. An
 * error given to Fail sets m_failed, which keeps Read from decoding further until the next open.
 */
#include "media/CAudioFileReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

#include <CantixCommon/Log.h>
#include <win/file.h>

#include "media/MediaLibrary.h"

namespace {

// The demuxers of what the service sends: ADTS AAC, the MP4 family (works, ".m4a"), MP3 (ID3).
constexpr const char* kFormats = "aac,mov,mp3";

}  // namespace

CAudioFileReader::CAudioFileReader() = default;

CAudioFileReader::~CAudioFileReader() {
  Close();
}

// These calls accept a null pointer and leave the member null, so Close can run twice or after an
// open that stopped half-way. The pending bytes and the flags are left to OpenInput.
void CAudioFileReader::Close() {
  swr_free(&m_swr);
  av_frame_free(&m_frame);
  av_packet_free(&m_packet);
  avcodec_free_context(&m_codec);
  // With AVFMT_FLAG_CUSTOM_IO set, this does not close the caller's AVIOContext.
  avformat_close_input(&m_format);
}

// Returns false so that a failing step can end with "return Fail(...)".
bool CAudioFileReader::Fail(const wchar_t* step, int error) {
  m_failed = true;
  melodex::WriteLog(melodex::kLogError, L"CAudioFileReader: %s failed for [%s]: %S", step, m_path.c_str(),
                    MediaErrorText(error).c_str());
  return false;
}

bool CAudioFileReader::Open(const std::wstring& path) {
  // "file:" in front: a path is never taken for another protocol ("http:", "concat:", ...).
  const std::string url = "file:" + win::ToNativePath(path);
  m_path = path;
  return OpenInput(url.c_str(), nullptr);
}

// With a null url the demuxer is probed from the bytes of `io`; `name` serves the log.
bool CAudioFileReader::OpenIo(AVIOContext* io, const std::wstring& name) {
  m_path = name;
  return OpenInput(nullptr, io);
}

bool CAudioFileReader::OpenInput(const char* url, AVIOContext* io) {
  EnsureMediaLibrary();
  Close();
  m_pending.clear();
  m_pendingPos = 0;
  m_demuxEnded = m_ended = m_failed = false;
  m_inFormat = -1;
  m_duration = 0;
  AVDictionary* options = nullptr;
  // Both lists go in as options because they must be in force before the first byte is probed.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kFormats, 0);
  int rc = 0;
  if (io) {
    m_format = avformat_alloc_context();
    if (!m_format) {
      av_dict_free(&options);
      return Fail(L"open", AVERROR(ENOMEM));
    }
    m_format->pb = io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  // On failure this frees the context, the one allocated above included, and sets m_format to
  // null.
  rc = avformat_open_input(&m_format, url, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0)
    return Fail(L"open", rc);
  if ((rc = avformat_find_stream_info(m_format, nullptr)) < 0)
    return Fail(L"reading the stream info", rc);
  const AVCodec* decoder = nullptr;
  // Asking for the decoder too makes streams without one be passed over, so `decoder` is set
  // whenever the index is not negative.
  m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (m_stream < 0)
    return Fail(L"finding an audio stream", m_stream);
  // Spares reading packets nobody wants, such as a work's video. Refill still compares the stream
  // index, since a demuxer may ignore the hint.
  for (unsigned i = 0; i < m_format->nb_streams; ++i)
    m_format->streams[i]->discard = static_cast<int>(i) == m_stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  AVStream* stream = m_format->streams[m_stream];
  m_codec = avcodec_alloc_context3(decoder);
  m_frame = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_codec || !m_frame || !m_packet)
    return Fail(L"allocating the decoder", AVERROR(ENOMEM));
  // Must come before avcodec_open2: it carries over the container's codec data, which AAC in MP4
  // needs to be decoded.
  if ((rc = avcodec_parameters_to_context(m_codec, stream->codecpar)) < 0)
    return Fail(L"setting up the decoder", rc);
  if ((rc = avcodec_open2(m_codec, decoder, nullptr)) < 0)
    return Fail(L"opening the decoder", rc);
  // The stream counts in its time base: 441000 units of 1/44100 are 10 s. The container's own
  // length, the fallback, is in microseconds.
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    m_duration = stream->duration * av_q2d(stream->time_base);
  else if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
    m_duration = static_cast<double>(m_format->duration) / AV_TIME_BASE;
  return true;
}

int CAudioFileReader::Read(uint8_t* out, int capacity) {
  // Keeps the output on frame borders: 4099 becomes 4096. A capacity below 4 becomes 0 and returns
  // 0 like the end, so callers need room for a frame.
  capacity -= capacity % kBytesPerFrame;
  int copied = 0;
  while (copied < capacity) {
    if (m_pendingPos < m_pending.size()) {
      const size_t n = std::min(m_pending.size() - m_pendingPos, static_cast<size_t>(capacity - copied));
      memcpy(out + copied, m_pending.data() + m_pendingPos, n);
      m_pendingPos += n;
      copied += static_cast<int>(n);
      continue;
    }
    // Refill must start with an empty buffer, because it takes a non-empty one as the sign that it
    // is done.
    m_pending.clear();
    m_pendingPos = 0;
    if (m_ended || m_failed || !m_codec || !Refill())
      break;
  }
  // What was copied before the end or an error is delivered first; a later call with nothing to
  // copy returns 0 or -1. A reader that was not opened gives -1.
  if (copied > 0)
    return copied;
  return m_failed || !m_codec ? -1 : 0;
}

// Decodes until some PCM is pending; false at the end or on an error.
bool CAudioFileReader::Refill() {
  // Asks for a frame first and feeds a packet only on EAGAIN, so the decoder has no undelivered
  // output that would make it refuse the packet.
  for (;;) {
    int rc = avcodec_receive_frame(m_codec, m_frame);
    if (rc == 0) {
      const bool ok = Convert(m_frame);
      av_frame_unref(m_frame);
      if (!ok)
        return false;
      // A short frame can vanish into the resampler's delay and yield no bytes yet; then the next
      // one is decoded.
      if (!m_pending.empty())
        return true;
      continue;
    }
    if (rc == AVERROR_EOF) {
      // The resampler's tail.
      if (m_swr) {
        // An upper bound, so the buffer is cut afterwards: room for 32 samples takes 128 bytes,
        // and 17 delivered leave 68.
        const int room = swr_get_out_samples(m_swr, 0);
        if (room > 0) {
          m_pending.resize(static_cast<size_t>(room) * kBytesPerFrame);
          uint8_t* planes[1] = {m_pending.data()};
          const int got = swr_convert(m_swr, planes, room, nullptr, 0);
          if (got < 0)
            return Fail(L"resampling", got);
          m_pending.resize(static_cast<size_t>(got) * kBytesPerFrame);
        }
        // The drained decoder answers EOF again on the next call, which then finds no resampler
        // and sets m_ended.
        swr_free(&m_swr);
        if (!m_pending.empty())
          return true;
      }
      m_ended = true;
      return false;
    }
    if (rc != AVERROR(EAGAIN))
      return Fail(L"decoding", rc);
    if (m_demuxEnded)
      return Fail(L"decoding", AVERROR_BUG);  // a drained decoder asks for more input
    rc = av_read_frame(m_format, m_packet);
    if (rc == AVERROR_EOF) {
      m_demuxEnded = true;
      // A null packet starts draining: the decoder gives out the frames it still holds, then EOF.
      rc = avcodec_send_packet(m_codec, nullptr);
      if (rc < 0)
        return Fail(L"draining the decoder", rc);
      continue;
    }
    if (rc < 0)
      return Fail(L"reading", rc);
    if (m_packet->stream_index == m_stream)
      rc = avcodec_send_packet(m_codec, m_packet);
    // The decoder keeps its own reference, so the packet is released before rc is tested, on
    // success and failure alike.
    av_packet_unref(m_packet);
    if (rc < 0)
      return Fail(L"decoding", rc);
  }
}

bool CAudioFileReader::Convert(const AVFrame* frame) {
  AVChannelLayout layout{};
  // Other orders, such as an unspecified one, get the default layout for their channel count: 2
  // channels become stereo.
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE || frame->ch_layout.order == AV_CHANNEL_ORDER_AMBISONIC) {
    if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
      return Fail(L"resampling", AVERROR(ENOMEM));
  } else {
    av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
  }
  const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  if (frame->ch_layout.nb_channels <= 0 || frame->sample_rate <= 0) {
    av_channel_layout_uninit(&layout);
    return Fail(L"decoding", AVERROR_INVALIDDATA);
  }
  // The resampler is made for one input format. A stream that goes from mono to stereo half-way
  // needs a new one, or its samples would be misread.
  if (!m_swr || frame->format != m_inFormat || frame->sample_rate != m_inRate ||
      layout.nb_channels != m_inChannels || mask != m_inLayout) {
    if (m_swr) {
      // The stream changed its parameters: keep what the old resampler still holds, then start a new one.
      const int room = swr_get_out_samples(m_swr, 0);
      if (room > 0) {
        const size_t at = m_pending.size();
        m_pending.resize(at + static_cast<size_t>(room) * kBytesPerFrame);
        uint8_t* planes[1] = {m_pending.data() + at};
        const int got = swr_convert(m_swr, planes, room, nullptr, 0);
        m_pending.resize(at + static_cast<size_t>(std::max(got, 0)) * kBytesPerFrame);
      }
      swr_free(&m_swr);
    }
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    int rc = swr_alloc_set_opts2(&m_swr, &stereo, AV_SAMPLE_FMT_S16, kSampleRate, &layout,
                                 static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    if (rc >= 0)
      rc = swr_init(m_swr);
    if (rc < 0) {
      av_channel_layout_uninit(&layout);
      return Fail(L"setting up the resampler", rc);
    }
    m_inFormat = frame->format;
    m_inRate = frame->sample_rate;
    m_inChannels = layout.nb_channels;
    m_inLayout = mask;
  }
  av_channel_layout_uninit(&layout);
  // Room for this frame plus what the resampler holds: 1024 samples at 48000 Hz give about 941 at
  // 44100 Hz.
  const int room = swr_get_out_samples(m_swr, frame->nb_samples);
  if (room < 0)
    return Fail(L"resampling", room);
  const size_t at = m_pending.size();
  m_pending.resize(at + static_cast<size_t>(room) * kBytesPerFrame);
  uint8_t* planes[1] = {m_pending.data() + at};
  // extended_data rather than data, as it also reaches the planes of frames with more than 8
  // planar channels.
  const int got = swr_convert(m_swr, planes, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (got < 0)
    return Fail(L"resampling", got);
  m_pending.resize(at + static_cast<size_t>(got) * kBytesPerFrame);
  return true;
}
