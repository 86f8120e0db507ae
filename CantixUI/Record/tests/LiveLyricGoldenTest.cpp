// The live lyric window's pictures against goldens (the test fonts): a half-sung line in both modes, and with
// the hover background. The window's behaviour is tested with the client's other windows.
#include <gtest/gtest.h>

#include <HB/Automation.h>
#include <win/surface.h>

#include <fstream>

#include "testing/TestHome.h"
#include "windows/CLyricRenderWndForLiveShow.h"

namespace {

// A function that returns a value cannot use ASSERT_, so a failed surface read is only recorded
// here and the caller still goes on to its comparison.
hb::automation::Image Picture(HWND h) {
  hb::automation::Image image;
  win::SurfaceInfo info;
  EXPECT_TRUE(win::ReadWindowSurface(h, &image.pixels, &info));
  image.width = info.width;
  image.height = info.height;
  return image;
}

std::wstring WriteText(const std::string& dir, const char* name, const std::string& text) {
  std::string path = dir + "/" + name;
  // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
  // before the path reaches LoadLyric.
  std::ofstream(path, std::ios::binary) << text;
  return win::Utf8ToWide(path);
}

TEST(LiveLyricWnd, HalfSungLinesInBothModesAndTheHoverBackground) {
  const std::string dir = vocora::testing::MakeTempDir("lyric");
  const std::wstring main = WriteText(dir, "m.txt",
                                      "[1000,2000]Sing(1000,1000)Song(2000,1000)\n"
                                      "[3000,2000]Next(3000,1000)Line(4000,1000)\n");
  const std::wstring roma = WriteText(dir, "r.txt",
                                      "[1000,2000]sing(1000,1000)song(2000,1000)\n"
                                      "[3000,2000]next(3000,1000)line(4000,1000)\n");
  struct Case {
    const char* golden;
    int mode;
    bool background;
  };
  // Each case gets a new window, so no mode, background or progress carries over from the one
  // before.
  for (const Case& c : {Case{"LiveLyricMode0.png", 0, false}, Case{"LiveLyricMode1.png", 1, false},
                        Case{"LiveLyricHover.png", 1, true}}) {
    SCOPED_TRACE(c.golden);
    CLyricRenderWndForLiveShow wnd;
    wnd.Create(nullptr, RECT{100, 100, 900, 220});
    ShowWindow(wnd.m_hWnd, SW_SHOWNOACTIVATE);
    ASSERT_TRUE(wnd.LoadLyric(main, L"", roma));
    wnd.SetShowMode(c.mode);
    wnd.m_bShowBackground = c.background ? 1 : 0;
    // 1.99 s is 990 ms into the first word (1000 to 2000 ms) and before the second begins, so
    // about half of the line is sung.
    wnd.UpdatePlayTime(1.99f);
    ASSERT_TRUE(IsWindowVisible(wnd.m_hWnd));
    // A line without width was never laid out; stopping here, with the timed word count and
    // current line printed, explains more than a differing picture.
    ASSERT_GT(wnd.GetLyric().vecLines[0]->nWidth, 0) << wnd.GetLyric().nWordTimed << " " << wnd.m_nCurLine;
    // The first of the two words sung.
    EXPECT_GT(wnd.m_fLineProgress, 0.3f);
    EXPECT_LT(wnd.m_fLineProgress, 0.7f);
    // CompareGolden answers a match with an empty string; anything else is printed as the failure.
    EXPECT_EQ("", Picture(wnd.m_hWnd).CompareGolden(std::string(RECORD_GOLDEN_DIR) + "/" + c.golden, 3));
  }
}

}  // namespace
