// The frame's window procedure: which messages reach the frame, their results, whether the default runs,
// mouse-leave tracking, and the paint pass into the window's surface and into a given DC.
#include <gtest/gtest.h>

#include "LumoTestSupport.h"
#include "lumo/LMFrameImpl.h"

namespace lumo {
namespace {

using testing::EnsureUI;
using testing::PumpPending;

// Sends single messages to a frame's window and watches two places: Spy notes those that arrive at
// the frame's virtual operations, and RecordingDefault, installed as the window's super procedure,
// notes those handed on to default processing. The table test compares both records and the result
// for each message. g_defaults is set just around one SendMessageW, so traffic from creating and
// deleting the frame is not recorded. The remaining tests read back what the sender or the
// platform sees: a structure, the tracking requests, or pixels after a forced paint.
std::vector<UINT>* g_defaults = nullptr;
LRESULT CALLBACK RecordingDefault(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (g_defaults)
    g_defaults->push_back(m);
  return DefWindowProcW(h, m, w, l);
}

class Spy : public CLMFrame {
 public:
  LRESULT OnUserMessage(CLMSignalArgs* a) override {
    calls.push_back(a->m_uMsg);
    lastPoint = a->m_pt;
    // A value the default would not give, so a result of 77 shows that the frame's own answer came
    // back to the sender.
    return 77;
  }
  void OnWindowPosChanged(CLMSizeSignalArgs* a) override { calls.push_back(a->m_uMsg); }
  void OnGetMinMaxInfo(CLMMinMaxInfoSignalArgs* a) override {
    calls.push_back(a->m_uMsg);
    // Written whether or not the message is reported as handled; with setHandled 0 the sender must
    // still find its old value.
    a->m_pInfo->ptMaxTrackSize.x = 321;
    a->m_nHandled = setHandled;
  }
  int setHandled = 0;
  std::vector<UINT> calls;
  POINT lastPoint{0, 0};
};

class Canceller {
 public:
  void OnClose(CLMControl*, CLMCloseSignalArgs* a) { a->m_bCancel = 1; }
};

TEST(LumoFrameWindow, MessageTableResultsAndDefaultProcessing) {
  EnsureUI();
  auto* f = new Spy();
  f->Data()->layout = testing::FixedLayout(0, 0, 120, 80);
  f->Create(nullptr, L"spy");
  HWND h = f->GetHwnd();
  // RecordingDefault still calls DefWindowProcW, so the results in the table are those of true
  // default processing.
  f->WindowObject()->m_pfnSuperWindowProc = RecordingDefault;
  Canceller canceller;
  f->m_sigClose.Connect(&canceller, &Canceller::OnClose);
  // With both SWP_NOMOVE and SWP_NOSIZE nothing changed, and the message is dropped before the
  // frame and the default. The second structure lacks SWP_NOMOVE and passes through to both.
  WINDOWPOS still{h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE};
  WINDOWPOS moved{h, nullptr, 5, 5, 0, 0, SWP_NOSIZE};
  struct Case {
    const char* name;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    bool reachesFrame;  // the spy's operation was called
    bool runsDefault;
  };
  // WM_USER + 500 is the lowest user message the frame gets; 499 goes to the default. In the
  // Alt+F4 row, 0x20000000 is bit 29 of lParam, which says that Alt is down. Messages answered by
  // the window procedure itself count as not reaching the frame.
  const Case cases[] = {
      {"cancelled close", WM_CLOSE, 0, 0, 1, false, false},
      {"still window pos", WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&still), 0, false, false},
      {"moved window pos", WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&moved), 0, true, true},
      {"user message", WM_USER + 500, 0, MAKELPARAM(-3, 9), 77, true, false},
      {"below user messages", WM_USER + 499, 0, 0, 0, false, true},
      {"Alt+F4", WM_SYSKEYDOWN, VK_F4, 0x20000000, 0, false, false},
      {"erase background", WM_ERASEBKGND, 0, 0, 0, false, false},
      {"hit test", WM_NCHITTEST, 0, MAKELPARAM(10, 10), HTCLIENT, false, false},
      {"non-client activation", WM_NCACTIVATE, 1, 0, 1, false, false},
      {"activation", WM_ACTIVATE, WA_ACTIVE, 0, 0, false, true},
      {"capture changed", WM_CAPTURECHANGED, 0, 0, 1, false, false},
      {"move", WM_MOVE, 0, 0, 0, false, true},
      {"copy data", WM_COPYDATA, 0, 0, 77, true, false},
  };
  for (const Case& k : cases) {
    std::vector<UINT> defaults;
    g_defaults = &defaults;
    f->calls.clear();
    LRESULT r = SendMessageW(h, k.msg, k.wParam, k.lParam);
    g_defaults = nullptr;
    EXPECT_EQ(r, k.result) << k.name;
    bool reached = std::find(f->calls.begin(), f->calls.end(), k.msg) != f->calls.end();
    EXPECT_EQ(reached, k.reachesFrame) << k.name;
    bool def = std::find(defaults.begin(), defaults.end(), k.msg) != defaults.end();
    EXPECT_EQ(def, k.runsDefault) << k.name;
  }
  EXPECT_TRUE(IsWindow(h)) << "the cancelled close kept the window";
  // The user message carries its point from lParam, as signed halves.
  SendMessageW(h, 0x5F4, 0, MAKELPARAM(-3, 9));
  // 0x5F4 is 1524, the same as WM_USER + 500. The low word holds -3 as 0xFFFD, which an unsigned
  // read would turn into 65533.
  EXPECT_EQ(f->lastPoint.x, -3);
  EXPECT_EQ(f->lastPoint.y, 9);
  // The cancelled close put the window's filter into the loop: it leaves with the frame.
  wtl::CMessageFilter* filter = f->WindowObject();
  EXPECT_EQ(GetMessageLoop()->MessageFilterCount(filter), 1);
  // After this, filter may serve just as a value to look for, not as an object.
  delete f;
  EXPECT_EQ(GetMessageLoop()->MessageFilterCount(filter), 0);
}

