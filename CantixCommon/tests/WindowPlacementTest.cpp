/*
 * Runs the window placement helpers of melodex and the mouse wheel redirect of
 * CZLMouseWheelWithoutFocus against a simulated desktop of two monitors. The fixture installs the
 * monitors before a test, hands out popup windows and takes both away again afterwards. A test
 * calls a helper, then reads the real window rectangle back, so both the return value and the
 * effect on the window are checked. The windows share one procedure, which notes wheel and key
 * messages in a global list that SetUp empties.
 */
#include <gtest/gtest.h>

#include <CantixCommon/CZLMouseWheelWithoutFocus.h>
#include <CantixCommon/WindowPlacement.h>

#include <vector>

namespace {

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l);
std::vector<UINT> g_received;

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Creation and moves send many other messages. Noting just these two lets a test compare the
  // list exactly. Everything still goes on to DefWindowProcW, because refusing WM_NCCREATE would
  // make CreateWindowExW fail.
  if (m == WM_MOUSEWHEEL || m == WM_KEYDOWN)
    g_received.push_back(m);
  return DefWindowProcW(h, m, w, l);
}

// Two monitors side by side: the primary 1920x1080 at 0,0 (task bar of 40 at the bottom) and a second
// 1280x1024 to its right (work area without a 30-pixel strip at the top).
class Placement : public ::testing::Test {
 protected:
  void SetUp() override {
    // Right and bottom edges are exclusive, so the second monitor starts at x = 1920, exactly
    // where the first ends.
    win::SetVirtualScreen({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, true, L"\\\\.\\DISPLAY1"},
                           {RECT{1920, 0, 3200, 1024}, RECT{1920, 30, 3200, 1024}, false, L"\\\\.\\DISPLAY2"}});
    // A window class stays registered for the whole process, and registering the same name twice
    // fails, so the flag outlives the single test. If registration fails it stays false and the
    // next SetUp tries again.
    static bool registered = false;
    if (!registered) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = L"PlacementTest";
      registered = RegisterClassW(&wc) != 0;
    }
    g_received.clear();
  }
  void TearDown() override {
    // The windows go while their monitors still exist. The empty layout set afterwards keeps the
    // two monitors from reaching later tests.
    for (HWND h : windows)
      DestroyWindow(h);
    win::SetVirtualScreen({});
  }
  HWND Make(int x, int y, int w, int h) {
    // A bare popup has no caption or frame, so its window rectangle is exactly what was asked for:
    // Make(5, 5, 100, 100) gives 5,5,105,105.
    HWND hwnd = CreateWindowExW(0, L"PlacementTest", L"", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr,
                                nullptr, nullptr);
    windows.push_back(hwnd);
    return hwnd;
  }
  static RECT Rect(HWND h) {
    // Zeroed, so a failed query compares as an empty rectangle and not as stack garbage.
    RECT r{};
    GetWindowRect(h, &r);
    return r;
  }
  std::vector<HWND> windows;
};

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(Placement, RectangleOnAWorkAreaWithoutOptionsIsNotMoved) {
  HWND w = Make(5, 5, 100, 100);
  int off = 0;
  // The wanted rectangle is acceptable, but the helper does not apply it: false means that nothing
  // was moved, and the window stays at 5,5. A caller that wants 100,100 must move the window
  // itself.
  EXPECT_FALSE(melodex::SetSafeWindowPos(0, w, RECT{100, 100, 500, 400}, RECT{0, 0, 10, 10}, SWP_NOZORDER, &off));
  EXPECT_EQ(off, 0);
  EXPECT_TRUE(Same(Rect(w), RECT{5, 5, 105, 105}));
}

TEST_F(Placement, WindowOffEveryMonitorComesBackToTheDefault) {
  HWND w = Make(5000, 5000, 300, 200);
  int off = 0;
  // Left is (1920 - 300) / 2 = 810 and top is (1040 - 200) / 2 = 420.
  RECT def{810, 420, 1110, 620};  // centred on the primary work area
  EXPECT_TRUE(melodex::SetSafeWindowPos(0, w, RECT{5000, 5000, 5300, 5200}, def, SWP_NOZORDER, &off));
  EXPECT_EQ(off, 1);
  EXPECT_TRUE(Same(Rect(w), def));
  // The second form does the same without a flag.
  HWND v = Make(-4000, 0, 300, 200);
  // This overload takes a neighbour window before the flags, null here. The rectangle ends at x =
  // -3700, left of the primary monitor, which starts at 0.
  EXPECT_TRUE(melodex::SetSafeWindowPos(0, v, RECT{-4000, 0, -3700, 200}, def, nullptr, SWP_NOZORDER));
  EXPECT_TRUE(Same(Rect(v), def));
}

