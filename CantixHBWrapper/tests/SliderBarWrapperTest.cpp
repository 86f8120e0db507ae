// The slider bar wrapper: creation under a frame with the skin textures, forwarding, the mouse-leave callback
// and what Release leaves.
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBSliderBar.h>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

class SliderBarWrapper : public WrapperTest {
 public:
  void SetUp() override {
    WrapperTest::SetUp();
    ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(TestLayout(L"CustomControls.xml|Bars").c_str(), &window_,
                                                       nullptr, nullptr, 0));
    CComQIPtr<IHBWin>(window_.p)->ShowWindow(SW_SHOW);
    D().Pump();
    ASSERT_TRUE(Util::HB::GetElementByName<IHBFrame>(window_, L"host", host_));
  }
  void TearDown() override {
    host_.Release();
    if (window_)
      window_->Destroy();
    window_.Release();
    WrapperTest::TearDown();
  }
  CComPtr<IHBElement> window_;
  CComPtr<IHBFrame> host_;
};

TEST_F(SliderBarWrapper, WithoutControlEveryCallLogsAndChangesNothing) {
  CPWHBSliderBar bar;
  long v = 77;
  bar.put_progress(5);
  bar.get_progress(&v);
  EXPECT_EQ(77, v);
  EXPECT_EQ(0, bar.IsEnable());
  EXPECT_EQ(0, bar.IsTracking());
  EXPECT_FALSE(bar.IsCreate());
  EXPECT_EQ(2, CountWith(TakeLines(), L"operation:m_pSliderBar"));
}

TEST_F(SliderBarWrapper, CreationFillsTheFrameTakesTheTexturesAndForwards) {
  CPWHBSliderBar bar;
  const wchar_t* thumb = L"res:MessageBox/info.png";
  ASSERT_TRUE(bar.Create(host_, nullptr, nullptr, nullptr, thumb, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(bar.IsCreate());
  D().Pump();
  SIZE s{};
  static_cast<INVSliderBar*>(bar)->get_Size(&s);
  EXPECT_EQ(200, s.cx) << "the control takes its parent's size";
  EXPECT_EQ(40, s.cy);
  bar.put_progress(500);
  long v = 0;
  bar.get_progress(&v);
  EXPECT_EQ(500, v);
  CPWHBTexture texture;
  texture.Load(thumb);
  RECT r{};
  bar.get_thombRect(&r);
  ASSERT_GT(texture.Width(), 0);
  EXPECT_EQ(texture.Width(), r.right - r.left) << "the normal thumb texture reached the control";
  EXPECT_EQ((200 - texture.Width()) * 500 / 1000, r.left);
  bar.put_enable(0);
  EXPECT_EQ(0, bar.IsEnable());
  bar.Release();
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
  D().Hover(D().Find(h, L"bar"));
  D().Hover(D().Find(h, L"other"));
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ(&bar, seen.bar);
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
  bar.SetDuration(200.7);
  bar.OnSliderBar_SeekProgressChanged(data);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(L"00:01:40", bar.Tips().GetText());
  // The tip sits just above the bar.
  RECT tipRect{}, barRect{};
  GetWindowRect(tip, &tipRect);
  static_cast<INVSliderBar*>(bar)->get_ScreenRect(&barRect);
  EXPECT_EQ(barRect.top, tipRect.bottom);
  EXPECT_GE((tipRect.left + tipRect.right) / 2, barRect.left - 1);
  EXPECT_LE((tipRect.left + tipRect.right) / 2, barRect.right + 1);

  // The pointer leaving (no data) hides it; the control's own moves show it again.
  bar.OnSliderBar_SeekProgressChanged(nullptr);
  EXPECT_FALSE(IsWindowVisible(tip));
  const HWND h = HwndOf(window_);
  D().Hover(D().Find(h, L"ProgressSliderBar"));
  EXPECT_TRUE(IsWindowVisible(tip));
  bar.put_enable(FALSE);
  EXPECT_FALSE(IsWindowVisible(tip));
}

}  // namespace
}  // namespace hbwtest
