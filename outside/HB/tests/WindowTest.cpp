// Windows: closing and its events, the modal run, caption drags through the move loop, size notices, the hide and
// show notices, the screen scale, layered surfaces and animations on the fake clock.
#include <Common/DPI.h>
#include <Common/NVObject.h>
#include <win/surface.h>

#include <functional>
#include <string>
#include <vector>

#include "HBTestSupport.h"

namespace hbtest {
namespace {

// Records each id before handing the event to onEvent, so seen is already up to date while the
// callback runs. An empty onEvent is allowed and makes this a plain recorder.
class Events : public Util::Com::TObject<IHBEventListener> {
 public:
  STDMETHODIMP OnEvent(DWORD id, IHBElement*, INVData* data) override {
    seen.push_back(id);
    if (onEvent)
      onEvent(id, data);
    return S_OK;
  }
  STDMETHODIMP OnNamedEvent(LPCSTR, IHBElement*, INVData*) override { return S_OK; }
  std::vector<DWORD> seen;
  std::function<void(DWORD, INVData*)> onEvent;
};

// Notes, for each element being destroyed, its name and whether hwnd still existed at that moment.
// The two vectors grow together, so index i in both belongs to the same notice. Set hwnd before
// the destruction starts, since a null handle would be recorded as not alive.
class DestroyWatch : public Util::Com::TObject<IHBElementDestroyListener> {
 public:
  STDMETHODIMP OnElementDestroy(IHBElement* e) override {
    CComBSTR name;
    e->get_Name(&name);
    // An element without a name can give a null BSTR, which must not reach the std::wstring
    // constructor.
    order.push_back(name.m_str ? name.m_str : L"");
    hwndAlive.push_back(IsWindow(hwnd) != FALSE);
    return S_OK;
  }
  HWND hwnd = nullptr;
  std::vector<std::wstring> order;
  std::vector<bool> hwndAlive;
};

// Copies messages in PreMessage and leaves OnMessage empty, so a message passing through both is
// recorded once. Neither touches the output arguments.
class Records : public Util::Com::TObject<IHBMessageListener> {
 public:
  STDMETHODIMP OnMessage(IHBFrame*, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) override { return S_OK; }
  STDMETHODIMP PreMessage(IHBFrame*, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) override {
    seen.push_back(*arg);
    return S_OK;
  }
  std::vector<tagBaseArg> seen;
  // Filters the copies by message id and keeps their order of arrival; the result is empty when
  // none came.
  std::vector<tagBaseArg> Of(UINT msg) const {
    std::vector<tagBaseArg> out;
    for (auto& a : seen)
      if (a.uMsg == msg)
        out.push_back(a);
    return out;
  }
};

// Attach takes over the new object without a further AddRef, so the returned pointer owns the
// reference the object starts with.
template <class T>
CComPtr<T> Make() {
  CComPtr<T> p;
  p.Attach(new T());
  return p;
}

using WindowTest = HBTest;

// The panel fills the window and is marked as caption, so a press on the label inside it drags the
// window while a press on the ok button is still a click.
const wchar_t* kBox =
    L"<window name=\"Box\" kind=\"standard\" size=\"200,100\">"
    L"<frame name=\"panel\" anchor=\"FILL\" drag=\"caption\">"
    L"<button name=\"ok\" anchor=\"BOTTOMRIGHT\" margin=\"0,0,10,10\" size=\"60,24\"/>"
    L"<static name=\"label\" margin=\"10,10,0,0\" size=\"100,20\" text=\"Hello\"/>"
    L"</frame></window>";

TEST_F(WindowTest, CancelCloseKeepsTheWindowOtherwiseDestroyFollowsClose) {
  CComPtr<IHBWin> win;
  HWND h = Show(kBox, &win);
  auto events = Make<Events>();
  // Captured by reference: flipping it later changes the listener's answer without registering it
  // again.
  bool cancel = true;
  events->onEvent = [&](DWORD id, INVData* data) {
    // The veto travels back through the event's own data; CloseWindow then reports S_FALSE and the
    // window stays.
    if (id == HBEVT_CLOSE && cancel)
      data->PutInt(L"bCancelClose", 1);
  };
  CComQIPtr<IHBEventSupporter> supporter(win.p);
  supporter->AddEventListener(HBEVT_CLOSE, events);
  supporter->AddEventListener(HBEVT_DESTROY, events);
  // One watch on both the window and its button, so their destroy notices land in a single ordered
  // list.
  auto watch = Make<DestroyWatch>();
  watch->hwnd = h;
  win->AddDestroyListener(watch);
  D().Find(h, L"ok").el->AddDestroyListener(watch);

  EXPECT_EQ(S_FALSE, win->CloseWindow(1));
  EXPECT_TRUE(IsWindow(h));
  EXPECT_EQ(std::vector<DWORD>{HBEVT_CLOSE}, events->seen);

  // WM_CLOSE (a presenter's window-manager close) asks the same way.
  PostMessageW(h, WM_CLOSE, 0, 0);
  // A posted message waits in the queue, so the close is not asked until the pump runs.
  D().Pump();
  EXPECT_TRUE(IsWindow(h));

  cancel = false;
  // The posted close has added another HBEVT_CLOSE by now; without clearing, the exact comparison
  // below would fail.
  events->seen.clear();
  EXPECT_EQ(S_OK, win->CloseWindow(5));
  EXPECT_EQ((std::vector<DWORD>{HBEVT_CLOSE, HBEVT_DESTROY}), events->seen);
  // Destroy listeners after 257, children first, while the HWND still exists; then the HWND goes.
  EXPECT_EQ((std::vector<std::wstring>{L"ok", L"Box"}), watch->order);
  EXPECT_EQ((std::vector<bool>{true, true}), watch->hwndAlive);
  EXPECT_FALSE(IsWindow(h));
  // The element outlives its HWND because win still holds a reference, so the code given to
  // CloseWindow can be read afterwards.
  LONG code = 0;
  win->get_CloseCode(&code);
  EXPECT_EQ(5, code);
  // With the HWND gone there is nothing left to close, and a second call fails instead of
  // repeating the events.
  EXPECT_EQ(E_FAIL, win->CloseWindow(1));
}

TEST_F(WindowTest, ModalRunReturnsTheCloseCodeAndEnablesTheOwnerAgain) {
  CComPtr<IHBWin> owner;
  HWND ownerHwnd = Show(L"<window name=\"Owner\" kind=\"standard\" size=\"300,200\"/>", &owner);
  CComPtr<IHBElement> dlg;
  ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(
                      L"<window name=\"Dlg\" kind=\"popup\" size=\"120,80\"><button name=\"ok\" size=\"50,20\"/>"
                      L"</window>",
                      &dlg, nullptr, nullptr, 1));
  CComQIPtr<IHBPopupWin> popup(dlg.p);
  ASSERT_TRUE(popup);
  HWND dlgHwnd = nullptr;
  popup->get_hWnd(&dlgHwnd);
  // Makes the first window the owner of the dialog. DoModal below is passed null, so this link is
  // what tells it which window to disable, and it must be in place before the run starts.
  SetWindowLongPtrW(dlgHwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(ownerHwnd));
  auto events = Make<Events>();
  // Closes on whatever event arrives, which is enough because the listener is registered for the
  // click alone.
  events->onEvent = [&](DWORD, INVData*) { popup->CloseWindow(7); };
  CComQIPtr<IHBEventSupporter>(D().Find(dlgHwnd, L"ok").el.p)->AddEventListener(HBEVT_CLICK, events);

