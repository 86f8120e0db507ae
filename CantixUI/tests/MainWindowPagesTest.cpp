// The main window itself with its search box and work play page: typing into its layout's box brings the
// service's suggestions through its own message window into the drop-down, and a page's "Play" of a published
// work opens the work page over its layout.
#include <HBHost/CantixStartup.h>
#include <gtest/gtest.h>

#include "FakeEngineSupport.h"
#include "windows/MainSearchBox.h"
#include "windows/MainWorkPage.h"

namespace {

class MainWindowPages : public pagetest::FakeEngineTest {};

TEST_F(MainWindowPages, TheBoxAndTheWorkPageAreWiredIntoTheMainWindow) {
  CCantixDlg dlg;
  dlg.Create();
  ASSERT_NE(dlg.LayoutWindow(), nullptr);
  dlg.ShowLayout(SW_SHOW);
  driver_->Pump();
  auto* box = dynamic_cast<CMainSearchBox*>(dlg.SearchBox());
  ASSERT_NE(box, nullptr) << "the main window makes its search box with its layout";
  ASSERT_NE(dlg.WorkPage(), nullptr);

  const HWND main = dlg.GetLayoutHwnd();
  driver_->Click(driver_->Find(main, L"Search_RichEdit"));
  driver_->Type(L"har");
  driver_->Advance(510);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(box->SmartSearchWnd().GetHMainWindow()) != FALSE; }))
      << "the reply reaches the drop-down through the main window's messages";
  ASSERT_EQ(box->SmartSearchWnd().Items().size(), 1u);
  EXPECT_EQ(box->SmartSearchWnd().Items()[0].text, L"Harbour Lights");

  dlg.OnWebPlayOutput(TRUE, L"share7", L"");
  ASSERT_TRUE(PumpUntil([] { return !CallsWith(L"shareid=share7&ismax=1").empty(); }));
  driver_->Advance(400);
  EXPECT_TRUE(driver_->IsVisible(driver_->Find(main, L"OutputWebShowWnd")));
  EXPECT_EQ(dlg.WorkPage()->Page().State(), COutputWebShow::kBigPage);

  dlg.WindowDestroy();
  EXPECT_EQ(dlg.LayoutWindow(), nullptr);
  EXPECT_EQ(dlg.WorkPage(), nullptr);
  driver_->Advance(310);
  EXPECT_EQ(dlg.GetSafeHwnd(), nullptr) << "the destroy timer ran";
}

}  // namespace
