// A window of 500 elements (100 cells: a frame with a background, a picture and three statics of Chinese text)
// made from XTML, laid out and painted by the element engine, then repainted whole; against the same picture
// drawn directly with cairo and pango, as a hand-written window would: a plain window, the texts laid out once,
// the picture decoded once, drawn on a surface of the window's size with the engine's text settings and put on
// the window's surface (win::UpdateWindowSurface, what shows a window here). The engine builds from the same
// layout text every round: after the warm-up it is parsed no more (the engine keeps recent layouts, as it keeps
// layout files), so "create" is building the tree, like the direct side's compiled code. Rounds alternate which
// side goes first. Both sides must draw the same picture (texts centred in their boxes' height, as statics are):
// the warm-up compares the two windows' pixels and stops the benchmark when they differ beyond rounding.
// Prints "ratio <step> direct/engine" (above 1: the engine is faster; the goal is at least 0.67, an engine
// overhead of at most 1.5x) with the load average, and the engine's first-paint time.
#include <HB/HB.h>
#include <HB/TestDriver.h>
#include <PaintKit32/PaintKit.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <win/clock.h>
#include <win/surface.h>
#include <win/text.h>
#include <win/window.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../bemo/BenchReport.h"

namespace {

constexpr int kColumns = 10, kRows = 10, kCellW = 160, kCellH = 60;
// Paired rounds: enough for a steady median on a loaded machine (a round takes about 10 ms).
constexpr int kRounds = 31;
constexpr int kWidth = kColumns * kCellW, kHeight = kRows * kCellH;
const char* kTitles[] = {"月亮代表我的心", "后来", "小幸运", "稻香", "平凡之路", "晴天", "光年之外", "演员"};
const char* kSingers[] = {"邓丽君", "刘若英", "田馥甄", "周杰伦", "朴树", "周杰伦", "邓紫棋", "薛之谦"};

double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::wstring Layout() {
  std::wstring x = L"<window name=\"Bench\" kind=\"popup\" size=\"" + std::to_wstring(kWidth) + L"," +
                   std::to_wstring(kHeight) + L"\">";
  for (int i = 0; i < kColumns * kRows; ++i) {
    int cx = (i % kColumns) * kCellW, cy = (i / kColumns) * kCellH;
    std::wstring bg = i % 2 ? L"#FFF4F6FA" : L"#FFE8EEF8";
    x += L"<frame margin=\"" + std::to_wstring(cx + 2) + L"," + std::to_wstring(cy + 2) + L",0,0\" size=\"" +
         std::to_wstring(kCellW - 4) + L"," + std::to_wstring(kCellH - 4) + L"\" background=\"" + bg + L"\">";
    x += L"<image src=\"res:MessageBox/info.png\" margin=\"6,12,0,0\" size=\"32,32\"/>";
    x += L"<static margin=\"44,6,0,0\" size=\"106,20\" font=\"sans-serif 14 bold\" color=\"#FF222222\" text=\"" +
         win::Utf8ToWide(kTitles[i % 8]) + L"\"/>";
    x += L"<static margin=\"44,28,0,0\" size=\"70,18\" font=\"sans-serif 12\" color=\"#FF666666\" text=\"" +
         win::Utf8ToWide(kSingers[i % 8]) + L"\"/>";
    x += L"<static margin=\"0,28,6,0\" anchor=\"TOPRIGHT\" size=\"36,18\" font=\"sans-serif 12\" "
         L"color=\"#FF1E6FD9\" align=\"right\" text=\"" +
         std::to_wstring(100 + i) + L"\"/>";
    x += L"</frame>";
  }
  return x + L"</window>";
}

struct EngineRun {
  double firstPaint = 0, repaint = 0, create = 0;
};

// `picture`: the window's pixels after the repaint.
EngineRun RunEngine(const std::wstring& xtml, std::vector<BYTE>* picture = nullptr) {
  EngineRun r;
  double t0 = Now();
  CComPtr<IHBElement> root;
  if (FAILED(Util::HB::RawCreateHBElementByXtml(xtml.c_str(), &root, nullptr, nullptr, 1))) {
    fprintf(stderr, "layout: %s\n", win::WideToUtf8(Util::HB::GetLastXtmlError()).c_str());
    exit(1);
  }
  r.create = Now() - t0;
  CComQIPtr<IHBWin> win(root.p);
  HWND h = nullptr;
  win->get_hWnd(&h);
  win->ShowWindow(SW_SHOWNOACTIVATE);
  UpdateWindow(h);
  double t1 = Now();
  InvalidateRect(h, nullptr, FALSE);
  UpdateWindow(h);
  double t2 = Now();
  if (picture)
    win::ReadWindowSurface(h, picture, nullptr);
  win->DestroyWnd();
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&m);
  r.firstPaint = t1 - t0;
  r.repaint = t2 - t1;
  return r;
}

