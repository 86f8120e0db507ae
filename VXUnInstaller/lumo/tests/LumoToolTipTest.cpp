// Tooltips: the shared window's size from its text, its place near the cursor, its timers and its paint.
#include <gtest/gtest.h>

#include "LumoTestSupport.h"
#include "lumo/LMToolTip.h"

namespace lumo {
namespace {

using testing::Clock;
using testing::EnsureUI;
using testing::PumpPending;

// Measures one line in the font GetDefaultFont gives, so the expected sizes follow the machine's
// own font metrics. The old font goes back into the DC before DeleteObject, because a font that is
// still selected must not be deleted.
SIZE Extent(const std::wstring& s) {
  LOGFONTW font;
  GetDefaultFont(&font);
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT f = CreateFontIndirectW(&font);
  HGDIOBJ old = SelectObject(dc, f);
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, s.c_str(), int(s.size()), &size);
  SelectObject(dc, old);
  DeleteObject(f);
  DeleteDC(dc);
  return size;
}

SIZE WindowSize(HWND h) {
  RECT rc;
  GetWindowRect(h, &rc);
  return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

// SetText resizes the window at once, so each size is read without moving the clock or pumping
// messages.
TEST(LumoToolTip, WindowFitsTheLongestLineByCharacters) {
  EnsureUI();
  CLMToolTipImpl* tip = GetToolTipWindow();
  HWND h = tip->GetHwnd();
  ASSERT_TRUE(h);
  EXPECT_TRUE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  struct Case {
    const wchar_t* text;
    const wchar_t* measured;
    int lines;
  };
  const Case cases[] = {
      {L"ab\r\nabcdef", L"abcdef", 2},
      {L"iiiiii\n中文字", L"iiiiii", 2},  // six narrow letters beat three wide characters
      {L"one", L"one", 1},
  };
  for (const Case& k : cases) {
    tip->SetText(k.text);
    SIZE line = Extent(k.measured);
    SIZE s = WindowSize(h);
    // The text extent gains 8 pixels each way. "ab\r\nabcdef" must give the width of "abcdef" plus
    // 8 and two line heights plus 8, so \r\n counts as one break, just as a lone \n does.
    EXPECT_EQ(s.cx, line.cx + 8) << k.measured;
    EXPECT_EQ(s.cy, line.cy * k.lines + 8) << k.measured;
  }
  // Empty text counts as no line rather than one, which leaves just the 8 by 8 of padding.
  tip->SetText(L"");
  SIZE empty = WindowSize(h);
  EXPECT_EQ(empty.cx, 8);
  EXPECT_EQ(empty.cy, 8);
  // The tests share one tooltip window, and SetText alone is enough to bring it up later, so it is
  // hidden before the next test.
  HideToolTip();
}

TEST(LumoToolTip, ShowAndHideTimersAndPlacement) {
  EnsureUI();
  PumpPending();
  CLMToolTipImpl* tip = GetToolTipWindow();
  HWND h = tip->GetHwnd();
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  struct Case {
    POINT cursor;
    bool left;
    bool above;
  };
  // The tip flips at the screen edges. From (100, 100) its corner is at (100, 120); at sw - 5 its
  // right edge meets the cursor instead; at sh - 5 its bottom edge does, without the 20 pixel gap.
  for (const Case k : {Case{{100, 100}, false, false}, Case{{sw - 5, 100}, true, false},
                       Case{{100, sh - 5}, false, true}}) {
    SetCursorPos(k.cursor.x, k.cursor.y);
    tip->SetText(L"tip text");
    SIZE s = WindowSize(h);
    // The show delay is 500 ms, tested on both sides: hidden at 499, visible one millisecond
    // later. Advancing the clock is not enough, as the timer message still has to be pumped.
    Clock().Advance(499);
    PumpPending();
    EXPECT_FALSE(IsWindowVisible(h));
    Clock().Advance(1);
    PumpPending();
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT rc;
    GetWindowRect(h, &rc);
    EXPECT_EQ(rc.left, k.left ? k.cursor.x - s.cx : k.cursor.x);
    EXPECT_EQ(rc.top, k.above ? k.cursor.y - s.cy : k.cursor.y + 20);
    // The hide delay counts from the moment of showing: visible at 3999 ms, gone at 4000.
    Clock().Advance(3999);
    PumpPending();
    EXPECT_TRUE(IsWindowVisible(h));
    Clock().Advance(1);
    PumpPending();
    EXPECT_FALSE(IsWindowVisible(h));
  }
  // A hide delay of 0 keeps it until the next hide.
  tip->m_nHideDelay = 0;
  tip->SetText(L"stays");
  Clock().Advance(500);
  PumpPending();
  EXPECT_TRUE(IsWindowVisible(h));
  Clock().Advance(60000);
  PumpPending();
  EXPECT_TRUE(IsWindowVisible(h));
  HideToolTip();
  EXPECT_FALSE(IsWindowVisible(h));
  // The tip object outlives this test, so it gets back the 4000 ms that the loop above relies on.
  tip->m_nHideDelay = 4000;
}

// A control has a record only while its text is not empty: a second text reuses the record, and an
// empty one drops it. The record borrows the shared window, and its text appears there on
// ShowControlToolTip, without waiting for the clock.
TEST(LumoToolTip, ControlRecordsAndTheSharedWindow) {
  EnsureUI();
  CLMControl control;
  control.SetToolTipText(L"");
  EXPECT_EQ(control.GetToolTip(), nullptr);
  control.SetToolTipText(L"first");
  ASSERT_NE(control.GetToolTip(), nullptr);
  CLMToolTip* record = control.GetToolTip();
  EXPECT_EQ(record->m_nShowDelay, 1000);
  EXPECT_EQ(record->m_nHideDelay, 4000);
  EXPECT_EQ(record->GetHwnd(), GetToolTipWindow()->GetHwnd());
  control.SetToolTipText(L"second");
  EXPECT_EQ(control.GetToolTip(), record);
  EXPECT_EQ(record->GetText(), L"second");
  ShowControlToolTip(record);
  EXPECT_EQ(GetToolTipWindow()->m_strText, L"second");
  HideToolTip();
  control.SetToolTipText(L"");
  EXPECT_EQ(control.GetToolTip(), nullptr);
}

TEST(LumoToolTip, PaintIsWhiteWithABlackOutlineAndCentredText) {
  EnsureUI();
  PumpPending();
  CLMToolTipImpl* tip = GetToolTipWindow();
  HWND h = tip->GetHwnd();
  tip->SetText(L"HHHH");
  Clock().Advance(500);
  PumpPending();
  InvalidateRect(h, nullptr, TRUE);
  testing::PaintNow(h);
  SIZE s = WindowSize(h);
  EXPECT_EQ(testing::SurfacePixel(h, 0, 0), 0xFF000000u);
  EXPECT_EQ(testing::SurfacePixel(h, s.cx - 1, s.cy - 1), 0xFF000000u);
  EXPECT_EQ(testing::SurfacePixel(h, s.cx / 2, 0), 0xFF000000u);
  EXPECT_EQ(testing::SurfacePixel(h, 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(testing::SurfacePixel(h, s.cx - 2, s.cy - 2), 0xFFFFFFFFu);
  // Dark ink lies in the middle band, left and right margins stay white.
  int inkLeft = s.cx, inkRight = -1;
  // The scan leaves out the one-pixel outline, which is black and would count as ink.
  for (int x = 1; x < s.cx - 1; ++x) {
    for (int y = 1; y < s.cy - 1; ++y) {
      if ((testing::SurfacePixel(h, x, y) & 0xFF) < 128) {
        inkLeft = std::min(inkLeft, x);
        inkRight = std::max(inkRight, x);
      }
    }
  }
  // inkRight is still -1 if no dark pixel was found, and the margins below would then mean
  // nothing.
  ASSERT_GE(inkRight, 0);
  // Both margins are counted inside the outline. With a width of 40 and ink from 5 to 33 they are
  // 4 and 5, a difference of 1.
  EXPECT_LE(std::abs((inkLeft - 1) - (s.cx - 2 - inkRight)), 3) << "centred";
  HideToolTip();
}

}  // namespace
}  // namespace lumo