TEST(LumoFrameWindow, MinMaxInfoChangesOnlyWhenHandled) {
  EnsureUI();
  for (int handled : {0, 1}) {
    auto* f = new Spy();
    f->Data()->layout = testing::FixedLayout(0, 0, 120, 80);
    f->Create(nullptr, L"spy");
    f->setHandled = handled;
    MINMAXINFO info{};
    info.ptMaxTrackSize.x = 5;
    SendMessageW(f->GetHwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // The handler writes 321 in both passes, but the sender's 5 is replaced only when m_nHandled
    // is nonzero.
    EXPECT_EQ(info.ptMaxTrackSize.x, handled ? 321 : 5);
    delete f;
  }
}

TEST(LumoFrameWindow, LeaveTrackingIsAskedOncePerEntry) {
  EnsureUI();
  CLMFrame* f = testing::MakeFrame(0, 0, 100, 100);
  HWND h = f->GetHwnd();
  // Taking the requests also empties the list, so those left from creating the frame or from
  // earlier tests do not count.
  win::TakeMouseTrackRequests();
  SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(6, 5));
  auto first = win::TakeMouseTrackRequests();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].dwFlags, DWORD(TME_LEAVE));
  EXPECT_EQ(first[0].hwndTrack, h);
  // A leave ends the tracking, so the next move has to ask again. Two moves per entry and two
  // entries thus give one request each time.
  SendMessageW(h, WM_MOUSELEAVE, 0, 0);
  SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(7, 5));
  SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(8, 5));
  EXPECT_EQ(win::TakeMouseTrackRequests().size(), 1u);
  delete f;
}

class Block : public CLMControl {
 public:
  explicit Block(ARGB c) : colour(c) {}
  void OnPaint(CLMPaintSignalArgs* a) override {
    LMSolidBrush b{LMColor(colour)};
    // The rectangle is used as it is for drawing: child coordinates are relative to the frame, not
    // to the parent's corner plus an offset applied here.
    const RECT& r = m_pData->rc;
    a->m_pGraphics->FillRectangle(b.Get(), r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
  ARGB colour;
};

TEST(LumoFrameWindow, PaintShowsBackgroundAndChildrenInTheSurfaceAndIntoAGivenDc) {
  EnsureUI();
  PumpPending();
  CLMFrame* f = testing::MakeFrame(0, 0, 60, 40);
  // Without border pictures the corner pixel (59, 39) must show plain background.
  f->m_nBorderImagesFlag = 0;
  f->SetBackgroundColor(0xFF204080);
  auto* block = new Block(0xFFFF0000);
  block->Data()->layout = testing::FixedLayout(10, 10, 20, 10);
  CLMControl::AddChild(block, f);
  HWND h = f->GetHwnd();
  InvalidateRect(h, nullptr, TRUE);
  testing::PaintNow(h);
  EXPECT_EQ(testing::SurfacePixel(h, 2, 2), 0xFF204080u);
  EXPECT_EQ(testing::SurfacePixel(h, 15, 15), 0xFFFF0000u);
  EXPECT_EQ(testing::SurfacePixel(h, 59, 39), 0xFF204080u);

  // Only the update rectangle is painted again.
  block->colour = 0xFF00FF00;
  // Covers columns 10 to 14 of a block that spans 10 to 29. Block fills its whole rectangle, so
  // (25, 15) stays red only because painting is clipped and the surface keeps its earlier content.
  RECT part{10, 10, 15, 20};
  InvalidateRect(h, &part, FALSE);
  testing::PaintNow(h);
  EXPECT_EQ(testing::SurfacePixel(h, 12, 15), 0xFF00FF00u);
  EXPECT_EQ(testing::SurfacePixel(h, 25, 15), 0xFFFF0000u);

  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 60, 40);
  HGDIOBJ old = SelectObject(dc, bmp);
  SendMessageW(h, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), 0);
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0x20, 0x40, 0x80));
  // Green, although the surface still holds red here: the frame is painted afresh into the given
  // DC, not copied from the surface.
  EXPECT_EQ(GetPixel(dc, 25, 15), RGB(0, 0xFF, 0));
  // A bitmap must be out of the DC before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  delete f;
}

}  // namespace
}  // namespace lumo
