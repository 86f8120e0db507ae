// The main window over the real pieces: its layout window with the tabs' browser frames, a song page's
// "StartCantix" opening the one record-song dialog on the song road, close hiding the window, the exit path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <CantixCommon/ServiceNames.h>
#include <CantixHBWrapper/PWHBMenuEx.h>
#include <HBHost/CantixStartup.h>
#include <jrclient/FakeEngine.h>

#include "Record/CHBDeviceTestDlg.h"

#include "CantixInterface_Common.h"
#include "PageTestSupport.h"
#include "RecordTestSupport.h"

namespace record_test {
namespace {

class MainWindowSong : public RecordTest {
 protected:
  void SetUp() override {
    setenv("VOCORA_JRCLIENT", "fake", 1);
    RecordTest::SetUp();
  }
};

TEST_F(MainWindowSong, TheSongPageStartsItsSongInTheRecordDialogAndTheExitPathEndsWithZero) {
  CCantixDlg dlg;
  dlg.Create();
  ASSERT_NE(dlg.GetSafeHwnd(), nullptr);
  ASSERT_NE(dlg.LayoutWindow(), nullptr) << "the layout window " << Narrow(std::wstring(CCantixDlg::kLayout));
  EXPECT_FALSE(dlg.IsLayoutShown()) << "made hidden, shown after the login";

  // Each tab gets its own frame in its container, with its own identifier.
  dlg.SwitchTab(5, FALSE, L"");
  dlg.SwitchTab(0, FALSE, L"");
  IPageFrameSeam* songs = dlg.TabFrame(5);
  IPageFrameSeam* home = dlg.TabFrame(0);
  ASSERT_NE(songs, nullptr);
  ASSERT_NE(home, nullptr);
  EXPECT_GT(songs->GetIdentifier(), 0);
  EXPECT_NE(songs->GetIdentifier(), home->GetIdentifier());

  // A command that carries another window's identifier is not this window's.
  const CStringW start =
      pagetest::Command(L"StartCantix", L"{\"mid\":\"000vcDemo0001A\",\"songname\":\"Morning Scale\"}");
  HBHostXmlCmd foreign{songs->GetIdentifier() + 100, start};
  EXPECT_FALSE(dlg.DealWebFakeAsyncXmlInfo(&foreign));
  // The one record-song dialog is made with the window and waits.
  ASSERT_NE(dlg.RecordDlg(), nullptr);
  EXPECT_EQ(dlg.RecordDlg()->GetFrame(), 0);

  Mark();
  HBHostXmlCmd own{songs->GetIdentifier(), start};
  EXPECT_TRUE(dlg.DealWebFakeAsyncXmlInfo(&own));
  ASSERT_TRUE(Until([&] { return dlg.RecordDlg()->GetFrame() != 0; }));
  EXPECT_EQ(dlg.RecordDlg()->GetMid(), CStringW(kMid));
  ASSERT_TRUE(Until([&] { return Requests().size() > 0; })) << "the song road reaches the service";
  // The menu's device test with a song in hand: refused while the capture graph is built, else opened for the take.
  const int frame = dlg.RecordDlg()->GetFrame();
  boxes_.clear();
  dlg.ShowDeviceTest();
  if (frame == 2) {
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "设备正在准备中，请稍后再试");
  } else {
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(CHBDeviceTestDlg::GetInstance()->GetShowContext(), 1) << "frame " << frame;
    CHBDeviceTestDlg::GetInstance()->HideDlg();
  }
  // Closing only hides the window.
  dlg.ShowLayout(SW_SHOW);
  EXPECT_TRUE(dlg.IsLayoutShown());
  dlg.OnElementClick(L"BtnClose");
  EXPECT_FALSE(dlg.IsLayoutShown());
  EXPECT_NE(dlg.LayoutWindow(), nullptr);

  // The exit path: the dialog and the layout go, the destroy timer ends the loop with 0.
  dlg.WindowDestroy();
  EXPECT_EQ(dlg.LayoutWindow(), nullptr);
  EXPECT_EQ(ClientMessageLoop(&dlg), 0);
  EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
}

// What Create wires beyond the pages: the title and place, the tabs loading their pages in the engine, the hover
// highlight, the main menu under its button, the device test of the menu and a log bundle reaching the service.
TEST_F(MainWindowSong, TheWindowIsPlacedItsTabsLoadAndItsMenuLogsAndDeviceTestWork) {
  jrclient::FakeEngine::Instance().Reset();
  CCantixDlg dlg;
  dlg.Create();
  const HWND layout = dlg.GetLayoutHwnd();
  ASSERT_NE(layout, nullptr);
  // The device test is made with the window, hidden.
  ASSERT_TRUE(CHBDeviceTestDlg::GetInstance()->IsWindow());
  EXPECT_TRUE(CHBDeviceTestDlg::GetInstance()->GetHidden());
  wchar_t title[32] = {};
  GetWindowTextW(layout, title, 32);
  EXPECT_EQ(std::wstring(title), L"Vocora");
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(layout, &rect));
  const SIZE screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  const RECT place = CCantixDlg::InitialPlacement(screen, {1000, 680}, {0, 0});
  EXPECT_EQ(rect.left, place.left);
  EXPECT_EQ(rect.top, place.top);

