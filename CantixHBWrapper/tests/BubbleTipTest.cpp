// The bubble tip: corners, the choice links, the tray anchors (with stand-in shell tray windows), the timer that
// follows the tray, and showing after a window.
#include <CantixHBWrapper/PWHBBubbleTip.h>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

// A plain window of a class of its own name (the shell's tray windows are found by class).
HWND MakeWindow(const wchar_t* cls, HWND parent, RECT r, DWORD exStyle = 0) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = cls;
  // Registering a name a second time fails, and the result is ignored: the class from the first
  // call is still there, so CreateWindowExW works on repeated calls too.
  RegisterClassW(&wc);
  // With a parent, the rectangle is in the parent's client coordinates, otherwise in screen
  // coordinates. A bare WS_POPUP has no border, so its client area starts exactly at its window
  // corner.
  return CreateWindowExW(exStyle, cls, L"", parent ? WS_CHILD | WS_VISIBLE : WS_POPUP | WS_VISIBLE, r.left, r.top,
                         r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, nullptr);
}

// Each test gets a fresh owner window; the tray windows exist only in tests that call MakeTray.
class BubbleTip : public WrapperTest {
 public:
  void SetUp() override {
    WrapperTest::SetUp();
    owner_ = MakeWindow(L"BubbleOwner", nullptr, RECT{100, 100, 300, 200});
    ASSERT_TRUE(owner_);
  }
  void TearDown() override {
    // Children come before parents: destroying tray_ first would take notify_ with it and leave a
    // stale handle for the next call.
    for (HWND w : {notify_, tray_, owner_})
      if (w)
        DestroyWindow(w);
    WrapperTest::TearDown();
  }
  // The shell's tray along the bottom of the 1920 x 1080 screen, its notification area at 1700-1900.
  void MakeTray(bool toolbar) {
    tray_ = MakeWindow(L"Shell_TrayWnd", nullptr, RECT{0, 1040, 1920, 1080});
    // Relative to the tray: 1700-1900 by 0-40 becomes 1700-1900 by 1040-1080 on the screen.
    notify_ = MakeWindow(L"TrayNotifyWnd", tray_, RECT{1700, 0, 1900, 40});
    // The handle is not kept, as the toolbar is destroyed together with notify_.
    if (toolbar)
      MakeWindow(L"ToolbarWindow32", notify_, RECT{0, 0, 150, 40});
  }
  POINT Anchor(CPWHBBubbleTip& tip) {
    // A start value that no test expects, so a getter that writes nothing fails the comparison.
    POINT p{-1, -1};
    static_cast<IHBBubbleTip*>(tip)->get_AnchorPoint(&p);
    return p;
  }
  // Walks up from the OK link: its parent is the container, and the container's parent is the
  // choice frame. The result is null if a step is missing.
  static CComPtr<IHBFrame> ChoiceFrameOf(CPWHBBubbleTip& tip) {
    CComPtr<IHBElement> container, frame;
    static_cast<IHBRichStaticEx*>(tip.GetOKLink())->get_Parent(&container);
    if (container)
      container->get_Parent(&frame);
    return CComQIPtr<IHBFrame>(frame.p);
  }
  std::wstring LinkText(const CPWHBLinkText& link) {
    return D().Text(hb::test::Elem{CComQIPtr<IHBElement>(static_cast<IHBRichStaticEx*>(link)), nullptr});
  }
  static HWND BubbleHwnd(CPWHBBubbleTip& tip) {
    HWND h = nullptr;
    static_cast<IHBBubbleTip*>(tip)->get_hWnd(&h);
    return h;
  }

  HWND owner_ = nullptr;
  HWND tray_ = nullptr;
  HWND notify_ = nullptr;
};

TEST_F(BubbleTip, CreationBuildsTheChoiceLinksOwnedByTheOwnerAndRefusesASecondBubble) {
  CPWHBBubbleTip tip;
  ASSERT_TRUE(tip.CreateBubbleTip(owner_, const_cast<wchar_t*>(L"")));
  EXPECT_TRUE(tip.IsBubbleTip());
  EXPECT_EQ(owner_, GetWindow(BubbleHwnd(tip), GW_OWNER));
  CComBSTR corner;
  static_cast<IHBBubbleTip*>(tip)->get_AnglePos(&corner);
  EXPECT_STREQ(L"TOPLEFT", corner);
  EXPECT_EQ(L"确定", LinkText(tip.GetOKLink()));
  EXPECT_EQ(L"取消", LinkText(tip.GetCancleLink()));
  CComPtr<IHBFrame> choice = ChoiceFrameOf(tip);
  ASSERT_TRUE(choice);
  BOOL hidden = FALSE;
  choice->get_Hidden(&hidden);
  EXPECT_TRUE(hidden);
  // The refused call must leave one assert behind and the first bubble intact, which the Destroy
  // below then removes.
  EXPECT_FALSE(tip.CreateBubbleTip(owner_, nullptr));
  EXPECT_EQ(1, CountWith(TakeAsserts(), L"!m_pBubbleTip"));
  tip.Destroy();
  EXPECT_FALSE(tip.IsBubbleTip());
  EXPECT_TRUE(tip.CreateBubbleTip(owner_, nullptr)) << "a new bubble after the old one went";
}

