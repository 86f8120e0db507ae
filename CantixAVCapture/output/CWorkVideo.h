#pragma once
// The picture of a video work: the take's camera file decoded frame by frame, the watermark laid over each
// frame, encoded again with x264 (preset veryfast, CRF 23) at the camera file's size and rate. The picture ends
// with the work's sound: frames that start after it are dropped. Next runs on the output thread and passes the
// run's gate before each frame; the decoder and the encoder keep threads of their own.
#include <cstdint>
#include <string>

#include "output/CWaterMark.h"
#include "output/IWorkStream.h"

class CRunGate;
struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct SwsContext;

class CWorkVideo final : public IWorkStream {
 public:
  static constexpr const char* kPreset = "veryfast";
  static constexpr const char* kCrf = "23";

  explicit CWorkVideo(CRunGate* gate);
  ~CWorkVideo() override;
  CWorkVideo(const CWorkVideo&) = delete;
  CWorkVideo& operator=(const CWorkVideo&) = delete;

  // `soundFrames`: the work's length in sample frames (44100 a second). `mark` may be empty; it must outlive
  // this object. False (logged) when the file or the encoder cannot be opened.
  bool Open(const std::wstring& cameraMp4, int64_t soundFrames, const CWaterMark::Placed* mark);

  const AVCodecContext* Codec() const override { return m_encoder; }
  int Next(AVPacket* packet) override;

 private:
  // The next decoded frame into m_decoded: 1, 0 at the end, -1 on an error.
  int Decode();
  bool Picture(AVFrame** out);

  CRunGate* const m_gate;
  const CWaterMark::Placed* m_mark = nullptr;
  std::wstring m_path;
  AVFormatContext* m_format = nullptr;
  AVCodecContext* m_decoder = nullptr;
  AVCodecContext* m_encoder = nullptr;
  AVFrame* m_decoded = nullptr;
  AVFrame* m_work = nullptr;
  AVPacket* m_input = nullptr;
  SwsContext* m_sws = nullptr;
  int m_stream = -1;
  int64_t m_startTs = 0;
  double m_timeBase = 0;  // seconds per tick of the camera file's stream
  double m_fps = 25;
  int64_t m_maxFrames = 0;
  int64_t m_lastIndex = -1;
  bool m_demuxEnded = false;
  bool m_flushed = false;
  int m_badPackets = 0;
};