  // A tab's page is asked of the engine at the service's address (the fake engine answers from fixtures, so the
  // service itself sees no page fetch).
  dlg.SwitchTab(0, FALSE, L"");
  const std::wstring page =
      vocora::service::GetServerSetting(vocora::service::kWebBase) + L"/pcclient/suggest.html?Time=1";
  ASSERT_TRUE(Until([&] {
    for (const std::wstring& call : jrclient::FakeEngine::Instance().Calls())
      if (call.rfind(L"Navigate2(" + page + L"&t=", 0) == 0)  // with the frame's time tag
        return true;
    return false;
  })) << Narrow(page)
      << " calls: " << [] {
           std::string all;
           for (const std::wstring& call : jrclient::FakeEngine::Instance().Calls())
             all += Narrow(call) + "\n";
           return all;
         }();

  // The navigation shows the current tab.
  dlg.ShowLayout(SW_SHOW);
  EXPECT_TRUE(driver_->IsVisible(driver_->Find(layout, L"img_recommendSelected")));
  dlg.SwitchTab(5, FALSE, L"");
  EXPECT_TRUE(driver_->IsVisible(driver_->Find(layout, L"img_songlistSelected")));
  EXPECT_FALSE(driver_->IsVisible(driver_->Find(layout, L"img_recommendSelected")));
  dlg.SwitchTab(0, FALSE, L"");

  // A page crash shows its frame; its button makes the pages anew.
  dlg.OnWebCrash();
  EXPECT_TRUE(driver_->IsVisible(driver_->Find(layout, L"FrameWebCrashError")));
  EXPECT_EQ(dlg.TabFrame(0), nullptr);
  driver_->Click(driver_->Find(layout, L"BtnRefresh"));
  EXPECT_FALSE(driver_->IsVisible(driver_->Find(layout, L"FrameWebCrashError")));
  EXPECT_NE(dlg.TabFrame(0), nullptr);

  // The balances' reply fills the panel.
  dlg.HandleUserMsg(WM_PROTOCOL_USER_FINANCE, reinterpret_cast<WPARAM>(new UserFinanceInfo{0, 0, 0, 10001, 123456}), 0);
  EXPECT_EQ(driver_->Text(driver_->Find(layout, L"StaticLumiGem")), L"12.3万");
  EXPECT_EQ(driver_->Text(driver_->Find(layout, L"StaticFlower")), L"1.0万");
  EXPECT_TRUE(driver_->IsVisible(driver_->Find(layout, L"FrmUserFinance")));

  // The hover timer runs from Create: the tab under the cursor lights its hover image; the current one does not.
  driver_->Hover(driver_->Find(layout, L"FrmFeeds"));
  EXPECT_TRUE(Until([&] { return driver_->IsVisible(driver_->Find(layout, L"img_feedsHover")); }));
  EXPECT_EQ(dlg.HoverTab(), 1);
  driver_->Hover(driver_->Find(layout, L"MainTitle"));
  EXPECT_TRUE(Until([&] { return !driver_->IsVisible(driver_->Find(layout, L"img_feedsHover")); }));
  EXPECT_EQ(dlg.HoverTab(), -1);
  driver_->Hover(driver_->Find(layout, L"FrmRecommend"));
  dlg.OnNavigatorHover();
  EXPECT_EQ(dlg.HoverTab(), -1);
  EXPECT_FALSE(driver_->IsVisible(driver_->Find(layout, L"img_recommendHover"))) << "the current tab";

  // The menu button opens the main menu below it.
  driver_->Click(driver_->Find(layout, L"BtnMainMenu"));
  EXPECT_TRUE(trace_->Has(L"CCantixDlg::OnBtnMainMenu()"));
  ASSERT_NE(dlg.GetPopupMenu(), nullptr);
  RECT menu{};
  GetWindowRect(dlg.GetPopupMenu()->GetHwnd(), &menu);
  const RECT button = driver_->ScreenRect(driver_->Find(layout, L"BtnMainMenu"));
  EXPECT_EQ(menu.left, button.left - 21);
  EXPECT_EQ(menu.top, button.top + 20);

  // The device test of the menu while no song is in hand.
  dlg.ShowDeviceTest();
  CHBDeviceTestDlg* test = CHBDeviceTestDlg::GetInstance();
  ASSERT_TRUE(test->IsWindow());
  EXPECT_FALSE(test->GetHidden());
  EXPECT_EQ(test->GetShowContext(), 5);
  test->HideDlg();

  // A bundle asked for by the feedback page is zipped on the worker and reaches the service.
  Mark();
  PostMessageW(dlg.GetSafeHwnd(), WM_CANTIX_UPLOAD_LOGS, 0, 1);
  ASSERT_TRUE(Until([&] { return Requests("/fcgi-bin/fcg_crash_report").size() == 1; }));
  const Json::Value upload = Requests("/fcgi-bin/fcg_crash_report")[0];
  EXPECT_EQ(upload["form"]["ReportType"].asString(), "stuck_log");
  EXPECT_EQ(upload["form"]["filename"].asString().rfind(Narrow(login_.strMuid) + "_", 0), 0u);

  // The player's events come back as messages: the states 2-5, the end, an error; others post nothing.
  MSG drop;
  while (PeekMessageW(&drop, dlg.GetSafeHwnd(), 21025, 21030, PM_REMOVE)) {
  }
  for (int state : {1, 2, 3, 4, 5, 6})
    dlg.OnPlayStateChanged(state);
  dlg.OnPlayFinished();
  dlg.OnPlayError(7);
  std::vector<UINT> posted;
  while (PeekMessageW(&drop, dlg.GetSafeHwnd(), 21025, 21030, PM_REMOVE))
    posted.push_back(drop.message);
  EXPECT_EQ(posted, (std::vector<UINT>{21025, 21026, 21027, 21028, 21030, 21029}));

  dlg.WindowDestroy();
  EXPECT_EQ(ClientMessageLoop(&dlg), 0);
}

}  // namespace
}  // namespace record_test