TEST_F(BubbleTip, CornersAndTheChoiceFrameMargin) {
  CPWHBBubbleTip tip;
  ASSERT_TRUE(tip.CreateBubbleTip(owner_, nullptr));
  CComPtr<IHBFrame> choice = ChoiceFrameOf(tip);
  ASSERT_TRUE(choice);
  // Indexed by the ANGLE_TYPE value; 8 and 9 give the same corner as 3.
  const wchar_t* names[] = {L"TOPLEFT",  L"TOPRIGHT",   L"BOTTOMLEFT", L"BOTTOMRIGHT", L"LEFTTOP",
                            L"LEFTBOTTOM", L"RIGHTTOP", L"RIGHTBOTTOM", L"BOTTOMRIGHT", L"BOTTOMRIGHT"};
  // Counts down because a new bubble is already at TOPLEFT: starting at 9 makes the first call a
  // real change, and 0 at the end has to bring its margin back from zero.
  for (int angle = 9; angle >= 0; --angle) {
    tip.SetAnglepos(static_cast<ANGLE_TYPE>(angle));
    CComBSTR corner;
    static_cast<IHBBubbleTip*>(tip)->get_AnglePos(&corner);
    EXPECT_STREQ(names[angle], corner) << angle;
    RECT m{-1, -1, -1, -1};
    choice->get_Margin(&m);
    const RECT want = angle == 0 ? RECT{0, 0, 8, 17} : RECT{0, 0, 0, 0};
    EXPECT_TRUE(m.left == want.left && m.top == want.top && m.right == want.right && m.bottom == want.bottom)
        << angle << ": " << m.right << "," << m.bottom;
  }
}

