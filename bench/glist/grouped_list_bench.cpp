// The grouped list with 100,000 rows in 100 groups: insert them all, then scroll from the top to the bottom in
// one-row steps, painting the window after each step; against a hand-written window that draws the same visible
// rows (backgrounds and one text each) directly with cairo and pango at each step and puts them on the window's
// surface. Rounds alternate which side goes first. Prints "ratio ... direct/list" (above 1: the list is faster;
// the goal is at least 0.67, a list overhead of at most 1.5x), the load average, the frames the list created
// (they grow with the visible rows only) and the heap the rows took (the per-row flag word).
// GLIST_BENCH_STEPS limits the steps per run (default: all of them).
#include <CantixHBWrapper/HBCustomObject.h>
#include <CantixHBWrapper/ZLList.h>
#include <HB/HB.h>
#include <HB/TestDriver.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <win/clock.h>
#include <win/surface.h>
#include <win/text.h>
#include <win/window.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/Ratios.h"

namespace {

// Measures what a list control costs over bare drawing by scrolling both through the same rows.
// main boots a headless engine, warms up both sides and then runs rounds, in which RunList and
// RunDirect each build, scroll and destroy a window of their own. The two share the sizes,
// colours, row texts and step count, so a change to one side's drawing must be matched on the
// other. Sink supplies the list's texts and head backgrounds, while RunDirect paints everything
// itself. Times are in milliseconds, and the ratios are taken per step.
constexpr int kGroups = 100, kRowsPerGroup = 1000;  // a head and 999 items each
constexpr int kRows = kGroups * kRowsPerGroup;
constexpr int kWidth = 300, kHeight = 600, kRowHeight = 32;
constexpr int kRounds = 4;
// Red, green and blue without alpha: Brush and OnDrawHead add an opaque alpha, Fill splits the
// channels.
constexpr unsigned kEven = 0xF4F4F4, kOdd = 0xDCE8F4, kHead = 0x607080;
// OnItemNotify finds the text by the name "title"; the margin of 8 and the colour match what
// RunDirect draws.
const wchar_t kTemplate[] =
    L"<frame><static name=\"title\" anchor=\"FILL\" margin=\"8,0,0,0\" font=\"sans-serif 12\" "
    L"color=\"#FF222222\"/></frame>";

double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Heap bytes in use (resident-set deltas miss memory reused from earlier rounds).
long HeapKb() {
  return static_cast<long>(mallinfo2().uordblks / 1024);
}

// Rows are numbered flat with the heads included: 2000 is "Group 2", 2001 is "Song 2-0" and 1005
// is "Song 1-4".
std::string RowText(int row) {
  const int g = row / kRowsPerGroup, i = row % kRowsPerGroup;
  return i == 0 ? "Group " + std::to_string(g) : "Song " + std::to_string(g) + "-" + std::to_string(i - 1);
}

// The owner: one text per bound frame, heads filled.
struct Sink : IZLListItemSink {
  // Hands out this without counting a reference, which fits the fixed counts below.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IZLListItemSink) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  // The sink lives on RunList's stack, so the counts are constants and Release never deletes; it
  // must outlive the list's use of it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP OnItemNotify(ZLListItemNotify* n) override {
    // Only a bind that carries a frame needs work; other notifications are accepted and ignored.
    if (n->code != ZLLISTNOTIFY_BIND || !n->frame)
      return S_OK;
    CComPtr<IHBElement> title;
    if (SUCCEEDED(n->frame->GetElementByName(L"title", &title)) && title)
      CComQIPtr<IHBControl>(title.p)->put_Text(win::Utf8ToWide(RowText(n->row)).c_str());
    return S_OK;
  }
  STDMETHODIMP OnDrawHead(ZLListHeadDraw* h) override {
    RECT r{h->left, h->top, h->right, h->bottom};
    FillSolidRectEx(h->canvas, 0xFF000000u | kHead, &r, 0);
    return S_OK;
  }
};

// An opaque solid brush, or a null pointer when it could not be created; the returned pointer
// holds a reference of its own.
CComPtr<IHBDraw> Brush(unsigned rgb) {
  CComPtr<IHBSolidBrush> b;
  Util::HB::CreateObject(IID_IHBSolidBrush, IID_IHBSolidBrush, reinterpret_cast<void**>(&b.p));
  if (b)
    b->put_Color(0xFF000000u | rgb);
  return CComPtr<IHBDraw>(b.p);
}

// insert and scroll are totals for the run, not per step; frames stays 0 for the direct side.
struct Run {
  double insert = 0, scroll = 0;
  int steps = 0;
  size_t frames = 0;
  long rowsKb = 0;
};

