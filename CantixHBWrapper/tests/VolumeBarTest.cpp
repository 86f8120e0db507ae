// The volume bars and their system tooltip: the volume texts, where the tip shows, how long it stays (drag,
// release, the 3000 ms hide on the fake clock), and the text request of the tooltip.
#include <CantixHBWrapper/SliderBarVolume.h>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

// Asks the tooltip window itself, so it sees what is displayed, whereas CToolTip::GetText can hold
// a longer text. The zeroed buffer gives an empty text when nothing is read.
std::wstring TipText(const CToolTip& tip) {
  wchar_t buf[256] = {};
  GetWindowTextW(tip.GetToolTipWindow(), buf, 256);
  return buf;
}
bool TipVisible(const CToolTip& tip) {
  return IsWindowVisible(tip.GetToolTipWindow()) != FALSE;
}
POINT TipAt(const CToolTip& tip) {
  RECT r{};
  GetWindowRect(tip.GetToolTipWindow(), &r);
  return POINT{r.left, r.top};
}

// Below 100 the number stands alone, at exactly 100 the tips are appended, and above 100 the word
// and a per cent sign appear whatever the percent flag says: 120 without the flag still reads
// 120%.
TEST(VolumeTipText, NumberUpTipsAtOneHundredAndTheWordAbove) {
  const std::wstring up = kVolumeUpTips;
  struct Case {
    unsigned long volume;
    bool percent;
    std::wstring text;
  } cases[] = {
      {80, false, L"80"}, {100, false, L"100" + up}, {120, false, L"音量：120%"}, {0, true, L"0%"},
      {80, true, L"80%"}, {100, true, L"100%" + up}, {101, true, L"音量：101%"},  {99, false, L"99"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, std::wstring(hbwrapper::VolumeTipText(c.volume, CString(up.c_str()), c.percent).GetString()))
        << c.volume << " " << c.percent;
}

using ToolTipWindows = WrapperTest;

TEST_F(ToolTipWindows, CreationMakesTheHiddenOwnerAndATooltipThatADestructionTakesAlong) {
  // Declared outside the block, so the handles can still be tested after the CToolTip has been
  // destroyed.
  HWND host = nullptr, first = nullptr, second = nullptr;
  {
    CToolTip tip;
    ASSERT_TRUE(tip.Create());
    host = tip.GetTipWindow();
    first = tip.GetToolTipWindow();
    ASSERT_TRUE(IsWindow(host));
    ASSERT_TRUE(IsWindow(first));
    wchar_t name[32] = {};
    GetWindowTextW(host, name, 32);
    EXPECT_STREQ(L"TipWindow", name);
    EXPECT_FALSE(IsWindowVisible(host));
    EXPECT_EQ(GetDesktopWindow(), GetWindow(host, GW_OWNER));
    EXPECT_EQ(host, GetWindow(first, GW_OWNER));
    wchar_t cls[64] = {};
    GetClassNameW(first, cls, 64);
    EXPECT_STREQ(L"tooltips_class32", cls);
    EXPECT_FALSE(TipVisible(tip));

    // A repeated Create replaces only the tooltip window, so a tooltip handle taken earlier is
    // stale afterwards, while the host handle stays good.
    ASSERT_TRUE(tip.Create());
    second = tip.GetToolTipWindow();
    EXPECT_EQ(host, tip.GetTipWindow()) << "the hidden window is kept";
    EXPECT_FALSE(IsWindow(first)) << "the earlier tooltip is destroyed";
    EXPECT_TRUE(IsWindow(second));
  }
  EXPECT_FALSE(IsWindow(host));
  EXPECT_FALSE(IsWindow(second));
}

TEST_F(ToolTipWindows, TheTooltipGetsTheFirst79CharactersOfTheText) {
  CToolTip tip;
  ASSERT_TRUE(tip.Create());
  std::wstring text;
  // Builds 100 characters. The window shows 79 of them, which with the terminator make 80, the
  // size of the szText buffer in a Win32 tooltip text request; GetText still returns the whole.
  for (int i = 0; i < 10; ++i)
    text += L"0123456789";
  tip.UpdateText(CString(text.c_str()), 100, 100);
  EXPECT_TRUE(tip.IsShown());
  EXPECT_TRUE(TipVisible(tip));
  EXPECT_EQ(text.substr(0, 79), TipText(tip));
  EXPECT_EQ(text, std::wstring(tip.GetText().GetString()));
  EXPECT_EQ(100, TipAt(tip).x);
  EXPECT_EQ(100, TipAt(tip).y);
}

TEST_F(ToolTipWindows, AutoHideEndsTheTipThreeSecondsAfterTheLastShow) {
  CToolTip tip;
  ASSERT_TRUE(tip.Create());
  tip.UpdateText(L"50", 100, 100);
  D().Advance(2000);
  tip.UpdateText(L"50", 100, 100);  // the same text and place: only shown again, the timer restarts
  // This ends 4990 ms after the first show but only 2990 ms after the second, so the tip is still
  // up only if the second show restarted the timer. The next 20 ms cross the limit.
  D().Advance(2990);
  EXPECT_TRUE(TipVisible(tip));
  D().Advance(20);
  EXPECT_FALSE(TipVisible(tip));
  EXPECT_FALSE(tip.IsShown());

  tip.UpdateText(L"50", 100, 100);
  EXPECT_TRUE(TipVisible(tip)) << "shown again without a change";
  EXPECT_EQ(L"50", TipText(tip));
  // Switched off while the tip is up and its time is running, so the hide already pending must not
  // take effect either.
  tip.SetAutoHide(FALSE);
  D().Advance(5000);
  EXPECT_TRUE(TipVisible(tip)) << "auto-hide off";
  tip.Hide();
  EXPECT_FALSE(TipVisible(tip));
}

TEST_F(ToolTipWindows, TheTipStaysAboveTheTaskBarOfTheMonitorItGoesTo) {
  // Two monitors one above the other, each with a 40-pixel task bar.
  win::SetVirtualScreen({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, true, L"\\\\.\\DISPLAY1"},
                         {RECT{0, 1080, 1920, 2160}, RECT{0, 1080, 1920, 2120}, false, L"\\\\.\\DISPLAY2"}});
  CToolTip tip;
  ASSERT_TRUE(tip.Create());
  struct Case {
    int y;
    int top;
  } cases[] = {{500, 500}, {1060, 1015}, {1500, 1500}, {2150, 2095}, {1040, 1015}};
  // A y at or below the bottom of the work area is moved to 25 pixels above it: 1060 becomes 1040
  // - 25 = 1015 and 2150 becomes 2120 - 25 = 2095. The last row shows that 1040 itself already
  // counts as too low; 1500 is judged by the second monitor and stays.
  for (const auto& c : cases) {
    tip.UpdateText(L"80", 10, c.y);
    EXPECT_EQ(c.top, TipAt(tip).y) << c.y;
  }
}

