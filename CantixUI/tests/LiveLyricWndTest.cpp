// The live room's lyric window as the anchor window drives it: the lyric files loaded, the play position given,
// the pointer resting on it (fake clock), a drag onto the taskbar, and its title bar's buttons.
#include <win/surface.h>

#include <fstream>

#include "RecordWindowsSupport.h"
#include "windows/CLyricRenderWndForLiveShow.h"

namespace {

using LiveLyricWnd = record_test::RecordWindowsTest;

// Binary mode keeps the line ends as given. The result is the wide path, ready for LoadLyric.
std::wstring WriteText(const std::string& dir, const char* name, const std::string& text) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return win::Utf8ToWide(path);
}

// Puts the window's top left corner at 100,100, so the default size covers 100 to 900 across and
// 100 to 220 down; the pointer positions in the hover test rely on this. It is shown without
// taking the activation.
struct LiveLyric {
  explicit LiveLyric(HWND owner, int width = 800, int height = 120) {
    wnd.Create(owner, RECT{100, 100, 100 + width, 100 + height});
    ShowWindow(wnd.m_hWnd, SW_SHOWNOACTIVATE);
  }
  CLyricRenderWndForLiveShow wnd;
};

// Counts the pixels whose alpha is not zero, faint ones included: four bytes a pixel with alpha
// last, hence the start at 3. Comparing two counts tells whether more of the window is painted.
int Opaque(HWND h) {
  std::vector<BYTE> pixels;
  win::SurfaceInfo info;
  EXPECT_TRUE(win::ReadWindowSurface(h, &pixels, &info));
  int n = 0;
  for (size_t i = 3; i < pixels.size(); i += 4)
    n += pixels[i] != 0;
  return n;
}

