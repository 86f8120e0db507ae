// Element-engine windows on the display, driven as a person would with xdotool: a click on a box's button ends
// its modal run, the window manager's close fires the engine's close event, a drag by the caption moves it.
#include <Common/NVObject.h>
#include <HB/HB.h>
#include <HB/TestDriver.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/thread.h>

#include <atomic>
#include <thread>

#include "DesktopSupport.h"

namespace desktoptest {
namespace {

class CloseOnClick : public Util::Com::TObject<IHBEventListener> {
 public:
  CloseOnClick(IHBWin* w, LONG code) : win_(w), code_(code) {}
  STDMETHODIMP OnEvent(DWORD, IHBElement*, INVData*) override { return win_->CloseWindow(code_); }
  STDMETHODIMP OnNamedEvent(LPCSTR, IHBElement*, INVData*) override { return S_OK; }

 private:
  IHBWin* win_;
  LONG code_;
};

// Counts close events and keeps the window open.
class KeepOpen : public Util::Com::TObject<IHBEventListener> {
 public:
  STDMETHODIMP OnEvent(DWORD id, IHBElement*, INVData* data) override {
    if (id == HBEVT_CLOSE) {
      ++closes;
      if (data)
        data->PutInt(L"bCancelClose", 1);
    }
    return S_OK;
  }
  STDMETHODIMP OnNamedEvent(LPCSTR, IHBElement*, INVData*) override { return S_OK; }
  int closes = 0;
};

class EngineWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(win::StartPresenter());
    engine_ = std::make_unique<hb::test::EngineForTests>();
    ASSERT_TRUE(engine_->Error().empty()) << win::WideToUtf8(engine_->Error());
  }
  void TearDown() override {
    if (box_)
      box_->DestroyWnd();
    box_.Release();
    engine_.reset();
  }

  // The message box layout of the package, its close button and buttons wired to close codes 1 and 2.
  CComPtr<IHBStandardWin> MakeBox() {
    CComPtr<IHBElement> root;
    EXPECT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(L"platformxtml:MessageBox.xml|MessageBoxWnd", &root, nullptr,
                                                       nullptr, 0))
        << win::WideToUtf8(Util::HB::GetLastXtmlError());
    CComQIPtr<IHBStandardWin> box(root.p);
    if (!box)
      return nullptr;
    for (const wchar_t* name : {L"okBtn", L"cancelBtn"}) {
      CComPtr<IHBElement> b;
      box->GetElementByName(name, &b);
      CComPtr<CloseOnClick> l;
      l.Attach(new CloseOnClick(box, std::wstring(name) == L"okBtn" ? 1 : 2));
      CComQIPtr<IHBEventSupporter>(b.p)->AddEventListener(HBEVT_CLICK, l);
    }
    box->put_Caption(L"提示");
    return box;
  }
  RECT ScreenRect(const wchar_t* name) {
    CComPtr<IHBElement> e;
    box_->GetElementByName(name, &e);
    RECT r{0, 0, 0, 0};
    if (CComQIPtr<IHBFrame> f{e.p})
      f->get_ScreenRect(&r);
    return r;
  }
  HWND ShowBox() {
    box_ = MakeBox();
    if (!box_)
      return nullptr;
    HWND h = nullptr;
    box_->get_hWnd(&h);
    box_->ShowWindow(SW_SHOW);
    EXPECT_TRUE(PumpUntil([&] { return win::GetWindowSurfaceInfo(h, nullptr); }));
    EXPECT_TRUE(win::SyncPresenter());
    return h;
  }

  std::unique_ptr<hb::test::EngineForTests> engine_;
  CComPtr<IHBStandardWin> box_;
};

// Tells a helper thread, from inside the box's modal run and after the box has painted, where its button is.
struct ModalProbe {
  static ModalProbe* self;
  HANDLE painted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::function<void()> onPainted;
  static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);  // timers come after paints: the box is painted by now
    self->onPainted();
    SetEvent(self->painted);
  }
  ~ModalProbe() {
    CloseHandle(painted);
    CloseHandle(ended);
  }
};
ModalProbe* ModalProbe::self = nullptr;

