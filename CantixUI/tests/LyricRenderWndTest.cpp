// The lyric window as the dialog drives it: lyric files loaded through the lyric host, the play position given on
// every refresh, the current line and its sung part read back, and the layered surface read as the screen would
// show it.
#include <win/surface.h>

#include <fstream>

#include "Record/CLyricRenderWnd.h"
#include "RecordWindowsSupport.h"

namespace {

using record_test::RecordWindowsTest;
using LyricRenderer = RecordWindowsTest;

// Colours of the surface, premultiplied ARGB as read.
bool IsSung(DWORD px) {
  BYTE a = px >> 24, r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
  return a > 200 && r > 180 && g < 120 && b < 110;
}
bool IsUnsung(DWORD px) {
  BYTE a = px >> 24, r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
  return a > 200 && r > 200 && g > 200 && b > 200;
}

struct Surface {
  int width = 0, height = 0;
  std::vector<BYTE> pixels;
  DWORD At(int x, int y) const {
    const BYTE* p = &pixels[(size_t(y) * width + x) * 4];
    return DWORD(p[3]) << 24 | DWORD(p[2]) << 16 | DWORD(p[1]) << 8 | p[0];
  }
  // Pixels matching `test` left and right of column `split`.
  std::pair<int, int> Count(bool (*test)(DWORD), int split) const {
    int left = 0, right = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (test(At(x, y)))
          (x < split ? left : right)++;
    return {left, right};
  }
  int Opaque() const {
    int n = 0;
    for (size_t i = 3; i < pixels.size(); i += 4)
      n += pixels[i] != 0;
    return n;
  }
};

Surface Read(HWND h) {
  Surface s;
  win::SurfaceInfo info;
  EXPECT_TRUE(win::ReadWindowSurface(h, &s.pixels, &info));
  s.width = info.width;
  s.height = info.height;
  EXPECT_TRUE(info.flags & SURFACE_PER_PIXEL_ALPHA);
  return s;
}

class LyricWindow {
 public:
  explicit LyricWindow(HWND owner, int width = 600, int height = 150) {
    RECT r{100, 100, 100 + width, 100 + height};
    wnd.Create(owner, r);
    ShowWindow(wnd.m_hWnd, SW_SHOWNOACTIVATE);
  }
  CLyricRenderWnd wnd;
};

std::wstring WriteText(const std::string& dir, const char* name, const std::string& text) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return win::Utf8ToWide(path);
}

