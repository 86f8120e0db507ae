// The pay page: built on the fake engine over a test owner, its page commands through a page frame of the test,
// the finance refresh posted once on close after "updatezcoin", never after Escape.
#include <HB/TestDriver.h>
#include <gtest/gtest.h>
#include <win/clock.h>

#include <memory>
#include <string>
#include <vector>

#include "SongRoadSupport.h"
#include "windows/PayWndWeb.h"

namespace {

struct PageLog {
  std::vector<CStringW> opened, callbacks;
  bool shown = true;
};

class FakeFrame : public IPageFrameSeam {
 public:
  FakeFrame(PageLog* log, int id) : log_(log), id_(id) {}
  int GetIdentifier() const override { return id_; }
  void OpenUrl(const CStringW& url) override { log_->opened.push_back(url); }
  void ExecJScript(const CStringW& f, const CStringW&) override { log_->callbacks.push_back(f); }
  void CallBack(const CStringW& c, const CStringW& a) override { log_->callbacks.push_back(c + L"(" + a + L")"); }
  void Show(bool shown) override { log_->shown = shown; }

 private:
  PageLog* log_;
  int id_;
};

CStringW Command(const wchar_t* name, const wchar_t* data = L"{}", const wchar_t* callback = L"cb") {
  CStringW text;
  text.Format(
      L"{\"cmd\":{\"value\":\"1074\",\"version\":\"1\",\"subcmd\":{\"value\":\"%s\",\"callback\":\"%s\","
      L"\"data\":%s}}}",
      name, callback, data);
  return text;
}

class PayPage : public ::testing::Test {
 protected:
  static constexpr int kFrameId = 7;
  void SetUp() override {
    clock_ = &win::InstallManualClock(1000);
    engine_ = std::make_unique<hb::test::EngineForTests>();
    ASSERT_TRUE(engine_->Error().empty());
    driver_ = std::make_unique<hb::test::Driver>(*clock_);
    owner_ = std::make_unique<songroad_test::MessageRecorder>();
    pay_ = std::make_unique<CPayWndWeb>();
    pay_->SetFrameFactory([this](CPayWndWeb&) { return std::make_unique<FakeFrame>(&page_, kFrameId); });
  }
  void TearDown() override {
    pay_.reset();
    owner_.reset();
    driver_.reset();
    engine_.reset();
  }
  void Open() {
    pay_->Create(owner_->hwnd());
    ASSERT_TRUE(pay_->IsWindow());
    pay_->ShowPage();
    driver_->Pump();
  }
  int Refreshes() {
    songroad_test::PumpFor(20);
    return owner_->Count(CPayWndWeb::kRefreshFinance);
  }

  win::ManualClock* clock_ = nullptr;
  std::unique_ptr<hb::test::EngineForTests> engine_;
  std::unique_ptr<hb::test::Driver> driver_;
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
  EXPECT_TRUE(page_.callbacks.empty()) << "no command of the pay page answers";
  EXPECT_EQ(Refreshes(), 0) << "nothing before the close";

  driver_->Click(driver_->Find(pay_->GetHMainWindow(), L"CloseButton"));
  EXPECT_FALSE(pay_->IsWindow());
  EXPECT_EQ(Refreshes(), 1);

  // Opened again, closed without a balance change.
  Open();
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
  EXPECT_TRUE(page_.callbacks.empty());
}

TEST_F(PayPage, SetSizeTakesTheSizeOnlyWhenBothAreIntegers) {
  Open();
  EXPECT_EQ(pay_->DealWebFakeAsyncJsonInfo(kFrameId, Command(L"SetSize", L"{\"width\":500,\"height\":400}")), 1);
  EXPECT_EQ(pay_->GetSize().cx, 500);
  EXPECT_EQ(pay_->GetSize().cy, 400);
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

}  // namespace
