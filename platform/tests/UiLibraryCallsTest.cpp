// Calls the uninstaller's UI library needs: rectangles, MulDiv, text metrics, saved DC states, paint DCs that
// reach the window's surface, image parts with wrap modes, rectangles outlines, font families, layered
// attributes and the small system answers.
#include <gtest/gtest.h>
#include <win/gdi.h>
#include <win/surface.h>
#include <win/window.h>

#include <array>
#include <vector>
#include <wchar.h>

#include "DibForTest.h"

namespace {

// Rectangles include left and top but not right and bottom. The overlap of a and b takes the
// larger left and top and the smaller right and bottom, which is 5, 5, 10, 10.
TEST(RectCalls, ArithmeticTable) {
  RECT a{0, 0, 10, 10}, b{5, 5, 20, 20}, empty{3, 3, 3, 8}, r{};
  EXPECT_TRUE(IntersectRect(&r, &a, &b));
  // EqualRect wants a pointer, and the temporary array supplies one that lives until the full
  // expression ends.
  EXPECT_TRUE(EqualRect(&r, std::array<RECT, 1>{RECT{5, 5, 10, 10}}.data()));
  RECT far{30, 30, 40, 40};
  EXPECT_FALSE(IntersectRect(&r, &a, &far));
  // A failed intersection must also overwrite r, which still held the overlap from before.
  EXPECT_TRUE(IsRectEmpty(&r));
  EXPECT_TRUE(UnionRect(&r, &a, &b));
  EXPECT_EQ(r.right, 20);
  // empty is 5 high but 0 wide, and no width is enough to count as empty.
  EXPECT_TRUE(UnionRect(&r, &empty, &a));
  EXPECT_TRUE(EqualRect(&r, &a)) << "an empty rectangle adds nothing";
  EXPECT_TRUE(IsRectEmpty(&empty));
  EXPECT_TRUE(PtInRect(&a, POINT{0, 0}));
  EXPECT_FALSE(PtInRect(&a, POINT{10, 5})) << "right and bottom are outside";
  SetRect(&r, 1, 2, 3, 4);
  // 1, 2, 3, 4 grown by 1 and 2 on each side is 0, 0, 4, 6; the offset below then makes it -5, 5,
  // -1, 11.
  InflateRect(&r, 1, 2);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.bottom, 6);
  OffsetRect(&r, -5, 5);
  EXPECT_EQ(r.left, -5);
  EXPECT_EQ(r.top, 5);
  RECT c;
  CopyRect(&c, &r);
  EXPECT_TRUE(EqualRect(&c, &r));
  SetRectEmpty(&c);
  EXPECT_TRUE(IsRectEmpty(&c));
  // MulDiv rounds halves away from zero: 30 / 4 = 7.5 gives 8 and -2.5 gives -3. It answers -1 for
  // a zero divisor and for a result outside 32 bits, such as 0x40000000 * 8.
  struct Mul {
    int n, num, den, expected;
  };
  for (const Mul m : {Mul{10, 3, 4, 8}, Mul{-10, 3, 4, -8}, Mul{5, 1, 2, 3}, Mul{-5, 1, 2, -3}, Mul{1, 1, 0, -1},
                      Mul{0x40000000, 8, 1, -1}})
    EXPECT_EQ(MulDiv(m.n, m.num, m.den), m.expected) << m.n << "*" << m.num << "/" << m.den;
}

