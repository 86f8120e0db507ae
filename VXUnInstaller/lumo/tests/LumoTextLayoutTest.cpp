// Text layout: line breaking, "..." shortening, the character-by-character drawer and its alignment flags.
#include <gtest/gtest.h>

#include "LumoTestSupport.h"
#include "lumo/LMControl.h"
#include "lumo/LMTextLayout.h"

namespace lumo {
namespace {

using testing::EnsureUI;

// A memory DC with the library's default font selected.
class TextDc {
 public:
  TextDc() {
    EnsureUI();
    GetDefaultFont(&font);
    dc = CreateCompatibleDC(nullptr);
    hfont = CreateFontIndirectW(&font);
    old = SelectObject(dc, hfont);
  }
  ~TextDc() {
    // The old font goes back first, since a font should not be deleted while it is selected into a
    // DC.
    SelectObject(dc, old);
    DeleteObject(hfont);
    DeleteDC(dc);
  }
  int Width(const std::wstring& s) const {
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, s.c_str(), int(s.size()), &size);
    return size.cx;
  }
  TEXTMETRICW Metrics() const {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    return tm;
  }
  LOGFONTW font;
  HDC dc;
  HFONT hfont;
  HGDIOBJ old;
};

TEST(LumoTextLayout, WrapTextBreaksLinesAsMeasured) {
  TextDc t;
  const int abc = t.Width(L"abc");
  ASSERT_GT(abc, 0);
  LMWrapResult exact = WrapText(t.dc, L"abc", abc);
  EXPECT_EQ(exact.nLines, 1);
  EXPECT_EQ(exact.text, L"abc");
  EXPECT_EQ(exact.nWidth, abc);

  // One pixel too few pushes the c to a second line. The reported width is then the limit itself,
  // unlike the newline case below.
  LMWrapResult narrower = WrapText(t.dc, L"abc", abc - 1);
  EXPECT_EQ(narrower.nLines, 2);
  EXPECT_EQ(narrower.text, L"ab\nc");
  EXPECT_EQ(narrower.nWidth, abc - 1);

  LMWrapResult lf = WrapText(t.dc, L"ab\ncd\ne", 1000);
  EXPECT_EQ(lf.nLines, 3);
  EXPECT_EQ(lf.text, L"ab\ncd\ne");
  EXPECT_EQ(lf.nWidth, t.Width(L"e")) << "the last line's width";

  const int w = t.Width(L"W");
  // A character that does not fit even on a line of its own ends the wrapping with -1 instead of a
  // line count.
  LMWrapResult tooWide = WrapText(t.dc, L"i\nW", w - 1);
  EXPECT_EQ(tooWide.nLines, -1);
  EXPECT_EQ(tooWide.text, L"i\n") << "only the completed lines are kept";
}

TEST(LumoTextLayout, EllipsizeCases) {
  TextDc t;
  // The limits are built from measured widths, so the cases do not depend on the font's size. If
  // the dots took 9 pixels and "ab" 12, the last limit would be 21 and "ab..." would just fit.
  const int dots = t.Width(L"...");
  struct Case {
    const char* name;
    std::wstring text;
    int limit;
    std::wstring expected;
  };
  const Case cases[] = {
      {"fits", L"abc", t.Width(L"abc"), L"abc"},
      {"narrower than the dots", L"abcdef", dots - 1, L""},
      {"room for the dots only", L"WWWW", dots, L"..."},
      {"longest prefix", L"abcdef", dots + t.Width(L"ab"), L"ab..."},
  };
  for (const Case& k : cases)
    EXPECT_EQ(EllipsizeText(t.dc, k.text, k.limit), k.expected) << k.name;
}

// A layout tied to two opposite edges gets its size from them, so one such pair, in either
// direction, makes SetLayoutSize set neither width nor height.
TEST(LumoTextLayout, SetLayoutSizeLeavesStretchedLayoutsAlone) {
  CLMLayout stretched;
  stretched.bHasLeft = stretched.bHasRight = 1;
  SetLayoutSize(&stretched, 10, 20);
  EXPECT_EQ(stretched.bHasWidth, 0);
  EXPECT_EQ(stretched.bHasHeight, 0);
  CLMLayout tall;
  tall.bHasTop = tall.bHasBottom = 1;
  SetLayoutSize(&tall, 10, 20);
  EXPECT_EQ(tall.bHasWidth, 0);
  CLMLayout free;
  free.bHasLeft = 1;
  // The height comes before the width: 10 ends up in nHeight and 20 in nWidth.
  SetLayoutSize(&free, 10, 20);
  EXPECT_EQ(free.nWidth, 20);
  EXPECT_EQ(free.nHeight, 10);
  EXPECT_EQ(free.bHasWidth, 1);
  EXPECT_EQ(free.bHasHeight, 1);
}

// The ink box (pixels darker than mid grey) of what the drawer drew on white.
struct Ink {
  // The starting values are reversed, so the first dark pixel replaces all four. If right is still
  // -1, no pixel was dark.
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
  bool Empty() const { return right < 0; }
};

Ink Draw(const std::wstring& text, UINT flags, int w, int h, int* lines = nullptr) {
  TextDc t;
  Gdiplus::Bitmap bmp(w, h);
  {
    // The inner block destroys the Graphics before GetPixel reads the bitmap, so the drawing is
    // finished by then.
    Gdiplus::Graphics g(&bmp);
    g.Clear(Gdiplus::Color(0xFFFFFFFF));
    LMSolidBrush black{LMColor(0xFF000000)};
    LMDrawContext ctx;
    ctx.pGraphics = &g;
    ctx.font = t.font;
    ctx.pBrush = &black;
    int n = DrawTextInRect(ctx, text, 0, flags, 0, 0, w, h);
    if (lines)
      *lines = n;
  }
  Ink ink;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Gdiplus::Color c;
      bmp.GetPixel(x, y, &c);
      if (c.GetR() < 128) {
        ink.left = std::min(ink.left, x);
        ink.top = std::min(ink.top, y);
        ink.right = std::max(ink.right, x);
        ink.bottom = std::max(ink.bottom, y);
      }
    }
  }
  return ink;
}

