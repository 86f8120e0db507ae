// GDI+ shapes, text and clipping on a DIB section, layered-window updates into the window's surface, and process
// font files.
#include <gtest/gtest.h>
#include <win/gdi.h>
#include <win/surface.h>
#include <win/window.h>

#include "DibForTest.h"

namespace {

// Starts GDI+ before each test and shuts it down after. The Graphics, brushes and fonts are locals
// of the test bodies, so they are destroyed before TearDown runs, as GDI+ requires.
class GdiPlusDraw : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input_, nullptr), Gdiplus::Ok); }
  void TearDown() override { Gdiplus::GdiplusShutdown(token_); }
  ULONG_PTR token_ = 0;
  Gdiplus::GdiplusStartupInput input_;
};

TEST_F(GdiPlusDraw, FillsLinesAndEllipsesLandPremultipliedInsideTheClip) {
  Dib dib(40, 20);
  Gdiplus::Graphics g(dib.dc);
  Gdiplus::SolidBrush red(Gdiplus::Color(0xFFFF0000));
  Gdiplus::SolidBrush halfBlue(Gdiplus::Color(0x800000FF));
  // The clip covers the left half only, which keeps columns 20 to 39 at zero for the blending,
  // line and ellipse checks that follow.
  ASSERT_EQ(g.SetClip(Gdiplus::Rect(0, 0, 20, 20)), Gdiplus::Ok);
  g.FillRectangle(&red, 0, 0, 40, 20);
  EXPECT_EQ(dib.At(5, 5), 0xFFFF0000u);
  EXPECT_EQ(dib.At(30, 5), 0u) << "outside the clip";
  g.ResetClip();
  g.FillRectangle(&halfBlue, 30, 0, 10, 20);
  // Alpha 0x80 scales blue 0xFF to 0x80. The exact value depends on the pixel having been zero
  // before the fill.
  EXPECT_EQ(dib.At(35, 5), 0x80000080u) << "premultiplied";
  Gdiplus::Pen pen(Gdiplus::Color(0xFF00FF00), 2);
  // Without antialiasing a covered pixel gets the full pen or brush colour, so the checks below
  // can compare exactly.
  g.SetSmoothingMode(Gdiplus::SmoothingModeNone);
  g.DrawLine(&pen, 20, 10, 30, 10);
  EXPECT_EQ(dib.At(25, 10), 0xFF00FF00u);
  g.FillEllipse(&red, 20, 0, 8, 8);
  EXPECT_EQ(dib.At(24, 4), 0xFFFF0000u);
  // The circle has radius 4 around (24, 4), and this corner is about 5.7 away.
  EXPECT_EQ(dib.At(20, 0), 0u) << "the corner is outside the circle";
}

TEST_F(GdiPlusDraw, AVerticalGradientRunsFromItsTopColourToItsBottomColour) {
  Dib dib(4, 101);
  Gdiplus::Graphics g(dib.dc);
  // Only alpha varies, from 0 to 0xC8 (200), so row 50 of 101 should be near 100. The tolerances
  // leave room for rounding and for where in a pixel the gradient is sampled.
  Gdiplus::LinearGradientBrush brush(Gdiplus::Rect(0, 0, 4, 101), Gdiplus::Color(0x001D1D1D), Gdiplus::Color(0xC81D1D1D),
                                     Gdiplus::LinearGradientModeVertical);
  g.FillRectangle(&brush, 0, 0, 4, 101);
  EXPECT_LE(dib.At(1, 0) >> 24, 2u);
  EXPECT_NEAR(double(dib.At(1, 50) >> 24), 100.0, 3.0);
  EXPECT_GE(dib.At(1, 100) >> 24, 0xC6u);
}

