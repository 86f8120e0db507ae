// The slider bar wrapper: creation under a frame with the skin textures, forwarding, the mouse-leave callback
// and what Release leaves.
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBSliderBar.h>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

// Opens the layout with the 200 x 40 host frame in which each test creates its own bar.
class SliderBarWrapper : public LayoutWindowTest {
 public:
  void SetUp() override {
    LayoutWindowTest::SetUp();
    OpenWindow(L"CustomControls.xml|Bars");
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use host_ without
    // checking it.
    ASSERT_TRUE(Util::HB::GetElementByName<IHBFrame>(window_, L"host", host_));
  }
  void TearDown() override {
    // The frame belongs to the window of the base class, so the reference is given up before the
    // base takes that window down.
    host_.Release();
    LayoutWindowTest::TearDown();
  }
  CComPtr<IHBFrame> host_;
};

TEST_F(SliderBarWrapper, WithoutControlEveryCallLogsAndChangesNothing) {
  CPWHBSliderBar bar;
  // An arbitrary start value: finding it unchanged shows that get_progress does not write its
  // output when there is no control.
  long v = 77;
  bar.put_progress(5);
  bar.get_progress(&v);
  EXPECT_EQ(77, v);
  EXPECT_EQ(0, bar.IsEnable());
  EXPECT_EQ(0, bar.IsTracking());
  EXPECT_FALSE(bar.IsCreate());
  // Five calls were made but two lines are expected, so some of them answer without logging.
  EXPECT_EQ(2, CountWith(TakeLines(), L"operation:m_pSliderBar"));
}

