// Painting, key state, capture, cursors and window surfaces: what the UI engine and the presenter rely on.
#include <win/gdi.h>
#include <win/surface.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Proc appends to this list without a lock, so windows of its class have to live on the thread
// that runs the test. They all share the one list, in order of arrival, sent and posted messages
// alike.
std::vector<UINT> g_seen;
int g_paints = 0;
// When false, Proc still counts the paint but leaves the update region untouched and passes
// WM_PAINT on to DefWindowProcW.
bool g_validate = true;

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  g_seen.push_back(m);
  if (m == WM_PAINT) {
    ++g_paints;
    if (g_validate) {
      PAINTSTRUCT ps;
      // The BeginPaint and EndPaint pair is what validates the window. WM_PAINT is generated for
      // as long as an update region exists, so returning 0 without the pair would bring the
      // message back on the next peek.
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
  }
  return DefWindowProcW(h, m, w, l);
}

class PaintInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static initialiser runs once per process, since registering the same class name a second
    // time would fail.
    static bool registered = [] {
      WNDCLASSEXW wc{sizeof(wc)};
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = L"PaintInputTest";
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    hwnd_ = CreateWindowExW(0, L"PaintInputTest", L"", WS_POPUP, 10, 10, 200, 100, nullptr, nullptr, nullptr,
                            nullptr);
    ASSERT_NE(nullptr, hwnd_);
    // Cleared after CreateWindowExW, so that the messages of creation itself do not enter the
    // counts.
    g_seen.clear();
    g_paints = 0;
    g_validate = true;
  }
  void TearDown() override { DestroyWindow(hwnd_); }
  // Runs every message there is; returns how many.
  int Pump() {
    MSG m;
    int n = 0;
    // The limit of 1000 ends the loop if a paint is never validated. Such a failure then shows as
    // a wrong count instead of a hang.
    while (n < 1000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&m);
      ++n;
    }
    return n;
  }
  HWND hwnd_ = nullptr;
};

TEST_F(PaintInput, InvalidatedAreasMergeIntoOnePaintAfterPostedMessages) {
  // The update rectangle is the box around both areas: left min(10, 50) = 10, top min(10, 5) = 5,
  // right max(20, 60) = 60, bottom max(20, 40) = 40.
  RECT a{10, 10, 20, 20}, b{50, 5, 60, 40};
  InvalidateRect(hwnd_, &a, FALSE);
  PostMessageW(hwnd_, WM_USER, 0, 0);
  InvalidateRect(hwnd_, &b, FALSE);
  RECT u;
  ASSERT_TRUE(GetUpdateRect(hwnd_, &u, FALSE));
  EXPECT_EQ(10, u.left);
  EXPECT_EQ(5, u.top);
  EXPECT_EQ(60, u.right);
  EXPECT_EQ(40, u.bottom);
  Pump();
  // Exactly two, because both invalidations pass FALSE for erasing and BeginPaint therefore sends
  // no WM_ERASEBKGND.
  ASSERT_EQ(2u, g_seen.size());
  EXPECT_EQ(UINT(WM_USER), g_seen[0]);  // posted messages first
  EXPECT_EQ(UINT(WM_PAINT), g_seen[1]);
  EXPECT_FALSE(GetUpdateRect(hwnd_, &u, FALSE));
  // Beyond the client area nothing is invalid.
  RECT outside{300, 300, 400, 400};
  // The client area is 200 by 100, so its overlap with this rectangle is empty and no paint
  // becomes due.
  InvalidateRect(hwnd_, &outside, FALSE);
  EXPECT_EQ(0, Pump());
}

TEST_F(PaintInput, UnvalidatedPaintIsValidatedByTheDefaultProcedure) {
  g_validate = false;
  InvalidateRect(hwnd_, nullptr, FALSE);
  EXPECT_EQ(1, Pump());  // not again and again
  EXPECT_EQ(1, g_paints);
}

