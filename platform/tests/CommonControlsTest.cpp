// Common controls: the registration by InitCommonControlsEx and the tracking tooltip with its text asked by
// TTN_GETDISPINFOW, what the UI layer's volume tooltip relies on.
#include <win/commctrl.h>
#include <win/gdi.h>
#include <win/surface.h>
#include <win/text.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The window that owns the tool and answers its text requests.
struct Owner {
  std::wstring text;
  const wchar_t* elsewhere = nullptr;  // answered through lpszText instead of szText
  // OR-ed into the uFlags of the answer; TTF_DI_SETITEM here tells the tooltip to keep the text.
  UINT extraFlags = 0;
  // Copies of the WM_NOTIFY headers in order of arrival, so the tests can count how often the text
  // was asked for.
  std::vector<NMHDR> requests;
};
// Set while a fixture is alive. When it is null, OwnerProc passes WM_NOTIFY on to DefWindowProcW.
Owner* g_owner = nullptr;

LRESULT CALLBACK OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NOTIFY && g_owner) {
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(l);
    g_owner->requests.push_back(info->hdr);
    if (info->hdr.code == TTN_GETDISPINFOW) {
      if (g_owner->elsewhere) {
        info->lpszText = const_cast<wchar_t*>(g_owner->elsewhere);
      } else {
        // szText holds 80 characters. wcsncpy writes no terminator when the source has 79 or more,
        // so the last element is set by hand.
        wcsncpy(info->szText, g_owner->text.c_str(), 79);
        info->szText[79] = 0;
      }
      info->uFlags |= g_owner->extraFlags;
    }
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// Builds a host window and a tooltip with one tracking tool whose text comes from owner_. A test
// sets owner_.text first and then calls Track, since activation is what sends the request.
class ToolTip : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static initialiser runs once per process, because registering the same class name a
    // second time would fail.
    static bool registered = [] {
      WNDCLASSEXW wc{sizeof(wc)};
      wc.lpfnWndProc = OwnerProc;
      wc.lpszClassName = L"ToolTipOwner";
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    // Set before the windows exist, so OwnerProc can already answer a notification sent during the
    // setup.
    g_owner = &owner_;
    INITCOMMONCONTROLSEX init{sizeof(init), ICC_BAR_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    host_ = CreateWindowExW(0, L"ToolTipOwner", L"", 0x80, 0, 0, 0, 0, GetDesktopWindow(), nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, host_);
    tip_ =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, host_, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, tip_);
    tool_.cbSize = sizeof(tool_);
    tool_.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE;
    tool_.hwnd = host_;
    tool_.uId = reinterpret_cast<UINT_PTR>(host_);
    // This value in place of a string makes the tooltip ask its owner with TTN_GETDISPINFOW.
    tool_.lpszText = LPSTR_TEXTCALLBACKW;
    ASSERT_TRUE(SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool_)));
  }
  // The tooltip goes before the host that owns it, and g_owner is cleared last because destroying
  // windows can still send messages to OwnerProc.
  void TearDown() override {
    DestroyWindow(tip_);
    DestroyWindow(host_);
    g_owner = nullptr;
  }
  void Pump() {
    MSG m;
    // The bound ends the loop even if a window keeps producing messages, such as a WM_PAINT that
    // is not validated.
    for (int n = 0; n < 1000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++n)
      DispatchMessageW(&m);
  }
  // The tooltip finds the tool by hwnd and uId in tool_, so those two must stay as they were when
  // it was added.
  BOOL Track(BOOL on) { return BOOL(SendMessageW(tip_, TTM_TRACKACTIVATE, on, reinterpret_cast<LPARAM>(&tool_))); }
  std::wstring Text() {
    wchar_t buf[256] = {};
    GetWindowTextW(tip_, buf, 256);
    return buf;
  }
  RECT Rect() {
    RECT r{};
    GetWindowRect(tip_, &r);
    return r;
  }

  Owner owner_;
  HWND host_ = nullptr;
  HWND tip_ = nullptr;
  TTTOOLINFOW tool_{};
};

