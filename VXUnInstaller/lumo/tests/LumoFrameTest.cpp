// Frames: modal loops, closing, placement on screen, caption drag, show commands, border painting.
#include <gtest/gtest.h>

#include "LumoTestSupport.h"
#include "lumo/LMFrameImpl.h"

namespace lumo {
namespace {

using testing::EnsureUI;
using testing::MakeFrame;
using testing::PumpPending;

// Runs frames through window messages and checks what stays behind: window state, the owner's
// modal count, message filters, screen rectangles and painted pixels. ModalCount reads that count
// from a window property, and a missing property reads as 0. The modal tests post a message before
// they enter DoModal, because the call blocks until something dispatched by its own loop ends it;
// the drag test queues its mouse input for the same reason. Recorder works through two globals, so
// it has to be installed and removed around each frame. Several tests drain the thread's message
// queue first, so that leftovers do not reach their frames.
int ModalCount(HWND h) { return static_cast<int>(reinterpret_cast<intptr_t>(GetPropW(h, L"#FxWndModalCount"))); }

constexpr UINT kStep = WM_USER + 600;

// A modal frame that runs a step when its posted message arrives.
class Scripted : public CLMFrame {
 public:
  // A kStep that arrives before step is set, or another user message, is swallowed with result 0.
  LRESULT OnUserMessage(CLMSignalArgs* a) override {
    if (a->m_uMsg == kStep && step)
      step(this);
    return 0;
  }
  // Gets the frame itself, so that the callback can end that frame's modal run. The lambdas stored
  // here capture test locals by reference and must not run after the test body has ended.
  std::function<void(Scripted*)> step;
};

// The inner run is started from inside the outer frame's step, so both loops are on the stack at
// once. Both frames have the same owner, and the inner one disables the outer one as well while it
// runs.
TEST(LumoFrame, NestedModalFramesDisableOwnerUntilTheCountFallsToZero) {
  EnsureUI();
  PumpPending();
  CLMFrame* owner = MakeFrame(0, 0, 300, 200);
  owner->Show(SW_SHOWNORMAL);
  HWND o = owner->GetHwnd();
  auto* outer = new Scripted();
  outer->Data()->layout = testing::FixedLayout(10, 10, 100, 80);
  outer->Create(owner, L"outer");
  auto* inner = new Scripted();
  inner->Data()->layout = testing::FixedLayout(20, 20, 100, 80);
  inner->Create(owner, L"inner");
  HWND outerWnd = outer->GetHwnd();
  int innerResult = -1;
  std::vector<int> counts;
  outer->step = [&](Scripted* self) {
    counts.push_back(ModalCount(o));
    EXPECT_FALSE(IsWindowEnabled(o));
    // Posted before the nested DoModal, which blocks this step: the message must already be queued
    // for the inner loop to find it.
    PostMessageW(inner->GetHwnd(), kStep, 0, 0);
    innerResult = inner->DoModal();
    counts.push_back(ModalCount(o));
    EXPECT_FALSE(IsWindowEnabled(o)) << "the outer modal frame still holds the owner";
    EXPECT_TRUE(IsWindowEnabled(outerWnd)) << "the inner frame gave the outer one back";
    self->EndModal(7);
  };
  inner->step = [&](Scripted* self) {
    counts.push_back(ModalCount(o));
    EXPECT_FALSE(IsWindowEnabled(outerWnd)) << "the inner frame disables the outer one";
    self->EndModal(5);
  };
  PostMessageW(outerWnd, kStep, 0, 0);
  EXPECT_EQ(outer->DoModal(), 7);
  EXPECT_EQ(innerResult, 5);
  // Taken in order: 1 in the outer step, 2 in the inner step, 1 again after the inner DoModal
  // returned. The owner is enabled again when the count reaches 0, not when the first frame ends.
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(ModalCount(o), 0);
  EXPECT_TRUE(IsWindowEnabled(o));
  EXPECT_TRUE(CLMFrame::ModalStack().empty());
  // The window goes with the modal run but the object stays, so the test still deletes both modal
  // frames itself.
  EXPECT_FALSE(IsWindow(outerWnd));
  delete inner;
  delete outer;
  delete owner;
}

TEST(LumoFrame, ModalFrameClosedWithoutEndModalRestoresItsOwner) {
  EnsureUI();
  PumpPending();
  CLMFrame* owner = MakeFrame(0, 0, 300, 200);
  HWND o = owner->GetHwnd();
  auto* modal = new CLMFrame();
  modal->Data()->layout = testing::FixedLayout(10, 10, 100, 80);
  modal->Create(owner, L"modal");
  // Queued ahead of the loop, which takes it as its way out: without EndModal the run yields 1.
  PostMessageW(modal->GetHwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(modal->DoModal(), 1);
  EXPECT_TRUE(IsWindowEnabled(o));
  EXPECT_EQ(ModalCount(o), 0);
  EXPECT_TRUE(CLMFrame::ModalStack().empty());
  delete modal;
  delete owner;
}

TEST(LumoFrame, EndModalOnAFrameNeverRunModallyClosesIt) {
  EnsureUI();
  PumpPending();
  CLMFrame* f = MakeFrame(0, 0, 100, 100);
  HWND h = f->GetHwnd();
  // Here the window is gone on return, while the object is deleted later, during dispatch. The
  // test must therefore not delete f, and after the pump it uses the pointer just as a value to
  // look up.
  f->EndModal(3);
  EXPECT_FALSE(IsWindow(h));
  PumpPending();  // the dispatcher deletes it
  EXPECT_EQ(CLMFrameRegistry::FindFrame(GetFrameRegistry(), f, 0), -1);
}

TEST(LumoFrame, CenterAndKeepOnScreen) {
  EnsureUI();
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Larger than the work area in both directions, so the result is the work area itself and not a
  // centred rectangle with its edges outside.
  CLMFrame* big = MakeFrame(0, 0, 4000, 3000);
  RECT c = big->CenterWindow();
  EXPECT_TRUE(EqualRect(&c, &work));
  delete big;

  // With 20 columns and 10 rows inside the work area, 80 columns and 40 rows hang out; the right
  // and bottom edges are pulled back to the work area's.
  CLMFrame* corner = MakeFrame(work.right - 20, work.bottom - 10, 100, 50);
  RECT k = corner->KeepOnScreen();
  EXPECT_EQ(k.right, work.right);
  EXPECT_EQ(k.bottom, work.bottom);
  RECT now;
  corner->GetWindowRect(&now);
  EXPECT_TRUE(EqualRect(&now, &k));
  delete corner;

  // Two monitors, one left of the origin: the area runs from the virtual screen's origin over its size.
  win::SetVirtualScreen({{{-1280, 0, 0, 1024}, {-1280, 0, 0, 1024}, false, L"\\\\.\\DISPLAY2"},
                         {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, L"\\\\.\\DISPLAY1"}});
  // The virtual screen starts at -1280 and is 1280 + 1920 = 3200 wide, so the right edge is -1280
  // + 3200 = 1920. The height is the taller monitor's 1080.
  RECT area = CLMFrame::ScreenArea();
  EXPECT_EQ(area.left, -1280);
  EXPECT_EQ(area.top, 0);
  EXPECT_EQ(area.right, 1920);
  EXPECT_EQ(area.bottom, 1080);
  // Sticks out by 20 of its 100 columns, which is enough to count as off screen.
  CLMFrame* left = MakeFrame(-1300, 100, 100, 50);
  EXPECT_FALSE(left->IsOnScreen());
  EXPECT_EQ(left->KeepOnScreen().left, -1280);
  EXPECT_TRUE(left->IsOnScreen());
  delete left;
  // The monitor layout is not tied to this test's objects, so it is cleared before later tests
  // place frames.
  win::SetVirtualScreen({});
}

// Null while nothing is recorded. It points to a vector local to one loop pass and must be cleared
// before that vector dies.
std::vector<UINT>* g_seen = nullptr;
WNDPROC g_next = nullptr;
LRESULT CALLBACK Recorder(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (g_seen)
    g_seen->push_back(m);
  return CallWindowProcW(g_next, h, m, w, l);
}

// A height of 20 covers rows 0 to 19, so 19 drags while 20 and -1 do not.
TEST(LumoFrame, CaptionBandStartsTheSystemMoveOnlyAboveItsHeight) {
  EnsureUI();
  struct Case {
    int y;
    bool drags;
  };
  for (const Case k : {Case{19, true}, Case{20, false}, Case{-1, false}}) {
    CLMFrame* f = MakeFrame(100, 100, 200, 100);
    f->SetCaptionHeight(20);
    HWND h = f->GetHwnd();
    std::vector<UINT> seen;
    g_seen = &seen;
    g_next = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Recorder)));
    // The press point is (150, 100 + y) on the screen; a posted move 30 right and 40 down, then the release.
    SetCursorPos(180, 140 + k.y);
    // The move and the release are queued before the press is sent: the system's move loop runs
    // inside that SendMessageW call and needs both messages to finish.
    PostMessageW(h, WM_MOUSEMOVE, 0, 0);
    PostMessageW(h, WM_LBUTTONUP, 0, 0);
    SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, k.y));
    // If no drag started, the move and the release are still queued and must be drained while the
    // frame exists.
    testing::PumpPending();
    bool dragged = std::find(seen.begin(), seen.end(), UINT(WM_NCLBUTTONDOWN)) != seen.end();
    EXPECT_EQ(dragged, k.drags) << "y " << k.y;
    RECT rc;
    GetWindowRect(h, &rc);
    // For y 19 the press is at (150, 119) and the cursor at (180, 159), so the window moves from
    // (100, 100) to (130, 140).
    EXPECT_EQ(rc.left, k.drags ? 130 : 100) << "y " << k.y;
    EXPECT_EQ(rc.top, k.drags ? 140 : 100) << "y " << k.y;
    // The window gets its former procedure back before the frame is deleted, so the teardown
    // messages bypass Recorder.
    SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_next));
    g_seen = nullptr;
    delete f;
  }
}