TEST_F(GdiPlusDraw, TextDrawsWithinItsMeasuredBoxInTheBrushColour) {
  Dib dib(200, 40);
  Gdiplus::Graphics g(dib.dc);
  Gdiplus::Font font(L"Sans", 20, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  Gdiplus::RectF box;
  // Measuring and drawing must use the same font and format for the box to be comparable. It is
  // measured at (0, 0), so the loop below shifts it by the drawing position (10, 5).
  g.MeasureString(L"Hello", -1, &font, Gdiplus::PointF(0, 0), Gdiplus::StringFormat::GenericTypographic(), &box);
  ASSERT_GT(box.Width, 10);
  Gdiplus::SolidBrush white(Gdiplus::Color(0xFFFFFFFF));
  g.DrawString(L"Hello", -1, &font, Gdiplus::PointF(10, 5), Gdiplus::StringFormat::GenericTypographic(), &white);
  int inside = 0, outside = 0;
  for (int y = 0; y < dib.h; ++y)
    for (int x = 0; x < dib.w; ++x) {
      if (dib.At(x, y) == 0)
        continue;
      // One extra pixel on the right and bottom allows for fractional box sizes and antialiased
      // edges.
      bool in = x >= 10 && x <= 10 + box.Width + 1 && y >= 5 && y <= 5 + box.Height + 1;
      (in ? inside : outside)++;
    }
  // Guards the next check, which would also pass if nothing had been drawn.
  EXPECT_GT(inside, 30);
  EXPECT_EQ(outside, 0);
}

LRESULT CALLBACK Plain(HWND h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProcW(h, m, w, l);
}

TEST(LayeredWindow, UpdateCopiesTheSourcePixelsWithPerPixelAlpha) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = Plain;
  wc.lpszClassName = L"LayeredWindowTest";
  RegisterClassExW(&wc);
  HWND plain = CreateWindowExW(0, L"LayeredWindowTest", L"", WS_POPUP, 0, 0, 20, 10, nullptr, nullptr, nullptr, nullptr);
  HWND layered = CreateWindowExW(WS_EX_LAYERED, L"LayeredWindowTest", L"", WS_POPUP, 0, 0, 20, 10, nullptr, nullptr,
                                 nullptr, nullptr);
  Dib dib(30, 10);
  for (int i = 0; i < 300; ++i)
    dib.bits[i] = (i % 30) < 25 ? 0x80400000u : 0xFF0000FFu;  // the last five columns opaque blue
  // A 20-wide copy from column 10 takes source columns 10 to 29, so the blue columns 25 to 29 land
  // in window columns 15 to 19.
  POINT src{10, 0};
  SIZE size{20, 10};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 200, AC_SRC_ALPHA};
  // Refused because this window was created without WS_EX_LAYERED; the other arguments are the
  // ones that succeed below.
  EXPECT_FALSE(UpdateLayeredWindow(plain, nullptr, nullptr, &size, dib.dc, &src, 0, &blend, ULW_ALPHA));
  // From source column 10, a width of 40 would need columns up to 49 of a 30-wide bitmap.
  SIZE tooBig{40, 10};
  EXPECT_FALSE(UpdateLayeredWindow(layered, nullptr, nullptr, &tooBig, dib.dc, &src, 0, &blend, ULW_ALPHA));
  POINT dst{100, 50};
  ASSERT_TRUE(UpdateLayeredWindow(layered, nullptr, &dst, &size, dib.dc, &src, 0, &blend, ULW_ALPHA));
  std::vector<BYTE> px;
  win::SurfaceInfo info;
  ASSERT_TRUE(win::ReadWindowSurface(layered, &px, &info));
  EXPECT_EQ(info.width, 20);
  EXPECT_EQ(info.height, 10);
  EXPECT_TRUE(info.flags & SURFACE_PER_PIXEL_ALPHA);
  // The constant alpha is reported beside the pixels and not multiplied into them: the first pixel
  // below still has alpha 0x80.
  EXPECT_EQ(info.opacity, 200);
  // Bytes are stored blue, green, red, alpha in rows of 20 * 4 bytes. Reassembling them as
  // 0xAARRGGBB lets them be compared with the values written to the DIB.
  auto at = [&](int x, int y) {
    const BYTE* p = &px[(y * 20 + x) * 4];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  };
  EXPECT_EQ(at(0, 0), 0x80400000u) << "source column 10";
  EXPECT_EQ(at(19, 9), 0xFF0000FFu) << "source column 29";
  RECT r{};
  GetWindowRect(layered, &r);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  DestroyWindow(plain);
  DestroyWindow(layered);
}

TEST(FontResource, AMissingFileAddsNothingAndRemovesNothing) {
  EXPECT_EQ(AddFontResourceExW(L"/nonexistent/Multicolore.otf", FR_PRIVATE, nullptr), 0);
  EXPECT_FALSE(RemoveFontResourceExW(L"/nonexistent/Multicolore.otf", FR_PRIVATE, nullptr));
}

}  // namespace