TEST_F(EngineWindow, ClickOnOkEndsTheModalRunWithOne) {
  box_ = MakeBox();
  ASSERT_TRUE(box_);
  HWND h = nullptr;
  box_->get_hWnd(&h);
  ModalProbe probe;
  ModalProbe::self = &probe;
  RECT ok{0, 0, 0, 0};
  probe.onPainted = [&] { ok = ScreenRect(L"okBtn"); };
  SetTimer(nullptr, 0, 10, ModalProbe::Tick);
  std::atomic<int> clicked{-1};
  std::thread person([&] {
    if (WaitForSingleObject(probe.painted, 20000) != WAIT_OBJECT_0)
      return;
    win::SyncPresenter();
    clicked = Screen().Xdotool({"mousemove", std::to_string((ok.left + ok.right) / 2),
                                std::to_string((ok.top + ok.bottom) / 2), "click", "1"});
    win::SyncPresenter();
    // A click that went nowhere would leave the run waiting: end it so the test fails instead of hanging.
    if (WaitForSingleObject(probe.ended, 20000) != WAIT_OBJECT_0)
      PostMessageW(h, WM_CLOSE, 0, 0);
  });
  LONG code = box_->DoModal(nullptr, HBMODAL_DISABLEOWNER);
  SetEvent(probe.ended);
  person.join();
  EXPECT_EQ(0, clicked.load());
  EXPECT_GT(ok.right, ok.left) << "the box never painted inside its run";
  EXPECT_EQ(1, code) << "okBtn ends the box with 1";
  ModalProbe::self = nullptr;
}

TEST_F(EngineWindow, WindowManagerCloseFiresTheCloseEvent) {
  HWND h = ShowBox();
  ASSERT_TRUE(h);
  CComPtr<KeepOpen> keep;
  keep.Attach(new KeepOpen());
  CComQIPtr<IHBEventSupporter>(box_.p)->AddEventListener(HBEVT_CLOSE, keep);
  Window xw = win::PresentedXWindow(h);
  ASSERT_NE(0u, xw);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xw;
  e.xclient.message_type = XInternAtom(X(), "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(X(), "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(X(), xw, False, NoEventMask, &e);
  XSync(X(), False);
  ASSERT_TRUE(win::SyncPresenter());
  ASSERT_TRUE(PumpUntil([&] { return keep->closes > 0; })) << "no event 256";
  EXPECT_EQ(1, keep->closes);
  EXPECT_TRUE(IsWindow(h)) << "\"bCancelClose\" = 1 keeps the window";
}

TEST_F(EngineWindow, DragByTheCaptionMovesTheWindow) {
  HWND h = ShowBox();
  ASSERT_TRUE(h);
  Window xw = win::PresentedXWindow(h);
  ASSERT_NE(0u, xw);
  RECT before;
  GetWindowRect(h, &before);
  // The panel's free area drags the window; the title text lies on it.
  POINT at{before.left + 40, before.top + 20};
  ASSERT_EQ(0, Screen().Xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "mousedown", "1", "mousemove",
                                 std::to_string(at.x + 30), std::to_string(at.y + 10), "mousemove",
                                 std::to_string(at.x + 80), std::to_string(at.y + 40), "mouseup", "1"}));
  ASSERT_TRUE(win::SyncPresenter());
  ASSERT_TRUE(PumpUntil([&] {
    RECT r;
    GetWindowRect(h, &r);
    return r.left == before.left + 80 && r.top == before.top + 40 && !GetCapture();
  })) << "the window did not follow the pointer: "
      << [&] {
           RECT r;
           GetWindowRect(h, &r);
           return std::to_string(r.left - before.left) + "," + std::to_string(r.top - before.top) +
                  (GetCapture() ? " captured" : "");
         }();
  ASSERT_TRUE(win::SyncPresenter());
  RECT x = XRect(xw);
  EXPECT_EQ(before.left + 80, x.left) << "the X window moved with it";
  EXPECT_EQ(before.top + 40, x.top);
}

}  // namespace
}  // namespace desktoptest
