// The main window over the real pieces: its layout window with the tabs' browser frames, a song page's
// "StartCantix" opening the one record-song dialog on the song road, close hiding the window, the exit path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <HBHost/CantixStartup.h>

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

}  // namespace
}  // namespace record_test