  // ran proves that the callback was reached, as the checks inside it would otherwise be skipped
  // without a failure.
  bool ownerDisabledInside = false, ran = false;
  D().OnWindow(L"Dlg", [&](hb::test::Driver& d, HWND w) {
    ran = true;
    // Sampled during the run, since the owner is enabled again by the time DoModal returns.
    ownerDisabledInside = !IsWindowEnabled(ownerHwnd);
    BOOL modal = FALSE;
    popup->get_InModal(&modal);
    EXPECT_TRUE(modal);
    d.Click(d.Find(w, L"ok"));
  });
  LONG code = popup->DoModal(nullptr, HBMODAL_DISABLEOWNER);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(ownerDisabledInside);
  EXPECT_EQ(7, code);
  EXPECT_TRUE(IsWindowEnabled(ownerHwnd));
  EXPECT_FALSE(IsWindow(dlgHwnd));
  owner->DestroyWnd();
}

// WM_CLOSE carries no close code, so the run has to supply HBCLOSE_DEFAULT itself.
TEST_F(WindowTest, ModalRunEndsWithTheDefaultCodeOnWindowClose) {
  CComPtr<IHBElement> dlg;
  ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(L"<window name=\"Dlg\" kind=\"popup\" size=\"120,80\"/>", &dlg,
                                                     nullptr, nullptr, 1));
  CComQIPtr<IHBPopupWin> popup(dlg.p);
  D().OnWindow(L"Dlg", [&](hb::test::Driver& d, HWND w) {
    PostMessageW(w, WM_CLOSE, 0, 0);
    // Handles the posted close while still inside the modal run.
    d.Pump();
  });
  EXPECT_EQ(HBCLOSE_DEFAULT, popup->DoModal(nullptr, 0));
}

