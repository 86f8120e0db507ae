// The work play page as a user meets it: the main window's layout with the page's frame made over it, the page
// itself on the fake browser engine, a local work of the catalogue played offline in the small view and a
// published work online in the big view, the grow and shrink animations on the fake clock, the frame's buttons,
// a page command from the page, and the error and crash panels.
#include <CantixCommon/ServiceNames.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <gtest/gtest.h>
#include <jrclient/FakeEngine.h>
#include <win/text.h>

#include <memory>
#include <string>
#include <vector>

#include <windows/CantixDlgCore.h>

#include "FakeEngineSupport.h"
#include "windows/MainWorkPage.h"

namespace {

using jrclient::FakeEngine;

// The main window's services that reach the work page, as CCantixDlg gives them.
struct Services : CCantixDlgCore::Services {
  CMainWorkPage* work = nullptr;
  std::vector<CString> boxes;
  void ShowLocalOutput(const CString& pid, const CString& path, int showDetail) override {
    work->ShowLocalOutput(pid, path, showDetail);
  }
  void ShowOnlineWork(const CString& shareId, int showDetail) override { work->ShowOnlineWork(shareId, showDetail); }
  void StopWorkPage() override { work->StopWorkPage(); }
  void ShowBigOutput() override { work->ShowBigOutput(); }
  bool FileExists(const CString&) override { return true; }
  void ReportAction(const CString&, const CString&, const CString&) override {}
  unsigned MessageBox(const CString& text, const CString& caption, unsigned, const CString&) override {
    boxes.push_back(caption + L"|" + text);
    return 1;
  }
};

class WorkPageWindow : public pagetest::FakeEngineTest {
 protected:
  void SetUp() override {
    FakeEngineTest::SetUp();
    auto services = std::make_unique<Services>();
    services_ = services.get();
    core_ = std::make_unique<CCantixDlgCore>(std::move(services));
    layout_.CreateByXtml(nullptr, L"platformxtml:Cantix.xml|CantixWnd");
    ASSERT_TRUE(layout_.IsWindow());
    layout_.ShowWindow(SW_SHOW);
    main_ = layout_.GetHMainWindow();
    work_ = std::make_unique<CMainWorkPage>(core_.get(), layout_, owner_.hwnd());
    services_->work = work_.get();
    driver_->Pump();
  }
  void TearDown() override {
    work_.reset();
    core_.reset();
    if (layout_.IsWindow())
      layout_.Destroy();
    FakeEngineTest::TearDown();
  }

  hb::test::Elem Frame() { return driver_->Find(main_, L"OutputWebShowWnd"); }
  hb::test::Elem In(const wchar_t* name) { return driver_->Find(main_, (L"OutputWebShowWnd/" + std::wstring(name))); }
  RECT FrameRect() {
    RECT r{};
    work_->Page().GetFrameRect(&r);
    return r;
  }
  RECT Client() { return work_->MainClientRect(); }
  // The work page fails to load (every work: the fixture is found by the address before its query).
  static void FailingWorkPages() {
    jrclient::FakePage page;
    page.netError = -105;
    FakeEngine::Instance().AddPage(
        vocora::service::GetServerSetting(vocora::service::kWebBase) + L"/pcclient/ugcdetail.html", page);
  }