// Builds the window and the list, inserts the rows, scrolls at most maxSteps rows and tears
// everything down.
Run RunList(int maxSteps) {
  Run r;
  CComPtr<IHBElement> root;
  std::wstring xtml = L"<window name=\"Bench\" kind=\"popup\" size=\"" + std::to_wstring(kWidth) + L"," +
                      std::to_wstring(kHeight) + L"\"><frame name=\"host\" anchor=\"FILL\"/></window>";
  if (FAILED(Util::HB::RawCreateHBElementByXtml(xtml.c_str(), &root, nullptr, nullptr, 1)))
    exit(1);
  CComPtr<IHBElement> host;
  root->GetElementByName(L"host", &host);
  CZLList* list = nullptr;
  // A raw pointer, so the Release at the end must be called by hand.
  hbwrapper::CreateCustomObject(&list);
  list->Create(host, nullptr);
  list->put_Anchor(L"FILL");
  list->SetItemBgEven(Brush(kEven));
  list->SetItemBgOdd(Brush(kOdd));
  Sink sink;
  list->SetItemSink(&sink);
  list->AddItemTemplate(-1, kTemplate);
  CComQIPtr<IHBWin> win(root.p);
  HWND h = nullptr;
  win->get_hWnd(&h);
  win->ShowWindow(SW_SHOWNOACTIVATE);
  // Paints the empty list first, so this first paint counts neither in the heap figure nor in the
  // insert time.
  UpdateWindow(h);
  const long before = HeapKb();
  double t0 = Now();
  for (int g = 0; g < kGroups; ++g) {
    list->InsertGroup(-1, g, TRUE, FALSE);
    // 999 items and the head make the 1000 rows per group that RowText divides by.
    list->ResizeGroup(g, kRowsPerGroup - 1);
  }
  // The first paint of the rows belongs to the insert time, and what it allocates to the heap
  // figure.
  UpdateWindow(h);
  r.insert = Now() - t0;
  r.rowsKb = HeapKb() - before;
  // The full range is (3,200,000 - 600) / 32 = 99,981 whole steps; a smaller maxSteps wins, as in
  // the warm-up with 200.
  const int steps = std::min(maxSteps, (kRows * kRowHeight - kHeight) / kRowHeight);
  t0 = Now();
  for (int s = 1; s <= steps; ++s) {
    list->SetScrollPos(s * kRowHeight);
    // Paints at once; without it the paints of several steps could merge into one and the step
    // time would mean nothing.
    UpdateWindow(h);
  }
  r.scroll = Now() - t0;
  r.steps = steps;
  // Read while the window and its frames still exist.
  r.frames = list->CreatedFrameCount();
  // The window (and the list's base object in it) goes before the list itself.
  win->DestroyWnd();
  MSG m;
  // Empties the queue, so leftover messages are not handled during the next run's timing.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&m);
  list->Release();
  return r;
}

const wchar_t kPlainClass[] = L"BenchPlainList";

// Fills a full-width band; cairo wants channels from 0 to 1, so 0xDCE8F4 becomes about 0.86, 0.91,
// 0.96.
void Fill(cairo_t* cr, double y, double h, unsigned rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
  cairo_rectangle(cr, 0, y, kWidth, h);
  cairo_fill(cr);
}

