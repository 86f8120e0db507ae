// Painting keeps every element's drawing inside the element and its clipping ancestors, whichever way the engine
// draws it (plain backgrounds are filled without a clip), repaints parts as the whole paint drew them, and lays
// labels out again when their text or font changes (labels are laid out before the paint draws them).
#include <win/surface.h>

#include <vector>

#include "HBTestSupport.h"

namespace {

using hbtest::HBTest;

class PaintTest : public HBTest {
 public:
  // The window's pixels as they are now (no repaint), 0xAARRGGBB premultiplied.
  static std::vector<DWORD> Surface(HWND h, int* width) {
    std::vector<BYTE> bytes;
    win::SurfaceInfo info{};
    EXPECT_TRUE(win::ReadWindowSurface(h, &bytes, &info));
    *width = info.width;
    std::vector<DWORD> px(bytes.size() / 4);
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = DWORD(bytes[i * 4]) | DWORD(bytes[i * 4 + 1]) << 8 | DWORD(bytes[i * 4 + 2]) << 16 |
              DWORD(bytes[i * 4 + 3]) << 24;
    return px;
  }
  // Whether any pixel of the rectangle is drawn on.
  static bool Inked(const hb::test::Image& img, RECT r) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (img.At(x, y) != 0)
          return true;
    return false;
  }
};

TEST_F(PaintTest, DrawingStaysInsideTheElementAndTheAncestorsThatClipIt) {
  struct Case {
    const char* what;
    const wchar_t* children;  // of a 100x60 popup
    RECT inked;               // must be drawn on
    RECT clean;               // must stay transparent
  };
  const Case cases[] = {
      {"text taller than its box",
       L"<static margin=\"10,10,0,0\" size=\"80,10\" font=\"sans-serif 40\" color=\"#FF000000\" text=\"Hg\"/>",
       RECT{10, 10, 90, 20}, RECT{0, 21, 100, 60}},
      {"text cut by its parent",
       L"<frame margin=\"10,10,0,0\" size=\"20,40\"><static size=\"80,40\" font=\"sans-serif 20\" "
       L"color=\"#FF000000\" text=\"WWWW\"/></frame>",
       RECT{10, 10, 30, 50}, RECT{31, 0, 100, 60}},
      {"a background cut by its parent",
       L"<frame margin=\"10,10,0,0\" size=\"20,20\"><frame margin=\"5,5,0,0\" size=\"50,50\" "
       L"background=\"#FF00FF00\"/></frame>",
       RECT{15, 15, 30, 30}, RECT{30, 0, 100, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IHBWin> win;
    HWND h = Show(std::wstring(L"<window name=\"W\" kind=\"popup\" size=\"100,60\">") + c.children + L"</window>",
                  &win);
    ASSERT_TRUE(h);
    hb::test::Image img = D().Snapshot(h);
    EXPECT_TRUE(Inked(img, c.inked));
    EXPECT_FALSE(Inked(img, c.clean));
    EXPECT_FALSE(Inked(img, RECT{0, 0, 100, 10})) << "nothing above the elements";
    win->DestroyWnd();
  }
}

TEST_F(PaintTest, RepaintingPartOfAWindowLeavesTheRestAsItWas) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"160,60\">"
                L"<frame margin=\"2,2,0,0\" size=\"156,56\" background=\"#FFE8EEF8\">"
                L"<static margin=\"4,4,0,0\" size=\"140,24\" font=\"sans-serif 16 bold\" color=\"#FF222222\" "
                L"text=\"\u6708\u4eae\u4ee3\u8868\u6211\u7684\u5fc3 moon\"/>"
                L"<static margin=\"4,30,0,0\" size=\"140,20\" font=\"sans-serif 12\" color=\"#FF1E6FD9\" "
                L"align=\"right\" text=\"100\"/></frame></window>",
                &win);
  ASSERT_TRUE(h);
  D().Snapshot(h);
  int width = 0;
  std::vector<DWORD> whole = Surface(h, &width);
  ASSERT_EQ(160, width);
  // Parts that cut through the texts and the background: what a part shows is what the whole paint showed.
  const RECT parts[] = {{30, 0, 70, 60}, {0, 12, 160, 14}, {100, 30, 150, 45}, {0, 0, 1, 1}};
  for (const RECT& part : parts) {
    SCOPED_TRACE(testing::Message() << part.left << "," << part.top << "," << part.right << "," << part.bottom);
    InvalidateRect(h, &part, FALSE);
    UpdateWindow(h);
    std::vector<DWORD> now = Surface(h, &width);
    ASSERT_EQ(whole.size(), now.size());
    size_t differing = 0;
    for (size_t i = 0; i < now.size(); ++i)
      differing += now[i] != whole[i];
    EXPECT_EQ(0u, differing);
  }
  win->DestroyWnd();
}

TEST_F(PaintTest, ALabelRepaintsWithItsNewTextAndFont) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"120,40\">"
                L"<static name=\"s\" margin=\"0,0,0,0\" size=\"120,40\" font=\"sans-serif 12\" "
                L"color=\"#FF000000\" text=\"i\"/></window>",
                &win);
  ASSERT_TRUE(h);
  auto inkedColumns = [&] {
    hb::test::Image img = D().Snapshot(h);
    int n = 0;
    for (int x = 0; x < img.width; ++x)
      n += Inked(img, RECT{x, 0, x + 1, img.height});
    return n;
  };
  int thin = inkedColumns();
  EXPECT_GT(thin, 0);
  hb::test::Elem s = D().Find(h, L"s");
  CComQIPtr<IHBControl> label(s.el.p);
  ASSERT_TRUE(label);
  label->put_Text(L"WWWW");
  int wide = inkedColumns();
  EXPECT_GT(wide, thin * 3) << "the new text was laid out before the repaint";
  CComPtr<IHBFont> font;
  label->get_Font(&font);
  ASSERT_TRUE(font);
  font->put_Size(24);
  label->put_Font(font);
  EXPECT_GT(inkedColumns(), wide) << "a bigger font";
  win->DestroyWnd();
}

}  // namespace
