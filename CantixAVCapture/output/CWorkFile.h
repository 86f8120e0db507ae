#pragma once
// The file a work is encoded into (the target's ".tmp"): MP4 with a video stream, M4A (the same container with
// the audio brand) without. Packets are written in time order across the streams by the caller. Any write error
// (a full disk, a file-size limit) fails the file: Write and Finish then return false, and the caller removes
// it. One thread.
#include <string>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;

class CWorkFile {
 public:
  CWorkFile() = default;
  ~CWorkFile();
  CWorkFile(const CWorkFile&) = delete;
  CWorkFile& operator=(const CWorkFile&) = delete;

  bool Open(const std::string& nativePath, bool video);
  // The stream's index, -1 (logged) on failure.
  int AddStream(const AVCodecContext* codec);
  bool Begin();
  // A packet of the stream, its times in the codec's time base.
  bool Write(AVPacket* packet, int stream, const AVCodecContext* codec);
  // The index and the last bytes; the file is closed either way.
  bool Finish();

 private:
  bool Fail(const char* step, int rc);
  void Close();

  std::string m_path;
  AVFormatContext* m_mux = nullptr;
  bool m_failed = false;
};