TEST(CommonControls, TheTooltipClassComesWithTheBarClassesAndBadBlocksFail) {
  // An earlier test may have registered the class. The result is not checked, since the class may
  // just as well be absent.
  UnregisterClassW(TOOLTIPS_CLASSW, nullptr);
  EXPECT_EQ(nullptr,
            CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(DWORD(ERROR_CANNOT_FIND_WND_CLASS), GetLastError());
  EXPECT_FALSE(InitCommonControlsEx(nullptr));
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
  // A size one byte off is refused, so cbSize has to match exactly here.
  INITCOMMONCONTROLSEX wrong{sizeof(INITCOMMONCONTROLSEX) + 1, ICC_BAR_CLASSES};
  EXPECT_FALSE(InitCommonControlsEx(&wrong));
  INITCOMMONCONTROLSEX other{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES};
  EXPECT_TRUE(InitCommonControlsEx(&other)) << "a group without a class here registers nothing";
  WNDCLASSEXW wc{};
  EXPECT_FALSE(GetClassInfoExW(nullptr, TOOLTIPS_CLASSW, &wc));
  // Either group brings the tooltip class, and asking for a class that is already there still
  // succeeds.
  for (DWORD icc : {DWORD(ICC_TAB_CLASSES), DWORD(ICC_BAR_CLASSES)}) {
    INITCOMMONCONTROLSEX bars{sizeof(INITCOMMONCONTROLSEX), icc};
    EXPECT_TRUE(InitCommonControlsEx(&bars)) << "the second time too";
    EXPECT_TRUE(GetClassInfoExW(nullptr, TOOLTIPS_CLASSW, &wc));
  }
  HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, tip);
  EXPECT_FALSE(IsWindowVisible(tip));
  DestroyWindow(tip);
}

TEST_F(ToolTip, AWindowMadeWithTheDesktopAsOwnerIsTopLevelAndOwnedByIt) {
  // The host has neither WS_CHILD nor WS_POPUP, so GetParent gives null and the owner shows
  // through GW_OWNER.
  EXPECT_EQ(GetDesktopWindow(), GetWindow(host_, GW_OWNER));
  EXPECT_EQ(nullptr, GetParent(host_));
  EXPECT_EQ(host_, GetWindow(tip_, GW_OWNER));
}

TEST_F(ToolTip, TrackingShowsTheAskedTextAtThePointUntilDeactivated) {
  TTTOOLINFOW unknown = tool_;
  // No tool was added under this id, so the activation fails before the owner is asked for a text.
  unknown.uId = 99;
  EXPECT_FALSE(SendMessageW(tip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&unknown)));
  EXPECT_TRUE(owner_.requests.empty());

  owner_.text = L"80%";
  // The position is given before the activation, so the tooltip appears at the point at once.
  SendMessageW(tip_, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 200));
  EXPECT_TRUE(Track(TRUE));
  ASSERT_EQ(1u, owner_.requests.size());
  EXPECT_EQ(tip_, owner_.requests[0].hwndFrom);
  EXPECT_EQ(reinterpret_cast<UINT_PTR>(host_), owner_.requests[0].idFrom);
  EXPECT_EQ(UINT(TTN_GETDISPINFOW), owner_.requests[0].code);
  EXPECT_TRUE(IsWindowVisible(tip_));
  EXPECT_EQ(L"80%", Text());
  RECT r = Rect();
  EXPECT_EQ(300, r.left);
  EXPECT_EQ(200, r.top);
  // Kept to show that a move leaves the width alone and that the longer text widens the window.
  const LONG shortWidth = r.right - r.left;
  EXPECT_GT(r.bottom - r.top, 10);

  // A move keeps the size; an update asks again and sizes to the new text.
  SendMessageW(tip_, TTM_TRACKPOSITION, 0, MAKELPARAM(320, 180));
  EXPECT_EQ(320, Rect().left);
  EXPECT_EQ(180, Rect().top);
  EXPECT_EQ(shortWidth, Rect().right - Rect().left);
  owner_.text = L"100（按Ctrl+Alt+↑继续增大音量）";
  SendMessageW(tip_, TTM_UPDATE, 0, 0);
  EXPECT_EQ(2u, owner_.requests.size());
  EXPECT_EQ(owner_.text, Text());
  EXPECT_GT(Rect().right - Rect().left, shortWidth + 50);

  EXPECT_TRUE(Track(FALSE));
  EXPECT_FALSE(IsWindowVisible(tip_));
  SendMessageW(tip_, TTM_UPDATE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(tip_)) << "an update while not tracking shows nothing";
  EXPECT_EQ(2u, owner_.requests.size());
}