TEST_F(WindowTest, CaptionDragRunsTheMoveLoop) {
  CComPtr<IHBWin> win;
  HWND h = Show(kBox, &win);
  auto records = Make<Records>();
  // The listener sits on the window, not on the label that is pressed, so it sees the messages of
  // the move.
  CComQIPtr<IHBMessageSupporter>(win.p)->AddMessageListener(records);
  RECT before;
  GetWindowRect(h, &before);
  D().Log().Clear();
  // On the static: not clickable, inside the caption area.
  D().Drag(D().Find(h, L"label"), POINT{5, 5}, POINT{55, 35}, 5);
  // The drag goes from (5,5) to (55,35) within the label, so the window should move by 50 and 30.
  RECT after;
  GetWindowRect(h, &after);
  EXPECT_EQ(before.left + 50, after.left);
  EXPECT_EQ(before.top + 30, after.top);
  // Keeps the three messages of interest and folds neighbouring repeats into one: down, five
  // position changes, up becomes three ids. This checks the order apart from the count, which is
  // checked next.
  std::vector<DWORD> ids;
  for (auto& a : records->seen)
    if (a.uMsg == HBMSG_NCLBUTTONDOWN || a.uMsg == HBMSG_POSCHANGING || a.uMsg == HBMSG_NCLBUTTONUP)
      if (ids.empty() || ids.back() != a.uMsg)
        ids.push_back(a.uMsg);
  EXPECT_EQ((std::vector<DWORD>{HBMSG_NCLBUTTONDOWN, HBMSG_POSCHANGING, HBMSG_NCLBUTTONUP}), ids);
  // One position change for each of the 5 steps the drag was asked to make.
  EXPECT_EQ(5u, records->Of(HBMSG_POSCHANGING).size());
  EXPECT_EQ(0, D().Log().Records(HBMSG_LBUTTONDOWN)) << "a caption press is no client press";
  // The button inside the caption area is pressed, not dragged.
  D().Log().Clear();
  D().Click(D().Find(h, L"ok"));
  EXPECT_EQ(1, D().Log().Events(HBEVT_CLICK, L"ok"));
  // Reuses before for the position after the click; it should equal after, as the click must not
  // move the window.
  GetWindowRect(h, &before);
  EXPECT_EQ(after.left, before.left);
  win->DestroyWnd();
}

