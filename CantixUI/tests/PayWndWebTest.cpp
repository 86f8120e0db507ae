// The pay page: built on the fake engine over a test owner, its page commands through a page frame of the test,
// the finance refresh posted once on close after "updatezcoin", never after Escape.
#include <HB/TestDriver.h>
#include <gtest/gtest.h>
#include <win/clock.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeEngineSupport.h"
#include "PageTestSupport.h"
#include "SongRoadSupport.h"
#include "windows/PayWndWeb.h"

namespace {

using pagetest::Command;
using pagetest::FakeFrame;
using pagetest::PageLog;

// Checks when closing the pay window posts kRefreshFinance to its owner: once after "updatezcoin"
// and a click on the close button, not after Escape. PayPage runs the window on a fake clock with
// a FakeFrame and hands it command text directly; PayPageOnTheEngine sends the command through the
// fake browser's page bridge. Both open the window with Create and then ShowPage, and count
// refreshes in a MessageRecorder whose window is the owner.
class PayPage : public pagetest::EngineTest {
 protected:
  static constexpr int kFrameId = 7;
  void SetUp() override {
    EngineTest::SetUp();
    owner_ = std::make_unique<songroad_test::MessageRecorder>();
    pay_ = std::make_unique<CPayWndWeb>();
    pay_->SetFrameFactory([this](CPayWndWeb&) { return std::make_unique<FakeFrame>(&page_, kFrameId); });
  }
  void TearDown() override {
    // The window goes first, since it was created on the engine and with the recorder's window as
    // owner.
    pay_.reset();
    owner_.reset();
    EngineTest::TearDown();
  }
  // A failed assert here leaves only this helper, not the calling test, which goes on with a fatal
  // failure recorded.
  void Open() {
    pay_->Create(owner_->hwnd());
    ASSERT_TRUE(pay_->IsWindow());
    pay_->ShowPage();
    driver_->Pump();
  }
  // The count is the total since the test began, not since the last call, and posted messages need
  // the pump before they are counted.
  int Refreshes() {
    songroad_test::PumpFor(20);
    return owner_->Count(CPayWndWeb::kRefreshFinance);
  }

