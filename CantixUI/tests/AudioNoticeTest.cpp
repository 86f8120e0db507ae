// The device test's two notices, run modally over an owner as the device test runs them; each way out ends the
// run and the owner is usable again.
#include <HB/TestDriver.h>
#include <gtest/gtest.h>
#include <win/clock.h>
#include <win/text.h>
#include <win/window.h>

#include <functional>
#include <memory>
#include <string>

#include "HBHost/AudioNoticeWnd.h"

namespace {

// The window the notices are run over. The class is registered once per process through the
// static, as a second registration under the same name would fail; the window itself is made and
// destroyed with each Owner.
struct Owner {
  Owner() {
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &DefWindowProcW;
      wc.lpszClassName = L"NoticeTestOwner";
      return RegisterClassExW(&wc);
    }();
    EXPECT_NE(atom, 0);
    hwnd = CreateWindowExW(0, L"NoticeTestOwner", L"", WS_POPUP | WS_VISIBLE, 100, 100, 800, 600, nullptr, nullptr,
                           nullptr, nullptr);
  }
  ~Owner() { DestroyWindow(hwnd); }
  HWND hwnd;
};

// Puts the real clock back when the test ends, after the engine that reads the manual one.
struct RealClockAfter {
  ~RealClockAfter() { win::SetClock(nullptr); }
};

TEST(AudioNotice, EachNoticeRunsModallyOverItsOwnerUntilItsButtonOrTheCloseButton) {
  // Declared first so that it is destroyed last, after the owner, the driver and the engine.
  RealClockAfter realClock;
  win::ManualClock& clock = win::InstallManualClock(1000);
  hb::test::EngineForTests engine;
  ASSERT_TRUE(engine.Error().empty());
  hb::test::Driver driver(clock);
  Owner owner;

  // Both notices are tried with both ways out, so each layout name appears twice.
  struct Case {
    const wchar_t* layout;
    std::function<std::unique_ptr<CAudioNoticeWnd>()> make;
    const wchar_t* button;
    const wchar_t* textPart;
  } cases[] = {
      {L"AudioDeviceCheckMsgWnd", [] { return std::make_unique<CAudioDeviceCheckMsgWnd>(); }, L"okBtn", L"麦克风或扬声器"},
      {L"AudioDeviceCheckMsgWnd", [] { return std::make_unique<CAudioDeviceCheckMsgWnd>(); }, L"CloseButton",
       L"麦克风或扬声器"},
      {L"AudioCaptureDBMsgWnd", [] { return std::make_unique<CAudioCaptureDBMsgWnd>(); }, L"okBtn", L"音量太低"},
      {L"AudioCaptureDBMsgWnd", [] { return std::make_unique<CAudioCaptureDBMsgWnd>(); }, L"CloseButton",
       L"音量太低"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(std::wstring(c.layout) + L" " + c.button));
    std::unique_ptr<CAudioNoticeWnd> notice = c.make();
    notice->Create(owner.hwnd);
    ASSERT_TRUE(notice->IsWindow());
    const HWND first = notice->GetHMainWindow();
    notice->Create(owner.hwnd);
    EXPECT_EQ(notice->GetHMainWindow(), first) << "Create only when it is not a window";
    // The checks inside the callback count only if it runs; this flag shows that it did.
    bool ran = false;
    // Registered before DoModal, which does not return until the notice is closed, so the click
    // has to come from inside the modal run.
    driver.OnWindow(c.layout, [&](hb::test::Driver& d, HWND h) {
      ran = true;
      EXPECT_FALSE(IsWindowEnabled(owner.hwnd)) << "the owner waits for the notice";
      EXPECT_NE(d.Text(d.Find(h, L"text")).find(c.textPart), std::wstring::npos);
      d.Click(d.Find(h, c.button));
      // The click has already destroyed the window when it returns, so h must not be used after
      // it.
      EXPECT_FALSE(IsWindow(h));
    });
    notice->DoModal(1);
    EXPECT_TRUE(ran) << "it ran modally";
    EXPECT_FALSE(notice->IsWindow());
    // The owner was disabled during the run and must accept input again before the next case uses
    // it.
    EXPECT_TRUE(IsWindowEnabled(owner.hwnd));
  }
}

}  // namespace