TEST_F(WindowTest, SizeNoticeCarriesOldAndNewSize) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"300,200\">"
                L"<frame name=\"f\" size=\"50,30\"/><frame name=\"fill\" anchor=\"FILL\" margin=\"10,10,10,10\"/>"
                L"</window>",
                &win);
  // Separate recorders, so a notice meant for one frame cannot be mistaken for one sent to the
  // other.
  auto onF = Make<Records>(), onFill = Make<Records>();
  CComQIPtr<IHBMessageSupporter>(D().Find(h, L"f").el.p)->AddMessageListener(onF);
  CComQIPtr<IHBMessageSupporter>(D().Find(h, L"fill").el.p)->AddMessageListener(onFill);
  CComQIPtr<IHBFrame>(D().Find(h, L"f").el.p)->put_Size(SIZE{80, 40});
  D().Pump();
  auto got = onF->Of(HBMSG_SIZECHANGED);
  ASSERT_EQ(1u, got.size());
  // p1 and p2 carry the old width and height, p3 and p4 the new ones: 50x30 becomes 80x40.
  EXPECT_EQ(50, got[0].p1);
  EXPECT_EQ(30, got[0].p2);
  EXPECT_EQ(80, got[0].p3);
  EXPECT_EQ(40, got[0].p4);
  // The window grows: the anchored frame follows and is told.
  win->put_Size(SIZE{400, 220});
  D().Pump();
  auto fill = onFill->Of(HBMSG_SIZECHANGED);
  ASSERT_EQ(1u, fill.size());
  // The margins take 10 from each side: 300x200 leaves 280x180 before, and 400x220 leaves 380x200
  // after.
  EXPECT_EQ(280, fill[0].p1);
  EXPECT_EQ(180, fill[0].p2);
  EXPECT_EQ(380, fill[0].p3);
  EXPECT_EQ(200, fill[0].p4);
  // Still the single notice from the earlier put_Size, because f is not anchored to the window's
  // edges and keeps its 80x40.
  EXPECT_EQ(1u, onF->Of(HBMSG_SIZECHANGED).size()) << "an unchanged size is not told";
  win->DestroyWnd();
}

TEST_F(WindowTest, HideAndShowAreToldToTheElementsWhoseVisibilityChanged) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"200,100\">"
                L"<frame name=\"outer\" size=\"100,50\"><frame name=\"inner\" size=\"20,20\">"
                L"<frame name=\"deep\" size=\"5,5\"/></frame></frame>"
                L"<frame name=\"other\" margin=\"100,0,0,0\" size=\"20,20\"/></window>",
                &win);
  // Drops what the first showing logged, so the counts below start from zero.
  D().Log().Clear();
  CComQIPtr<IHBFrame> outer(D().Find(h, L"outer").el.p);
  outer->put_Hidden(TRUE);
  // The inner frame was not hidden itself; it is told because its parent was, while the sibling
  // named other is left alone.
  EXPECT_EQ(1, D().Log().Records(HBMSG_HIDDENCHANGED, L"inner"));
  EXPECT_EQ(1, D().Log().Records(HBMSG_VISIBLECHANGED, L"outer"));
  EXPECT_EQ(0, D().Log().Records(HBMSG_HIDDENCHANGED, L"other"));
  BOOL visible = TRUE;
  // Visibility takes the ancestors into account, so inner reads as not visible while outer is
  // hidden.
  CComQIPtr<IHBFrame>(D().Find(h, L"inner").el.p)->get_Visible(&visible);
  EXPECT_FALSE(visible);
  outer->put_Hidden(FALSE);
  // The log was not cleared in between, so this counts both changes: one for the hide and one for
  // the show.
  EXPECT_EQ(2, D().Log().Records(HBMSG_VISIBLECHANGED, L"inner"));
  // Hiding the window tells every element.
  D().Log().Clear();
  ShowWindow(h, SW_HIDE);
  D().Pump();
  EXPECT_EQ(1, D().Log().Records(HBMSG_SHOWWINDOW, L"W"));
  EXPECT_EQ(1, D().Log().Records(HBMSG_HIDDENCHANGED, L"other"));
  // Showing it again tells those that become visible: a hidden element and what it holds are not.
  CComQIPtr<IHBFrame>(D().Find(h, L"inner").el.p)->put_Hidden(TRUE);
  // Cleared after inner is hidden, so that notices from that call cannot count towards the showing
  // below.
  D().Log().Clear();
  ShowWindow(h, SW_SHOWNOACTIVATE);
  D().Pump();
  EXPECT_EQ(1, D().Log().Records(HBMSG_VISIBLECHANGED, L"outer"));
  EXPECT_EQ(1, D().Log().Records(HBMSG_VISIBLECHANGED, L"other"));
  // Neither inner nor deep becomes visible: inner has its own hidden flag now, and deep lies
  // inside it.
  EXPECT_EQ(0, D().Log().Records(HBMSG_VISIBLECHANGED, L"inner"));
  EXPECT_EQ(0, D().Log().Records(HBMSG_VISIBLECHANGED, L"deep"));
  win->DestroyWnd();
}

