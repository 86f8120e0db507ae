// The animated image: stepping its child by the frame width on the fake clock, the delay floor, hiding and
// the frame count.
#include <CantixHBWrapper/HBCustomObject.h>
#include <CantixHBWrapper/UtilHB.h>
#include <CantixHBWrapper/ZLGif.h>

#include <vector>

#include "WrapperTestSupport.h"

namespace hbwtest {
namespace {

class AnimatedImage : public WrapperTest {
 public:
  void SetUp() override {
    WrapperTest::SetUp();
    ASSERT_EQ(S_OK, hbwrapper::RegisterCustomControls());
    ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(TestLayout(L"CustomControls.xml|Gifs").c_str(), &window_,
                                                       nullptr, nullptr, 0))
        << win::WideToUtf8(Util::HB::GetLastXtmlError());
    CComQIPtr<IHBWin>(window_.p)->ShowWindow(SW_SHOW);
    D().Pump();
  }
  void TearDown() override {
    if (window_)
      window_->Destroy();
    window_.Release();
    WrapperTest::TearDown();
  }
  CComPtr<IZLGif> Gif(const wchar_t* name) {
    CComPtr<IZLGif> g;
    EXPECT_TRUE(Util::HB::GetElementByName<IZLGif>(window_, name, g));
    return g;
  }
  static LONG ChildX(IZLGif* gif) {
    CComPtr<IHBElement> child;
    gif->GetChild(0, &child);
    POINT at{1, 1};
    if (CComQIPtr<IHBFrame> f{static_cast<IUnknown*>(child.p)})
      f->get_Location(&at);
    return at.x;
  }
  // The child's x after each of `steps` periods of `ms`.
  std::vector<LONG> Steps(IZLGif* gif, int steps, int ms) {
    std::vector<LONG> xs;
    for (int i = 0; i < steps; ++i) {
      D().Advance(ms);
      xs.push_back(ChildX(gif));
    }
    return xs;
  }
  CComPtr<IHBElement> window_;
};

TEST_F(AnimatedImage, ShortDelaysStepEveryHundredMillisecondsAndLoop) {
  auto gif = Gif(L"fast");
  ASSERT_TRUE(gif);
  long count = 0;
  gif->get_frameCount(&count);
  EXPECT_EQ(5, count);
  EXPECT_EQ((std::vector<LONG>{-40, -80, -120, -160, 0, -40}), Steps(gif, 6, 100));
  CComBSTR image;
  gif->get_image(&image);
  EXPECT_STREQ(L"button", image);
}

TEST_F(AnimatedImage, ALongerDelayWaitsForIt) {
  auto gif = Gif(L"slow");
  ASSERT_TRUE(gif);
  // The "image" attribute starts the clock before the frame count is read, so the first step comes after the
  // floor of 100 ms; every later one waits the full 250.
  EXPECT_EQ((std::vector<LONG>{-40, -40, -80}), Steps(gif, 3, 120)) << "at 100, 240 (waiting) and 360 ms";
  EXPECT_EQ((std::vector<LONG>{-80, -120}), Steps(gif, 2, 120)) << "at 480 (waiting) and 600 ms";
}

TEST_F(AnimatedImage, HidingFreezesTheFrameAndShowingContinues) {
  auto gif = Gif(L"fast");
  Steps(gif, 2, 100);
  ASSERT_EQ(-80, ChildX(gif));
  gif->put_Hidden(TRUE);
  EXPECT_EQ((std::vector<LONG>{-80, -80, -80}), Steps(gif, 3, 100));
  gif->put_Hidden(FALSE);
  EXPECT_EQ((std::vector<LONG>{-120}), Steps(gif, 1, 100));
}

TEST_F(AnimatedImage, LoweringTheFrameCountBelowTheFrameStopsUntilANewImage) {
  auto gif = Gif(L"fast");
  Steps(gif, 3, 100);
  ASSERT_EQ(-120, ChildX(gif));
  gif->put_frameCount(2);
  EXPECT_EQ((std::vector<LONG>{-120, -120}), Steps(gif, 2, 100));
  gif->put_frameCount(5);
  gif->put_image(L"button");
  EXPECT_EQ(-120, ChildX(gif)) << "the child keeps its offset until the first step";
  EXPECT_EQ((std::vector<LONG>{-40}), Steps(gif, 1, 100));
}

TEST_F(AnimatedImage, ATickAfterTheControlIsGoneIsRefused) {
  CZLGif* gif = nullptr;
  ASSERT_TRUE(hbwrapper::CreateCustomObject(&gif));
  gif->put_image(L"button");
  gif->Release();
  D().Advance(300);
  EXPECT_TRUE(TakeAsserts().empty()) << "the control's timers went with it";
}

}  // namespace
}  // namespace hbwtest