cairo_surface_t* Picture() {
  static cairo_surface_t* p = [] {
    HPKTEXTURE t = CreateTextureFromFile(L"platformres:MessageBox/info.png");
    PKLOCKEDBITS bits{};
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    if (t && LockTextureBits(t, &bits, 0)) {
      cairo_surface_flush(s);
      unsigned char* d = cairo_image_surface_get_data(s);
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          const BYTE* p = bits.pBits + y * bits.nPitch + x * 4;
          unsigned a = p[3];
          unsigned char* o = d + y * cairo_image_surface_get_stride(s) + x * 4;
          o[0] = BYTE(p[0] * a / 255);
          o[1] = BYTE(p[1] * a / 255);
          o[2] = BYTE(p[2] * a / 255);
          o[3] = BYTE(a);
        }
      cairo_surface_mark_dirty(s);
      UnlockTextureBits(t, 0);
    }
    DeleteTexture(t);
    return s;
  }();
  return p;
}

struct Text {
  PangoLayout* layout;
  double x, y, w, h;
  unsigned color;
  bool right;
};

void RoundRect(cairo_t* cr, double x, double y, double w, double h) {
  cairo_rectangle(cr, x, y, w, h);
}

void DrawDirect(cairo_t* cr, const std::vector<Text>& texts) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  for (int i = 0; i < kColumns * kRows; ++i) {
    double cx = (i % kColumns) * kCellW + 2, cy = (i / kColumns) * kCellH + 2;
    unsigned bg = i % 2 ? 0xF4F6FA : 0xE8EEF8;
    cairo_set_source_rgb(cr, ((bg >> 16) & 0xFF) / 255.0, ((bg >> 8) & 0xFF) / 255.0, (bg & 0xFF) / 255.0);
    RoundRect(cr, cx, cy, kCellW - 4, kCellH - 4);
    cairo_fill(cr);
    cairo_save(cr);
    cairo_rectangle(cr, cx + 6, cy + 12, 32, 32);
    cairo_clip(cr);
    cairo_set_source_surface(cr, Picture(), cx + 6, cy + 12);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  for (const Text& t : texts) {
    cairo_set_source_rgb(cr, ((t.color >> 16) & 0xFF) / 255.0, ((t.color >> 8) & 0xFF) / 255.0,
                         (t.color & 0xFF) / 255.0);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(t.layout, &w, &h);
    // Centred in its box's height, as the engine's statics are by default.
    cairo_move_to(cr, t.right ? t.x + t.w - w : t.x, t.y + std::floor((t.h - h) / 2.0));
    pango_cairo_show_layout(cr, t.layout);
  }
}

struct DirectRun {
  double firstPaint = 0, repaint = 0;
};

const wchar_t kPlainClass[] = L"BenchPlainWindow";

void Present(HWND h, cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  RECT all{0, 0, kWidth, kHeight};
  win::UpdateWindowSurface(h, cairo_image_surface_get_data(surface), kWidth, kHeight,
                           cairo_image_surface_get_stride(surface), &all, 0);
}