// Each test makes its own bar on the host frame and, when it needs a working slider, passes it
// through Make first.
class VolumeBar : public LayoutWindowTest {
 public:
  void SetUp() override {
    LayoutWindowTest::SetUp();
    OpenWindow(L"CustomControls.xml|Bars");
    ASSERT_TRUE(Util::HB::GetElementByName<IHBFrame>(window_, L"host", host_));
  }
  void TearDown() override {
    host_.Release();
    LayoutWindowTest::TearDown();
  }
  // The bar over the 200x40 host with a range of 100, no textures.
  void Make(CSliderBar_Volume& bar) {
    // A failed ASSERT leaves only this helper, not the calling test, though the test is still
    // marked as failed.
    ASSERT_TRUE(bar.Create(host_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // With a range of 100 the position and the volume per cent are the same number.
    static_cast<INVSliderBar*>(bar)->put_totalProgress(100);
    D().Pump();
  }
  long Progress(CSliderBar_Volume& bar) {
    long v = -1;
    bar.get_progress(&v);
    return v;
  }
  CComPtr<IHBFrame> host_;
};

TEST_F(VolumeBar, TheTipShowsTheVolumeTextAtTheBarsBottomRightCorner) {
  CSliderBar_Volume bar;
  Make(bar);
  EXPECT_TRUE(bar.Create(host_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
      << "again: the textures only";
  CComBSTR name;
  static_cast<INVSliderBar*>(bar)->get_Name(&name);
  EXPECT_STREQ(L"VolumeSliderBar", name);
  LONG order = 0;
  static_cast<INVSliderBar*>(bar)->get_ZOrder(&order);
  EXPECT_EQ(100, order);

  bar.ShowVolumeTip(100);
  EXPECT_TRUE(TipVisible(bar.ToolTip()));
  EXPECT_EQ(std::wstring(L"100") + kVolumeUpTips, TipText(bar.ToolTip()));
  RECT screen{};
  bar.GetScreenRect(&screen);
  // The tip's top left corner meets the bar's bottom right corner.
  EXPECT_EQ(screen.right, TipAt(bar.ToolTip()).x);
  EXPECT_EQ(screen.bottom, TipAt(bar.ToolTip()).y);
  // The argument sets the text only, so it may exceed the bar's range of 100.
  bar.ShowVolumeTip(120);
  EXPECT_EQ(L"音量：120%", TipText(bar.ToolTip()));
  CString up(L"（更多）");
  bar.SetUpTips(up);
  bar.ShowVolumeTip(100);
  EXPECT_EQ(L"100（更多）", TipText(bar.ToolTip()));
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(VolumeBar, ADragKeepsTheTipReleaseHidesItAndALaterMoveShowsItForThreeSeconds) {
  CSliderBar_Volume bar;
  Make(bar);
  // The handlers are called directly with null data, which steps through the drag states without a
  // real pointer.
  bar.OnSliderBar_LButtonDown(nullptr);
  EXPECT_TRUE(bar.IsDragging());
  bar.PutProgress(60, TRUE);
  EXPECT_EQ(60, Progress(bar));
  EXPECT_EQ(L"60", TipText(bar.ToolTip()));
  D().Advance(5000);
  EXPECT_TRUE(TipVisible(bar.ToolTip())) << "no auto-hide while dragging";
  bar.OnSliderBar_MouseLeave(nullptr);
  EXPECT_TRUE(TipVisible(bar.ToolTip())) << "leaving during a drag keeps it";
  // The plain setter moves the position without touching the tip, which goes on showing 60 until a
  // later move reads the new value.
  bar.put_progress(70);
  bar.OnSliderBar_MouseMove(nullptr);
  EXPECT_EQ(L"60", TipText(bar.ToolTip())) << "moves are ignored while dragging";

  bar.OnSliderBar_LButtonUp(nullptr);
  EXPECT_FALSE(bar.IsDragging());
  EXPECT_FALSE(TipVisible(bar.ToolTip())) << "hidden at once";
  bar.OnSliderBar_MouseMove(nullptr);
  EXPECT_TRUE(TipVisible(bar.ToolTip()));
  EXPECT_EQ(L"70", TipText(bar.ToolTip()));
  D().Advance(2990);
  EXPECT_TRUE(TipVisible(bar.ToolTip()));
  D().Advance(20);
  EXPECT_FALSE(TipVisible(bar.ToolTip()));

  // Over the bar (entered) the tip stays until the pointer leaves.
  bar.OnSliderBar_MouseEnter(nullptr);
  bar.OnSliderBar_MouseMove(nullptr);
  D().Advance(5000);
  EXPECT_TRUE(TipVisible(bar.ToolTip()));
  bar.OnSliderBar_MouseLeave(nullptr);
  EXPECT_FALSE(TipVisible(bar.ToolTip()));
}

TEST_F(VolumeBar, ThePointerOnTheBarShowsThePerCentAndTheReleaseHidesIt) {
  CSliderBar_Volume bar;
  Make(bar);
  const HWND h = HwndOf(window_);
  auto e = D().Find(h, L"VolumeSliderBar");
  // Press: the per cent from the pointer, while dragging; release: hidden.
  D().Drag(e, POINT{40, 20}, POINT{100, 20}, 3);
  EXPECT_EQ(50, Progress(bar));
  EXPECT_EQ(L"50", TipText(bar.ToolTip()));
  EXPECT_FALSE(TipVisible(bar.ToolTip()));
  // Leaves the bar first, so the hover that follows is a real move onto it.
  D().Hover(D().Find(h, L"other"));
  D().Hover(e);
  EXPECT_TRUE(TipVisible(bar.ToolTip())) << "a move over the bar";
  D().Hover(D().Find(h, L"other"));
  EXPECT_FALSE(TipVisible(bar.ToolTip())) << "the pointer left";
}

TEST_F(VolumeBar, ProgressShowsTheTipWhenAskedOrAlreadyUpAndOnlyForAVisibleBar) {
  CSliderBar_Volume bar;
  Make(bar);
  bar.PutProgress(30, FALSE);
  EXPECT_EQ(30, Progress(bar));
  EXPECT_FALSE(TipVisible(bar.ToolTip()));
  bar.PutProgress(40, TRUE);
  EXPECT_EQ(L"40", TipText(bar.ToolTip()));
  bar.PutProgress(45, FALSE);
  EXPECT_EQ(L"45", TipText(bar.ToolTip())) << "up already: follows";
  // Takes the tip down now but does not forbid later ones: the progress change with a valid range
  // further on shows it again.
  bar.SetHideTips(TRUE);
  EXPECT_FALSE(TipVisible(bar.ToolTip()));

  CComPtr<INVData> data;
  ASSERT_TRUE(Util::Data::CreateNVData(&data.p));
  data->PutInt(L"SliderBar_Progress", 30);
  // A total of 0 cannot be divided by, so this change must end before the per cent is worked out.
  data->PutInt(L"SliderBar_TotalProgress", 0);
  bar.OnSliderBar_ProgressChanged(data);
  EXPECT_FALSE(TipVisible(bar.ToolTip())) << "a range of 0 shows nothing";
  // 30 * 100 / 60 gives the 50 shown.
  data->PutInt(L"SliderBar_TotalProgress", 60);
  bar.OnSliderBar_ProgressChanged(data);
  EXPECT_EQ(L"50", TipText(bar.ToolTip())) << "30 of 60";
  // Starts the hidden-bar checks with no tip up, so that any tip seen there would be a new one.
  bar.SetHideTips(TRUE);

  // Hiding the host frame is enough to count the bar as not visible; the position is still taken
  // over, only the tip is held back.
  host_->put_Hidden(TRUE);
  bar.PutProgress(55, TRUE);
  EXPECT_EQ(55, Progress(bar));
  EXPECT_FALSE(TipVisible(bar.ToolTip())) << "a hidden bar shows no tip";
  bar.OnSliderBar_ProgressChanged(data);
  EXPECT_FALSE(TipVisible(bar.ToolTip()));
}

TEST_F(VolumeBar, WithoutTheSliderEveryCallLogsAndDoesNothing) {
  CSliderBar_Volume bar;
  CComPtr<INVData> data;
  ASSERT_TRUE(Util::Data::CreateNVData(&data.p));
  bar.OnSliderBar_ProgressChanged(data);
  bar.OnSliderBar_MouseMove(data);
  bar.OnSliderBar_LButtonDown(nullptr);
  bar.OnSliderBar_LButtonUp(nullptr);
  bar.OnSliderBar_MouseEnter(nullptr);
  bar.OnSliderBar_MouseLeave(nullptr);
  bar.PutProgress(10, TRUE);
  bar.ShowVolumeTip(10);
  // Arbitrary numbers that must survive, as GetScreenRect leaves its output alone without a
  // slider.
  RECT r{1, 2, 3, 4};
  bar.GetScreenRect(&r);
  bar.SetHideTips(TRUE);
  // Ten calls, one line each; IsDragging and ToolTip below come after the count.
  EXPECT_EQ(10, CountWith(TakeLines(), L"operation:m_pSliderBar"));
  EXPECT_FALSE(bar.IsDragging());
  EXPECT_EQ(1, r.left);
  EXPECT_EQ(nullptr, bar.ToolTip().GetToolTipWindow()) << "no tooltip before Create";
}

// Uses the layout with the vertical volume slider, to which the tests attach their wrapper by
// name.
class FloatingVolume : public LayoutWindowTest {
 public:
  void SetUp() override {
    LayoutWindowTest::SetUp();
    OpenWindow(L"CustomControls.xml|VolumeFloat");
  }
};

TEST_F(FloatingVolume, TheTipSitsAtTheRightEdgeAtTheHeightOfThePosition) {
  CFloadWnd_Slider_Volume slider;
  ASSERT_NE(nullptr, slider.ToolTip().GetToolTipWindow()) << "made by the constructor";
  // The parameter takes a non-const pointer, so the literal's const has to be cast away.
  ASSERT_TRUE(slider.AttachToElementByName(window_, const_cast<wchar_t*>(L"volume")));
  slider.SetRange(0, 100);
  slider.SetPos(30);
  RECT screen{};
  slider.GetScreenRect(&screen);
  // With a height of 100 pixels and a range of 100, one step of the position is one pixel, which
  // the 70 below relies on.
  ASSERT_EQ(100, screen.bottom - screen.top);
  // The argument decides the text and the slider's position of 30 decides the height, so a tip
  // reading 80% still sits 70 pixels below the top.
  slider.ShowUpTips(80);
  EXPECT_EQ(L"80%", TipText(slider.ToolTip()));
  EXPECT_EQ(screen.right, TipAt(slider.ToolTip()).x);
  EXPECT_EQ(screen.top + 70, TipAt(slider.ToolTip()).y) << "(100 - 30) / 100 of the height below the top";
  slider.ShowUpTips(100);
  EXPECT_EQ(std::wstring(L"100%") + kVolumeUpTips, TipText(slider.ToolTip()));
  slider.ShowUpTips(120);
  EXPECT_EQ(L"音量：120%", TipText(slider.ToolTip()));

  // Clears the log, so the one line counted next is the one SetUpTips writes.
  TakeLines();
  CString up(L"（更多）");
  slider.SetUpTips(up);
  EXPECT_EQ(1, CountWith(TakeLines(), L"CFloadWnd_Slider_Volume::SetUpTips(), theTips = （更多）"));
  slider.ShowUpTips(100);
  EXPECT_EQ(L"100%（更多）", TipText(slider.ToolTip()));
}

TEST_F(FloatingVolume, WithoutASliderNothingIsShown) {
  CFloadWnd_Slider_Volume slider;
  slider.ShowUpTips(50);
  EXPECT_FALSE(TipVisible(slider.ToolTip()));
  RECT r{1, 2, 3, 4};
  slider.GetScreenRect(&r);
  EXPECT_EQ(1, r.left);
  // One line from ShowUpTips and one from GetScreenRect; the constructor adds none.
  EXPECT_EQ(2, CountWith(TakeLines(), L"operation:m_pSlider"));
}

}  // namespace
}  // namespace hbwtest