TEST_F(BubbleTip, ChoiceTextsShowTheAreaAndACancelClickDestroysTheBubble) {
  CPWHBBubbleTip tip;
  ASSERT_TRUE(tip.CreateBubbleTip(owner_, nullptr));
  tip.SetContent(L"Something happened");
  // One non-empty text is enough to show the choice area; only two empty ones, as further down,
  // hide it.
  tip.SetChooseText(L"", L"Cancel");
  CComPtr<IHBFrame> choice = ChoiceFrameOf(tip);
  // Preset to the opposite of the expected value, so the getter has to write it.
  BOOL hidden = TRUE;
  choice->get_Hidden(&hidden);
  EXPECT_FALSE(hidden);
  EXPECT_EQ(L"", LinkText(tip.GetOKLink()));
  EXPECT_EQ(L"Cancel", LinkText(tip.GetCancleLink()));
  tip.SetChooseText(L"", L"");
  choice->get_Hidden(&hidden);
  EXPECT_TRUE(hidden);

  tip.SetChooseText(L"OK", L"Cancel");
  POINT at{600, 400};
  tip.SetPos(at);
  ASSERT_TRUE(tip.ShowWindow(1, 0, nullptr));
  // Taken while the bubble exists, because the last check needs the handle after the cancel click
  // has destroyed it.
  const HWND h = BubbleHwnd(tip);
  EXPECT_TRUE(IsWindowVisible(h));
  RECT frame{}, window{};
  ChoiceFrameOf(tip)->get_ScreenRect(&frame);
  GetWindowRect(h, &window);
  EXPECT_GT(frame.right - frame.left, 0) << "the choice area takes the links' size";
  EXPECT_LE(frame.right, window.right) << "inside the balloon";
  hb::test::Elem ok{CComQIPtr<IHBElement>(static_cast<IHBRichStaticEx*>(tip.GetOKLink())), h};
  // Emptied so that the single link event counted below can only come from this click.
  D().Log().Clear();
  D().ClickAt(ok, POINT{4, 6});
  EXPECT_EQ(1, D().Log().Events(HBEVT_LINKCLICK)) << "the OK link was hit";
  EXPECT_TRUE(tip.IsBubbleTip()) << "OK does nothing";
  hb::test::Elem cancel{CComQIPtr<IHBElement>(static_cast<IHBRichStaticEx*>(tip.GetCancleLink())), h};
  D().ClickAt(cancel, POINT{4, 6});
  EXPECT_FALSE(tip.IsBubbleTip());
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(BubbleTip, TheTrayAnchorsAndTheWorkAreaFallback) {
  // The anchors follow from MakeTray's numbers: the centre is (1700 + 1900) / 2 = 1800 and (1040 +
  // 1080) / 2 = 1060; with a toolbar x is 1900 - 20 = 1880 and y the top, 1040.
  struct Case {
    const char* what;
    int tray;  // 0 none, 1 without toolbar, 2 with toolbar
    POINT anchor;
  } cases[] = {
      {"no shell tray: the work area's bottom-right", 0, {1920, 1040}},
      {"no toolbar: the notification area's centre", 1, {1800, 1060}},
      {"icon not found: right - 20, top", 2, {1880, 1040}},
  };
  for (const Case& c : cases) {
    if (c.tray)
      MakeTray(c.tray == 2);
    CPWHBBubbleTip tip;
    ASSERT_TRUE(tip.CreateBubbleTip(owner_, nullptr));
    tip.BindToTray(owner_);
    EXPECT_EQ(c.anchor.x, Anchor(tip).x) << c.what;
    EXPECT_EQ(c.anchor.y, Anchor(tip).y) << c.what;
    tip.Destroy();
    // The windows are found by class, so they must be gone before the next case. The exchange
    // nulls the member, which keeps TearDown from destroying the handle again.
    for (HWND* w : {&notify_, &tray_})
      if (*w)
        DestroyWindow(std::exchange(*w, nullptr));
  }
  RECT r{};
  EXPECT_FALSE(CPWHBBubbleTip::GetTrayIconRect(nullptr, &r)) << "not a window";
}

TEST_F(BubbleTip, BoundToTheTrayItFollowsEveryHalfSecondUntilUnbound) {
  MakeTray(true);
  CPWHBBubbleTip tip;
  ASSERT_TRUE(tip.CreateBubbleTip(owner_, nullptr));
  tip.BindToTray(owner_);
  EXPECT_EQ(std::set<unsigned>{201}, tip.RunningTimers());
  const HWND h = BubbleHwnd(tip);
  // Binding sets the anchor at once but shows nothing; the first tick does that.
  EXPECT_FALSE(IsWindowVisible(h));
  // The notification area grows to the left: its right end moves.
  MoveWindow(notify_, 1600, 0, 250, 40, FALSE);
  // The right end is now 1600 + 250 = 1850, so the next anchor is 1850 - 20 = 1830. One
  // millisecond before the 500 ms tick the old 1880 must still hold.
  D().Advance(499);
  EXPECT_EQ(1880, Anchor(tip).x);
  D().Advance(1);
  EXPECT_EQ(1830, Anchor(tip).x);
  EXPECT_TRUE(IsWindowVisible(h)) << "every tick shows it";
  tip.BindToTray(nullptr);
  EXPECT_TRUE(tip.RunningTimers().empty());
  // Following this move would give 1500 + 250 - 20 = 1730, so an unchanged 1830 proves that the
  // timer is off.
  MoveWindow(notify_, 1500, 0, 250, 40, FALSE);
  D().Advance(1000);
  EXPECT_EQ(1830, Anchor(tip).x) << "the balloon stays where it is";
  // Bound again so that Destroy has a running timer to stop.
  tip.BindToTray(owner_);
  tip.Destroy();
  EXPECT_TRUE(tip.RunningTimers().empty()) << "destroying stops the timer";
}

TEST_F(BubbleTip, ShownAfterATopMostWindowItIsTopMostAndHidesAfterTheDelay) {
  HWND top = MakeWindow(L"TopMostOne", nullptr, RECT{0, 0, 50, 50}, WS_EX_TOPMOST);
  CPWHBBubbleTip tip;
  ASSERT_TRUE(tip.CreateBubbleTip(owner_, nullptr));
  const HWND h = BubbleHwnd(tip);
  ASSERT_TRUE(tip.ShowWindow(1, 3000, top));
  EXPECT_TRUE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(IsWindowVisible(h));
  // The two advances check 10 ms before and 10 ms after the 3000 ms delay.
  D().Advance(2990);
  EXPECT_TRUE(IsWindowVisible(h));
  D().Advance(20);
  EXPECT_FALSE(IsWindowVisible(h)) << "the delay switch hides it after 3000 ms";
  // Passing 0 succeeds and also ends the bubble, which is why the later request to show it returns
  // false.
  EXPECT_TRUE(tip.ShowWindow(0, 0, nullptr));
  EXPECT_FALSE(tip.IsBubbleTip());
  EXPECT_FALSE(tip.ShowWindow(1, 0, nullptr));
  DestroyWindow(top);
}

}  // namespace
}  // namespace hbwtest
