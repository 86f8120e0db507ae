// DefWindowProcW's move loop on a caption press, driven by posted mouse messages.
#include <gtest/gtest.h>
#include <win/window.h>

#include <algorithm>
#include <vector>

namespace {

// Filled by MoveProc and shared by both windows of the test, so it is cleared after each
// MakeWindow and holds nothing but what the press caused.
std::vector<UINT> g_seen;
RECT g_lastMoving{};

LRESULT CALLBACK MoveProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_MOVING) {
    // The RECT behind lParam belongs to the sender of the message, so it is copied here for checks
    // after the loop has ended.
    g_lastMoving = *reinterpret_cast<RECT*>(l);
    g_seen.push_back(m);
  }
  if (m == WM_ENTERSIZEMOVE || m == WM_EXITSIZEMOVE || m == WM_WINDOWPOSCHANGED)
    g_seen.push_back(m);
  return DefWindowProcW(h, m, w, l);
}

HWND MakeWindow() {
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = MoveProc;
  wc.lpszClassName = L"CaptionMoveLoopTest";
  RegisterClassExW(&wc);
  return CreateWindowExW(0, L"CaptionMoveLoopTest", L"", WS_POPUP, 100, 100, 200, 100, nullptr, nullptr, nullptr,
                         nullptr);
}

TEST(CaptionMoveLoop, TheWindowFollowsThePointerAndEscapePutsItBack) {
  struct Case {
    bool escape;
    POINT expected;
  };
  for (const Case k : {Case{false, {130, 140}}, Case{true, {100, 100}}}) {
    HWND h = MakeWindow();
    ASSERT_TRUE(h);
    g_seen.clear();
    // The input is queued before the press, because SendMessageW returns only when the move loop
    // has ended.
    SetCursorPos(170, 145);
    PostMessageW(h, WM_MOUSEMOVE, 0, 0);
    SetCursorPos(180, 150);
    PostMessageW(h, WM_MOUSEMOVE, 0, 0);
    if (k.escape)
      PostMessageW(h, WM_KEYDOWN, VK_ESCAPE, 0);
    else
      PostMessageW(h, WM_LBUTTONUP, 0, 0);
    SendMessageW(h, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(150, 110));
    RECT rc;
    GetWindowRect(h, &rc);
    // The press at (150, 110) and the last move to (180, 150) differ by (30, 40), so the window
    // goes from (100, 100) to (130, 140). Escape restores (100, 100).
    EXPECT_EQ(rc.left, k.expected.x) << k.escape;
    EXPECT_EQ(rc.top, k.expected.y) << k.escape;
    EXPECT_EQ(rc.right - rc.left, 200);
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen.front(), UINT(WM_ENTERSIZEMOVE));
    EXPECT_EQ(g_seen.back(), UINT(WM_EXITSIZEMOVE));
    EXPECT_NE(std::find(g_seen.begin(), g_seen.end(), UINT(WM_MOVING)), g_seen.end());
    EXPECT_EQ(g_lastMoving.left, 130) << "the proposed rectangle of the last move";
    // Proposed top 140 plus the height 100.
    EXPECT_EQ(g_lastMoving.bottom, 240);
    DestroyWindow(h);
  }
  // Another hit code starts nothing.
  HWND h = MakeWindow();
  g_seen.clear();
  SendMessageW(h, WM_NCLBUTTONDOWN, HTCLIENT, MAKELPARAM(150, 110));
  EXPECT_TRUE(g_seen.empty());
  DestroyWindow(h);
}

}  // namespace
