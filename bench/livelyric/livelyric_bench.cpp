// One frame of the live room's lyric window (800 x 120, mode 1, a 30-character line half sung and the next line
// below it): the window's own drawing, from the play position to the layered window's pixels, against the same
// picture drawn straight into a cairo image surface with pango (two layouts, a shadow, the wipe as a clip), as
// someone drawing it by hand would. Sides alternate round by round; the ratio is ours / peer in frames per
// second (higher = faster). Goal >= 0.8.
#include <cairo.h>
#include <pango/pangocairo.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <win/text.h>
#include <win/window.h>

#include "common/Ratios.h"
#include "windows/CLyricRenderWndForLiveShow.h"

namespace {

constexpr int kW = 800, kH = 120, kFrames = 200, kRounds = 11;
const wchar_t kLine[] = L"我们一起唱这首歌让快乐飞翔在天空下我们一起唱这首歌让快乐飞翔在天";  // 30
const wchar_t kNext[] = L"明天的太阳依旧升起";

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "[start,duration]word(start,duration)..." with one 100 ms word a character.
std::string TimedLine(const std::wstring& text, int startMs) {
  std::wstring line = L"[" + std::to_wstring(startMs) + L"," + std::to_wstring(100 * text.size()) + L"]";
  for (size_t i = 0; i < text.size(); ++i)
    line += text.substr(i, 1) + L"(" + std::to_wstring(startMs + 100 * int(i)) + L",100)";
  return win::WideToUtf8(line) + "\n";
}

// The window's frames: each a play position within the first line's middle part.
double Ours(CLyricRenderWndForLiveShow& wnd) {
  const double t0 = NowMs();
  for (int i = 0; i < kFrames; ++i)
    wnd.UpdatePlayTime(1.0f + 1.45f + 0.0005f * float(i % 100));
  return NowMs() - t0;
}

void Row(cairo_t* cr, PangoLayout* layout, double y, double sweep) {
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  const double x = w > kW ? 0 : (kW - w) / 2.0;
  cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
  cairo_move_to(cr, x + 1, y + 1);
  pango_cairo_show_layout(cr, layout);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  if (sweep > 0) {
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w * sweep, h);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0.94, 0.31, 0.26);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
  }
}

double Peer(cairo_surface_t* target, PangoFontDescription* large, PangoFontDescription* small) {
  const std::string line = win::WideToUtf8(kLine), next = win::WideToUtf8(kNext);
  const double t0 = NowMs();
  for (int i = 0; i < kFrames; ++i) {
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_rectangle(cr, 0, 30, kW, kH - 42);
    cairo_clip(cr);
    PangoLayout* first = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(first, large);
    pango_layout_set_text(first, line.c_str(), -1);
    Row(cr, first, 30, 0.48 + 0.0002 * (i % 100));
    PangoLayout* second = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(second, small);
    pango_layout_set_text(second, next.c_str(), -1);
    Row(cr, second, 60, 0);
    g_object_unref(first);
    g_object_unref(second);
    cairo_destroy(cr);
    cairo_surface_flush(target);
  }
  return NowMs() - t0;
}

}  // namespace

int main() {
  // Headless, with a home and platform state of the run's own.
  // A fresh private folder (mkdtemp: 0700, a name nobody can make first), under TMPDIR when it is set.
  const char* base = getenv("TMPDIR");
  std::string made = std::string(base && *base ? base : "/tmp") + "/bench-livelyric-XXXXXX";
  if (!mkdtemp(made.data()))
    return 1;
  const char* home = made.c_str();
  setenv("HOME", home, 1);
  setenv("XDG_RUNTIME_DIR", home, 1);
  setenv("VOCORA_DISPLAY", "headless", 1);
  const std::string lyric = std::string(home) + "/lyric.txt";
  std::ofstream(lyric) << TimedLine(kLine, 1000) << TimedLine(kNext, 4500);

  CLyricRenderWndForLiveShow wnd;
  wnd.Create(nullptr, RECT{100, 100, 100 + kW, 100 + kH});
  ShowWindow(wnd.m_hWnd, SW_SHOWNOACTIVATE);
  if (!wnd.LoadLyric(win::Utf8ToWide(lyric), L"", L"")) {
    std::fprintf(stderr, "the lyric did not load\n");
    return 1;
  }
  wnd.SetShowMode(1);
  Ours(wnd);  // the line measured and the transition over before measuring

  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  PangoFontDescription* large = pango_font_description_from_string("microsoft yahei 18px");
  PangoFontDescription* small = pango_font_description_from_string("microsoft yahei 12px");
  Peer(target, large, small);
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    vocora::bench::SampleLoad();
    double ours, peer;
    if (vocora::bench::OursFirst(round)) {
      ours = Ours(wnd);
      peer = Peer(target, large, small);
    } else {
      peer = Peer(target, large, small);
      ours = Ours(wnd);
    }
    vocora::bench::SampleLoad();
    ratios.push_back(peer / ours);
  }
  vocora::bench::PrintRatio("one 800x120 frame of the live lyric window, ours / cairo and pango by hand (frames per second)",
                            ratios, vocora::bench::Turns::kAlternated, 0.8);
  pango_font_description_free(large);
  pango_font_description_free(small);
  cairo_surface_destroy(target);
  wnd.DestroyWindow();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return 0;
}
