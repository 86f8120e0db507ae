// A lumo frame on a display of its own: dragged by its caption band with the pointer, as a person would.
#include <gtest/gtest.h>
#include <win/present.h>
#include <win/thread.h>
#include <win/window.h>

#include <string>

#include "lumo/LMFrame.h"
#include "lumo/LMUI.h"
#include "testing/Desktop.h"

namespace {

// The initialiser runs before main, so the environment is registered before any test starts. The
// variable exists just to trigger that, and gtest takes ownership of the object.
const bool kDesktop = [] {
  ::testing::AddGlobalTestEnvironment(new vocora::testing::DesktopEnvironment);
  return true;
}();

// Runs this thread's messages until `done` holds, waiting on the queue (at most `ms`).
template <class F>
bool PumpUntil(F done, int ms = 5000) {
  // Each round counts as 20 ms even when input ends the wait sooner, so `ms` really limits the
  // rounds: 5000 allows 251.
  for (int waited = 0; waited <= ms; waited += 20) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    // Asked once the queue is empty, so the condition sees the effect of every message handled so
    // far.
    if (done())
      return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return done();
}

TEST(LumoFrameDesktop, DraggedByTheCaptionBandItEndsWhereThePointerPutsIt) {
  lumo::CreateAsyncDispatcher();
  lumo::InitializeUI();
  auto* frame = new lumo::CLMFrame();
  lumo::CLMLayout layout;
  layout.nLeft = 200;
  layout.bHasLeft = 1;
  layout.nTop = 150;
  layout.bHasTop = 1;
  layout.nWidth = 300;
  layout.bHasWidth = 1;
  layout.nHeight = 168;
  layout.bHasHeight = 1;
  frame->Data()->layout = layout;
  frame->SetBackgroundColor(0xFF3060A0);
  frame->Create(nullptr, L"lumo desktop");
  frame->SetCaptionHeight(30);
  frame->Show(SW_SHOWNORMAL);
  HWND h = frame->GetHwnd();
  ASSERT_TRUE(h);
  ASSERT_TRUE(win::SyncPresenter());
  // The pointer acts on the X window, so the drag has to wait until the frame has one.
  ASSERT_TRUE(PumpUntil([&] { return win::PresentedXWindow(h) != 0; }));
  RECT before;
  GetWindowRect(h, &before);
  // 10 pixels below the top edge lies within the 30 pixel caption band set above.
  POINT at{before.left + 100, before.top + 10};
  vocora::testing::Desktop& screen = vocora::testing::DesktopEnvironment::Get();
  // The button stays down over two moves, the second measured from the grab point as well, so the
  // window should end 70 right and 45 down, not at the sum of both.
  ASSERT_EQ(0, screen.Xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "mousedown", "1", "mousemove",
                               std::to_string(at.x + 30), std::to_string(at.y + 10), "mousemove",
                               std::to_string(at.x + 70), std::to_string(at.y + 45), "mouseup", "1"}));
  ASSERT_TRUE(win::SyncPresenter());
  // Waiting for the capture to be released as well makes sure the drag is over before the frame is
  // deleted.
  EXPECT_TRUE(PumpUntil([&] {
    RECT r;
    GetWindowRect(h, &r);
    return r.left == before.left + 70 && r.top == before.top + 45 && !GetCapture();
  })) << [&] {
    RECT r;
    GetWindowRect(h, &r);
    return std::to_string(r.left - before.left) + "," + std::to_string(r.top - before.top);
  }();
  // Teardown mirrors the set-up: the frame goes before the UI, and the dispatcher goes last.
  delete frame;
  lumo::UninitializeUI();
  lumo::DestroyAsyncDispatcher();
}

}  // namespace