TEST_F(ToolTip, TheAnswerMayPointElsewhereOrBeKeptAndAnEmptyTextShowsNothing) {
  struct Case {
    const wchar_t* filled;
    const wchar_t* elsewhere;
    UINT extraFlags;
    const wchar_t* shown;
    // Track asks once and TTM_UPDATE asks again, which makes 2. With TTF_DI_SETITEM the first
    // answer is stored in the tool, so the update asks nothing and the count stays at 1.
    size_t requestsAfterUpdate;
  } cases[] = {
      {L"", nullptr, 0, L"", 2},
      {nullptr, L"音量：120%", 0, L"音量：120%", 2},
      {L"kept", nullptr, TTF_DI_SETITEM, L"kept", 1},
  };
  for (const auto& c : cases) {
    // A fresh Owner also empties requests, so the counts start from zero in each case.
    owner_ = Owner{};
    owner_.text = c.filled ? c.filled : L"";
    owner_.elsewhere = c.elsewhere;
    owner_.extraFlags = c.extraFlags;
    // Replacing the tool brings back LPSTR_TEXTCALLBACKW, so a text stored by TTF_DI_SETITEM does
    // not carry over.
    ASSERT_TRUE(SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool_)))
        << "the same tool again replaces it";
    EXPECT_TRUE(Track(TRUE));
    SendMessageW(tip_, TTM_UPDATE, 0, 0);
    EXPECT_EQ(c.requestsAfterUpdate, owner_.requests.size()) << win::WideToUtf8(c.shown);
    // An empty text leaves the window hidden although the activation itself succeeds.
    EXPECT_EQ(*c.shown != 0, IsWindowVisible(tip_) != FALSE) << win::WideToUtf8(c.shown);
    if (*c.shown) {
      EXPECT_EQ(std::wstring(c.shown), Text());
    }
    Track(FALSE);
  }
}

TEST_F(ToolTip, APlainToolDoesNotTrackAndAShortBlockIsRefused) {
  TTTOOLINFOW plain = tool_;
  // Without TTF_TRACK the tool can be added but TTM_TRACKACTIVATE refuses it.
  plain.uFlags = TTF_IDISHWND;
  plain.uId = 7;
  plain.lpszText = const_cast<wchar_t*>(L"plain");
  ASSERT_TRUE(SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&plain)));
  EXPECT_FALSE(SendMessageW(tip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&plain)));
  EXPECT_FALSE(IsWindowVisible(tip_));
  TTTOOLINFOW shortBlock = tool_;
  // Eight bytes do not reach the fields the tooltip must read, so the block is refused, as is a
  // null one.
  shortBlock.cbSize = 8;
  EXPECT_FALSE(SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&shortBlock)));
  EXPECT_FALSE(SendMessageW(tip_, TTM_ADDTOOLW, 0, 0));
}

TEST_F(ToolTip, ThePaintDrawsTheBorderTheBackgroundAndTheText) {
  owner_.text = L"88";
  SendMessageW(tip_, TTM_TRACKPOSITION, 0, MAKELPARAM(10, 10));
  Track(TRUE);
  // Painting happens when WM_PAINT is dispatched, so the queue has to be emptied before the pixels
  // are read.
  Pump();
  std::vector<BYTE> px;
  win::SurfaceInfo info;
  ASSERT_TRUE(win::ReadWindowSurface(tip_, &px, &info));
  RECT r = Rect();
  ASSERT_EQ(r.right - r.left, info.width);
  ASSERT_EQ(r.bottom - r.top, info.height);
  auto at = [&](int x, int y) {
    // A pixel takes four bytes with blue first, so red is at p[2]. Rows follow each other without
    // padding.
    const BYTE* p = &px[(size_t(y) * info.width + x) * 4];
    return RGB(p[2], p[1], p[0]);
  };
  EXPECT_EQ(RGB(118, 118, 118), at(0, 0));
  EXPECT_EQ(RGB(118, 118, 118), at(info.width - 1, info.height - 1));
  EXPECT_EQ(RGB(255, 255, 225), at(1, 1));
  // Counts pixels with a red value below 100. The background has 255 and the border 118, so
  // neither could count as text.
  int dark = 0;
  for (int y = 1; y < info.height - 1; ++y)
    for (int x = 1; x < info.width - 1; ++x)
      dark += GetRValue(at(x, y)) < 100;
  EXPECT_GT(dark, 10) << "the text is drawn";
}

}  // namespace
