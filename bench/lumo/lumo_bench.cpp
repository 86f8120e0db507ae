// A full repaint of a 300 x 168 lumo frame (background image stretched, a two-line text through DrawTextInRect,
// eight border pieces) against the same picture drawn straight into a cairo image surface with one pango layout,
// as someone drawing it by hand would. Sides alternate round by round; the ratio is cairo time / lumo time
// (higher = faster). Goal >= 0.5: lumo draws its text one character at a time.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/Ratios.h"
#include "lumo/LMFrame.h"
#include "lumo/LMTextLayout.h"
#include "lumo/LMUI.h"

namespace {

constexpr int kW = 300, kH = 168, kPaints = 200, kRounds = 11;
// Cairo() repeats this wording as a narrow string literal; change both together, or the two sides
// lay out different text.
const wchar_t* kText = L"Vocora will be removed from this computer.\nYour songs and works stay where they are.";

// Read from a monotonic clock, so only the difference between two calls has a meaning.
double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The OR touches only the low six bits, so just the blue channel varies. With 0xFF405060 at x = 3,
// y = 2, the offset is 27 (0x1B) and blue becomes 0x60 | 0x1B = 0x7B.
std::unique_ptr<lumo::LMImage> Solid(ARGB argb, int w, int h) {
  auto* b = new Gdiplus::Bitmap(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixel(x, y, Gdiplus::Color(argb | ((x * 7 + y * 3) & 0x3F)));
  return std::make_unique<lumo::LMImage>(b);
}

class BenchFrame : public lumo::CLMFrame {
 public:
  void PaintExtra(lumo::CLMPaintSignalArgs* a) override {
    // Drawn first because it covers the whole frame and would hide text drawn before it.
    lumo::DrawImageStretched(background, a->m_pGraphics, 0, 0, kW, kH);
    lumo::LMSolidBrush brush{lumo::LMColor(0xFF202020)};
    lumo::LMDrawContext ctx;
    ctx.pGraphics = a->m_pGraphics;
    ctx.font = m_pData->font;
    ctx.pBrush = &brush;
    lumo::DrawTextInRect(ctx, kText, 2, 0, 20, 60, kW - 20, kH - 20);
  }
  // Borrowed from Pictures in main, and must be set before the first paint.
  lumo::LMImage* background = nullptr;
};

struct Pictures {
  std::unique_ptr<lumo::LMImage> background = Solid(0xFFE0E8F0, 64, 36);
  std::unique_ptr<lumo::LMImage> border[8];
  Pictures() {
    for (auto& b : border)
      b = Solid(0xFF405060, 4, 4);
  }
};

// Returns the total milliseconds for kPaints repaints into one reused bitmap; creating the bitmap
// and the arguments stays outside the timing.
double Lumo(BenchFrame& frame) {
  Gdiplus::Bitmap target(kW, kH);
  Gdiplus::Graphics g(&target);
  lumo::CLMPaintSignalArgs a;
  a.m_rcClient = RECT{0, 0, kW, kH};
  a.m_rcUpdate = a.m_rcClient;
  a.m_pGraphics = &g;
  double t0 = NowMs();
  for (int i = 0; i < kPaints; ++i)
    frame.OnPaint(&a);
  return NowMs() - t0;
}

// Stretches img over the given rectangle. The clip and the translation come before the scale, so
// x, y, w and h stay in target pixels. A 4 x 4 image drawn into 4 x 160 gets scales of 1 and 40.
void Piece(cairo_t* cr, cairo_surface_t* img, double x, double y, double w, double h) {
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / cairo_image_surface_get_width(img), h / cairo_image_surface_get_height(img));
  cairo_set_source_surface(cr, img, 0, 0);
  // Without padding, filtering at the stretched edges would blend in transparent pixels. It has to
  // follow cairo_set_source_surface, which installs a new pattern.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
}

// Times kPaints repaints like Lumo(). The target and font description are made once beforehand,
// while the context and layout are rebuilt, and so timed, on every paint.
double Cairo(cairo_surface_t* background, cairo_surface_t* border) {
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  PangoFontDescription* font = pango_font_description_from_string("Sans 12px");
  double t0 = NowMs();
  for (int i = 0; i < kPaints; ++i) {
    cairo_t* cr = cairo_create(target);
    Piece(cr, background, 0, 0, kW, kH);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, font);
    // Pango measures in 1/1024 pixel units: 300 - 40 = 260 pixels becomes 266240.
    pango_layout_set_width(layout, (kW - 40) * PANGO_SCALE);
    pango_layout_set_spacing(layout, 2 * PANGO_SCALE);
    pango_layout_set_text(layout, "Vocora will be removed from this computer.\nYour songs and works stay where they are.",
                          -1);
    cairo_set_source_rgb(cr, 0.125, 0.125, 0.125);
    cairo_move_to(cr, 20, 60);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    const double c = 4;
    // Corners are 4 x 4, and the sides fill what remains: 168 - 8 = 160 high, 300 - 8 = 292 wide.
    const double pieces[8][4] = {{0, 0, c, c},          {0, c, c, kH - 2 * c},      {0, kH - c, c, c},
                                 {c, 0, kW - 2 * c, c}, {c, kH - c, kW - 2 * c, c}, {kW - c, 0, c, c},
                                 {kW - c, c, c, kH - 2 * c}, {kW - c, kH - c, c, c}};
    for (const auto& p : pieces)
      Piece(cr, border, p[0], p[1], p[2], p[3]);
    cairo_destroy(cr);
  }
  // Finishes pending drawing before the clock is read.
  cairo_surface_flush(target);
  double t = NowMs() - t0;
  pango_font_description_free(font);
  cairo_surface_destroy(target);
  return t;
}

// The caller owns the returned surface and must destroy it.
cairo_surface_t* CairoSolid(int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.3, 0.4, 0.5);
  cairo_paint(cr);
  cairo_destroy(cr);
  return s;
}

}  // namespace

int main() {
  lumo::InitializeUI();
  Pictures pictures;
  BenchFrame frame;
  lumo::LMImage* border[8];
  for (int i = 0; i < 8; ++i)
    border[i] = pictures.border[i].get();
  frame.SetBorderImages(border);
  // Matches c in Cairo(), so both sides draw borders of equal thickness.
  frame.m_nCornerSize = 4;
  frame.SetBackgroundColor(0xFFFFFFFF);
  frame.background = pictures.background.get();
  cairo_surface_t* background = CairoSolid(64, 36);
  cairo_surface_t* piece = CairoSolid(4, 4);
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    vocora::bench::SampleLoad();
    double ours, peer;
    if (vocora::bench::OursFirst(round)) {
      ours = Lumo(frame);
      peer = Cairo(background, piece);
    } else {
      peer = Cairo(background, piece);
      ours = Lumo(frame);
    }
    vocora::bench::SampleLoad();
    // Both times cover the same number of paints, so totals divide directly: 40 ms against 50 ms
    // gives 0.8.
    ratios.push_back(peer / ours);
  }
  vocora::bench::PrintRatio("full repaint of a 300x168 frame, cairo and pango by hand / lumo", ratios,
                            vocora::bench::Turns::kAlternated, 0.5);
  cairo_surface_destroy(background);
  cairo_surface_destroy(piece);
  lumo::UninitializeUI();
  return 0;
}
