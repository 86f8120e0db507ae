#pragma once
// Camera and clip frames made into what the engine hands on: bottom-up BGR24 DIB rows for the video delegates
// (rows padded to 4 bytes), and YUV 4:2:0 pictures for the encoder. One thread at a time.
#include <cstdint>
#include <vector>

#include <win/gdi.h>

struct AVFrame;
struct SwsContext;

class CVideoFrames {
 public:
  CVideoFrames() = default;
  ~CVideoFrames();
  CVideoFrames(const CVideoFrames&) = delete;
  CVideoFrames& operator=(const CVideoFrames&) = delete;

  // The BGR24 picture of a frame, bottom-up (the camera pictures every caller turns over) or top-down (the
  // preview's, which is painted as it comes; its header has a negative height); false when it cannot be converted.
  bool ToDib(const AVFrame* frame, bool topDown = false);
  const std::vector<uint8_t>& Dib() const { return m_dib; }
  BITMAPINFOHEADER DibHeader() const;
  static BITMAPINFOHEADER HeaderFor(int width, int height, bool topDown = false);

  // The frame as YUV 4:2:0 of its own size into `out` (allocated here when its size differs).
  bool ToYuv(const AVFrame* frame, AVFrame* out);

 private:
  SwsContext* m_toDib = nullptr;
  SwsContext* m_toYuv = nullptr;
  int m_width = 0;
  int m_height = 0;
  bool m_topDown = false;
  std::vector<uint8_t> m_dib;
};