TEST_F(WindowTest, ScaleOnePointFiveRoundTrip) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop\\WindowMetrics", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  // 144 against the standard 96 dots per inch gives the scale of 1.5. The value is written before
  // adaptation is switched on, so that the scale is taken from it.
  DWORD dpi = 144;
  RegSetValueExW(key, L"AppliedDPI", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi));
  RegCloseKey(key);
  Util::HB::DPI::SetDPIAdapt(TRUE);
  ASSERT_DOUBLE_EQ(1.5, Util::HB::DPI::GetScale());
  {
    CComPtr<IHBWin> win;
    HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"100,60\">"
                  L"<button name=\"b\" margin=\"10,10,0,0\" size=\"40,20\"/></window>",
                  &win);
    RECT client;
    GetClientRect(h, &client);
    // The layout is in units and the client area in pixels: 100x60 times 1.5 is 150x90.
    EXPECT_EQ(150, client.right);
    EXPECT_EQ(90, client.bottom);
    SIZE units{0, 0}, pixels{0, 0};
    win->get_Size(&units);
    {
      // Works for as long as it lives, so the inner block limits it to the second get_Size; the
      // first one gives units and this one pixels.
      CDPIScaleIgnoreHelper ignore;
      win->get_Size(&pixels);
    }
    EXPECT_EQ(100, units.cx);
    EXPECT_EQ(150, pixels.cx);
    hb::test::Elem b = D().Find(h, L"b");
    RECT screen = D().ScreenRect(b);
    // The button's 40x20 units cover 60x30 pixels on the screen.
    EXPECT_EQ(60, screen.right - screen.left);
    EXPECT_EQ(30, screen.bottom - screen.top);
    // Screen point to element units and back to window pixels.
    POINT p{screen.left + 30, screen.top + 15};
    CComQIPtr<IHBFrame> frame(b.el.p);
    ASSERT_TRUE(Util::HB::ScreenPoint2ClientPoint(frame, &p));
    // The point is 30 and 15 pixels into the button, and dividing by 1.5 gives 20 and 10 units.
    EXPECT_EQ(20, p.x);
    EXPECT_EQ(10, p.y);
    ASSERT_TRUE(Util::HB::FramePoint2WindowPoint(frame, &p));
    // A copy is turned into screen coordinates, so the round trip can be compared with the point
    // it began from.
    POINT s = p;
    ClientToScreen(h, &s);
    EXPECT_EQ(screen.left + 30, s.x);
    EXPECT_EQ(screen.top + 15, s.y);
    // Odd sizes on purpose: 41 and 27 scale to 61.5 and 40.5, so rounding is involved and the way
    // back must still restore the originals.
    SIZE sz{41, 27};
    Util::HB::DPI::ScaleSIZE(&sz);
    Util::HB::DPI::UnscaleSIZE(&sz);
    EXPECT_EQ(41, sz.cx);
    EXPECT_EQ(27, sz.cy);
    // A size notice reaches a listener in its units: element units, or pixels under the ignore flag.
    auto records = Make<Records>();
    CComQIPtr<IHBMessageSupporter>(b.el.p)->AddMessageListener(records);
    frame->put_Size(SIZE{60, 30});
    D().Pump();
    auto got = records->Of(HBMSG_SIZECHANGED);
    ASSERT_EQ(1u, got.size());
    // Told in units, 40 to 60, although the button grows from 60 to 90 pixels.
    EXPECT_EQ(40, got[0].p1);
    EXPECT_EQ(60, got[0].p3);
    // The click lands on the button at its scaled place.
    D().Log().Clear();
    D().Click(b);
    EXPECT_EQ(1, D().Log().Events(HBEVT_CLICK, L"b"));
    win->DestroyWnd();
  }
  // The inner block has ended, so win was released while scaling was still on. Switching it off
  // here keeps the setting from carrying over into later tests.
  Util::HB::DPI::SetDPIAdapt(FALSE);
}

