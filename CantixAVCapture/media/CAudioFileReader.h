#pragma once
// Reads the best audio stream of a media file as 44100 Hz, 2-channel, signed 16-bit interleaved PCM, through
// libavformat, libavcodec and libswresample. Media files come from the service, so the reader opens local files
// only (no other protocol, no references to other files) of the formats the service sends (ADTS AAC, MP4 family,
// MP3), and any error of the demuxer, the decoder or the resampler ends the reading as a failure with a log line
// naming the file. One thread at a time; not copied.
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

class CAudioFileReader {
 public:
  static constexpr int kSampleRate = 44100;
  static constexpr int kBytesPerFrame = 4;

  CAudioFileReader();
  ~CAudioFileReader();
  CAudioFileReader(const CAudioFileReader&) = delete;
  CAudioFileReader& operator=(const CAudioFileReader&) = delete;

  // False (logged) when the file cannot be opened or holds no audio stream that can be decoded.
  bool Open(const std::wstring& path);
  // The same over bytes that `io` reads (a stream of the MP4 family, ADTS AAC or MP3), `name` naming it in the
  // log. The reader does not own `io`, which must outlive it or the next Open.
  bool OpenIo(AVIOContext* io, const std::wstring& name);
  // Up to `capacity` bytes (rounded down to whole frames): the count read, 0 at the end, -1 after an error.
  int Read(uint8_t* out, int capacity);
  // Seconds, as the container gives them; 0 when unknown.
  double Duration() const { return m_duration; }
  bool Failed() const { return m_failed; }

 private:
  bool OpenInput(const char* url, AVIOContext* io);
  bool Refill();
  bool Convert(const AVFrame* frame);
  bool Fail(const wchar_t* step, int error);
  void Close();

  std::wstring m_path;
  AVFormatContext* m_format = nullptr;
  AVCodecContext* m_codec = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  SwrContext* m_swr = nullptr;
  int m_stream = -1;
  // What m_swr was made for: sample format, rate, channel count and layout mask.
  int m_inFormat = -1;
  int m_inRate = 0;
  int m_inChannels = 0;
  uint64_t m_inLayout = 0;
  std::vector<uint8_t> m_pending;
  size_t m_pendingPos = 0;
  bool m_demuxEnded = false;
  bool m_ended = false;
  bool m_failed = false;
  double m_duration = 0;
};