TEST_F(PaintInput, PeekWithoutRemoveLeavesThePaintAndUpdateWindowSendsIt) {
  InvalidateRect(hwnd_, nullptr, FALSE);
  MSG m;
  // PM_REMOVE does not take a WM_PAINT away, because the message stands for the update region and
  // not for a queue entry.
  ASSERT_TRUE(PeekMessageW(&m, hwnd_, WM_PAINT, WM_PAINT, PM_REMOVE));
  EXPECT_EQ(UINT(WM_PAINT), m.message);
  EXPECT_TRUE(PeekMessageW(&m, hwnd_, WM_PAINT, WM_PAINT, PM_NOREMOVE));  // still there until validated
  // UpdateWindow calls Proc directly, so g_paints rises without a dispatch, and Proc's validation
  // leaves nothing for the last peek.
  UpdateWindow(hwnd_);
  EXPECT_EQ(1, g_paints);
  EXPECT_FALSE(PeekMessageW(&m, hwnd_, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

TEST_F(PaintInput, InvalidationFromAnotherThreadWakesTheWait) {
  std::thread t([&] { InvalidateRect(hwnd_, nullptr, FALSE); });
  // Joined first, so the region is already invalid when the wait begins and the wait has to notice
  // input that is pending.
  t.join();
  // With no handles, the index for input is 0, hence WAIT_OBJECT_0.
  EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_PAINT));
  EXPECT_EQ(1, Pump());
}

TEST_F(PaintInput, KeyStateFollowsRetrievedMessages) {
  EXPECT_EQ(0, GetKeyState(VK_CONTROL));
  PostMessageW(hwnd_, WM_KEYDOWN, VK_CONTROL, 0);
  EXPECT_EQ(0, GetKeyState(VK_CONTROL)) << "not before the message is taken";
  Pump();
  EXPECT_TRUE(GetKeyState(VK_CONTROL) & 0x8000);
  EXPECT_TRUE(GetAsyncKeyState(VK_CONTROL) & 0x8000);
  PostMessageW(hwnd_, WM_KEYUP, VK_CONTROL, 0);
  PostMessageW(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, 0);
  Pump();
  // Only the top bit says that a key is down. The low bit is a toggle that may stay set after the
  // release, so comparing the whole value with 0 would be too strict.
  EXPECT_FALSE(GetKeyState(VK_CONTROL) & 0x8000);
  EXPECT_TRUE(GetKeyState(VK_LBUTTON) & 0x8000);
  PostMessageW(hwnd_, WM_LBUTTONUP, 0, 0);
  Pump();
  EXPECT_FALSE(GetKeyState(VK_LBUTTON) & 0x8000);
}

TEST_F(PaintInput, CaptureChangeIsTold) {
  HWND other = CreateWindowExW(0, L"PaintInputTest", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // SetCapture returns the previous holder, which is null the first time.
  EXPECT_EQ(nullptr, SetCapture(hwnd_));
  EXPECT_EQ(hwnd_, GetCapture());
  g_seen.clear();
  EXPECT_EQ(hwnd_, SetCapture(other));
  // Nothing is pumped here: the window that loses the capture is told by a direct call before
  // SetCapture returns.
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ(UINT(WM_CAPTURECHANGED), g_seen[0]);
  ReleaseCapture();
  EXPECT_EQ(nullptr, GetCapture());
  DestroyWindow(other);
}

TEST_F(PaintInput, CursorsAreNamedHandles) {
  HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  ASSERT_NE(nullptr, hand);
  EXPECT_EQ(hand, LoadCursorW(nullptr, IDC_HAND));
  EXPECT_EQ(32649u, win::CursorId(hand));
  // The current cursor outlives the test, so it is kept here and put back at the end.
  HCURSOR before = GetCursor();
  SetCursor(hand);
  EXPECT_EQ(hand, GetCursor());
  SetCursor(before);
}

TEST_F(PaintInput, SurfaceKeepsPixelsAndCountsUpdates) {
  win::SurfaceInfo info;
  // A window has no surface until the first UpdateWindowSurface.
  EXPECT_FALSE(win::GetWindowSurfaceInfo(hwnd_, &info));
  // Three by two pixels of 4 bytes each, which gives rows of 12 bytes.
  std::vector<BYTE> px(4 * 3 * 2, 0x11);
  ASSERT_TRUE(win::UpdateWindowSurface(hwnd_, px.data(), 3, 2, 12, nullptr, SURFACE_PER_PIXEL_ALPHA));
  std::fill(px.begin(), px.end(), 0x22);
  // Right and bottom are exclusive, so this covers the single pixel (1, 1). Its bytes begin at (1
  // * 3 + 1) * 4 = 16, and those of its untouched right neighbour at 20.
  RECT one{1, 1, 2, 2};
  ASSERT_TRUE(win::UpdateWindowSurface(hwnd_, px.data(), 3, 2, 12, &one, SURFACE_PER_PIXEL_ALPHA));
  std::vector<BYTE> got;
  ASSERT_TRUE(win::ReadWindowSurface(hwnd_, &got, &info));
  EXPECT_EQ(3, info.width);
  // Both successful updates count, the partial one as much as the full one.
  EXPECT_EQ(2u, info.serial);
  EXPECT_EQ(DWORD(SURFACE_PER_PIXEL_ALPHA), info.flags);
  EXPECT_EQ(0x11, got[0]);
  EXPECT_EQ(0x22, got[(1 * 3 + 1) * 4]);  // only the dirty pixel changed
  EXPECT_EQ(0x11, got[(1 * 3 + 2) * 4]);
  EXPECT_FALSE(win::UpdateWindowSurface(hwnd_, px.data(), 0, 2, 12, nullptr, 0));
  DestroyWindow(hwnd_);
  EXPECT_FALSE(win::GetWindowSurfaceInfo(hwnd_, &info));
}

TEST_F(PaintInput, AWindowSizeSurfaceKeepsEveryPixel) {
  // Big enough for the huge-page storage; a new size is copied whole, then only dirty parts.
  const int w = 1600, h = 900;
  std::vector<BYTE> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); ++i)
    px[i] = BYTE(i * 7);
  RECT small{0, 0, 1, 1};
  // The dirty rectangle names one pixel, yet all 5,760,000 bytes must arrive, because no earlier
  // content of this size exists to keep.
  ASSERT_TRUE(win::UpdateWindowSurface(hwnd_, px.data(), w, h, w * 4, &small, 0));
  std::vector<BYTE> got;
  win::SurfaceInfo info;
  ASSERT_TRUE(win::ReadWindowSurface(hwnd_, &got, &info));
  EXPECT_TRUE(got == px);
  // The last row starts at byte 6400 * 899, and 8 bytes on is its third pixel, inside the dirty
  // rectangle set next.
  px[size_t(w) * 4 * (h - 1) + 8] = 0xAB;
  RECT last{0, h - 1, w, h};
  ASSERT_TRUE(win::UpdateWindowSurface(hwnd_, px.data(), w, h, w * 4, &last, 0));
  ASSERT_TRUE(win::ReadWindowSurface(hwnd_, &got, &info));
  EXPECT_TRUE(got == px);
}

TEST_F(PaintInput, AWindowSizeBitmapStartsClearAndDraws) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = 1600;
  // A negative height makes the bitmap top-down, so the last element of bits is the bottom right
  // pixel, which the filled rectangle covers.
  bi.bmiHeader.biHeight = -900;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  uint32_t* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  ASSERT_NE(nullptr, bitmap);
  ASSERT_NE(nullptr, bits);
  EXPECT_EQ(0u, bits[0]);
  EXPECT_EQ(0u, bits[1600 * 900 - 1]);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bitmap);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r{1590, 890, 1600, 900};
  FillRect(dc, &r, red);
  // RGB() keeps red in its low byte, while a 32-bit bitmap pixel keeps blue there, so red reads
  // back as 0xFF0000. The mask ignores the fourth byte.
  EXPECT_EQ(0xFF0000u, bits[1600 * 900 - 1] & 0xFFFFFFu);
  DeleteObject(red);
  // The DC goes before the bitmap, because the bitmap is still selected into it.
  DeleteDC(dc);
  DeleteObject(bitmap);
}

}  // namespace