DirectRun RunDirect(std::vector<BYTE>* picture = nullptr) {
  DirectRun r;
  double t0 = Now();
  HWND h = CreateWindowExW(0, kPlainClass, L"Bench", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr,
                           nullptr);
  ShowWindow(h, SW_SHOWNOACTIVATE);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  // The engine's text settings, so that both sides draw the same pixels: 96 dpi, grey antialiasing, no hinting.
  PangoContext* ctx = pango_cairo_create_context(cr);
  pango_cairo_context_set_resolution(ctx, 96);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(ctx, options);
  cairo_font_options_destroy(options);
  std::vector<Text> texts;
  auto add = [&](const char* text, const char* font, double x, double y, double w, double h, unsigned color,
                 bool right) {
    PangoLayout* l = pango_layout_new(ctx);
    PangoFontDescription* d = pango_font_description_from_string(font);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    pango_layout_set_text(l, text, -1);
    pango_layout_set_width(l, int(w * PANGO_SCALE));
    pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
    texts.push_back(Text{l, x, y, w, h, color, right});
  };
  for (int i = 0; i < kColumns * kRows; ++i) {
    double cx = (i % kColumns) * kCellW + 2, cy = (i / kColumns) * kCellH + 2;
    add(kTitles[i % 8], "sans-serif Bold 14px", cx + 44, cy + 6, 106, 20, 0x222222, false);
    add(kSingers[i % 8], "sans-serif 12px", cx + 44, cy + 28, 70, 18, 0x666666, false);
    add(std::to_string(100 + i).c_str(), "sans-serif 12px", cx + kCellW - 4 - 6 - 36, cy + 28, 36, 18, 0x1E6FD9,
        true);
  }
  DrawDirect(cr, texts);
  Present(h, surface);
  double t1 = Now();
  DrawDirect(cr, texts);
  Present(h, surface);
  double t2 = Now();
  if (picture)
    win::ReadWindowSurface(h, picture, nullptr);
  DestroyWindow(h);
  for (auto& t : texts)
    g_object_unref(t.layout);
  g_object_unref(ctx);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  r.firstPaint = t1 - t0;
  r.repaint = t2 - t1;
  return r;
}

}  // namespace

int main() {
  setenv("VOCORA_DISPLAY", "headless", 1);
  win::InstallManualClock(1000);
  hb::test::EngineForTests engine;
  if (!engine.Error().empty()) {
    fprintf(stderr, "boot: %s\n", win::WideToUtf8(engine.Error()).c_str());
    return 1;
  }
  WNDCLASSEXW plain{};
  plain.cbSize = sizeof(plain);
  plain.lpfnWndProc = DefWindowProcW;
  plain.lpszClassName = kPlainClass;
  RegisterClassExW(&plain);
  std::wstring xtml = Layout();
  // Warm-up of both sides (fonts, the picture), which must have drawn the same pixels (but for rounding) for the
  // comparison to be of the same work.
  std::vector<BYTE> enginePixels, directPixels;
  RunEngine(xtml, &enginePixels);
  RunDirect(&directPixels);
  size_t differing = 0;
  int worst = 0;
  for (size_t i = 0; i < enginePixels.size() && i < directPixels.size(); ++i)
    if (enginePixels[i] != directPixels[i]) {
      ++differing;
      worst = std::max(worst, std::abs(int(enginePixels[i]) - int(directPixels[i])));
    }
  printf("same picture on both sides: %zu of %zu bytes differ, by at most %d\n", differing, enginePixels.size(),
         worst);
  if (enginePixels.empty() || enginePixels.size() != directPixels.size() || worst > 2) {
    fprintf(stderr, "the two sides drew different pictures\n");
    return 1;
  }
  std::vector<double> first, repaint, engineFirst, engineCreate, engineRepaint, directFirst, directRepaint;
  for (int round = 0; round < kRounds; ++round) {
    EngineRun e;
    DirectRun d;
    if (round % 2 == 0) {
      e = RunEngine(xtml);
      d = RunDirect();
    } else {
      d = RunDirect();
      e = RunEngine(xtml);
    }
    first.push_back(d.firstPaint / e.firstPaint);
    repaint.push_back(d.repaint / e.repaint);
    engineFirst.push_back(e.firstPaint);
    engineCreate.push_back(e.create);
    engineRepaint.push_back(e.repaint);
    directFirst.push_back(d.firstPaint);
    directRepaint.push_back(d.repaint);
  }
  bemobench::PrintRatio("create+layout+first paint of 500 elements direct/engine", first);
  bemobench::PrintRatio("full repaint direct/engine", repaint);
  printf("engine first paint (create, lay out, paint %dx%d) median %.2f ms, of which creating from XTML %.2f ms; "
         "repaint %.2f ms\n",
         kWidth, kHeight, bemobench::Median(engineFirst), bemobench::Median(engineCreate),
         bemobench::Median(engineRepaint));
  printf("direct first paint median %.2f ms, repaint %.2f ms\n", bemobench::Median(directFirst),
         bemobench::Median(directRepaint));
  return 0;
}
