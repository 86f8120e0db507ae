/*
 * Loads a PNG into an RGBA picture, prepares it for one position and blends it into video frames.
 * Load reads and decodes the file and sets the size only once the conversion worked, so a zero
 * width means that there is no picture. Place does the colour conversion and chroma averaging
 * once, and Apply then needs just integer blending for each frame. Place keeps the position
 * non-negative and even, which Apply relies on for its halved chroma offsets.
 */
#include "output/CWaterMark.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <CantixCommon/Log.h>
#include <win/file.h>

#include "file/FdIo.h"
#include "media/MediaLibrary.h"

namespace {

// False for a missing, empty or oversized file, for anything but a regular file and for a short
// read. The size is taken from the open descriptor, so it belongs to the very file that is read.
bool ReadSmallFile(const std::wstring& path, std::vector<uint8_t>* bytes) {
  const int fd = open(win::ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<uint64_t>(st.st_size) <= CWaterMark::kMaxFileBytes;
  if (ok) {
    // Room for the decoder's padding after the bytes.
    bytes->assign(static_cast<size_t>(st.st_size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    ok = PreadFull(fd, bytes->data(), static_cast<size_t>(st.st_size), 0) == st.st_size;
    // The size is the file's length again, without the padding; shrinking a vector keeps its
    // storage.
    bytes->resize(static_cast<size_t>(st.st_size));
  }
  close(fd);
  return ok;
}

// Decodes one PNG picture; the frame is the decoder's.
bool DecodePng(std::vector<uint8_t>& bytes, AVFrame* frame) {
  const AVCodec* png = avcodec_find_decoder(AV_CODEC_ID_PNG);
  AVCodecContext* codec = png ? avcodec_alloc_context3(png) : nullptr;
  AVPacket* packet = av_packet_alloc();
  if (codec)
    codec->max_pixels = static_cast<int64_t>(CWaterMark::kMaxSide) * CWaterMark::kMaxSide;  // before any allocation
  bool ok = codec && packet && avcodec_open2(codec, png, nullptr) >= 0;
  if (ok) {
    packet->data = bytes.data();
    packet->size = static_cast<int>(bytes.size());
    // The null packet tells the decoder that no more input follows, so it gives out a frame it may
    // be holding back.
    ok = avcodec_send_packet(codec, packet) >= 0 && avcodec_send_packet(codec, nullptr) >= 0 &&
         avcodec_receive_frame(codec, frame) >= 0;
  }
  packet->data = nullptr;
  packet->size = 0;
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  return ok;
}

inline uint8_t Clamp8(double v) {
  return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Weighted mean, with the 127 rounding it to the nearest: under 100, over 200 and alpha 128 give
// 38427 / 255 = 150. Alpha 255 gives over exactly, and 0 leaves under as it was.
inline uint8_t Blend(uint8_t under, uint8_t over, uint8_t alpha) {
  return static_cast<uint8_t>((under * (255 - alpha) + over * alpha + 127) / 255);
}

}  // namespace

bool CWaterMark::Load(const std::wstring& pngPath) {
  EnsureMediaLibrary();
  m_width = m_height = 0;
  m_rgba.clear();
  std::vector<uint8_t> bytes;
  if (!ReadSmallFile(pngPath, &bytes) || bytes.size() < 8 || memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) != 0) {
    melodex::WriteLog(melodex::kLogError, L"COutputGraph::SetWaterMark cannot read a PNG picture from [%s]",
                      pngPath.c_str());
    return false;
  }
  AVFrame* frame = av_frame_alloc();
  // The decoder's limit is on the pixel count alone, which a long thin picture could meet, so each
  // side is checked here.
  bool ok = frame && DecodePng(bytes, frame) && frame->width > 0 && frame->height > 0 && frame->width <= kMaxSide &&
            frame->height <= kMaxSide;
  if (ok) {
    // The size stays the same, so only the pixel format changes.
    SwsContext* sws =
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                       frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
    m_rgba.resize(static_cast<size_t>(frame->width) * frame->height * 4);
    uint8_t* planes[4] = {m_rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {frame->width * 4, 0, 0, 0};
    // sws_scale returns the number of rows it wrote; fewer than the full height counts as a
    // failure.
    ok = sws && sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides) == frame->height;
    sws_freeContext(sws);
    if (ok) {
      m_width = frame->width;
      m_height = frame->height;
    }
  }
  av_frame_free(&frame);
  if (!ok) {
    m_rgba.clear();
    melodex::WriteLog(melodex::kLogError, L"COutputGraph::SetWaterMark [%s] is not a PNG picture it can use",
                      pngPath.c_str());
  }
  return ok;
}

// The picture on a canvas that starts at even coordinates (a transparent column or row in front when x or y is
// odd), so that its chroma lines up with the frames'. Colours are BT.601 limited range, as the camera's frames;
// chroma is averaged by alpha over each 2x2 block, so transparent pixels lend it no colour.
CWaterMark::Placed CWaterMark::Place(int x, int y) const {
  Placed p;
  if (m_width == 0)
    return p;
  x = std::max(x, 0);
  y = std::max(y, 0);
  // For x = 5 and a picture 10 wide, padLeft is 1, m_x 4 and the canvas 12 wide; for x = 4 and a
  // picture 9 wide, they are 0, 4 and 10.
  const int padLeft = x & 1, padTop = y & 1;
  p.m_x = x - padLeft;
  p.m_y = y - padTop;
  p.m_width = (m_width + padLeft + 1) & ~1;
  p.m_height = (m_height + padTop + 1) & ~1;
  const size_t full = static_cast<size_t>(p.m_width) * p.m_height;
  p.m_y8.assign(full, 16);
  p.m_a.assign(full, 0);
  std::vector<uint8_t> u(full, 128), v(full, 128);
  for (int row = 0; row < m_height; ++row) {
    for (int col = 0; col < m_width; ++col) {
      const uint8_t* s = &m_rgba[(static_cast<size_t>(row) * m_width + col) * 4];
      const double r = s[0], g = s[1], b = s[2];
      const size_t at = static_cast<size_t>(row + padTop) * p.m_width + (col + padLeft);
      // The luma weights add up to 219, so black gives 16 and white 235. Pure red gives u 90 and v
      // 240.
      p.m_y8[at] = Clamp8(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
      u[at] = Clamp8(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
      v[at] = Clamp8(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
      p.m_a[at] = s[3];
    }
  }
  const int cw = p.m_width / 2, ch = p.m_height / 2;
  p.m_u.assign(static_cast<size_t>(cw) * ch, 128);
  p.m_v.assign(static_cast<size_t>(cw) * ch, 128);
  p.m_ca.assign(static_cast<size_t>(cw) * ch, 0);
  for (int row = 0; row < ch; ++row) {
    for (int col = 0; col < cw; ++col) {
      int sumA = 0, sumU = 0, sumV = 0;
      for (int k = 0; k < 4; ++k) {
        const size_t at = static_cast<size_t>(2 * row + k / 2) * p.m_width + (2 * col + k % 2);
        sumA += p.m_a[at];
        sumU += p.m_a[at] * u[at];
        sumV += p.m_a[at] * v[at];
      }
      const size_t c = static_cast<size_t>(row) * cw + col;
      // One opaque pixel with u 90 beside three transparent ones has sumA 255 and sumU 22950: u
      // stays 90 and the alpha becomes 64, a quarter of full cover. A block without any cover
      // keeps the neutral 128, and the test also prevents a division by zero.
      if (sumA > 0) {
        p.m_u[c] = static_cast<uint8_t>((sumU + sumA / 2) / sumA);
        p.m_v[c] = static_cast<uint8_t>((sumV + sumA / 2) / sumA);
        p.m_ca[c] = static_cast<uint8_t>((sumA + 2) / 4);
      }
    }
  }
  return p;
}

// Writes into the frame's own planes, so the frame must be writable, 8-bit planar 4:2:0.
void CWaterMark::Placed::Apply(AVFrame* yuv) const {
  if (m_width == 0)
    return;
  // Clips at the bottom and right edges. For a mark wholly outside the frame a count is zero or
  // negative, and its loop does not run.
  const int rows = std::min(m_height, yuv->height - m_y);
  const int cols = std::min(m_width, yuv->width - m_x);
  for (int row = 0; row < rows; ++row) {
    uint8_t* d = yuv->data[0] + static_cast<ptrdiff_t>(m_y + row) * yuv->linesize[0] + m_x;
    const uint8_t* s = &m_y8[static_cast<size_t>(row) * m_width];
    const uint8_t* a = &m_a[static_cast<size_t>(row) * m_width];
    for (int col = 0; col < cols; ++col) {
      if (a[col])
        d[col] = Blend(d[col], s[col], a[col]);
    }
  }
  const int cw = m_width / 2;
  // A frame with an odd side has its chroma rounded up, so 721 rows of luma go with 361 of chroma.
  const int crows = std::min(m_height / 2, (yuv->height + 1) / 2 - m_y / 2);
  const int ccols = std::min(cw, (yuv->width + 1) / 2 - m_x / 2);
  for (int row = 0; row < crows; ++row) {
    uint8_t* du = yuv->data[1] + static_cast<ptrdiff_t>(m_y / 2 + row) * yuv->linesize[1] + m_x / 2;
    uint8_t* dv = yuv->data[2] + static_cast<ptrdiff_t>(m_y / 2 + row) * yuv->linesize[2] + m_x / 2;
    const size_t at = static_cast<size_t>(row) * cw;
    for (int col = 0; col < ccols; ++col) {
      const uint8_t a = m_ca[at + col];
      if (a) {
        du[col] = Blend(du[col], m_u[at + col], a);
        dv[col] = Blend(dv[col], m_v[at + col], a);
      }
    }
  }
}