TEST(GdiStateCalls, TextMetricsAndSavedStates) {
  HDC dc = CreateCompatibleDC(nullptr);
  LOGFONTW lf{};
  // A negative height asks for the character height without internal leading, so 16 and 8 give two
  // clearly different fonts.
  lf.lfHeight = -16;
  HFONT big = CreateFontIndirectW(&lf);
  lf.lfHeight = -8;
  HFONT small = CreateFontIndirectW(&lf);
  SelectObject(dc, big);
  TEXTMETRICW tmBig{}, tmSmall{};
  ASSERT_TRUE(GetTextMetricsW(dc, &tmBig));
  EXPECT_GT(tmBig.tmHeight, 0);
  EXPECT_EQ(tmBig.tmHeight, tmBig.tmAscent + tmBig.tmDescent);
  EXPECT_GT(tmBig.tmAveCharWidth, 0);
  // The first saved state holds the big font and an origin of 0, 0. The font and origin change
  // before the second save, so restoring to the wrong level would show in both checks below.
  int level = SaveDC(dc);
  EXPECT_EQ(level, 1);
  SelectObject(dc, small);
  SetViewportOrgEx(dc, 3, 4, nullptr);
  ASSERT_TRUE(GetTextMetricsW(dc, &tmSmall));
  EXPECT_LT(tmSmall.tmHeight, tmBig.tmHeight);
  EXPECT_EQ(SaveDC(dc), 2);
  EXPECT_TRUE(RestoreDC(dc, level)) << "back to the first state, dropping the second";
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), big);
  POINT org{};
  GetViewportOrgEx(dc, &org);
  EXPECT_EQ(org.x, 0);
  // -1 means the most recent save, and the restore to level 1 has used up both.
  EXPECT_FALSE(RestoreDC(dc, -1)) << "nothing saved any more";
  EXPECT_FALSE(GetTextMetricsW(nullptr, &tmBig));
  // The DC goes first because big is selected into it again, and a font must not be deleted while
  // a DC holds it.
  DeleteDC(dc);
  DeleteObject(big);
  DeleteObject(small);
}

// The window's user data is the switch: nonzero fills with blue, zero paints nothing. BeginPaint
// and EndPaint run either way, since without them the area stays invalid and WM_PAINT keeps
// coming.
LRESULT CALLBACK PaintProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (GetWindowLongPtrW(h, GWLP_USERDATA)) {
      // Larger than the 40 x 30 window, so nothing but the DC's own clipping can limit the fill.
      RECT all{0, 0, 100, 100};
      HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
      FillRect(dc, &all, blue);
      DeleteObject(blue);
    }
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// Packs the bytes, stored blue, green, red, alpha, into 0xAARRGGBB. Rows are taken as width * 4
// bytes, and x and y must lie inside the surface. The failure value matches no colour the tests
// expect.
uint32_t SurfaceAt(HWND h, int x, int y) {
  std::vector<BYTE> px;
  win::SurfaceInfo info;
  if (!win::ReadWindowSurface(h, &px, &info))
    return 0xDEADBEEF;
  const BYTE* p = &px[(size_t(y) * info.width + x) * 4];
  return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// The Windows faces the UI names that no Linux system ships are drawn in the free stand-in (fonts-wqy-microhei),
// whatever the system's default sans font is; another missing face falls back to that default.
TEST(GdiStateCalls, WindowsFacesWeCannotShipAreDrawnInTheirStandIn) {
  HDC dc = CreateCompatibleDC(nullptr);
  // Tells faces apart by how wide a fixed text comes out, so equal widths stand for the same font.
  auto width = [&](const wchar_t* face) {
    LOGFONTW lf{};
    lf.lfHeight = -20;
    // Copies at most 31 characters; the zeroed structure supplies the terminator in the last
    // place.
    wcsncpy(lf.lfFaceName, face, 31);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, L"Vocora Sing 0123 WWW", 20, &size);
    // The old font goes back in so that the temporary one can be deleted.
    SelectObject(dc, old);
    DeleteObject(font);
    return size.cx;
  };
  const LONG standIn = width(L"WenQuanYi Micro Hei");
  ASSERT_GT(standIn, 0);
  // One name appears again in lower case, so the lookup has to ignore case.
  for (const wchar_t* face : {L"Microsoft YaHei", L"microsoft yahei", L"\u5fae\u8f6f\u96c5\u9ed1", L"SimSun"})
    EXPECT_EQ(width(face), standIn) << face;
  EXPECT_EQ(width(L"No Such Face Anywhere"), width(L"Sans"));
  DeleteDC(dc);
}