// Tried on a hidden and on a visible frame, since a command that wrongly hides or shows would go
// unnoticed from one of the two states.
TEST(LumoFrame, ShowCommandsFifteenToSeventeenChangeNothing) {
  EnsureUI();
  for (bool shown : {false, true}) {
    CLMFrame* f = MakeFrame(0, 0, 100, 100);
    if (shown)
      f->Show(SW_SHOWNORMAL);
    for (int cmd : {15, 16, 17}) {
      f->ShowWindow(cmd, nullptr);
      EXPECT_EQ(IsWindowVisible(f->GetHwnd()) != FALSE, shown) << cmd;
      // Stays 1 for the frame that was never shown too: this field does not follow the window's
      // visibility.
      EXPECT_EQ(f->Data()->nVisible, 1) << cmd;
    }
    delete f;
  }
}

class Canceller {
 public:
  void OnClose(CLMControl*, CLMCloseSignalArgs* a) {
    ++calls;
    // Nonzero makes WM_CLOSE return 1 and keeps the window.
    a->m_bCancel = 1;
  }
  int calls = 0;
};

TEST(LumoFrame, CancelledCloseKeepsTheFrameAndOneFilter) {
  EnsureUI();
  auto* f = new CLMFrame();
  f->Data()->layout = testing::FixedLayout(0, 0, 100, 100);
  f->FrameData()->nRegisterFilter = 1;
  f->Create(nullptr, L"cancel");
  f->Show(SW_SHOWNORMAL);
  Canceller c;
  f->m_sigClose.Connect(&c, &Canceller::OnClose);
  HWND h = f->GetHwnd();
  EXPECT_EQ(SendMessageW(h, WM_CLOSE, 0, 0), 1);
  EXPECT_EQ(SendMessageW(h, WM_CLOSE, 0, 0), 1);
  EXPECT_EQ(c.calls, 2);
  EXPECT_TRUE(IsWindow(h));
  EXPECT_TRUE(IsWindowVisible(h));
  // Two cancelled closes still leave one registration, so a close must not add the filter again.
  EXPECT_EQ(GetMessageLoop()->MessageFilterCount(f->WindowObject()), 1);
  delete f;
  EXPECT_FALSE(IsWindow(h)) << "a deleted frame takes its window along";
}