TEST_F(LyricRenderer, LineTimedLyricsFollowThePlayPositionAndKeepTheLastLineToTheEnd) {
  LyricWindow w(Owner());
  ASSERT_TRUE(w.wnd.IsWindow());
  EXPECT_TRUE(GetWindowLongW(w.wnd.m_hWnd, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_FALSE(IsWindowEnabled(w.wnd.m_hWnd)) << "click-through";
  ASSERT_TRUE(w.wnd.LoadLyric(WriteText(Dir(), "a.lrc", "[00:01.00]first line\n[00:03.00]second\n[00:10.00]last\n"),
                              L"", L""));
  EXPECT_EQ(w.wnd.m_nLyricFlags, 0x1);
  const struct {
    float t;
    int line;
    float progress;
  } cases[] = {{0.5f, 0, -0.25f}, {2.0f, 0, 0.5f}, {3.5f, 1, 0.5f / 7}, {9.99f, 1, 6.99f / 7}, {60.0f, 2, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    w.wnd.OnPlayTime(c.t);
    EXPECT_EQ(w.wnd.m_nCurLine, c.line);
    EXPECT_NEAR(w.wnd.m_fLineProgress, c.progress, 0.01);
  }
}

TEST_F(LyricRenderer, WordTimedLinesSweepWordByWordAndTheSurfaceShowsTheSungPart) {
  LyricWindow w(Owner());
  ASSERT_TRUE(w.wnd.LoadLyric(
      WriteText(Dir(), "w.txt", "[1000,2000]AAAA(1000,1000)BBBB(2000,1000)\n[9000,1000]CCCC(9000,1000)\n"), L"", L""));
  // Before the first word: nothing sung.
  w.wnd.OnPlayTime(0.5f);
  EXPECT_EQ(w.wnd.m_nCurLine, 0);
  EXPECT_FLOAT_EQ(w.wnd.m_fLineProgress, 0.0f);
  // Half the first word, the whole first word, half the second.
  w.wnd.OnPlayTime(1.5f);
  EXPECT_EQ(w.wnd.GetLyric().nWordTimed, 1);
  EXPECT_GT(w.wnd.GetLyric().vecLines[0]->nWidth, 0);
  EXPECT_GT(w.wnd.GetLyric().vecLines[0]->vecWords[1]->fX, 0);
  EXPECT_NEAR(w.wnd.m_fLineProgress, 0.25, 0.05);
  w.wnd.OnPlayTime(1.99f);
  EXPECT_NEAR(w.wnd.m_fLineProgress, 0.5, 0.05);
  Surface half = Read(w.wnd.m_hWnd);
  auto sung = half.Count(IsSung, half.width / 2);
  auto unsung = half.Count(IsUnsung, half.width / 2);
  EXPECT_GT(sung.first, 20) << "the sung half is drawn in the sung colour";
  EXPECT_LT(sung.second, 5);
  EXPECT_GT(unsung.second, 20) << "the rest in the unsung colour";
  EXPECT_LT(unsung.first, 5);
  // In the pause the next line is current, with nothing sung; the change runs a transition of 7 redraws.
  w.wnd.OnPlayTime(3.5f);
  EXPECT_EQ(w.wnd.m_nCurLine, 1);
  EXPECT_FLOAT_EQ(w.wnd.m_fLineProgress, 0.0f);
  EXPECT_EQ(w.wnd.m_nStep, 1);
  for (int i = 0; i < 6; ++i)
    w.wnd.OnPlayTime(3.6f + i * 0.1f);
  EXPECT_EQ(w.wnd.m_nStep, 7);
  // Past the last line's end (a jump over the pause's last seconds): drawn fully sung, no dots left over.
  w.wnd.OnPlayTime(11.0f);
  EXPECT_FLOAT_EQ(w.wnd.m_fLineProgress, 1.0f);
  EXPECT_EQ(w.wnd.m_nCountDown, 0);
  Surface done = Read(w.wnd.m_hWnd);
  EXPECT_EQ(done.Count(IsUnsung, done.width).first, 0);
  EXPECT_GT(done.Count(IsSung, done.width).first, 20);
}

TEST_F(LyricRenderer, LongPausesCountDownAndTheIntroToo) {
  LyricWindow w(Owner());
  ASSERT_TRUE(w.wnd.LoadLyric(
      WriteText(Dir(), "gap.txt",
                "[8000,1000]a(8000,1000)\n[16000,1000]b(16000,1000)\n[22000,1000]c(22000,1000)\n"),
      L"", L""));
  // Gaps: the intro (0..8), 9..16 (7 s), and not 17..22 (exactly 5 s).
  ASSERT_EQ(w.wnd.m_vecGaps.size(), 2u);
  const struct {
    float t;
    int dots;
  } cases[] = {{0.5f, 5}, {3.5f, 4}, {6.2f, 1}, {7.5f, 0}, {9.5f, 5}, {11.5f, 4}, {12.5f, 3},
               {13.5f, 2}, {14.5f, 1}, {15.5f, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    w.wnd.OnPlayTime(c.t);
    EXPECT_EQ(w.wnd.m_nCountDown, c.dots);
  }
}

TEST_F(LyricRenderer, ABadFileIsLoggedAndShowsNothing) {
  LyricWindow w(Owner());
  TakeLines();
  std::wstring bad = WriteText(Dir(), "bad.lrc", "no time tags at all\n");
  EXPECT_FALSE(w.wnd.LoadLyric(bad, L"", L""));
  EXPECT_EQ(CountWith(TakeLines(), L"Parse Lyric[" + bad + L"] Failed"), 1);
  EXPECT_EQ(w.wnd.m_nLyricFlags, 0);
  w.wnd.OnPlayTime(1.0f);
  EXPECT_EQ(Read(w.wnd.m_hWnd).Opaque(), 0);
}

TEST_F(LyricRenderer, EmptyLinesBecomeDotsAndMismatchedRomanisationIsDropped) {
  LyricWindow w(Owner());
  std::wstring main =
      WriteText(Dir(), "m.txt", "[1000,1000]x(1000,1000)\n[2000,1000]\n[3000,1000]y(3000,1000)\n");
  std::wstring roma = WriteText(Dir(), "r.txt", "[1000,1000]ro(1000,1000)\n");
  TakeLines();
  ASSERT_TRUE(w.wnd.LoadLyric(main, L"", roma));
  EXPECT_EQ(w.wnd.GetLyric().vecLines[1]->GetText(), L"……");
  EXPECT_EQ(w.wnd.m_nLyricFlags, 0x1) << "the romanisation did not match and went";
  EXPECT_EQ(CountWith(TakeLines(), L"音译歌词和原歌词行数不对应"), 1);
  // A matching one stays and shows with mode 1; mode 2 draws nothing.
  std::wstring roma3 =
      WriteText(Dir(), "r3.txt", "[1000,1000]ro(1000,1000)\n[2000,1000]mm(2000,1000)\n[3000,1000]ri(3000,1000)\n");
  ASSERT_TRUE(w.wnd.LoadLyric(main, L"", roma3));
  EXPECT_EQ(w.wnd.m_nLyricFlags, 0x101);
  EXPECT_TRUE(w.wnd.SetShowMode(1));
  w.wnd.OnPlayTime(1.5f);
  EXPECT_GT(Read(w.wnd.m_hWnd).Opaque(), 0);
  EXPECT_TRUE(w.wnd.SetShowMode(2));
  w.wnd.OnPlayTime(1.6f);
  EXPECT_EQ(Read(w.wnd.m_hWnd).Opaque(), 0);
}

}  // namespace