  songroad_test::MessageRecorder owner_;
  Services* services_ = nullptr;
  std::unique_ptr<CCantixDlgCore> core_;
  CPWHBWindow layout_;
  HWND main_ = nullptr;
  std::unique_ptr<CMainWorkPage> work_;
};

TEST_F(WorkPageWindow, ALocalWorkPlaysOfflineInTheSmallViewAndItsCloseButtonStopsIt) {
  OutputData work;
  work.Mid = L"003abcMid";
  work.Name = L"Harbour Lights";
  work.Postfix = L".mp4";
  work.AllScores = {80, 90};
  const CStringW pid = CantixDataMgr::GetInstance()->AddOutputData(work);
  ASSERT_FALSE(pid.IsEmpty());

  core_->OnWebPlayOutput(FALSE, L"", pid);
  ASSERT_TRUE(PumpUntil([&] { return !CallsWith(L"Navigate2(").empty(); }));
  const std::wstring opened = CallsWith(L"Navigate2(").back();
  EXPECT_NE(opened.find(L"/pcclient/ugcdetail.html?offline=1&cantixmid=003abcMid&url=http%3A%2F%2F"),
            std::wstring::npos)
      << win::WideToUtf8(opened);
  // The file's whole address is encoded, separators and spaces too.
  EXPECT_NE(opened.find(L"%2Fkey%3Flocalfile%3D%2F"), std::wstring::npos) << win::WideToUtf8(opened);
  EXPECT_NE(opened.find(L"%2FOutput%2FHarbour%20Lights__"), std::wstring::npos) << win::WideToUtf8(opened);
  EXPECT_NE(opened.find(L".mp4&isvideo=1&ismax=0"), std::wstring::npos) << win::WideToUtf8(opened);

  // The small view: 202 x 110 at the bottom-left corner of the main window, with its close button.
  ASSERT_TRUE(driver_->IsVisible(Frame()));
  const RECT c = Client(), r = FrameRect();
  EXPECT_EQ(r.left, c.left);
  EXPECT_EQ(r.bottom, c.bottom);
  EXPECT_EQ(r.right - r.left, 202);
  EXPECT_EQ(r.bottom - r.top, 110);
  EXPECT_TRUE(driver_->IsVisible(In(L"BtnShowClose")));
  EXPECT_FALSE(driver_->IsVisible(In(L"BtnShowSmall")));
  EXPECT_FALSE(driver_->IsVisible(In(L"FrameNetworkError")));
  EXPECT_TRUE(PumpUntil([&] { return RanScript(L"onPlayWindowMinimum"); })) << "the page is told it is small";

  // The page asks for the work's scores: the answer goes back to its callback.
  PageSends(L"GetScore", L"onScore");
  EXPECT_TRUE(PumpUntil([&] { return RanScript(L"onScore"); }));
  EXPECT_TRUE(RanScript(L"80,90"));

  driver_->Click(In(L"BtnShowClose"));
  EXPECT_TRUE(PumpUntil([&] { return RanScript(L"onMediaStop"); }));
  EXPECT_FALSE(driver_->IsVisible(Frame()));
}

TEST_F(WorkPageWindow, APublishedWorkPlaysOnlineAndGrowsThenShrinksOnTheClock) {
  core_->OnWebPlayOutput(TRUE, L"share42", L"");
  ASSERT_TRUE(PumpUntil([&] { return !CallsWith(L"Navigate2(").empty(); }));
  EXPECT_NE(CallsWith(L"Navigate2(").back().find(L"/pcclient/ugcdetail.html?offline=0&shareid=share42&ismax=1"),
            std::wstring::npos);
  ASSERT_TRUE(driver_->IsVisible(Frame()));
  EXPECT_EQ(work_->Page().AnimationKind(), 1);
  const RECT c = Client();
  EXPECT_LT(FrameRect().right - FrameRect().left, c.right - c.left) << "it starts from the bottom-left corner";

  driver_->Advance(400);
  EXPECT_EQ(work_->Page().AnimationKind(), 0);
  EXPECT_EQ(work_->Page().State(), COutputWebShow::kBigPage);
  RECT r = FrameRect();
  EXPECT_EQ(r.right - r.left, c.right - c.left) << "the big view covers the client area";
  EXPECT_EQ(r.bottom - r.top, c.bottom - c.top);
  EXPECT_TRUE(driver_->IsVisible(In(L"BtnShowSmall")));
  EXPECT_FALSE(driver_->IsVisible(In(L"BtnShowClose")));
  RECT margin{};
  work_->Page().Element(L"FrmWebWnd")->get_Margin(&margin);
  EXPECT_EQ(margin.left, 100);
  EXPECT_EQ(margin.top, 80);

  driver_->Click(In(L"BtnShowSmall"));
  EXPECT_EQ(work_->Page().AnimationKind(), 2);
  driver_->Advance(400);
  EXPECT_EQ(work_->Page().State(), COutputWebShow::kSmallPage);
  r = FrameRect();
  EXPECT_EQ(r.right - r.left, 202);
  EXPECT_EQ(r.bottom, c.bottom);
  EXPECT_TRUE(PumpUntil([&] { return RanScript(L"onPlayWindowMinimum"); }));
}

TEST_F(WorkPageWindow, APageThatFailsShowsTheRefreshPanelAndACrashTheRecoverPanel) {
  FailingWorkPages();
  core_->OnWebPlayOutput(TRUE, L"share-bad", L"");
  ASSERT_TRUE(PumpUntil([&] { return work_->Page().State() == COutputWebShow::kBigNetworkError; }));
  driver_->Advance(400);
  EXPECT_TRUE(driver_->IsVisible(In(L"FrameNetworkError")));
  EXPECT_TRUE(driver_->IsVisible(In(L"FrameNetworkError/BtnRefresh")));
  EXPECT_FALSE(driver_->IsVisible(In(L"FrameWebCrashError")));

  // A crash of the engine drops the page: the big view shows the recover panel, whose button makes a new one.
  ASSERT_NE(Page(), nullptr);
  FakeEngine::Instance().Crash(Page());
  ASSERT_TRUE(PumpUntil([&] { return work_->Page().State() == COutputWebShow::kBigCrash; }));
  EXPECT_EQ(work_->Page().Frame(), nullptr);
  EXPECT_TRUE(driver_->IsVisible(In(L"FrameWebCrashError/BtnTryRecover")));
  const size_t navigations = CallsWith(L"Navigate2(").size();
  driver_->Click(In(L"FrameWebCrashError/BtnTryRecover"));
  EXPECT_NE(work_->Page().Frame(), nullptr);
  EXPECT_TRUE(PumpUntil([&] { return CallsWith(L"Navigate2(").size() > navigations; }));
  EXPECT_FALSE(driver_->IsVisible(In(L"FrameWebCrashError")));
}

}  // namespace