// A picture of one colour.
std::unique_ptr<LMImage> Solid(ARGB argb, int w = 2, int h = 2) {
  auto* b = new Gdiplus::Bitmap(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixel(x, y, Gdiplus::Color(argb));
  return std::make_unique<LMImage>(b);
}

ARGB Pixel(Gdiplus::Bitmap& b, int x, int y) {
  Gdiplus::Color c;
  b.GetPixel(x, y, &c);
  return c.GetValue();
}

TEST(LumoFrame, BorderPiecesByPixelsAndOnlyWhenTheUpdateTouchesAnEdge) {
  EnsureUI();
  const ARGB colours[8] = {0xFF110000, 0xFF220000, 0xFF330000, 0xFF440000,
                           0xFF550000, 0xFF660000, 0xFF770000, 0xFF880000};
  // Declared before frame and thus destroyed after it; the frame is given raw pointers to these
  // pictures.
  std::unique_ptr<LMImage> images[8];
  LMImage* raw[8];
  for (int i = 0; i < 8; ++i) {
    images[i] = Solid(colours[i]);
    raw[i] = images[i].get();
  }
  CLMFrame frame;
  frame.SetBorderImages(raw);
  frame.SetBackgroundColor(0xFF0000FF);
  struct Probe {
    int x, y, piece;
  };
  // Pieces run row by row: the top row is 0 to 2, the left and right sides are 3 and 4, the bottom
  // row is 5 to 7.
  const Probe probes[] = {{0, 0, 0}, {20, 0, 1}, {39, 0, 2}, {0, 15, 3}, {39, 15, 4}, {0, 29, 5}, {20, 29, 6},
                          {39, 29, 7}};
  {
    Gdiplus::Bitmap target(40, 30);
    Gdiplus::Graphics g(&target);
    CLMPaintSignalArgs a;
    a.m_rcClient = RECT{0, 0, 40, 30};
    a.m_rcUpdate = a.m_rcClient;
    a.m_pGraphics = &g;
    frame.OnPaint(&a);
    for (const Probe& p : probes)
      EXPECT_EQ(Pixel(target, p.x, p.y), colours[p.piece]) << p.x << "," << p.y;
    // The pictures are 2 by 2, yet (1, 1) is background: a corner piece does not cover its
    // picture's full size.
    EXPECT_EQ(Pixel(target, 1, 1), 0xFF0000FFu);
    EXPECT_EQ(Pixel(target, 20, 15), 0xFF0000FFu);
  }
  {
    Gdiplus::Bitmap target(40, 30);
    Gdiplus::Graphics g(&target);
    CLMPaintSignalArgs a;
    a.m_rcClient = RECT{0, 0, 40, 30};
    a.m_rcUpdate = RECT{5, 5, 30, 25};  // shares no edge with the client rectangle
    a.m_pGraphics = &g;
    g.SetClip(Gdiplus::Rect(0, 0, 40, 30));
    frame.OnPaint(&a);
    // The bitmap starts as 0 and the clip covers it whole, so it is the update rectangle that
    // keeps the border from being drawn.
    EXPECT_EQ(Pixel(target, 0, 0), 0u);
    EXPECT_EQ(Pixel(target, 39, 29), 0u);
    EXPECT_EQ(Pixel(target, 10, 10), 0xFF0000FFu);
  }
}

}  // namespace
}  // namespace lumo