TEST_F(LiveLyricWnd, HeightsFollowTheModeAndTheWindowIsAnEnabledLayeredPopup) {
  LiveLyric w(Owner());
  ASSERT_TRUE(w.wnd.IsWindow());
  EXPECT_TRUE(GetWindowLongW(w.wnd.m_hWnd, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_TRUE(IsWindowEnabled(w.wnd.m_hWnd));
  // Answering HTCAPTION everywhere lets the system drag the window by any point. It also means
  // that pointer moves arrive as WM_NCMOUSEMOVE, which the hover test sends.
  EXPECT_EQ(HTCAPTION, SendMessageW(w.wnd.m_hWnd, WM_NCHITTEST, 0, 0));
  EXPECT_TRUE(w.wnd.TitleWnd().IsWindow());
  // Mode 1 from the start: 12 and 18; mode 0: 24 and 36.
  EXPECT_EQ(12, w.wnd.m_nSmallFontHeight);
  EXPECT_EQ(18, w.wnd.m_nLargeFontHeight);
  EXPECT_EQ(1, w.wnd.SetShowMode(0));
  EXPECT_EQ(24, w.wnd.m_nSmallFontHeight);
  EXPECT_EQ(36, w.wnd.m_nLargeFontHeight);
}

TEST_F(LiveLyricWnd, CountDownLastLineAndEmptyLines) {
  LiveLyric w(Owner());
  // A 7 s pause before the third line (1..2, then 2..3 empty, then 10).
  ASSERT_TRUE(w.wnd.LoadLyric(WriteText(Dir(), "a.txt",
                                        "[0,1000]one(0,1000)\n[1000,1000]\n[3000,1000]two(3000,1000)\n"
                                        "[11000,1000]three(11000,1000)\n"),
                              L"", L""));
  EXPECT_EQ(L"……", w.wnd.GetLyric().vecLines[1]->GetText());
  const struct {
    float t;
    int dots;
    int line;
  } cases[] = {{1.5f, 0, 1}, {8.0f, 3, 3}, {10.5f, 0, 3}, {11.5f, 0, 3}};  // in a pause the next line is current
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(0, w.wnd.UpdatePlayTime(c.t));
    EXPECT_EQ(c.dots, w.wnd.m_nCountDown);
    EXPECT_EQ(c.line, w.wnd.m_nCurLine);
  }
  // A line-timed lyric keeps its last line current past its start.
  ASSERT_TRUE(w.wnd.LoadLyric(WriteText(Dir(), "b.lrc", "[00:01.00]first\n[00:03.00]last\n"), L"", L""));
  // The window still holds index 3 from the first lyric, which this one with two lines does not
  // have, so the load or the update must replace it.
  w.wnd.UpdatePlayTime(50.0f);
  EXPECT_EQ(1, w.wnd.m_nCurLine);
}

TEST_F(LiveLyricWnd, ALongLineStartsLeftAndScrollsPastTheMiddle) {
  LiveLyric w(Owner(), 300, 120);
  w.wnd.SetShowMode(0);
  // Words wide enough that the line is about twice the window.
  std::string line = "[1000,4000]";
  // Four equal words of one second each, so the swept part grows evenly from 1 s to 5 s: a quarter
  // at 2.0, half at 3.0, nine tenths at 4.6.
  for (int i = 0; i < 4; ++i)
    line += "WWWWWWWWW(" + std::to_string(1000 + i * 1000) + ",1000)";
  ASSERT_TRUE(w.wnd.LoadLyric(WriteText(Dir(), "long.txt", line + "\n"), L"", L""));
  w.wnd.UpdatePlayTime(1.0f);
  const float width = static_cast<float>(w.wnd.GetLyric().vecLines[0]->nWidth);
  // The line must be clearly wider than the window, or there would be no scrolling between the
  // left start and the right end to check.
  ASSERT_GT(width, 300.0f * 1.5f);
  const struct {
    float t;
    float x;
  } cases[] = {{1.5f, 0}, {2.0f, 0}, {3.0f, 150 - width * 0.5f}, {4.6f, 300 - width}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    w.wnd.UpdatePlayTime(c.t);
    const float k = static_cast<float>(static_cast<int>(width * w.wnd.m_fLineProgress));
    // The sweep's edge is held at the middle, 150, until the line's right end meets the window's.
    // For a width of 600, k is 300 at 3.0 s and x is -150; at 4.6 s k is 540 and x stops at -300
    // instead of -390. The table's x only marks the rows that may rest at 0: at 2.0 s a line wider
    // than 600 is already past the middle, so k decides.
    const float expected = c.x == 0 && k <= 150 ? 0 : std::max(150 - k, 300 - width);
    EXPECT_NEAR(expected, w.wnd.m_fSweptX, 1.0f) << w.wnd.m_fLineProgress;
  }
}

TEST_F(LiveLyricWnd, RomanisationWithOneExtraEmptyLineIsKeptAndWithTwoMoreIsDropped) {
  LiveLyric w(Owner());
  const std::wstring main = WriteText(Dir(), "m.txt", "[1000,1000]x(1000,1000)\n[3000,1000]y(3000,1000)\n");
  const std::wstring extra = WriteText(Dir(), "r1.txt", "[1000,1000]ro(1000,1000)\n[3000,1000]ri(3000,1000)\n[5000,1000]\n");
  const std::wstring more = WriteText(Dir(), "r2.txt",
                                      "[1000,1000]a(1000,1000)\n[3000,1000]b(3000,1000)\n[5000,1000]c(5000,1000)\n"
                                      "[7000,1000]d(7000,1000)\n");
  ASSERT_TRUE(w.wnd.LoadLyric(main, L"", extra));
  // Bit 0x100 stands for the kept romanisation. The load below must clear it again and leave only
  // 0x1, yet still succeed, since the main lyric is sound.
  EXPECT_EQ(0x101, w.wnd.m_nLyricFlags);
  // Empties the log collected so far, so that the count below covers only the second load.
  TakeLines();
  ASSERT_TRUE(w.wnd.LoadLyric(main, L"", more));
  EXPECT_EQ(0x1, w.wnd.m_nLyricFlags);
  EXPECT_EQ(1, CountWith(TakeLines(), L"音译歌词和原歌词行数不对应"));
}

TEST_F(LiveLyricWnd, TheBackgroundAndTitleBarComeWithThePointerAndGoAfterItLeft) {
  LiveLyric w(Owner());
  ASSERT_TRUE(w.wnd.LoadLyric(WriteText(Dir(), "h.txt", "[0,9000]hover(0,9000)\n"), L"", L""));
  w.wnd.UpdatePlayTime(1.0f);
  // The count with the lyric alone, as the base for both later comparisons.
  const int plain = Opaque(w.wnd.m_hWnd);
  // The pointer is really moved as well as the message sent: no leave message is sent later, so
  // the window can notice the leaving only by looking at the pointer's position.
  SetCursorPos(150, 150);  // inside
  SendMessageW(w.wnd.m_hWnd, WM_NCMOUSEMOVE, HTCAPTION, MAKELPARAM(150, 150));
  D().Advance(90);
  EXPECT_FALSE(w.wnd.IsBackgroundShown());
  D().Advance(10);
  EXPECT_TRUE(w.wnd.IsBackgroundShown());
  EXPECT_TRUE(IsWindowVisible(w.wnd.TitleWnd().GetHMainWindow()));
  EXPECT_GT(Opaque(w.wnd.m_hWnd), plain);
  // The title bar's top right corner is the window's.
  RECT lyric{}, title{};
  GetWindowRect(w.wnd.m_hWnd, &lyric);
  w.wnd.TitleWnd().GetWindowRect(&title);
  EXPECT_EQ(lyric.right, title.right);
  EXPECT_EQ(lyric.top, title.top);
  // Outside from here: the ticks at 150, 200, 250 and 300 count 200 ms, the fifth at 350 hides.
  SetCursorPos(1500, 900);
  D().Advance(200);
  EXPECT_TRUE(w.wnd.IsBackgroundShown());
  D().Advance(50);
  EXPECT_FALSE(w.wnd.IsBackgroundShown());
  EXPECT_FALSE(w.wnd.IsHovering());
  EXPECT_FALSE(IsWindowVisible(w.wnd.TitleWnd().GetHMainWindow()));
  // Equal to the first count again, so hiding leaves no pixel of the background behind.
  EXPECT_EQ(plain, Opaque(w.wnd.m_hWnd));
}

LRESULT CALLBACK TrayProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProcW(h, m, w, l);
}

