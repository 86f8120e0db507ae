// What the frame window puts into the signal arguments of each message.
#include <gtest/gtest.h>

#include "LumoTestSupport.h"
#include "lumo/LMFrameImpl.h"

namespace lumo {
namespace {

using testing::EnsureUI;
using testing::PumpPending;

// Keeps a copy of the last arguments each handler received, so a test can send one message and
// inspect the fields after SendMessageW has returned. MakeCapture builds the frame; the caller
// deletes it. Most messages are sent directly, but the Shift key is posted and pumped, because the
// thread's key state changes as messages leave the queue.
class Capture : public CLMFrame {
 public:
  int OnKeyDown(CLMKeySignalArgs* a) override {
    key = *a;
    return 0;
  }
  int OnKeyUp(CLMKeySignalArgs* a) override {
    key = *a;
    return 0;
  }
  void OnSetCursor(CLMSetCursorSignalArgs* a) override { cursorWindow = a->m_hWnd; }
  int OnLButtonDown(CLMMouseSignalArgs* a) override {
    mouse = *a;
    return 0;
  }
  int OnLButtonUp(CLMMouseSignalArgs* a) override {
    mouse = *a;
    return 0;
  }
  void OnMouseWheel(CLMMouseSignalArgs* a) override { mouse = *a; }
  void OnHScroll(CLMScrollSignalArgs* a) override { scroll = *a; }
  void OnVScroll(CLMScrollSignalArgs* a) override { scroll = *a; }
  CLMKeySignalArgs key;
  CLMMouseSignalArgs mouse;
  CLMScrollSignalArgs scroll;
  HWND cursorWindow = nullptr;
};

Capture* MakeCapture() {
  EnsureUI();
  auto* f = new Capture();
  f->Data()->layout = testing::FixedLayout(0, 0, 100, 100);
  f->Create(nullptr, L"args");
  return f;
}

TEST(LumoSignalArgs, ShiftIsOneOnKeyDownAndNegativeOnKeyUp) {
  Capture* f = MakeCapture();
  HWND h = f->GetHwnd();
  PostMessageW(h, WM_KEYDOWN, VK_SHIFT, 0);
  PumpPending();  // the thread's key state follows the messages it takes
  SendMessageW(h, WM_KEYDOWN, 'A', 0);
  EXPECT_EQ(f->key.m_nKey, UINT('A'));
  EXPECT_EQ(f->key.m_nShift, 1);
  EXPECT_EQ(f->key.m_nCtrl, 0);
  SendMessageW(h, WM_KEYUP, 'A', 0);
  // The sign carries the state here: a handler that compares m_nShift with 1 on key up would miss
  // a held Shift.
  EXPECT_LT(f->key.m_nShift, 0);
  EXPECT_EQ(f->key.m_nCtrl, 0);
  // Releases the key through the queue again, or it would still count as held in later tests.
  PostMessageW(h, WM_KEYUP, VK_SHIFT, 0);
  PumpPending();
  SendMessageW(h, WM_KEYDOWN, 'A', 0);
  EXPECT_EQ(f->key.m_nShift, 0);
  delete f;
}

TEST(LumoSignalArgs, MouseButtonsWheelCursorAndScroll) {
  Capture* f = MakeCapture();
  HWND h = f->GetHwnd();
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, MAKELPARAM(-2, 7));
  // With both buttons down a press reports 2, with the left one alone 1. A release instead passes
  // the key flags on: MK_LBUTTON | MK_RBUTTON is 1 | 2 = 3.
  EXPECT_EQ(f->mouse.m_nButton, 2);
  EXPECT_EQ(f->mouse.m_nX, -2);
  EXPECT_EQ(f->mouse.m_nY, 7);
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
  EXPECT_EQ(f->mouse.m_nButton, 1);
  SendMessageW(h, WM_LBUTTONUP, MK_LBUTTON | MK_RBUTTON, MAKELPARAM(1, 1));
  EXPECT_EQ(f->mouse.m_nButton, 3);
  // -240 travels as the word 0xFF10 and must be widened as a signed value.
  SendMessageW(h, WM_MOUSEWHEEL, MAKEWPARAM(MK_SHIFT, static_cast<WORD>(-240)), MAKELPARAM(4, 5));
  EXPECT_EQ(f->mouse.m_nWheelDelta, -240);
  EXPECT_EQ(f->mouse.m_nButton, MK_SHIFT);

  // A made-up handle is enough, since the value is just passed on from wParam.
  HWND other = reinterpret_cast<HWND>(static_cast<intptr_t>(0x1234));
  SendMessageW(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(other), 0);
  EXPECT_EQ(f->cursorWindow, other) << "the window under the cursor, not the frame's";

  struct Case {
    UINT msg;
    int vertical;
  };
  for (const Case k : {Case{WM_HSCROLL, 0}, Case{WM_VSCROLL, 1}}) {
    // 40000 is above 32767; read as a signed word it would become -25536.
    SendMessageW(h, k.msg, MAKEWPARAM(5, 40000), 0);
    EXPECT_EQ(f->scroll.m_nCode, 5);
    EXPECT_EQ(f->scroll.m_nPos, 40000u) << "the position is unsigned";
    EXPECT_EQ(f->scroll.m_nVertical, k.vertical);
    EXPECT_EQ(f->scroll.m_uMsg, k.msg);
  }
  delete f;
}

}  // namespace
}  // namespace lumo