// The peer: one surface and one text layout are set up before the clock starts and reused for
// every step.
Run RunDirect(int maxSteps) {
  Run r;
  HWND h =
      CreateWindowExW(0, kPlainClass, L"Bench", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(h, SW_SHOWNOACTIVATE);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  PangoContext* ctx = pango_cairo_create_context(cr);
  pango_cairo_context_set_resolution(ctx, 96);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(ctx, options);
  cairo_font_options_destroy(options);
  PangoLayout* layout = pango_layout_new(ctx);
  PangoFontDescription* font = pango_font_description_from_string("sans-serif 12px");
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  // Pango counts in units of 1/PANGO_SCALE pixel; ellipsizing needs this width, here 292 pixels.
  pango_layout_set_width(layout, (kWidth - 8) * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  const long before = HeapKb();
  double t0 = Now();
  // The rows of a hand-written list: a flag word each.
  std::vector<unsigned> rows(kRows, 0);
  r.insert = Now() - t0;
  r.rowsKb = HeapKb() - before;
  const int steps = std::min(maxSteps, (kRows * kRowHeight - kHeight) / kRowHeight);
  RECT all{0, 0, kWidth, kHeight};
  t0 = Now();
  for (int s = 1; s <= steps; ++s) {
    const int y = s * kRowHeight;
    // The save and restore confine the CLEAR operator to this paint; left set, it would make the
    // fills below erase instead of draw.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    // Each step starts on a row boundary and draws 19 rows, the last one cut off, since 600 / 32
    // is 18.75.
    for (int row = y / kRowHeight; row < kRows && row * kRowHeight < y + kHeight; ++row) {
      const double top = row * kRowHeight - y;
      const bool head = row % kRowsPerGroup == 0;
      // Heads win over the stripes; the others go by the parity of the flat row number, so row
      // 1001 gets kOdd.
      Fill(cr, top, kRowHeight, head ? kHead : row % 2 ? kOdd : kEven);
      rows[row] |= 0;
      const std::string text = RowText(row);
      pango_layout_set_text(layout, text.c_str(), -1);
      int tw = 0, th = 0;
      pango_layout_get_pixel_size(layout, &tw, &th);
      cairo_set_source_rgb(cr, 0x22 / 255.0, 0x22 / 255.0, 0x22 / 255.0);
      // Centres the text on a whole pixel: a height of 15 gives 8.5, rounded down to 8.
      cairo_move_to(cr, 8, top + std::floor((kRowHeight - th) / 2.0));
      pango_cairo_show_layout(cr, layout);
    }
    // Cairo must finish pending drawing before its pixels are read directly.
    cairo_surface_flush(surface);
    win::UpdateWindowSurface(h, cairo_image_surface_get_data(surface), kWidth, kHeight,
                             cairo_image_surface_get_stride(surface), &all, 0);
  }
  r.scroll = Now() - t0;
  r.steps = steps;
  DestroyWindow(h);
  g_object_unref(layout);
  g_object_unref(ctx);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return r;
}

}  // namespace

int main() {
  // Set before the engine boots, overriding any value from the caller.
  setenv("VOCORA_DISPLAY", "headless", 1);
  // Now reads the steady clock instead, so the measured times do not depend on this one.
  win::InstallManualClock(1000);
  hb::test::EngineForTests engine;
  if (!engine.Error().empty()) {
    fprintf(stderr, "boot: %s\n", win::WideToUtf8(engine.Error()).c_str());
    return 1;
  }
  WNDCLASSEXW plain{};
  plain.cbSize = sizeof(plain);
  // The class paints nothing itself; RunDirect puts the pixels on the window's surface.
  plain.lpfnWndProc = DefWindowProcW;
  plain.lpszClassName = kPlainClass;
  RegisterClassExW(&plain);
  // Larger than the full range, so by default every step runs. Text that is no number reads as 0
  // and is raised to 1, which keeps the divisions by steps valid.
  int maxSteps = 1 << 30;
  if (const char* s = getenv("GLIST_BENCH_STEPS"))
    maxSteps = std::max(1, atoi(s));
  // Warm-up: fonts and the first frames.
  RunList(200);
  RunDirect(200);
  std::vector<double> ratios;
  Run lastList, lastDirect;
  for (int round = 0; round < kRounds; ++round) {
    vocora::bench::SampleLoad();
    Run l, d;
    if (vocora::bench::OursFirst(round)) {
      l = RunList(maxSteps);
      d = RunDirect(maxSteps);
    } else {
      d = RunDirect(maxSteps);
      l = RunList(maxSteps);
    }
    vocora::bench::SampleLoad();
    // Direct over list: 0.5 ms against 0.6 ms a step gives 0.83, and the goal of 0.67 allows the
    // list about 1.5 times the direct time.
    ratios.push_back((d.scroll / d.steps) / (l.scroll / l.steps));
    lastList = l;
    lastDirect = d;
    printf("round %d: list %.3f ms a step, direct %.3f ms a step (%d steps); list insert %.1f ms\n", round,
           l.scroll / l.steps, d.scroll / d.steps, l.steps, l.insert);
    fflush(stdout);
  }
  vocora::bench::PrintRatio("one-row scroll step with paint, 100,000 rows, direct/list", ratios,
                            vocora::bench::Turns::kAlternated, 0.67);
  // Figures of the last round only; 600 / 32 + 1 gives 19 visible rows, the partly shown one
  // included.
  printf("item frames created: %zu for %d visible rows (the view holds %d rows)\n", lastList.frames,
         kHeight / kRowHeight + 1, kHeight / kRowHeight);
  printf("heap taken by inserting %d rows: list %ld KiB, a plain flag vector %ld KiB (4 bytes a row: %d KiB)\n", kRows,
         lastList.rowsKb, lastDirect.rowsKb, kRows * 4 / 1024);
  return 0;
}