  std::unique_ptr<songroad_test::MessageRecorder> owner_;
  PageLog page_;
  std::unique_ptr<CPayWndWeb> pay_;
};

TEST_F(PayPage, ClosingAfterUpdatezcoinPostsTheRefreshExactlyOnce) {
  Open();
  ASSERT_EQ(page_.opened.size(), 1u);
  EXPECT_NE(page_.opened[0].Find(L"/node/room/selectzcoin"), -1) << "the built-in page without parameters";
  EXPECT_EQ(pay_->DealWebFakeAsyncJsonInfo(kFrameId, Command(L"updatezcoin")), 1);
  EXPECT_EQ(pay_->DealWebFakeAsyncJsonInfo(kFrameId, Command(L"updatezcoin")), 1);
  EXPECT_TRUE(page_.calls.empty()) << "no command of the pay page answers";
  EXPECT_EQ(Refreshes(), 0) << "nothing before the close";

  driver_->Click(driver_->Find(pay_->GetHMainWindow(), L"CloseButton"));
  EXPECT_FALSE(pay_->IsWindow());
  EXPECT_EQ(Refreshes(), 1);

  // Opened again, closed without a balance change.
  Open();
  // The same object is opened twice: the total stays 1 only if the change noted in the first
  // opening is forgotten.
  driver_->Click(driver_->Find(pay_->GetHMainWindow(), L"CloseButton"));
  EXPECT_EQ(Refreshes(), 1);
}

TEST_F(PayPage, EscapeClosesWithoutTheRefresh) {
  Open();
  pay_->DealWebFakeAsyncJsonInfo(kFrameId, Command(L"updatezcoin"));
  driver_->Key(VK_ESCAPE);
  EXPECT_FALSE(pay_->IsWindow());
  EXPECT_EQ(Refreshes(), 0);
}

TEST_F(PayPage, CommandsOfOtherFramesFamiliesOrTextAreNotRun) {
  Open();
  // 0 means not accepted: another frame, text that does not parse, another family. 1 only says
  // that frame and family fit, so an unknown name returns 1 here, where the work page returns 0.
  struct Case {
    int id;
    CStringW text;
    int result;
  } cases[] = {
      {-1, Command(L"updatezcoin"), 0},
      {kFrameId + 1, Command(L"updatezcoin"), 0},
      {kFrameId, L"{not json", 0},
      {kFrameId, L"{\"cmd\":{\"value\":\"1075\",\"subcmd\":{\"value\":\"updatezcoin\"}}}", 0},
      {kFrameId, Command(L"NoSuchCommand"), 1},
      {kFrameId, Command(L"updateZcoin"), 1},  // names are case-sensitive: accepted, no effect
  };
  for (const Case& c : cases)
    EXPECT_EQ(pay_->DealWebFakeAsyncJsonInfo(c.id, c.text), c.result) << c.text.GetString();
  EXPECT_FALSE(pay_->BalanceChanged());
  EXPECT_TRUE(page_.calls.empty());
}

TEST_F(PayPage, SetSizeTakesTheSizeOnlyWhenBothAreIntegers) {
  Open();
  EXPECT_EQ(pay_->DealWebFakeAsyncJsonInfo(kFrameId, Command(L"SetSize", L"{\"width\":500,\"height\":400}")), 1);
  EXPECT_EQ(pay_->GetSize().cx, 500);
  EXPECT_EQ(pay_->GetSize().cy, 400);
  // The height is a string, so neither value is taken: the size becomes 0 by 0 and does not stay
  // at 500 by 400.
  EXPECT_EQ(pay_->DealWebFakeAsyncJsonInfo(kFrameId, Command(L"SetSize", L"{\"width\":500,\"height\":\"400\"}")), 1);
  EXPECT_EQ(pay_->GetSize().cx, 0);
  EXPECT_EQ(pay_->GetSize().cy, 0);
}

TEST_F(PayPage, ANavigationErrorShowsTheErrorPanelInPlaceOfThePage) {
  Open();
  EXPECT_TRUE(page_.shown);
  pay_->OnDocumentComplete(false);
  EXPECT_FALSE(pay_->ErrorShown());
  pay_->OnNavigateError();
  EXPECT_TRUE(pay_->ErrorShown());
  EXPECT_FALSE(page_.shown);
  driver_->Pump();
  EXPECT_TRUE(driver_->IsVisible(driver_->Find(pay_->GetHMainWindow(), L"ErrorFrame")));
}

// The purchase page itself on the fake browser engine: its command comes through the page bridge.
class PayPageOnTheEngine : public pagetest::FakeEngineTest {
 protected:
  void TearDown() override {
    pay_.reset();
    FakeEngineTest::TearDown();
  }
  void Open() {
    // Navigate2 calls pile up over a test, so the wait is for one more than before: the second
    // opening starts at 1 and waits for 2.
    const size_t before = CallsWith(L"Navigate2(").size();
    pay_->Create(owner_.hwnd());
    ASSERT_TRUE(pay_->IsWindow());
    pay_->ShowPage();
    ASSERT_TRUE(PumpUntil([&] { return CallsWith(L"Navigate2(").size() == before + 1; }));
  }
  int Refreshes() {
    songroad_test::PumpFor(20);
    return owner_.Count(CPayWndWeb::kRefreshFinance);
  }
  songroad_test::MessageRecorder owner_;
  std::unique_ptr<CPayWndWeb> pay_ = std::make_unique<CPayWndWeb>();
};

TEST_F(PayPageOnTheEngine, TheCloseButtonAfterUpdatezcoinPostsOnceAndEscapeNever) {
  Open();
  EXPECT_NE(CallsWith(L"Navigate2(").back().find(L"/node/room/selectzcoin"), std::wstring::npos);
  PageSends(L"updatezcoin");
  PageSends(L"updatezcoin");
  // The command crosses the bridge asynchronously; a click before the flag is set could close the
  // window without the refresh.
  ASSERT_TRUE(PumpUntil([&] { return pay_->BalanceChanged(); }));
  EXPECT_EQ(Refreshes(), 0);
  driver_->Click(driver_->Find(pay_->GetHMainWindow(), L"CloseButton"));
  EXPECT_FALSE(pay_->IsWindow());
  EXPECT_EQ(Refreshes(), 1);

  Open();
  PageSends(L"updatezcoin");
  ASSERT_TRUE(PumpUntil([&] { return pay_->BalanceChanged(); }));
  driver_->Key(VK_ESCAPE);
  EXPECT_FALSE(pay_->IsWindow());
  EXPECT_EQ(Refreshes(), 1) << "Escape closes without the refresh";
}

}  // namespace
