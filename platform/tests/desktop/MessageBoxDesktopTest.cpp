// The client's message box on the display: a person clicking its OK button (xdotool at the button's place on the
// screen) ends the box with 1.
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <CantixInterface_Common.h>
#include <HB/TestDriver.h>
#include <win/text.h>

#include "DesktopSupport.h"
#include "testing/TestHome.h"

namespace desktoptest {
namespace {

class DesktopMessageBox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(win::StartPresenter());
    // No client library beside the tests: the box centres on the work area, not on a main window.
    SetInterfaceLibraryFolderForTesting(win::Utf8ToWide(vocora::testing::MakeTempDir("nolib")));
    engine_ = std::make_unique<hb::test::EngineForTests>();
    ASSERT_TRUE(engine_->Error().empty()) << win::WideToUtf8(engine_->Error());
  }
  void TearDown() override { engine_.reset(); }
  std::unique_ptr<hb::test::EngineForTests> engine_;
};

TEST_F(DesktopMessageBox, ClickOnOkEndsTheBoxWithOne) {
  win::ManualClock unused;  // the driver only finds elements here: time runs on the real clock
  hb::test::Driver driver(unused);
  RECT ok{0, 0, 0, 0};
  int clicked = -1;
  bool closed = false;
  driver.OnWindow(L"MessageBoxWnd", [&](hb::test::Driver& d, HWND h) {
    // Inside the box's modal run: once its grow-in animation has drawn the full box, click where OK is.
    bool grown = PumpUntil(
        [&] {
          RECT r;
          win::SurfaceInfo info;
          return GetWindowRect(h, &r) && r.right - r.left == 360 && r.bottom - r.top == 170 &&
                 win::GetWindowSurfaceInfo(h, &info) && info.width == 360 && info.height == 170;
        },
        10000);
    EXPECT_TRUE(grown) << "the box never reached its size";
    ASSERT_TRUE(win::SyncPresenter());
    ok = d.ScreenRect(d.Find(h, L"okBtn"));
    clicked = Screen().Xdotool({"mousemove", std::to_string((ok.left + ok.right) / 2),
                                std::to_string((ok.top + ok.bottom) / 2), "click", "1"});
    ASSERT_TRUE(win::SyncPresenter());
    closed = PumpUntil([&] { return !IsWindow(h) || !IsWindowVisible(h); }, 10000);
    if (!closed)
      PostMessageW(h, WM_CLOSE, 0, 0);  // a click that went nowhere: end the run so the test fails, not hangs
  });
  unsigned result =
      HBMessageBox(nullptr, L"确定要删除这首歌曲吗？删除后不能恢复。", L"提示", 0x01, nullptr, nullptr, nullptr, -1);
  EXPECT_EQ(0, clicked);
  EXPECT_GT(ok.right, ok.left);
  EXPECT_TRUE(closed) << "the click did not end the box";
  EXPECT_EQ(1u, result) << "OK answers 1";
}

}  // namespace
}  // namespace desktoptest
