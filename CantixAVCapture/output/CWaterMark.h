#pragma once
// The watermark of video works: a PNG picture (any of the PNG pixel formats, straight alpha) laid over every
// frame at a position, blended by its alpha the way an overlay of the picture on YUV 4:2:0 does it. Loaded once
// (from the UI thread) and then only read, so one loaded mark may be shared by runs on other threads.
#include <cstdint>
#include <string>
#include <vector>

struct AVFrame;

class CWaterMark {
 public:
  static constexpr int kMaxSide = 4096;
  static constexpr size_t kMaxFileBytes = 16u << 20;

  // False (logged) when the file cannot be read or is not a PNG picture of at most kMaxSide a side.
  bool Load(const std::wstring& pngPath);
  int Width() const { return m_width; }
  int Height() const { return m_height; }

  // The mark in the frames' colours, placed at (x, y) of frames of any size; made once for a run.
  class Placed {
   public:
    // Blends onto a YUV 4:2:0 frame in place (the part inside the frame).
    void Apply(AVFrame* yuv) const;
    bool Empty() const { return m_width == 0; }

   private:
    friend class CWaterMark;
    int m_x = 0, m_y = 0;                 // even: where the canvas starts
    int m_width = 0, m_height = 0;        // the canvas, even
    std::vector<uint8_t> m_y8, m_a;       // luma and its alpha, full size
    std::vector<uint8_t> m_u, m_v, m_ca;  // chroma and its alpha, half size
  };
  Placed Place(int x, int y) const;

 private:
  int m_width = 0;
  int m_height = 0;
  std::vector<uint8_t> m_rgba;  // straight alpha, rows of m_width * 4
};