TEST_F(SliderBarWrapper, CreationFillsTheFrameTakesTheTexturesAndForwards) {
  CPWHBSliderBar bar;
  const wchar_t* thumb = L"res:MessageBox/info.png";
  ASSERT_TRUE(bar.Create(host_, nullptr, nullptr, nullptr, thumb, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(bar.IsCreate());
  // Runs the pending messages before the size is read, so the layout has had its chance to settle.
  D().Pump();
  SIZE s{};
  static_cast<INVSliderBar*>(bar)->get_Size(&s);
  EXPECT_EQ(200, s.cx) << "the control takes its parent's size";
  EXPECT_EQ(40, s.cy);
  bar.put_progress(500);
  long v = 0;
  bar.get_progress(&v);
  EXPECT_EQ(500, v);
  // Loads the same picture separately, so the expected thumb width comes from the resource and not
  // from a number written here.
  CPWHBTexture texture;
  texture.Load(thumb);
  RECT r{};
  bar.get_thombRect(&r);
  ASSERT_GT(texture.Width(), 0);
  EXPECT_EQ(texture.Width(), r.right - r.left) << "the normal thumb texture reached the control";
  // The thumb travels over the bar's width less its own, so half of the range puts its left edge
  // at half of that distance.
  EXPECT_EQ((200 - texture.Width()) * 500 / 1000, r.left);
  bar.put_enable(0);
  EXPECT_EQ(0, bar.IsEnable());
  bar.Release();
  // IsCreate therefore tells that a creation took place, not that the control is still held.
  EXPECT_TRUE(bar.IsCreate()) << "Release keeps the created flag";
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(SliderBarWrapper, MouseLeaveCallsBackUntilRelease) {
  CPWHBSliderBar bar;
  ASSERT_TRUE(bar.Create(host_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  bar.PutName(L"bar");
  struct Seen {
    CPWHBSliderBar* bar = nullptr;
    int calls = 0;
  } seen;
  bar.SetNotify_MouseLeave(
      +[](CPWHBSliderBar* b, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->bar = b;
        ++s->calls;
      },
      &seen);
  const HWND h = HwndOf(window_);
  // Entering the bar and then moving to another element produces the one leave that is counted.
  D().Hover(D().Find(h, L"bar"));
  D().Hover(D().Find(h, L"other"));
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ(&bar, seen.bar);
  // Holds the control beyond bar.Release(), so the silence afterwards comes from the ended
  // subscription and not from a destroyed control.
  CComPtr<INVSliderBar> keep(static_cast<INVSliderBar*>(bar));
  bar.Release();
  D().Hover(D().Find(h, L"bar"));
  D().Hover(D().Find(h, L"other"));
  EXPECT_EQ(1, seen.calls) << "Release unsubscribes";
}

}  // namespace
}  // namespace hbwtest

#include <CantixHBWrapper/SliderBarProgress.h>

namespace hbwtest {
namespace {

TEST_F(SliderBarWrapper, ProgressBarShowsTheSeekTimeAboveTheBar) {
  CSliderBar_Progress bar;
  ASSERT_TRUE(bar.Create(host_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // Null in place of the parent is accepted here, which shows that a repeated creation returns
  // before it needs its arguments.
  EXPECT_TRUE(bar.Create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
      << "a second creation answers at once";
  CComBSTR name;
  static_cast<INVSliderBar*>(bar)->get_Name(&name);
  EXPECT_STREQ(L"ProgressSliderBar", name);
  HWND tip = bar.Tips().GetHwnd();
  ASSERT_NE(nullptr, tip);

  CComPtr<INVData> data;
  ASSERT_TRUE(Util::Data::CreateNVData(&data.p));
  data->PutInt(L"SliderBar_SeekProgress", 500);
  data->PutInt(L"SliderBar_TotalProgress", 1000);
  bar.OnSliderBar_SeekProgressChanged(data);
  EXPECT_FALSE(IsWindowVisible(tip)) << "no duration: no tip";
  // 500 of 1000 is half of 200.7 s, about 100 s, which is shown as one minute and forty seconds;
  // the fraction is dropped.
  bar.SetDuration(200.7);
  bar.OnSliderBar_SeekProgressChanged(data);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(L"00:01:40", bar.Tips().GetText());
  EXPECT_EQ(GetDesktopWindow(), GetWindow(tip, GW_OWNER));
  EXPECT_TRUE(GetWindowLongW(tip, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // The tip sits just above the bar.
  RECT tipRect{}, barRect{};
  GetWindowRect(tip, &tipRect);
  static_cast<INVSliderBar*>(bar)->get_ScreenRect(&barRect);
  EXPECT_EQ(barRect.top, tipRect.bottom);
  // One pixel of slack on each side allows for the halving of an odd width.
  EXPECT_GE((tipRect.left + tipRect.right) / 2, barRect.left - 1);
  EXPECT_LE((tipRect.left + tipRect.right) / 2, barRect.right + 1);

  // The pointer leaving (no data) hides it; the control's own moves show it again.
  bar.OnSliderBar_SeekProgressChanged(nullptr);
  EXPECT_FALSE(IsWindowVisible(tip));
  const HWND h = HwndOf(window_);
  // No call to the handler this time: the hover has to reach it through the control's own
  // notification, and the duration set earlier still applies.
  D().Hover(D().Find(h, L"ProgressSliderBar"));
  EXPECT_TRUE(IsWindowVisible(tip));
  // Disabling the bar takes the tip away at once, without waiting for the pointer to leave.
  bar.put_enable(FALSE);
  EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(SliderBarWrapper, TheSeekTipFollowsThePointerWithinTheBarsEnds) {
  CSliderBar_Progress bar;
  ASSERT_TRUE(bar.Create(host_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  bar.SetDuration(100);
  CComPtr<INVData> data;
  ASSERT_TRUE(Util::Data::CreateNVData(&data.p));
  // 1 of 2 over a duration of 100 s gives the 50 s checked at the end; the same data serves all
  // three pointer places.
  data->PutInt(L"SliderBar_SeekProgress", 1);
  data->PutInt(L"SliderBar_TotalProgress", 2);
  RECT barRect{};
  static_cast<INVSliderBar*>(bar)->get_ScreenRect(&barRect);
  struct Case {
    LONG cursorX;
    LONG centre;
  } cases[] = {{barRect.left - 30, barRect.left}, {barRect.left + 70, barRect.left + 70},
               {barRect.right + 30, barRect.right}};
  // A pointer 30 pixels beyond either end leaves the tip centred on that end, while one inside the
  // bar, 70 pixels in, is followed exactly.
  for (const auto& c : cases) {
    // The cursor is placed before the call, because the data holds no coordinates and the tip's
    // place comes from the pointer.
    SetCursorPos(c.cursorX, barRect.top + 5);
    bar.OnSliderBar_SeekProgressChanged(data);
    RECT tip{};
    GetWindowRect(bar.Tips().GetHwnd(), &tip);
    EXPECT_EQ(c.centre, tip.left + (tip.right - tip.left) / 2) << c.cursorX;
    EXPECT_EQ(barRect.top, tip.bottom);
  }
  EXPECT_EQ(L"00:00:50", bar.Tips().GetText());
}

}  // namespace
}  // namespace hbwtest

namespace hbwtest {
namespace {

// A 210x20 bar with the test skin: a 10x12 thumb, a dark background, a played part lighter to the right.
class SliderBar210 : public WrapperTest {
 public:
  void SetUp() override {
    WrapperTest::SetUp();
    // With a null parent this layout makes a window of its own, which TearDown therefore has to
    // destroy.
    ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(TestLayout(L"CustomControls.xml|Bar210").c_str(), &window_,
                                                       nullptr, nullptr, 0));
    CComQIPtr<IHBWin>(window_.p)->ShowWindow(SW_SHOW);
    D().Pump();
    ASSERT_TRUE(Util::HB::GetElementByName<IHBFrame>(window_, L"host", host_));
  }
  void TearDown() override {
    host_.Release();
    // TearDown runs even when SetUp stopped early, so there may be no window yet.
    if (window_)
      window_->Destroy();
    window_.Release();
    WrapperTest::TearDown();
  }
  static std::wstring Res(const wchar_t* name) { return win::Utf8ToWide(HBWRAPPER_TEST_RES) + L"/slider/" + name; }
  static std::string Golden(const char* name) { return std::string(HBWRAPPER_GOLDEN_DIR) + "/" + name; }
  long Progress(CPWHBSliderBar& bar) {
    // Starts outside the bar's range, so a getter that wrote nothing cannot be mistaken for
    // position 0.
    long v = -1;
    bar.get_progress(&v);
    return v;
  }
  CComPtr<IHBElement> window_;
  CComPtr<IHBFrame> host_;
};

TEST_F(SliderBar210, TheThumbTextureSetsTheThumbAndThePositionUnderThePointer) {
  CPWHBSliderBar bar;
  const std::wstring thumb = Res(L"thumb.png");
  ASSERT_TRUE(bar.Create(host_, nullptr, nullptr, nullptr, thumb.c_str(), nullptr, nullptr, nullptr, nullptr));
  bar.PutName(L"bar");
  D().Pump();
  bar.put_progress(500);
  RECT r{};
  bar.get_thombRect(&r);
  // The thumb has 210 - 10 = 200 pixels to travel, half of it is 100; vertically (20 - 12) / 2 = 4
  // centres it.
  EXPECT_EQ(100, r.left);
  EXPECT_EQ(4, r.top);
  EXPECT_EQ(110, r.right);
  EXPECT_EQ(16, r.bottom);
  const HWND h = HwndOf(window_);
  auto e = D().Find(h, L"bar");
  // (x - 5) * 1000 / 200, at least 0; a drag past the end stops at the range.
  D().ClickAt(e, POINT{110, 10});
  EXPECT_EQ(525, Progress(bar));
  D().ClickAt(e, POINT{3, 10});
  EXPECT_EQ(0, Progress(bar));
  D().Drag(e, POINT{100, 10}, POINT{290, 10}, 4);
  EXPECT_EQ(1000, Progress(bar));
}

TEST_F(SliderBar210, SnapshotsAtNoneHalfAndFullMatchTheGoldens) {
  CPWHBSliderBar bar;
  const std::wstring bg = Res(L"bg.png"), played = Res(L"played.png"), thumb = Res(L"thumb.png");
  ASSERT_TRUE(bar.Create(host_, bg.c_str(), played.c_str(), nullptr, thumb.c_str(), thumb.c_str(), thumb.c_str(),
                         thumb.c_str(), nullptr));
  bar.PutName(L"bar");
  const HWND h = HwndOf(window_);
  auto e = D().Find(h, L"bar");

  hb::test::Image none = D().Snapshot(e);
  ASSERT_EQ(210, none.width);
  ASSERT_EQ(20, none.height);
  int other = 0;
  // Counts the pixels that differ from the top left one; a single thumb or played pixel would make
  // it more than zero.
  for (int y = 0; y < none.height; ++y)
    for (int x = 0; x < none.width; ++x)
      other += none.At(x, y) != none.At(0, 0);
  EXPECT_EQ(0, other) << "at 0 % only the background: no thumb, no played part";
  EXPECT_EQ("", none.CompareGolden(Golden("SliderBar0.png"), 3));

  bar.put_progress(500);
  hb::test::Image half = D().Snapshot(e);
  // At 500 the thumb covers x 100 to 109 and y 4 to 15, so both points lie inside it, while 50 is
  // before it and 150 after it.
  EXPECT_EQ(half.At(104, 10), half.At(105, 6)) << "the thumb's inside";
  EXPECT_NE(half.At(0, 0), half.At(50, 6)) << "the played part before it";
  EXPECT_EQ(none.At(150, 6), half.At(150, 6)) << "the background after it";
  EXPECT_EQ("", half.CompareGolden(Golden("SliderBar50.png"), 3));

  bar.put_progress(1000);
  hb::test::Image full = D().Snapshot(e);
  // At 1000 the thumb starts at x 200, so 205 is inside it and must have the same colour as the
  // inside at half way.
  EXPECT_EQ(half.At(104, 10), full.At(205, 10)) << "the thumb at the right end";
  EXPECT_EQ("", full.CompareGolden(Golden("SliderBar100.png"), 3));
}

}  // namespace
}  // namespace hbwtest