TEST(PaintIntoSurface, DrawingReachesTheUpdateRectangleOnlyAndNothingDrawnChangesNothing) {
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = PaintProc;
  wc.lpszClassName = L"PaintIntoSurfaceTest";
  RegisterClassExW(&wc);
  HWND h = CreateWindowExW(0, L"PaintIntoSurfaceTest", L"", WS_POPUP, 0, 0, 40, 30, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_TRUE(h);
  // Opaque red for each pixel; the 160 passed below is the row length, 40 pixels of 4 bytes.
  std::vector<uint32_t> red(40 * 30, 0xFFFF0000u);
  ASSERT_TRUE(win::UpdateWindowSurface(h, reinterpret_cast<const BYTE*>(red.data()), 40, 30, 160, nullptr, 0));
  // Clears whatever update area is pending, so that the next paint covers part and nothing else.
  ValidateRect(h, nullptr);
  SetWindowLongPtrW(h, GWLP_USERDATA, 1);
  RECT part{10, 10, 20, 20};
  InvalidateRect(h, &part, FALSE);
  // Sends WM_PAINT straight to the procedure if an area is invalid, so no message loop is needed.
  UpdateWindow(h);
  EXPECT_EQ(SurfaceAt(h, 15, 15), 0xFF0000FFu);
  EXPECT_EQ(SurfaceAt(h, 5, 5), 0xFFFF0000u) << "outside the update rectangle the surface stays";
  // Just past the rectangle: with right and bottom excluded, 19, 19 is its last pixel.
  EXPECT_EQ(SurfaceAt(h, 20, 20), 0xFFFF0000u);

  win::SurfaceInfo before, after;
  win::GetWindowSurfaceInfo(h, &before);
  // Switches the fill off. The whole window is invalid this time, yet the serial must stay as it
  // was.
  SetWindowLongPtrW(h, GWLP_USERDATA, 0);
  InvalidateRect(h, nullptr, FALSE);
  UpdateWindow(h);
  win::GetWindowSurfaceInfo(h, &after);
  EXPECT_EQ(after.serial, before.serial) << "a paint that drew nothing hands over nothing";
  DestroyWindow(h);
}

// GDI+ has to be started before any of its objects exist and shut down after they are gone. The
// tests keep theirs in local scope, so they are destroyed before TearDown.
class UiGdiPlus : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body.
  void SetUp() override { ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input_, nullptr), Gdiplus::Ok); }
  void TearDown() override { Gdiplus::GdiplusShutdown(token_); }
  ULONG_PTR token_ = 0;
  Gdiplus::GdiplusStartupInput input_;
};

TEST_F(UiGdiPlus, ImagePartsWithWrapModesAndRectangleOutlines) {
  Gdiplus::Bitmap pic(4, 1);
  const ARGB colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  for (int x = 0; x < 4; ++x)
    pic.SetPixel(x, 0, Gdiplus::Color(colours[x]));
  // The flip mirrors the image at its borders, so filtering at an edge meets the edge's own colour
  // again.
  Gdiplus::ImageAttributes flip;
  flip.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
  Dib dib(20, 10);
  {
    // Ends with its block, so drawing is finished when the pixels are read.
    Gdiplus::Graphics g(dib.dc);
    // Columns 1 and 2 into 16 x 8: the edges are those columns' own colours, nothing of columns 0 or 3.
    g.DrawImage(&pic, Gdiplus::Rect(2, 1, 16, 8), 1, 0, 2, 1, Gdiplus::UnitPixel, &flip);
  }
  EXPECT_EQ(dib.At(2, 1), colours[1]);
  EXPECT_EQ(dib.At(17, 8), colours[2]);
  EXPECT_EQ(dib.At(1, 1), 0u);
  Dib clamp(20, 10);
  {
    Gdiplus::Graphics g(clamp.dc);
    g.DrawImage(&pic, Gdiplus::Rect(2, 1, 16, 8), 1, 0, 2, 1, Gdiplus::UnitPixel, nullptr);
  }
  EXPECT_LT(clamp.At(2, 1) >> 24, 255u) << "without the flip the edge blends with what lies outside";

  Dib box(10, 10);
  {
    Gdiplus::Graphics g(box.dc);
    Gdiplus::Pen black(Gdiplus::Color(0xFF000000), 1);
    // Without smoothing a pixel is either fully drawn or untouched, which allows exact
    // comparisons.
    g.SetSmoothingMode(Gdiplus::SmoothingModeNone);
    // The far edges are drawn at 1 + 5 = 6 and 1 + 4 = 5, so 6, 5 is the last corner, 3, 3 is
    // inside and 7, 6 is beyond.
    g.DrawRectangle(&black, 1, 1, 5, 4);
  }
  EXPECT_EQ(box.At(1, 1), 0xFF000000u);
  EXPECT_EQ(box.At(6, 5), 0xFF000000u);
  EXPECT_EQ(box.At(6, 3), 0xFF000000u);
  EXPECT_EQ(box.At(3, 3), 0u);
  EXPECT_EQ(box.At(7, 6), 0u);
}

