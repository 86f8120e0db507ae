// Pens, lines and arcs: whole pixels written straight into the DC's bitmap, as GDI's cosmetic pens draw.
#include <math.h>

#include <vector>

#include "gdi/GdiObjects.h"

namespace win::gdi {
namespace {

// Plots a path of pixels with the DC's pen, counting the dot pattern along it.
class PixelPen {
 public:
  explicit PixelPen(DcObj& dc) : m_dc(dc) {
    cairo_surface_t* s = dc.bitmap->surface;
    // The holder of a DIB can write its pixels without cairo knowing, so that surface is marked
    // dirty before the flush.
    if (dc.bitmap->dib)
      cairo_surface_mark_dirty(s);
    cairo_surface_flush(s);
    m_data = cairo_image_surface_get_data(s);
    m_stride = cairo_image_surface_get_stride(s);
    // The clip starts as the whole surface and only shrinks, so Plot's one test also keeps writes
    // inside the bitmap. Right and bottom are exclusive.
    m_clip = RECT{0, 0, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
    if (dc.clipped) {
      m_clip.left = std::max(m_clip.left, dc.clip.left);
      m_clip.top = std::max(m_clip.top, dc.clip.top);
      m_clip.right = std::min(m_clip.right, dc.clip.right);
      m_clip.bottom = std::min(m_clip.bottom, dc.clip.bottom);
    }
    if (dc.pen) {
      m_style = dc.pen->style;
      m_color = dc.pen->color;
    }
  }
  // Plot writes behind cairo's back, so cairo is told here, on every return path of LineTo and
  // Arc.
  ~PixelPen() { cairo_surface_mark_dirty(m_dc.bitmap->surface); }

  bool Draws() const { return m_style != PS_NULL && m_data; }

  // One pixel of the path in logical coordinates.
  void Plot(int x, int y) {
    // Dots run three on, three off: steps 0 to 2 take the pen colour, 3 to 5 are the gap.
    bool on = m_style != PS_DOT || (m_step % 6) < 3;
    // Counted before the clip test, so clipping part of a line does not shift its dots.
    ++m_step;
    COLORREF c = m_color;
    if (!on) {
      if (m_dc.bkMode == TRANSPARENT)
        return;
      c = m_dc.bkColor;
    }
    int dx = x + m_dc.viewportOrg.x, dy = y + m_dc.viewportOrg.y;
    if (dx < m_clip.left || dy < m_clip.top || dx >= m_clip.right || dy >= m_clip.bottom)
      return;
    // Red is the low byte of a COLORREF but bits 16 to 23 of a cairo pixel, hence the reordering.
    auto* px = reinterpret_cast<uint32_t*>(m_data + dy * m_stride) + dx;
    *px = 0xFF000000u | (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
          GetBValue(c);
  }

 private:
  DcObj& m_dc;
  unsigned char* m_data = nullptr;
  int m_stride = 0;
  RECT m_clip{};
  int m_style = PS_SOLID;
  COLORREF m_color = 0;
  unsigned m_step = 0;
};

}  // namespace
}  // namespace win::gdi

using namespace win::gdi;

HPEN CreatePen(int style, int width, COLORREF color) {
  auto p = std::make_shared<PenObj>();
  // Other styles, such as PS_DASH, become solid.
  p->style = style == PS_DOT || style == PS_NULL ? style : PS_SOLID;
  p->width = width < 1 ? 1 : width;
  p->color = color;
  return static_cast<HPEN>(Register(p));
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous) {
  auto dc = LookupAs<DcObj>(hdc, Kind::Dc);
  if (!dc)
    return FALSE;
  if (previous)
    *previous = dc->position;
  dc->position = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  auto dc = LookupAs<DcObj>(hdc, Kind::Dc);
  if (!dc)
    return FALSE;
  PixelPen pen(*dc);
  int x0 = dc->position.x, y0 = dc->position.y;
  // The position moves even with a PS_NULL pen, so the next LineTo starts in the right place.
  dc->position = POINT{x, y};
  if (!pen.Draws())
    return TRUE;
  // Bresenham, leaving out the end point.
  int dx = abs(x - x0), sx = x0 < x ? 1 : -1, dy = -abs(y - y0), sy = y0 < y ? 1 : -1, err = dx + dy;
  // From (0,0) to (3,1) this plots (0,0), (1,0) and (2,1). Equal ends plot nothing.
  while (x0 != x || y0 != y) {
    pen.Plot(x0, y0);
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
  return TRUE;
}

BOOL Arc(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
  auto dc = LookupAs<DcObj>(hdc, Kind::Dc);
  if (!dc)
    return FALSE;
  PixelPen pen(*dc);
  if (!pen.Draws() || right - left < 2 || bottom - top < 2)
    return TRUE;
  // Measured between pixel centres: left 0 and right 10 give centre and radius 4.5, so x runs from
  // 0 to 9.
  const double cx = (left + right - 1) / 2.0, cy = (top + bottom - 1) / 2.0;
  const double rx = (right - left - 1) / 2.0, ry = (bottom - top - 1) / 2.0;
  // Angles on screen, counter-clockwise (y grows downwards).
  double a0 = atan2(-(yStart - cy), xStart - cx), a1 = atan2(-(yEnd - cy), xEnd - cx);
  double sweep = a1 - a0;
  // Start at 90 degrees and end at 0 gives -90, so 270. Equal angles give the full ellipse.
  if (sweep <= 0)
    sweep += 2 * M_PI;
  // Enough steps to keep neighbouring samples less than a pixel apart; radii of 4.5 give 72.
  const int steps = std::max(16, static_cast<int>(8 * (rx + ry)));
  int lastX = INT32_MIN, lastY = INT32_MIN;
  for (int i = 0; i <= steps; ++i) {
    double a = a0 + sweep * i / steps;
    int x = static_cast<int>(lround(cx + rx * cos(a))), y = static_cast<int>(lround(cy - ry * sin(a)));
    // Repeated samples are dropped so that the dot pattern counts pixels, not steps.
    if (x == lastX && y == lastY)
      continue;
    if (i == steps && sweep >= 2 * M_PI - 1e-9)
      break;  // a full ellipse ends where it began
    pen.Plot(x, y);
    lastX = x;
    lastY = y;
  }
  return TRUE;
}
