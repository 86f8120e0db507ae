// Canvases: made, sized, filtered, moved, blended, filled and drawn on with cairo.
#include <PaintKit32/CanvasCairo.h>
#include <PaintKit32/PaintKit.h>
#include <string.h>

#include <algorithm>

#include "Objects.h"
#include "Source.h"

using namespace paintkit;

namespace {

// The device rectangle a logical rectangle covers on the canvas, cut to its clip and its pixels.
RECT DeviceArea(Canvas& c, const RECT* logical) {
  HDC dc = c.pixels->Dc();
  POINT vp{0, 0};
  GetViewportOrgEx(dc, &vp);
  RECT clip{0, 0, 0, 0};
  // GetClipBox answers in logical coordinates, so both rectangles are intersected there, before
  // the viewport origin turns the result into pixels.
  GetClipBox(dc, &clip);
  RECT r = logical ? *logical : clip;
  RECT d{std::max(r.left, clip.left) + vp.x, std::max(r.top, clip.top) + vp.y, std::min(r.right, clip.right) + vp.x,
         std::min(r.bottom, clip.bottom) + vp.y};
  d.left = std::max<LONG>(d.left, 0);
  d.top = std::max<LONG>(d.top, 0);
  d.right = std::min<LONG>(d.right, c.pixels->Width());
  d.bottom = std::min<LONG>(d.bottom, c.pixels->Height());
  // An empty overlap becomes zero wide or high. A negative width would turn into a huge byte count
  // in FillSolidRectEx's memset.
  if (d.right < d.left)
    d.right = d.left;
  if (d.bottom < d.top)
    d.bottom = d.top;
  return d;
}

}  // namespace