TEST_F(UiGdiPlus, FontFamiliesAndFontsFromALogFont) {
  // Asking for a family by name reports a missing face, while the LOGFONTW route below takes
  // another one for the same name.
  EXPECT_EQ(Gdiplus::FontFamily(L"No Such Face 4711").GetLastStatus(), Gdiplus::FontFamilyNotFound);
  EXPECT_EQ(Gdiplus::FontFamily(L"dejavu sans").GetLastStatus(), Gdiplus::Ok) << "names compare without case";
  HDC dc = CreateCompatibleDC(nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -14;
  wcscpy(lf.lfFaceName, L"No Such Face 4711");
  Gdiplus::Font fallback(dc, &lf);
  EXPECT_EQ(fallback.GetLastStatus(), Gdiplus::Ok) << "a LOGFONTW falls back as GDI does";
  Gdiplus::Font selected(dc);
  EXPECT_EQ(selected.GetLastStatus(), Gdiplus::Ok);
  Dib dib(60, 30);
  {
    Gdiplus::Graphics g(dib.dc);
    Gdiplus::SolidBrush black(Gdiplus::Color(0xFF000000));
    g.DrawString(L"W", 1, &fallback, Gdiplus::PointF(2, 2), nullptr, &black);
  }
  // Counts pixels more than half opaque. A low threshold proves that a glyph was drawn without
  // tying the test to one font's shapes.
  int ink = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x)
      ink += (dib.At(x, y) >> 24) > 128;
  EXPECT_GT(ink, 5);
  DeleteDC(dc);
}

