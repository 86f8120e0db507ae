// The live rooms' quality popup on the fake engine: Ctrl+F1 in a live window makes one popup centred on it with
// one timer, the other keys leave it alone, the text follows the wrapper every 2000 ms of the fake clock, and the
// close button stops the timer and closes it.
#include <HB/TestDriver.h>
#include <gtest/gtest.h>
#include <win/clock.h>

#include <memory>
#include <string>

#include <CantixHBWrapper/PWHBWindow.h>
#include <LiveShow/CXAVSDKWrapper.h>

#include "PageTestSupport.h"
#include "windows/AVQualityTipsWnd.h"

namespace {

// A live window as far as the popup sees it: its key-down goes to the hot-key helper.
class LiveWindow : public CPWHBWindow {
 public:
  void Open() {
    CreateByXtml(nullptr, L"platformxtml:AboutDlg.xml|AboutDlg");
    InitializeListaner();
    ShowWindow(SW_SHOW);
  }
  void InitializeListaner() override {
    CPWHBWindow::InitializeListaner();
    m_messageHelper.AddMessageListener(m_pWnd, HBMSG_KEYDOWN, &LiveWindow::OnKeyDown);
  }
  HRESULT OnKeyDown(tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
    if (arg && OnQualityTipsHotKey(tips, GetHMainWindow(), arg->wParam))
      ++hotKeys;
    return 0;
  }
  CAVQualityTipsWnd tips;
  int hotKeys = 0;
};

class AVQualityTips : public pagetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure())
      return;
    live_ = std::make_unique<LiveWindow>();
    live_->Open();
    ASSERT_TRUE(live_->IsWindow());
    D().Pump();
  }
  void TearDown() override {
    live_.reset();
    EngineTest::TearDown();
  }
  // A key in the live window (it has the focus back first).
  void KeyInLive(UINT vk, UINT mods) {
    SetForegroundWindow(live_->GetHMainWindow());
    D().Key(vk, mods);
    D().Pump();
  }
  CAVQualityTipsWnd& Tips() { return live_->tips; }
  std::unique_ptr<LiveWindow> live_;
};

TEST_F(AVQualityTips, CtrlF1MakesOnePopupCentredOnTheLiveWindow) {
  struct Case {
    UINT vk;
    UINT mods;
  } ignored[] = {{VK_F1, 0}, {VK_F2, hb::test::kCtrl}, {VK_F1, hb::test::kAlt}};
  for (const Case& c : ignored) {
    KeyInLive(c.vk, c.mods);
    EXPECT_FALSE(Tips().IsWindow()) << c.vk << " " << c.mods;
  }
  EXPECT_EQ(live_->hotKeys, 0);

  KeyInLive(VK_F1, hb::test::kCtrl);
  ASSERT_TRUE(Tips().IsWindow());
  HWND popup = Tips().GetHMainWindow();
  EXPECT_TRUE(IsWindowVisible(popup));
  RECT outer{}, inner{};
  GetWindowRect(live_->GetHMainWindow(), &outer);
  GetWindowRect(popup, &inner);
  EXPECT_NEAR((outer.left + outer.right) / 2, (inner.left + inner.right) / 2, 1);
  EXPECT_NEAR((outer.top + outer.bottom) / 2, (inner.top + inner.bottom) / 2, 1);
  EXPECT_EQ(Tips().RunningTimers().size(), 1u);
  EXPECT_EQ(Tips().TipsText(), L"音视频质量Tips");

  // Again: the same popup, one timer.
  KeyInLive(VK_F1, hb::test::kCtrl);
  EXPECT_EQ(live_->hotKeys, 2);
  EXPECT_EQ(Tips().GetHMainWindow(), popup);
  EXPECT_EQ(Tips().RunningTimers().size(), 1u);
}

TEST_F(AVQualityTips, TheTextFollowsTheWrapperAndCloseEndsIt) {
  KeyInLive(VK_F1, hb::test::kCtrl);
  ASSERT_TRUE(Tips().IsWindow());
  HWND popup = Tips().GetHMainWindow();
  // The popup's golden: its layout and the first text.
  EXPECT_EQ(D().Dump(popup),
            "window \"AVQualityTips\" (0,0,420,120)\n"
            "  frame \"PNL_AVQUALITY\" (0,0,420,120)\n"
            "    button \"CloseButton\" (388,6,412,28) [X]\n"
            "    edit \"EditAVQualityTips\" (10,34,410,110) [\xE9\x9F\xB3\xE8\xA7\x86\xE9\xA2\x91\xE8\xB4\xA8\xE9\x87\x8FTips]\n");
  D().Advance(1990);
  EXPECT_EQ(Tips().TipsText(), L"音视频质量Tips");
  D().Advance(20);
  EXPECT_EQ(Tips().TipsText(), L"") << "no room runs: the wrapper's text is empty";

  // A click elsewhere changes nothing; the close button stops the timer and closes the popup.
  D().Click(D().Find(popup, L"EditAVQualityTips"));
  EXPECT_TRUE(Tips().IsWindow());
  EXPECT_EQ(Tips().RunningTimers().size(), 1u);
  D().Click(D().Find(popup, L"CloseButton"));
  D().Pump();
  EXPECT_FALSE(Tips().IsWindow());
  EXPECT_TRUE(Tips().RunningTimers().empty());

  // The next Ctrl+F1 makes it again.
  KeyInLive(VK_F1, hb::test::kCtrl);
  EXPECT_TRUE(Tips().IsWindow());
}

TEST(AVQualityTipsMessages, AMissingMessageOrTargetFails) {
  CAVQualityTipsWnd tips;
  EXPECT_EQ(tips.OnPreMessage(nullptr, nullptr, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(tips.OnClick(nullptr), E_FAIL);
}

}  // namespace