HPKCANVAS CreateCanvas(int cx, int cy, HWND owner) {
  auto pixels = Pixels::Make(cx, cy, true);
  if (!pixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto c = std::make_shared<Canvas>();
  c->pixels = std::move(pixels);
  c->owner = owner;
  return Canvases().Add(std::move(c));
}

// Only the handle goes at once. The pixels live on while a bitmap from GetCanvasBitmap or a
// context from CreateCanvasContext shares them.
BOOL DeleteCanvas(HPKCANVAS canvas) {
  return Canvases().Remove(canvas) ? TRUE : FALSE;
}

BOOL GetCanvasSize(HPKCANVAS canvas, SIZE* size) {
  auto c = Canvases().Find(canvas);
  if (!c || !size)
    return FALSE;
  *size = SIZE{c->pixels->Width(), c->pixels->Height()};
  return TRUE;
}

HWND GetCanvasOwner(HPKCANVAS canvas) {
  auto c = Canvases().Find(canvas);
  return c ? c->owner : nullptr;
}

BOOL SetCanvasFilter(HPKCANVAS canvas, DWORD filter, int, int, DWORD) {
  auto c = Canvases().Find(canvas);
  if (!c || !FilterAllowed(filter))
    return FALSE;
  c->filter = filter;
  return TRUE;
}

DWORD GetCanvasFilter(HPKCANVAS canvas) {
  auto c = Canvases().Find(canvas);
  return c ? c->filter : 0;
}

HDC GetCanvasHandle(HPKCANVAS canvas) {
  auto c = Canvases().Find(canvas);
  return c ? c->pixels->Dc() : nullptr;
}

// The origin is kept only as the DC's viewport origin, so moving the viewport through GDI moves
// the canvas origin too. Origin (10, 20) sets the viewport to (-10, -20), which puts logical (15,
// 25) at pixel (5, 5).
BOOL SetCanvasOrigin(HPKCANVAS canvas, int x, int y) {
  auto c = Canvases().Find(canvas);
  return c && SetViewportOrgEx(c->pixels->Dc(), -x, -y, nullptr) ? TRUE : FALSE;
}

BOOL GetCanvasOrigin(HPKCANVAS canvas, POINT* origin) {
  auto c = Canvases().Find(canvas);
  POINT vp{0, 0};
  if (!c || !origin || !GetViewportOrgEx(c->pixels->Dc(), &vp))
    return FALSE;
  *origin = POINT{-vp.x, -vp.y};
  return TRUE;
}

BOOL BlendCanvas(HPKCANVAS target, const RECT* rect, HPKCANVAS source, BYTE alpha) {
  auto t = Canvases().Find(target);
  auto s = Canvases().Find(source);
  // Compares the objects: a canvas cannot be the source and the target of one blend.
  if (!t || !s || t == s)
    return FALSE;
  POINT so{0, 0};
  GetCanvasOrigin(source, &so);
  cairo_surface_t* surface = PixelsSource(*s->pixels, s->filter);
  if (!surface)
    return FALSE;
  cairo_t* cr = OpenContext(*t);
  // Without a rectangle the source covers its own logical area: with origin (100, 50) and 40 x 30
  // pixels that is (100, 50) to (140, 80).
  RECT area = rect ? *rect : RECT{so.x, so.y, so.x + s->pixels->Width(), so.y + s->pixels->Height()};
  cairo_rectangle(cr, area.left, area.top, area.right - area.left, area.bottom - area.top);
  cairo_clip(cr);
  // The source's first pixel is logical (so.x, so.y). Placing it there in the target's logical
  // space makes equal coordinates meet, whatever the two origins are.
  cairo_set_source_surface(cr, surface, so.x, so.y);
  // The extra opacity multiplies the source's own alpha; 128 gives about 0.5.
  cairo_paint_with_alpha(cr, alpha / 255.0);
  CloseContext(*t, cr);
  cairo_surface_destroy(surface);
  return TRUE;
}

BOOL CanvasScroll(HPKCANVAS canvas, int dx, int dy) {
  auto c = Canvases().Find(canvas);
  if (!c)
    return FALSE;
  Pixels& p = *c->pixels;
  // The rows are moved in memory directly, so pending cairo drawing has to land there first.
  p.EndUse();
  const int w = p.Width(), h = p.Height(), stride = p.Stride();
  // Past this test at least one row and one column remain to be copied, so cols below is positive.
  if (dx >= w || -dx >= w || dy >= h || -dy >= h)
    return TRUE;  // everything moves out; nothing is uncovered that had a source
  const int cols = w - std::abs(dx);
  // For w = 100 and dx = -30, cols is 70 and columns 30 to 99 land on 0 to 69; columns 70 to 99
  // keep their pixels.
  const int fromX = dx < 0 ? -dx : 0, toX = dx > 0 ? dx : 0;
  auto moveRow = [&](int from, int to) {
    // Must be memmove: with dy = 0 the source and target overlap within one row.
    memmove(p.Bits() + static_cast<size_t>(to) * stride + toX * 4,
            p.Bits() + static_cast<size_t>(from) * stride + fromX * 4, static_cast<size_t>(cols) * 4);
  };
  // Moving down works from the bottom row up, so each row is read before it is overwritten. With h
  // = 10 and dy = 3, row 9 takes row 6 and lastly row 3 takes row 0.
  if (dy > 0) {
    for (int y = h - 1; y >= dy; --y)
      moveRow(y - dy, y);
  } else {
    // Moving up, or only sideways, works from the top for the same reason: with h = 10 and dy =
    // -3, rows 0 to 6 take rows 3 to 9.
    for (int y = 0; y < h + dy; ++y)
      moveRow(y - dy, y);
  }
  p.BeginUse();
  return TRUE;
}

BOOL FillSolidRectEx(HPKCANVAS canvas, DWORD argb, const RECT* rect, DWORD flags) {
  auto c = Canvases().Find(canvas);
  if (!c)
    return FALSE;
  Pixels& p = *c->pixels;
  p.EndUse();
  RECT d = DeviceArea(*c, rect);
  const uint32_t a = argb >> 24;
  const bool alphaOnly = (flags & PK_FILL_ALPHA_ONLY) != 0;
  // Premultiplies with rounding, as the canvas stores colours: 0x80FF0000 gives red (255 * 128 +
  // 127) / 255 = 128 and is stored as 0x80800000.
  auto pm = [a](uint32_t v) { return (v * a + 127) / 255; };
  const uint32_t solid = (a << 24) | (pm((argb >> 16) & 0xFF) << 16) | (pm((argb >> 8) & 0xFF) << 8) | pm(argb & 0xFF);
  for (LONG y = d.top; y < d.bottom; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(p.Bits() + static_cast<size_t>(y) * p.Stride());
    if (!alphaOnly) {
      // A plain fill of the row; clearing (every repaint of a window starts with one) at memset speed.
      if (solid == 0)
        memset(row + d.left, 0, size_t(d.right - d.left) * sizeof(uint32_t));
      else
        std::fill(row + d.left, row + d.right, solid);
      continue;
    }
    for (LONG x = d.left; x < d.right; ++x) {
      uint32_t px = row[x];
      // Caps each colour byte at the new alpha instead of scaling it: 0xFFC04020 with alpha 0x80
      // becomes 0x80804020. Alpha 0 therefore clears the pixel completely.
      uint32_t r = std::min((px >> 16) & 0xFF, a), g = std::min((px >> 8) & 0xFF, a), b = std::min(px & 0xFF, a);
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  p.BeginUse();
  return TRUE;
}

// The bitmap shares the pixels, so later drawing on the canvas shows in it, but the filter is
// copied and a later SetCanvasFilter does not reach it.
HPKBITMAP GetCanvasBitmap(HPKCANVAS canvas) {
  auto c = Canvases().Find(canvas);
  if (!c)
    return 0;
  auto b = std::make_shared<paintkit::Bitmap>();
  b->pixels = c->pixels;
  b->filter = c->filter;
  return Bitmaps().Add(std::move(b));
}

namespace {

// The pixels stay with a context handed out, even if the canvas is deleted meanwhile.
cairo_user_data_key_t g_pixelsKey;

}  // namespace

cairo_t* CreateCanvasContext(HPKCANVAS canvas) {
  auto c = Canvases().Find(canvas);
  if (!c)
    return nullptr;
  cairo_t* cr = OpenContext(*c);
  // Stores a heap-allocated shared_ptr under the key's address; cairo runs the deleter when the
  // context is destroyed, which drops this hold on the pixels.
  cairo_set_user_data(cr, &g_pixelsKey, new std::shared_ptr<Pixels>(c->pixels),
                      [](void* p) { delete static_cast<std::shared_ptr<Pixels>*>(p); });
  return cr;
}

// Works from the context alone and ignores the canvas handle, so it still succeeds after
// DeleteCanvas.
void ReleaseCanvasContext(HPKCANVAS, cairo_t* context) {
  if (!context)
    return;
  auto* held = static_cast<std::shared_ptr<Pixels>*>(cairo_get_user_data(context, &g_pixelsKey));
  // Copied before cairo_destroy, which can run the deleter and free held. The copy keeps the
  // pixels alive for the EndUse that follows.
  std::shared_ptr<Pixels> pixels = held ? *held : nullptr;
  cairo_destroy(context);
  if (pixels)
    pixels->EndUse();
}