TEST_F(Placement, TitleStripUnderTheTaskBarTakesTheDefault) {
  // The whole window is on the primary monitor but its top 15 rows lie in the task bar below the work area.
  HWND w = Make(0, 0, 10, 10);
  RECT def{100, 100, 400, 300};
  // Top 1045 is past the work area's bottom of 1040, while bottom 1075 is still above the screen
  // edge of 1080. Being on the monitor is therefore not enough; the top strip must meet the work
  // area.
  EXPECT_TRUE(melodex::SetSafeWindowPos(0, w, RECT{100, 1045, 400, 1075}, def, SWP_NOZORDER));
  EXPECT_TRUE(Same(Rect(w), def));
}

TEST_F(Placement, AllWorkAreaPushesAWindowBackInsideKeepingItsSize) {
  HWND w = Make(0, 0, 10, 10);
  // Left -50 is shifted by 50 to 0, and right goes from 350 to 400, so the width stays 400. The
  // tiny default rectangle would show up at once if it were used instead.
  EXPECT_TRUE(
      melodex::SetSafeWindowPos(SSWP_ALLWORKAREA, w, RECT{-50, 100, 350, 400}, RECT{0, 0, 1, 1}, SWP_NOZORDER));
  EXPECT_TRUE(Same(Rect(w), RECT{0, 100, 400, 400}));
  // Larger than the work area: the bottom-right edges end inside.
  HWND big = Make(0, 0, 10, 10);
  // The size is 2020 x 1090. With right and bottom set to 1920 and 1040, left becomes 1920 - 2020
  // = -100 and top 1040 - 1090 = -50.
  EXPECT_TRUE(
      melodex::SetSafeWindowPos(SSWP_ALLWORKAREA, big, RECT{-20, 10, 2000, 1100}, RECT{0, 0, 1, 1}, SWP_NOZORDER));
  EXPECT_TRUE(Same(Rect(big), RECT{-100, -50, 1920, 1040}));
}

TEST_F(Placement, NearWindowAtTheBottomGetsTheRightPlacement) {
  HWND nearWnd = Make(100, 880, 300, 200);  // bottom at the screen edge: a window below it is off screen
  HWND w = Make(0, 0, 10, 10);
  RECT wanted{100, 5000, 400, 5200};
  // Below the neighbour, the top would be 1080, past the last screen row, so the right side is
  // taken: left 100 + 300 = 400, top 880 like the neighbour. The wanted rectangle gives just its
  // size of 300 x 200. The resulting bottom of 1080 covers the task bar and is still accepted.
  EXPECT_TRUE(melodex::SetSafeWindowPos(SSWP_BOTTOM | SSWP_RIGHT, w, wanted, RECT{0, 0, 1, 1}, nearWnd,
                                        SWP_NOZORDER));
  EXPECT_TRUE(Same(Rect(w), RECT{400, 880, 700, 1080}));
}