TEST_F(WindowTest, LayeredWindowHasPerPixelAlphaAndWindowOpacity) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"40,30\" layeredStyle=\"GeneralWnd_layered\">"
                L"<frame name=\"dot\" margin=\"10,10,0,0\" size=\"5,5\" background=\"#FFFF0000\"/></window>",
                &win);
  hb::test::Image img = D().Snapshot(h);
  ASSERT_EQ(40, img.width);
  EXPECT_EQ(0u, img.At(0, 0)) << "nothing drawn is transparent";
  // The dot covers 10 to 15 both ways, so (12,12) lies inside it and shows the opaque red
  // unchanged.
  EXPECT_EQ(0xFFFF0000u, img.At(12, 12));
  win::SurfaceInfo info;
  ASSERT_TRUE(win::GetWindowSurfaceInfo(h, &info));
  EXPECT_EQ(DWORD(SURFACE_PER_PIXEL_ALPHA), info.flags);
  win->put_WindowAlpha(128);
  // info is a snapshot and has to be read again to see the new opacity, which is held beside the
  // pixels' own alpha.
  win::GetWindowSurfaceInfo(h, &info);
  EXPECT_EQ(128, info.opacity);
  win->DestroyWnd();
}

// Keeps the event types in order of arrival, so a test can compare the whole sequence at once.
class AnimationSink : public Util::Com::TObject<IHBAnimationEvent> {
 public:
  STDMETHODIMP OnAnimationEvent(IHBElement*, LONG type, LONG) override {
    types.push_back(type);
    return S_OK;
  }
  std::vector<LONG> types;
};

TEST_F(WindowTest, AnimationsStepOnTheFakeClock) {
  CComPtr<IHBWin> win;
  HWND h = Show(L"<window name=\"W\" kind=\"popup\" size=\"100,60\">"
                L"<frame name=\"f\" size=\"10,10\"/>"
                L"<animation name=\"fade\" kind=\"alpha\" from=\"0\" to=\"200\" ms=\"200\"/>"
                L"<animation name=\"move\" kind=\"rect\" fromRect=\"0,0,10,10\" toRect=\"40,20,60,40\" ms=\"100\"/>"
                L"</window>",
                &win);
  CComQIPtr<IHBAnimation> fade(D().Find(h, L"fade").el.p), move(D().Find(h, L"move").el.p);
  ASSERT_TRUE(fade && move);
  auto sink = Make<AnimationSink>();
  fade->AddEventSink(sink);
  // The target is whatever starts the animation: the fade runs on the window and changes its
  // opacity, the move runs on the frame and changes its rectangle.
  ASSERT_EQ(S_OK, win->StartAnimation(fade));
  CComQIPtr<IHBFrame> f(D().Find(h, L"f").el.p);
  f->StartAnimation(move);
  D().Advance(100);
  win::SurfaceInfo info;
  win::GetWindowSurfaceInfo(h, &info);
  // Halfway through the 200 ms fade from 0 to 200 the opacity is about 100; the tolerance allows
  // for the step on which the last update fell.
  EXPECT_NEAR(100, info.opacity, 10);
  RECT r;
  f->get_FrameRect(&r);
  // The move lasts 100 ms, so it has reached its end rectangle at the same moment the fade is at
  // its middle.
  EXPECT_EQ((RECT{40, 20, 60, 40}.left), r.left);
  EXPECT_EQ(60, r.right);
  // Brings the total to 250 ms, past the fade's 200, so the alpha must rest exactly on its end
  // value.
  D().Advance(150);
  BYTE alpha = 0;
  win->get_WindowAlpha(&alpha);
  EXPECT_EQ(200, alpha);
  // An exact comparison: one start, one end and no event of another type in between.
  EXPECT_EQ((std::vector<LONG>{HBANIEVT_START, HBANIEVT_END}), sink->types);
  win->DestroyWnd();
}

}  // namespace
}  // namespace hbtest