TEST(LumoTextLayout, AlignmentFlagsMoveAOneLineText) {
  TextDc t;
  const int W = 100, H = 40;
  const int width = t.Width(L"XY");
  const int th = t.Metrics().tmHeight;
  // The unaligned drawing is the reference. Comparing offsets from it cancels the empty margin
  // that the glyphs have inside their cells.
  Ink base = Draw(L"XY", 0, W, H);
  ASSERT_FALSE(base.Empty());
  struct Case {
    UINT flags;
    int dx, dy;
  };
  // For a text 20 wide and 16 high in the 100 by 40 rectangle, centring moves it by (100 - 20 - 1)
  // / 2 = 39 across and 11 down, right alignment by 78, and bottom alignment by 26.
  const Case cases[] = {
      {kLMTextHCenter, (W - width - 1) / 2, 0},
      {kLMTextVCenter, 0, (H - th - 1) / 2},
      {kLMTextRight, W - width - 2, 0},
      {kLMTextBottom, 0, H - th + 2},
      {kLMTextHCenter | kLMTextRight, W - width - 2, 0},  // right wins over centre
  };
  for (const Case& k : cases) {
    Ink moved = Draw(L"XY", k.flags, W, H);
    EXPECT_EQ(moved.left - base.left, k.dx) << k.flags;
    EXPECT_EQ(moved.top - base.top, k.dy) << k.flags;
  }
  // Two lines: the flags do nothing.
  Ink two = Draw(L"XY\nXY", kLMTextHCenter | kLMTextVCenter, W, H);
  EXPECT_EQ(two.left, base.left);
  EXPECT_EQ(two.top, base.top);
}

TEST(LumoTextLayout, TabsAdvanceFourAverageWidthsAndWrapAtTheEdge) {
  TextDc t;
  const int avg = t.Metrics().tmAveCharWidth;
  const int lineHeight = t.Metrics().tmHeight;
  ASSERT_GT(avg, 0);
  Ink plain = Draw(L"X", 0, 200, 60);
  Ink tabbed = Draw(L"\tX", 0, 200, 60);
  // With an average width of 6 the X moves by 24 pixels. The difference of two drawings removes
  // the X's own left margin.
  EXPECT_EQ(tabbed.left - plain.left, 4 * avg);
  EXPECT_TRUE(Draw(L"\t", 0, 200, 60).Empty()) << "a tab draws nothing";
  // A tab that crosses the right edge starts a line: the Y lands on the second line.
  const int W = 4 * avg + 2;
  // The rectangle is only two pixels wider than a tab, so the X and the tab together pass its
  // right edge. Ink at or below one line height shows that the Y moved down.
  Ink crossing = Draw(L"X\tY", 0, W, 60);
  EXPECT_GE(crossing.bottom, lineHeight);
}

TEST(LumoTextLayout, ACharacterWiderThanTheRectangleDrawsOnlyCompletedLines) {
  TextDc t;
  const int w = t.Width(L"W");
  int lines = 0;
  // The rectangle is one pixel too narrow for the W. The "i" line was completed by its newline and
  // is drawn, and the result is -1, as with WrapText.
  Ink ink = Draw(L"i\nW", 0, w - 1, 60, &lines);
  EXPECT_EQ(lines, -1);
  ASSERT_FALSE(ink.Empty());
  EXPECT_LT(ink.bottom, t.Metrics().tmHeight) << "the W line is not drawn";
}

}  // namespace
}  // namespace lumo
