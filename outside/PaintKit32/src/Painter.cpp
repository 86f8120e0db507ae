/*
 * Maps a source rectangle onto a target rectangle and paints it with one constant alpha.
 * PaintSurface hands a stretch to Piece as a single piece and a nine-grid as a 3 by 3 set, after
 * Fit has cut the margins to size; the other modes set up their own clip and offset. Every
 * painting path saves and restores the context, so the caller's clip survives.
 */
#include "Painter.h"

#include <algorithm>

#include <PaintKit32/PaintKit.h>

namespace paintkit {
namespace {

int W(const RECT& r) {
  return r.right - r.left;
}
int H(const RECT& r) {
  return r.bottom - r.top;
}

// One piece, scaled from (sx, sy, sw, sh) of the surface to (dx, dy, dw, dh), without bleeding in pixels from
// outside the piece.
void Piece(cairo_t* cr,
           cairo_surface_t* surface,
           double sx,
           double sy,
           double sw,
           double sh,
           double dx,
           double dy,
           double dw,
           double dh,
           double alpha) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
    return;
  // The sub-surface limits sampling to the piece, and the pad extend repeats its edge pixels, so
  // bilinear filtering at a border mixes in neither neighbouring pixels nor transparency.
  cairo_surface_t* sub = cairo_surface_create_for_rectangle(surface, sx, sy, sw, sh);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(sub);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
  cairo_matrix_t m;
  // A pattern matrix maps target to source, hence the inverse scale. A source 4 wide on a target
  // 24 wide scales by 4/24, so target x = dx + 12 reads source x = 2.
  cairo_matrix_init_scale(&m, sw / dw, sh / dh);
  cairo_matrix_translate(&m, -dx, -dy);
  cairo_pattern_set_matrix(p, &m);
  cairo_save(cr);
  cairo_rectangle(cr, dx, dy, dw, dh);
  cairo_clip(cr);
  cairo_set_source(cr, p);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  cairo_pattern_destroy(p);
  cairo_surface_destroy(sub);
}

// Margins a and b of a side of length `have` that must fit `room`: shrunk in proportion when they do not.
void Fit(int have, int room, int* a, int* b) {
  *a = std::clamp(*a, 0, have);
  *b = std::clamp(*b, 0, have - *a);
  // Margins 3 and 3 in a room of 5 become 3 * 5 / 6 = 2 and 5 - 2 = 3. Taking the second as the
  // remainder keeps the sum exact in spite of the integer division.
  if (*a + *b > room && *a + *b > 0) {
    int total = *a + *b;
    *a = *a * room / total;
    *b = room - *a;
  }
}

}  // namespace

bool PaintSurface(cairo_t* cr,
                  cairo_surface_t* surface,
                  const RECT& source,
                  const RECT& target,
                  int mode,
                  BYTE alpha,
                  const RECT* grid) {
  const int sw = W(source), sh = H(source), dw = W(target), dh = H(target);
  const double a = alpha / 255.0;
  // An empty rectangle draws nothing, yet the result still tells whether the mode is in range.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
    return mode >= PK_DRAW_NORMAL && mode <= PK_DRAW_NINEGRID;
  if (mode == PK_DRAW_NINEGRID && !grid)
    mode = PK_DRAW_STRETCH;
  switch (mode) {
    case PK_DRAW_NORMAL:
    case PK_DRAW_CENTER: {
      int x = target.left, y = target.top;
      if (mode == PK_DRAW_CENTER) {
        // A source larger than the target gets a negative offset and is cropped on both sides: 12
        // wide in 8 starts 2 pixels left of the target.
        x += (dw - sw) / 2;
        y += (dh - sh) / 2;
      }
      cairo_save(cr);
      cairo_rectangle(cr, target.left, target.top, dw, dh);
      cairo_clip(cr);
      // The second clip intersects the first: one keeps the drawing inside the target, the other
      // hides the parts of the surface outside `source`.
      cairo_rectangle(cr, x, y, sw, sh);
      cairo_clip(cr);
      cairo_set_source_surface(cr, surface, x - source.left, y - source.top);
      cairo_paint_with_alpha(cr, a);
      cairo_restore(cr);
      return true;
    }
    case PK_DRAW_TILE: {
      cairo_surface_t* sub = cairo_surface_create_for_rectangle(surface, source.left, source.top, sw, sh);
      cairo_pattern_t* p = cairo_pattern_create_for_surface(sub);
      cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
      cairo_matrix_t m;
      // The pattern's origin moves to the target's corner, so a whole tile starts there.
      cairo_matrix_init_translate(&m, -target.left, -target.top);
      cairo_pattern_set_matrix(p, &m);
      cairo_save(cr);
      cairo_rectangle(cr, target.left, target.top, dw, dh);
      cairo_clip(cr);
      cairo_set_source(cr, p);
      cairo_paint_with_alpha(cr, a);
      cairo_restore(cr);
      cairo_pattern_destroy(p);
      cairo_surface_destroy(sub);
      return true;
    }
    case PK_DRAW_STRETCH:
      Piece(cr, surface, source.left, source.top, sw, sh, target.left, target.top, dw, dh, a);
      return true;
    case PK_DRAW_NINEGRID: {
      int l = grid->left, r = grid->right, t = grid->top, b = grid->bottom;
      int sl = l, sr = r, st = t, sb = b;
      // With the room equal to the side, this call only clamps the margins to the source.
      Fit(sw, sw, &sl, &sr);
      Fit(sh, sh, &st, &sb);
      int dl = sl, dr = sr, dt = st, db = sb;
      // Corners keep their source size unless the target is too small for both of them.
      Fit(sl + sr, dw, &dl, &dr);
      Fit(st + sb, dh, &dt, &db);
      const double xs[4] = {double(source.left), double(source.left + sl), double(source.right - sr),
                            double(source.right)};
      const double ys[4] = {double(source.top), double(source.top + st), double(source.bottom - sb),
                            double(source.bottom)};
      const double xd[4] = {double(target.left), double(target.left + dl), double(target.right - dr),
                            double(target.right)};
      const double yd[4] = {double(target.top), double(target.top + dt), double(target.bottom - db),
                            double(target.bottom)};
      // A source 9 wide with margins of 3 and a target from 1 to 29 gives xs 0, 3, 6, 9 and xd 1,
      // 4, 26, 29: the corners stay 3 wide and the middle grows from 3 to 22. Piece skips empty
      // columns and rows.
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
          Piece(cr, surface, xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j], xd[i], yd[j], xd[i + 1] - xd[i],
                yd[j + 1] - yd[j], a);
      return true;
    }
  }
  return false;
}

}  // namespace paintkit
