/*
 * Converts pictures with libswscale at their own size, either into a packed BGR24 buffer the
 * object keeps or into a YUV 4:2:0 frame the caller holds. ToDib also records the size and row
 * order, and DibHeader builds its header from those, so it describes the latest ToDib. Each
 * direction caches its own scaler context, so alternating the two does not rebuild them.
 */
#include "graph/CVideoFrames.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

CVideoFrames::~CVideoFrames() {
  sws_freeContext(m_toDib);
  sws_freeContext(m_toYuv);
}

BITMAPINFOHEADER CVideoFrames::HeaderFor(int width, int height, bool topDown) {
  BITMAPINFOHEADER h {};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = topDown ? -height : height;  // positive: bottom-up rows
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = 0;  // BI_RGB
  // Rows are padded to 4 bytes: width 5 gives 15 bytes, rounded up to 16, so 3 rows take 48.
  h.biSizeImage = static_cast<DWORD>(((width * 3 + 3) & ~3) * height);
  return h;
}

BITMAPINFOHEADER CVideoFrames::DibHeader() const {
  return HeaderFor(m_width, m_height, m_topDown);
}

bool CVideoFrames::ToDib(const AVFrame* frame, bool topDown) {
  m_toDib = sws_getCachedContext(m_toDib, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                 frame->width, frame->height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!m_toDib)
    return false;
  m_width = frame->width;
  m_height = frame->height;
  m_topDown = topDown;
  const int stride = (m_width * 3 + 3) & ~3;
  m_dib.resize(static_cast<size_t>(stride) * m_height);
  // Bottom-up: the picture's first row goes last, walking up.
  uint8_t* planes[4] = {topDown ? m_dib.data() : m_dib.data() + static_cast<size_t>(stride) * (m_height - 1), nullptr,
                        nullptr, nullptr};
  // A negative stride makes swscale write upwards: with stride 16 and 3 rows, they land at offsets
  // 32, 16 and 0.
  int strides[4] = {topDown ? stride : -stride, 0, 0, 0};
  return sws_scale(m_toDib, frame->data, frame->linesize, 0, frame->height, planes, strides) == m_height;
}

bool CVideoFrames::ToYuv(const AVFrame* frame, AVFrame* out) {
  if (out->width != frame->width || out->height != frame->height || out->format != AV_PIX_FMT_YUV420P) {
    // Unref also resets the frame's fields, so size and format must be set after it and before the
    // buffer is allocated.
    av_frame_unref(out);
    out->width = frame->width;
    out->height = frame->height;
    out->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(out, 0) < 0)
      return false;
  }
  // If something still references the last picture's buffer, this gives `out` its own, so that
  // picture is not overwritten.
  if (av_frame_make_writable(out) < 0)
    return false;
  if (frame->format == AV_PIX_FMT_YUV420P)
    return av_frame_copy(out, frame) >= 0;
  m_toYuv = sws_getCachedContext(m_toYuv, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                 frame->width, frame->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  return m_toYuv && sws_scale(m_toYuv, frame->data, frame->linesize, 0, frame->height, out->data, out->linesize) ==
                        frame->height;
}
