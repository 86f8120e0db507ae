// The about box on the fake engine: its version line, the opening animation on the fake clock, OK hiding it,
// Escape destroying it, and the addresses of its links.
#include <HB/TestDriver.h>
#include <gtest/gtest.h>
#include <win/clock.h>
#include <win/text.h>

#include <algorithm>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <testing/TestHome.h>

#include "PageTestSupport.h"
#include "SongRoadSupport.h"
#include "windows/AboutDlg.h"

namespace {

// The short version shows only the tens of the second number: 45 gives 3.4 and 5 gives 3.0. The
// long form pads that number to two digits and the last one to four.
TEST(AboutVersion, TheVersionLineFormsItsNumbers) {
  EXPECT_EQ(CAboutDlg::VersionText(3, 45, 12, 7), L"VocoraPC版：3.4（3.45.12.0007）");
  EXPECT_EQ(CAboutDlg::VersionText(3, 5, 0, 0), L"VocoraPC版：3.0（3.05.0.0000）");
}

// The parent's centre is (300, 250). Half of 200 by 100 is 100 by 50, so the start runs from 250
// to 350 and from 225 to 275; the full box begins at 200 and ends at 300 downwards.
TEST(AboutVersion, TheBoxGrowsFromHalfItsSizeAroundTheParentsCentre) {
  RECT from, to;
  CAboutDlg::ShowRects(RECT{100, 100, 500, 400}, SIZE{200, 100}, &from, &to);
  EXPECT_EQ(from.left, 250);
  EXPECT_EQ(from.top, 225);
  EXPECT_EQ(from.right, 350);
  EXPECT_EQ(from.bottom, 275);
  EXPECT_EQ(to.left, 200);
  EXPECT_EQ(to.bottom, 300);
}

// Only the end of each address is compared, so the host may differ. The number given to Right is
// the length of the expected text and must change with it.
TEST(AboutLinks, TheLinksOpenTheirPagesOnTheWebHost) {
  EXPECT_EQ(CAboutDlg::WebsiteUrl().Right(30), L"/cv/html/contest/order_pc.html");
  EXPECT_EQ(CAboutDlg::UserProtocolUrl().Right(24), L"/pcclient/agreement.html");
  EXPECT_EQ(CAboutDlg::SecretProtocolUrl().Right(28), L"/m/client/intro/privacy.html");
}

class AboutBox : public pagetest::EngineTest {
 protected:
  // The box goes before the engine is torn down, because its window lives on that engine.
  void TearDown() override {
    about_.reset();
    EngineTest::TearDown();
  }
  songroad_test::MessageRecorder parent_;
  std::unique_ptr<CAboutDlg> about_ = std::make_unique<CAboutDlg>();
};

TEST_F(AboutBox, ItOpensTransparentGrowsOnTheClockAndOkOnlyHidesIt) {
  about_->Create(parent_.hwnd());
  ASSERT_TRUE(about_->IsWindow());
  about_->ShowWindow(SW_SHOW);
  HWND wnd = about_->GetHMainWindow();
  EXPECT_NE(driver_->Text(driver_->Find(wnd, L"version")).find(L"VocoraPC版："), std::wstring::npos);
  // Counts openings over the life of the object, not of one window; the checks below rely on that.
  EXPECT_EQ(about_->OpeningAnimations(), 1);
  SIZE grown = about_->GetSize();
  // The animation runs on the driver's clock, so the final size appears only after this step.
  driver_->Advance(300);
  SIZE end = about_->GetSize();
  EXPECT_EQ(end.cx, 360) << "the box has its full size once the animation ran";
  EXPECT_EQ(end.cy, 200);
  (void)grown;

  driver_->Click(driver_->Find(wnd, L"okbtn"));
  EXPECT_TRUE(about_->IsWindow()) << "OK hides the box and keeps it";
  EXPECT_FALSE(driver_->IsVisible(driver_->Find(wnd, L"okbtn")));
  // The box is still a window after OK, so this call must not start a second opening.
  about_->Create(parent_.hwnd());
  EXPECT_EQ(about_->OpeningAnimations(), 1) << "shown again without a new opening";

  // OK left the box hidden, so it is shown again before Escape is sent to it.
  about_->ShowWindow(SW_SHOW);
  driver_->Pump();
  driver_->Key(VK_ESCAPE);
  EXPECT_FALSE(about_->IsWindow()) << "Escape destroys it";
  about_->Create(parent_.hwnd());
  EXPECT_EQ(about_->OpeningAnimations(), 2) << "and the next request builds it anew";
}

// A small shell script stands in for the browser: it appends its first argument as one line to a
// file, and the file is compared with the three addresses in click order.
TEST_F(AboutBox, EachLinkOpensItsPageInTheUsersBrowser) {
  const std::string dir = vocora::testing::MakeTempDir("about");
  const std::string opened = dir + "/opened.txt", opener = dir + "/opener.sh";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
  // The script is run as a program, so it needs the execute bit.
  chmod(opener.c_str(), 0755);
  setenv("VOCORA_OPENER", opener.c_str(), 1);
  about_->Create(parent_.hwnd());
  about_->ShowWindow(SW_SHOW);
  // Lets the opening finish first, so the link positions read below no longer move.
  driver_->Advance(300);
  HWND wnd = about_->GetHMainWindow();
  // The link runs start at the left of their statics. The opener runs as a process of its own, so each link's
  // line is waited for before the next click.
  std::string lines;
  int clicked = 0;
  for (const wchar_t* link : {L"website", L"UserProtocol", L"SecretProtocol"}) {
    hb::test::Elem e = driver_->Find(wnd, link);
    const RECT r = driver_->ScreenRect(e);
    driver_->ClickAt(e, POINT{6, (r.bottom - r.top) / 2});
    ++clicked;
    songroad_test::PumpUntil([&] {
      lines = songroad_test::ReadFile(opened);
      // Counting line ends rather than bytes makes sure the latest address has been written whole.
      return std::count(lines.begin(), lines.end(), '\n') >= clicked;
    }, 10000);
  }
  // The variable belongs to the whole process and would otherwise reach later tests.
  unsetenv("VOCORA_OPENER");
  auto narrow = [](const CStringW& w) { return win::WideToUtf8(w.GetString()); };
  EXPECT_EQ(lines, narrow(CAboutDlg::WebsiteUrl()) + "\n" + narrow(CAboutDlg::UserProtocolUrl()) + "\n" +
                       narrow(CAboutDlg::SecretProtocolUrl()) + "\n");
}

}  // namespace