// A window of class shell_traywnd acts as the taskbar, covering 1040 to 1080. At 950 the lyric
// window would end at 1070, 30 pixels into it, so its top goes to 920.
TEST_F(LiveLyricWnd, ADragOntoABottomTaskbarMovesTheWindowUpByTheOverlap) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &TrayProc;
  wc.lpszClassName = L"shell_traywnd";
  RegisterClassW(&wc);
  HWND tray = CreateWindowExW(0, L"shell_traywnd", L"", WS_POPUP, 0, 1040, 1920, 40, nullptr, nullptr, nullptr,
                              nullptr);
  ASSERT_TRUE(tray);
  LiveLyric w(Owner(), 1920, 120);
  SetWindowPos(w.wnd.m_hWnd, nullptr, 0, 950, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT r{};
  GetWindowRect(w.wnd.m_hWnd, &r);
  EXPECT_EQ(920, r.top) << "up by the 30 pixels over the taskbar";
  // Gone before the second move, which then meets only the screen's bottom at 1080: 1000 + 120 is
  // 40 too far, so the top becomes 960.
  DestroyWindow(tray);
  // Without a taskbar only the screen's edge holds it.
  SetWindowPos(w.wnd.m_hWnd, nullptr, 0, 1000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  GetWindowRect(w.wnd.m_hWnd, &r);
  EXPECT_EQ(960, r.top);
}

TEST_F(LiveLyricWnd, TheTitleBarsButtonsReachTheOwner) {
  LiveLyric w(Owner());
  HWND title = w.wnd.TitleWnd().GetHMainWindow();
  ASSERT_TRUE(title);
  // The title bar otherwise appears only while the pointer rests on the lyric window, so the test
  // shows it, and the romanisation button, before clicking.
  w.wnd.TitleWnd().ShowWindow(SW_SHOWNOACTIVATE);
  w.wnd.TitleWnd().ShowRomaButton(true);
  D().Click(D().Find(title, L"BtnClose"));
  // The buttons report to the owner by posted messages, so the queue has to run before they are
  // counted.
  D().Pump();
  EXPECT_EQ(1, Posted().Count(WM_LIVE_LYRIC_HIDE));
  D().Click(D().Find(title, L"Record_BtnRomaLyric"));
  D().Pump();
  EXPECT_EQ(1, Posted().Count(WM_LIVE_LYRIC_ROMA));
}

}  // namespace
