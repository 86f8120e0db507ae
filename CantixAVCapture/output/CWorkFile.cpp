/*
 * Muxes encoded packets into a local MP4 or M4A file through libavformat. The order is Open,
 * AddStream per stream, Begin, Write per packet, then Finish, since the header fixes the streams.
 * The first failure sticks: later writes are refused, and Finish skips the trailer and returns
 * false.
 */
#include "output/CWorkFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <CantixCommon/Log.h>

#include "media/MediaLibrary.h"

CWorkFile::~CWorkFile() {
  Close();
}

void CWorkFile::Close() {
  if (!m_mux)
    return;
  if (m_mux->pb)
    avio_closep(&m_mux->pb);
  avformat_free_context(m_mux);
  m_mux = nullptr;
}

// Logs only the first failure, and returns false so that callers can return its result directly.
bool CWorkFile::Fail(const char* step, int rc) {
  if (!m_failed)
    melodex::WriteLog(melodex::kLogError, L"COutputGraph: %S [%S] failed: %S", step, m_path.c_str(),
                      MediaErrorText(rc).c_str());
  m_failed = true;
  return false;
}

bool CWorkFile::Open(const std::string& nativePath, bool video) {
  EnsureMediaLibrary();
  m_path = nativePath;
  // "ipod" is the MP4 muxer with the M4A brand.
  int rc = avformat_alloc_output_context2(&m_mux, nullptr, video ? "mp4" : "ipod", nullptr);
  if (rc < 0)
    return Fail("making the muxer for", rc);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  rc = avio_open2(&m_mux->pb, ("file:" + nativePath).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0)
    return Fail("creating", rc);
  return true;
}

int CWorkFile::AddStream(const AVCodecContext* codec) {
  AVStream* stream = avformat_new_stream(m_mux, nullptr);
  if (!stream) {
    Fail("adding a stream to", AVERROR(ENOMEM));
    return -1;
  }
  // A hint only: writing the header may replace it, so Write rescales to whatever the stream then
  // holds.
  stream->time_base = codec->time_base;
  const int rc = avcodec_parameters_from_context(stream->codecpar, codec);
  if (rc < 0) {
    Fail("adding a stream to", rc);
    return -1;
  }
  return stream->index;
}

bool CWorkFile::Begin() {
  const int rc = avformat_write_header(m_mux, nullptr);
  return rc < 0 ? Fail("writing the header of", rc) : true;
}

bool CWorkFile::Write(AVPacket* packet, int stream, const AVCodecContext* codec) {
  if (m_failed)
    return false;
  packet->stream_index = stream;
  // For example, pts 1 at 1/30 becomes 512 at 1/15360.
  av_packet_rescale_ts(packet, codec->time_base, m_mux->streams[stream]->time_base);
  int rc = av_write_frame(m_mux, packet);
  // Output is buffered, so a disk error can show in pb after the call itself succeeded.
  if (rc >= 0 && m_mux->pb->error < 0)
    rc = m_mux->pb->error;
  av_packet_unref(packet);
  return rc < 0 ? Fail("writing", rc) : true;
}

bool CWorkFile::Finish() {
  if (!m_mux)
    return false;
  if (!m_failed) {
    int rc = av_write_trailer(m_mux);
    if (rc >= 0) {
      avio_flush(m_mux->pb);
      rc = m_mux->pb->error;
    }
    // Closing reports the last errors and nulls pb, so Close below does not close it twice.
    if (rc >= 0)
      rc = avio_closep(&m_mux->pb);
    if (rc < 0)
      Fail("finishing", rc);
  }
  Close();
  return !m_failed;
}