TEST_F(UiGdiPlus, FlatFontStringFormatAndDrawCalls) {
  HDC dc = CreateCompatibleDC(nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -14;
  wcscpy(lf.lfFaceName, L"No Such Face 4711");
  Gdiplus::GpFont* fromLog = nullptr;
  Gdiplus::GpFont* fromDc = nullptr;
  EXPECT_EQ(Gdiplus::GdipCreateFontFromLogfontW(dc, &lf, &fromLog), Gdiplus::Ok);
  EXPECT_EQ(Gdiplus::GdipCreateFontFromDC(dc, &fromDc), Gdiplus::Ok);
  EXPECT_NE(fromDc, nullptr);
  Gdiplus::GdipDeleteFont(fromDc);
  // fromDc still holds the deleted font's address, so the null check below proves that the failing
  // call resets its output.
  EXPECT_EQ(Gdiplus::GdipCreateFontFromDC(nullptr, &fromDc), Gdiplus::InvalidParameter);
  EXPECT_EQ(fromDc, nullptr);
  EXPECT_EQ(Gdiplus::GdipCreateFontFromLogfontW(dc, &lf, nullptr), Gdiplus::InvalidParameter);
  Gdiplus::GpStringFormat* format = nullptr;
  EXPECT_EQ(Gdiplus::GdipCreateStringFormat(StringFormatFlagsNone, LANG_NEUTRAL, &format), Gdiplus::Ok);
  ASSERT_NE(format, nullptr);
  Dib dib(40, 30);
  {
    Gdiplus::Graphics g(dib.dc);
    Gdiplus::SolidBrush black(Gdiplus::Color(0xFF000000));
    // Zero width and height leave the layout unbounded; the ink count below confirms that the text
    // is still drawn.
    Gdiplus::RectF at(2, 2, 0, 0);
    EXPECT_EQ(Gdiplus::GdipDrawString(&g, L"W", 1, fromLog, &at, format, &black), Gdiplus::Ok);
  }
  int ink = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      ink += (dib.At(x, y) >> 24) > 128;
  EXPECT_GT(ink, 5);
  Gdiplus::GdipDeleteStringFormat(format);
  Gdiplus::GdipDeleteFont(fromLog);
  DeleteDC(dc);
}

TEST_F(UiGdiPlus, GraphicsOfAClippedDcWithAnOriginKeepsBoth) {
  Dib dib(20, 20);
  SetViewportOrgEx(dib.dc, 5, 5, nullptr);
  IntersectClipRect(dib.dc, 0, 0, 5, 5);  // logical: device 5..10
  {
    Gdiplus::Graphics g(dib.dc);
    Gdiplus::SolidBrush red(Gdiplus::Color(0xFFFF0000));
    g.SetClip(Gdiplus::Rect(0, 0, 20, 20));  // cannot widen the DC's clip
    // Origin and clip work together: the fill starts at device 5, 5 and would reach 25, but the
    // DC's clip stops it at 10.
    g.FillRectangle(&red, 0, 0, 20, 20);
  }
  EXPECT_EQ(dib.At(5, 5), 0xFFFF0000u);
  EXPECT_EQ(dib.At(9, 9), 0xFFFF0000u);
  EXPECT_EQ(dib.At(10, 10), 0u);
  EXPECT_EQ(dib.At(2, 2), 0u);
}

TEST(WindowSmallCalls, LayeredAttributesSystemAnswersAndDesktopChildren) {
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"UiSmallCallsTest";
  RegisterClassExW(&wc);
  HWND plain = CreateWindowExW(0, L"UiSmallCallsTest", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND layered =
      CreateWindowExW(WS_EX_LAYERED, L"UiSmallCallsTest", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // Refused because the window lacks WS_EX_LAYERED.
  EXPECT_FALSE(SetLayeredWindowAttributes(plain, 0, 128, LWA_ALPHA));
  EXPECT_TRUE(SetLayeredWindowAttributes(layered, 0, 128, LWA_ALPHA));
  std::vector<uint32_t> px(100, 0xFF000000u);
  win::UpdateWindowSurface(layered, reinterpret_cast<const BYTE*>(px.data()), 10, 10, 40, nullptr, 0);
  win::SurfaceInfo info;
  ASSERT_TRUE(win::GetWindowSurfaceInfo(layered, &info));
  // The window's opacity is kept apart from its pixels, which were all handed over with full
  // alpha.
  EXPECT_EQ(info.opacity, 128);
  EXPECT_EQ(GetDoubleClickTime(), 500u);
  BOOL full = FALSE;
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &full, 0));
  EXPECT_TRUE(full);
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, nullptr, 0));
  // Zero size, a negative position and no WS_VISIBLE must not prevent creation.
  HWND child = CreateWindowExW(0, L"UiSmallCallsTest", L"", WS_CHILD | WS_DISABLED, -5, -5, 0, 0, GetDesktopWindow(),
                               nullptr, nullptr, nullptr);
  ASSERT_TRUE(child) << "a hidden child of the desktop window";
  EXPECT_EQ(GetAncestor(child, GA_PARENT), GetDesktopWindow());
  EXPECT_FALSE(IsWindowEnabled(child));
  DestroyWindow(child);
  DestroyWindow(plain);
  DestroyWindow(layered);
}

}  // namespace