TEST_F(Placement, CenterMonitorWindowSkipsThePrimaryMonitor) {
  HWND player = Make(100, 100, 400, 300);
  HWND w = Make(10, 10, 200, 100);
  // The player is on the primary monitor, so the call returns false and leaves the window alone.
  EXPECT_FALSE(melodex::CenterMonitorWindow(w, player));
  EXPECT_TRUE(Same(Rect(w), RECT{10, 10, 210, 110}));
  // SWP_NOSIZE makes the two zeros ignored; the player keeps 400 x 300 and now lies wholly on the
  // second monitor.
  SetWindowPos(player, nullptr, 2000, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // The centring offsets are added to the work area's origin: 1920 + 540 = 2460 and 30 + 447 =
  // 477.
  EXPECT_TRUE(melodex::CenterMonitorWindow(w, player));
  // work area 1920..3200 x 30..1024: (1280 - 200) / 2 = 540, (994 - 100) / 2 = 447
  EXPECT_TRUE(Same(Rect(w), RECT{2460, 477, 2660, 577}));
}

TEST_F(Placement, MonitorQueries) {
  HWND w = Make(2000, 100, 200, 100);
  MONITORINFO mi{};
  // The caller need not fill in cbSize. The assertion stops the test here, since the next check
  // reads the structure.
  ASSERT_TRUE(melodex::GetMonitorInfoByHwnd(w, &mi));
  EXPECT_EQ(mi.rcMonitor.left, 1920);
  int x = -1, y = -1;
  melodex::GetMonitorFromWindowLeftTopPoint(w, x, y);
  // This is the corner of the monitor, not of the window at 2000,100. The y of 0 and not 30 shows
  // that the full monitor counts, not its work area.
  EXPECT_EQ(x, 1920);
  EXPECT_EQ(y, 0);
  HWND c = Make(0, 0, 300, 200);
  // The first window chooses the monitor and the second gives the size to centre: 1920 + 640 - 150
  // = 2410 and 512 - 100 = 412.
  melodex::GetMonitorFromWindowLeftTopPointWhenCenter(w, c, x, y);
  EXPECT_EQ(x, 1920 + 640 - 150);
  EXPECT_EQ(y, 512 - 100);
  int l, r, t, b;
  // Right is the second output and bottom the fourth, unlike the order of the fields in RECT.
  melodex::GetMonitorFromWindowLeftTopPoints(w, l, r, t, b);
  EXPECT_EQ(r, 3200);
  EXPECT_EQ(b, 1024);
  win::SetVirtualScreen({});  // one monitor: the corner queries give 0, 0
  // Before this call x and y still hold 2410 and 412, so the zeros prove that both are written.
  melodex::GetMonitorFromWindowLeftTopPoint(c, x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

TEST_F(Placement, MoveCloseToWindowGoesBelowOrAbove) {
  HWND other = Make(100, 100, 300, 200);
  HWND w = Make(50, 0, 100, 50);
  // The top moves to the other window's bottom, 300, while the left edge stays at 50 and is not
  // aligned with the other's 100.
  melodex::MoveWindowCloseToWindow(w, other, 0x02);
  EXPECT_TRUE(Same(Rect(w), RECT{50, 300, 150, 350}));
  SetWindowPos(other, nullptr, 100, 900, 300, 200, SWP_NOZORDER);  // bottom 1100 below the work area
  // Below would start at 1100, outside the work area, so the window goes above: 900 - 50 = 850.
  melodex::MoveWindowCloseToWindow(w, other, 0x02);
  EXPECT_EQ(Rect(w).top, 850);
  melodex::MoveWindowCloseToWindow(w, other, 0);  // top kept
  EXPECT_EQ(Rect(w).top, 850);
}

TEST_F(Placement, MusicSetWindowPosAndModifyWindowStyle) {
  // A null window counts as success here, whereas ModifyWindowStyle below returns false for one.
  EXPECT_TRUE(melodex::MusicSetWindowPos(nullptr, nullptr, 1, 2, 3, 4, 0, nullptr));
  HWND w = Make(0, 0, 10, 10);
  LONG style = GetWindowLongW(w, GWL_STYLE);
  // The third argument is removed first and the fourth added after it. Taking WS_POPUP away and
  // putting it back leaves the style equal, which is reported as false.
  EXPECT_FALSE(melodex::ModifyWindowStyle(w, GWL_STYLE, WS_POPUP, WS_POPUP, 0));  // unchanged: nothing written
  EXPECT_FALSE(melodex::ModifyWindowStyle(nullptr, GWL_STYLE, 0, WS_BORDER, 0));
  // Windows caches frame data, so a changed border takes effect after a SetWindowPos call with
  // SWP_FRAMECHANGED.
  EXPECT_TRUE(melodex::ModifyWindowStyle(w, GWL_STYLE, 0, WS_BORDER, SWP_FRAMECHANGED));
  EXPECT_EQ(GetWindowLongW(w, GWL_STYLE), style | static_cast<LONG>(WS_BORDER));
}

TEST_F(Placement, WheelGoesToTheRegisteredWindowUnderTheMouse) {
  HWND focused = Make(0, 0, 100, 100);
  HWND list = Make(200, 0, 100, 100);
  CZLMouseWheelWithoutFocus::RegisterWindow(list);
  // Drops requests left from before, so that the next call returns just those caused by the move
  // message.
  win::TakeMouseTrackRequests();
  MSG move{list, WM_MOUSEMOVE, 0, 0, 0, {}};
  // False leaves the move to normal dispatch. On the way, the call remembers the list as the
  // window under the mouse and asks for a leave notice.
  EXPECT_FALSE(CZLMouseWheelWithoutFocus::PreTranslateMessage(&move));
  auto tracks = win::TakeMouseTrackRequests();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].hwndTrack, list);
  // Windows posts WM_MOUSELEAVE just to windows that asked for it; without the request the
  // remembered window would go stale.
  EXPECT_EQ(tracks[0].dwFlags, static_cast<DWORD>(TME_LEAVE));
  // The wheel distance sits in the high word of wParam; 120 is one notch.
  MSG wheel{focused, WM_MOUSEWHEEL, 120 << 16, 0, 0, {}};
  // True tells the message loop not to dispatch the message again. The procedure has already noted
  // it although no queue was pumped, so it was delivered during the call.
  EXPECT_TRUE(CZLMouseWheelWithoutFocus::PreTranslateMessage(&wheel));
  EXPECT_EQ(g_received, std::vector<UINT>{WM_MOUSEWHEEL});
  MSG own{list, WM_MOUSEWHEEL, 0, 0, 0, {}};
  EXPECT_FALSE(CZLMouseWheelWithoutFocus::PreTranslateMessage(&own));  // its own window: dispatched normally
  // Switched off, the redirect leaves the very message it took before to the caller.
  CZLMouseWheelWithoutFocus::SetEnable(0);
  EXPECT_FALSE(CZLMouseWheelWithoutFocus::PreTranslateMessage(&wheel));
  CZLMouseWheelWithoutFocus::SetEnable(1);
  MSG leave{list, WM_MOUSELEAVE, 0, 0, 0, {}};
  CZLMouseWheelWithoutFocus::PreTranslateMessage(&leave);
  EXPECT_FALSE(CZLMouseWheelWithoutFocus::PreTranslateMessage(&wheel));
  CZLMouseWheelWithoutFocus::UnregisterWindow(list);
  // Still one entry: none of the calls after the first redirect delivered anything.
  EXPECT_EQ(g_received.size(), 1u);
}

}  // namespace
