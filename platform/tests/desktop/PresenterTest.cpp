// The presenter on a display of the test's own: plain platform windows shown as X windows, their surfaces on the
// screen, their state as X properties, and the display's input back as window messages.
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "DesktopSupport.h"
#include "testing/TestHome.h"

// Checks the presenter in both directions. Windows are made, painted and changed through the
// window API, and the X server is then asked, over the tests' own connection, what it shows and
// which properties it holds. The other way round, xdotool or Xlib calls act on the display and the
// tests look for the resulting messages in a shared log. Both sides run asynchronously, so
// win::SyncPresenter comes between a change and its check, and PumpUntil waits for expected
// messages. One test embeds a window in another process, and the headless case runs itself again
// in a process of its own.
extern char** environ;

namespace desktoptest {
namespace {

// Windows made through Make are remembered in made_, so a test that stops at a failed ASSERT still
// has them destroyed in TearDown.
class Presenter : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log outlives a single test; messages left from an earlier one would upset the exact
    // counts below.
    Log().clear();
    ASSERT_TRUE(win::StartPresenter());
  }
  void TearDown() override {
    // A test may have destroyed some of its windows itself, hence the IsWindow check before each
    // DestroyWindow.
    for (HWND h : made_)
      if (IsWindow(h))
        DestroyWindow(h);
    // Waits for the display side to take in the destruction, so that the next test does not start
    // with these windows still on the screen.
    win::SyncPresenter();
  }
  HWND Make(DWORD ex, DWORD style, RECT r, const wchar_t* title = L"", HWND owner = nullptr, bool show = true) {
    HWND h = MakeWindow(ex, style, r, title, owner, show);
    made_.push_back(h);
    return h;
  }
  std::vector<HWND> made_;
};

TEST_F(Presenter, OpaqueWindowShowsItsSurfaceWhereverItIs) {
  HWND h = Make(0, WS_POPUP, RECT{100, 80, 340, 240});
  std::vector<BYTE> first = Pattern(240, 160, 1);
  Paint(h, first, 240, 160);
  Window xw = win::PresentedXWindow(h);
  ASSERT_NE(0u, xw);
  EXPECT_EQ(0.0, Mismatch(Screen().Capture(100, 80, 240, 160), first));

  // Only a damaged part is sent again: the server reports what was drawn into the window.
  int damageEvent = 0, damageError = 0;
  // The server assigns extension event numbers at run time, so the damage events can only be
  // recognised relative to this base.
  ASSERT_TRUE(XDamageQueryExtension(X(), &damageEvent, &damageError));
  // Raw rectangles report each drawing as it happens, without the damage having to be subtracted
  // before the next report arrives.
  Damage damage = XDamageCreate(X(), xw, XDamageReportRawRectangles);
  XSync(X(), False);
  while (XPending(X())) {  // a new damage object reports the whole window once
    XEvent e;
    XNextEvent(X(), &e);
  }
  std::vector<BYTE> second = Pattern(240, 160, 5);
  // The part is 110 by 60 in a window of 240 by 160, so a presenter that sent the whole surface
  // again would be caught by the rectangle checks below.
  RECT part{20, 30, 130, 90};
  Paint(h, second, 240, 160, &part);
  XSync(X(), False);
  RECT drawn{0, 0, 0, 0};
  while (XPending(X())) {
    XEvent e;
    XNextEvent(X(), &e);
    if (e.type == damageEvent + XDamageNotify) {
      auto& d = reinterpret_cast<XDamageNotifyEvent&>(e);
      // X gives a position and a size, RECT holds edges: 20, 30 with 110 by 60 becomes 20, 30,
      // 130, 90.
      RECT r{d.area.x, d.area.y, d.area.x + d.area.width, d.area.y + d.area.height};
      // The drawing may be reported in several rectangles, so they are joined into their bounding
      // box. The first one is taken as it is: a union with the empty start value would hold left
      // and top at 0 instead of 20 and 30.
      drawn = drawn.right > drawn.left ? RECT{std::min(drawn.left, r.left), std::min(drawn.top, r.top),
                                              std::max(drawn.right, r.right), std::max(drawn.bottom, r.bottom)}
                                       : r;
    }
  }
  XDamageDestroy(X(), damage);
  EXPECT_EQ(part.left, drawn.left);
  EXPECT_EQ(part.top, drawn.top);
  EXPECT_EQ(part.right, drawn.right);
  EXPECT_EQ(part.bottom, drawn.bottom);
  std::vector<BYTE> surface;
  // The screen is compared with the surface read back, not with `second`, because only a part of
  // that picture was passed as damaged.
  ASSERT_TRUE(win::ReadWindowSurface(h, &surface, nullptr));
  EXPECT_LE(Mismatch(Screen().Capture(100, 80, 240, 160), surface), 0.01);
  // Painting again goes through shared memory where the server offers it: the picture stays whole.
  Paint(h, Pattern(240, 160, 6), 240, 160);
  ASSERT_TRUE(win::ReadWindowSurface(h, &surface, nullptr));
  EXPECT_LE(Mismatch(Screen().Capture(100, 80, 240, 160), surface), 0.01);

  // SWP_NOSIZE makes the two zeros for width and height count for nothing: this is a move only.
  SetWindowPos(h, nullptr, 600, 420, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(win::SyncPresenter());
  RECT x = XRect(xw);
  EXPECT_EQ(600, x.left);
  EXPECT_EQ(420, x.top);
  EXPECT_LE(Mismatch(Screen().Capture(600, 420, 240, 160), surface), 0.01);

  ShowWindow(h, SW_HIDE);
  ASSERT_TRUE(win::SyncPresenter());
  // The attributes are asked of the same X window as before: hiding must unmap it, not destroy it.
  // Only DestroyWindow below ends the link, after which the lookup answers 0.
  XWindowAttributes a{};
  XGetWindowAttributes(X(), xw, &a);
  EXPECT_EQ(IsUnmapped, a.map_state);
  DestroyWindow(h);
  ASSERT_TRUE(win::SyncPresenter());
  EXPECT_EQ(0u, win::PresentedXWindow(h));
}

// Takes the background through a void pointer because it serves a plain callback, which cannot
// capture variables. The colours are compared as 0xRRGGBB, without alpha.
bool Composited(const std::vector<uint32_t>& pic, void* bg) {
  // Left half transparent, right half opaque red.
  return pic.size() == 2 && pic[0] == *static_cast<uint32_t*>(bg) && pic[1] == 0xFF0000;
}

TEST_F(Presenter, LayeredWindowLetsTheBackgroundThroughUnderACompositor) {
  // The X server does not blend a window's alpha by itself; without a compositing manager the
  // transparent half could not show the background.
  ASSERT_TRUE(Screen().StartCompositor());
  uint32_t bg = 0x336699;
  Screen().SetBackground(bg);
  HWND h = Make(WS_EX_LAYERED, WS_POPUP, RECT{400, 300, 600, 400});
  std::vector<BYTE> px(200 * 100 * 4, 0);
  for (int y = 0; y < 100; ++y)
    for (int x = 100; x < 200; ++x) {
      // Each pixel is stored blue, green, red, alpha. The loop starts at column 100, so the left
      // half keeps the zeros of the vector and is fully transparent.
      BYTE* p = &px[(size_t(y) * 200 + x) * 4];
      bool half = y >= 60;  // premultiplied green at half alpha
      p[0] = 0;
      p[1] = half ? 128 : 0;
      p[2] = half ? 0 : 255;
      p[3] = half ? 128 : 255;
    }
  Paint(h, px, 200, 100, nullptr, SURFACE_PER_PIXEL_ALPHA);
  Window xw = win::PresentedXWindow(h);
  ASSERT_NE(0u, xw);
  XWindowAttributes a{};
  XGetWindowAttributes(X(), xw, &a);
  EXPECT_EQ(32, a.depth);

  // Row 20 is sampled at column 30, in the transparent half, and at column 150, in the opaque red.
  // The size is checked first so that the indexing stays inside the picture.
  struct Probe {
    static bool Ok(const std::vector<uint32_t>& pic, void* arg) {
      return pic.size() == 200 * 100 && Composited({pic[20 * 200 + 30], pic[20 * 200 + 150]}, arg);
    }
  };
  // The compositor draws in its own time, so a single capture could come too early. The probe says
  // when the picture is the expected one.
  std::vector<uint32_t> pic = Screen().CaptureUntil(400, 300, 200, 100, Probe::Ok, &bg);
  ASSERT_EQ(200u * 100u, pic.size());
  EXPECT_EQ(bg, pic[20 * 200 + 30]) << "a transparent pixel shows what is behind";
  EXPECT_EQ(0xFF0000u, pic[20 * 200 + 150]);
  // Row 80 lies in the half-alpha green. Premultiplied colour is added to what the alpha leaves of
  // the background: red 51 / 2 is about 25, green 128 + 102 / 2 = 179, blue 153 / 2 is about 76.
  // The tolerance of 3 allows for rounding.
  uint32_t blend = pic[80 * 200 + 150];  // green at half over the background
  EXPECT_NEAR(0x33 / 2, int(blend >> 16), 3);
  EXPECT_NEAR(128 + 0x66 / 2, int((blend >> 8) & 0xFF), 3);
  EXPECT_NEAR(0x99 / 2, int(blend & 0xFF), 3);
}

TEST_F(Presenter, WindowStateBecomesXProperties) {
  HWND owner = Make(0, WS_POPUP, RECT{50, 50, 250, 200}, L"主窗口");
  HWND box = Make(WS_EX_TOPMOST, WS_POPUP, RECT{80, 80, 200, 160}, L"卡拉OK — 歌词", owner);
  HWND menu = Make(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, WS_POPUP, RECT{90, 90, 150, 190}, L"", owner);
  // Four pixels in blue, green, red, alpha order, premultiplied: opaque red, green at alpha 128,
  // opaque blue and a fully transparent one.
  BYTE icon[2 * 2 * 4] = {0, 0, 255, 255, 0, 128, 0, 128, 255, 0, 0, 255, 0, 0, 0, 0};
  ASSERT_TRUE(win::SetWindowIcon(box, icon, 2, 2));
  ASSERT_TRUE(win::SetWindowSurfaceOpacity(box, 128));
  // One picture of the owner's size does for all three windows, as this test looks at properties
  // and never at pixels.
  for (HWND h : {owner, box, menu})
    Paint(h, Pattern(200, 150, 2), 200, 150);
  Window xo = win::PresentedXWindow(owner), xb = win::PresentedXWindow(box), xm = win::PresentedXWindow(menu);
  ASSERT_TRUE(xo && xb && xm);

  EXPECT_EQ("卡拉OK — 歌词", XBytes(xb, "_NET_WM_NAME"));
  Window transient = 0;
  EXPECT_TRUE(XGetTransientForHint(X(), xb, &transient));
  EXPECT_EQ(xo, transient);
  std::vector<long> state = XLongs(xb, "_NET_WM_STATE");
  // Exactly one state is expected: being top-most adds "above" and nothing else.
  ASSERT_EQ(1u, state.size());
  EXPECT_EQ(long(XInternAtom(X(), "_NET_WM_STATE_ABOVE", False)), state[0]);
  std::vector<long> opacity = XLongs(xb, "_NET_WM_WINDOW_OPACITY");
  ASSERT_EQ(1u, opacity.size());
  // The opacity byte is spread over 32 bits: 128 is 0x80, repeated to 0x80808080. Xlib hands
  // 32-bit property items over as longs, so the mask drops whatever lies above the low 32 bits.
  EXPECT_EQ(0x80808080ul, (unsigned long)opacity[0] & 0xFFFFFFFFul);
  // Straight ARGB: the half-alpha green comes back at full strength.
  std::vector<unsigned long> pixels;
  for (long v : XLongs(xb, "_NET_WM_ICON"))
    pixels.push_back((unsigned long)v & 0xFFFFFFFFul);
  // The property starts with width and height, then one ARGB value per pixel. The second pixel's
  // green of 128 at alpha 128 is divided out to 255, giving 0x8000FF00.
  EXPECT_EQ((std::vector<unsigned long>{2, 2, 0xFFFF0000, 0x8000FF00, 0xFF0000FF, 0}), pixels);
  // What the desktop's own tools read back: the class a panel groups by (the menu entry's StartupWMClass) and
  // the icon.
  auto xprop = [](Window w, const char* property) {
    std::string command = "xprop -id " + std::to_string(w) + " " + property, out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, p))
        out += buf;
      pclose(p);
    }
    return out;
  };
  EXPECT_EQ("WM_CLASS(STRING) = \"vocora\", \"Vocora\"\n", xprop(xb, "WM_CLASS"));
  // rfind with position 0 can only match at the very start, so this tests the beginning of the
  // output and leaves the drawn icon after it open.
  EXPECT_EQ(0u, xprop(xb, "_NET_WM_ICON").rfind("_NET_WM_ICON(CARDINAL) = \tIcon (2 x 2):", 0)) << xprop(xb, "_NET_WM_ICON");
  XWindowAttributes a{};
  XGetWindowAttributes(X(), xm, &a);
  EXPECT_TRUE(a.override_redirect) << "a pop-up tool window (menu, tip, bubble) is not the window manager's";
  XGetWindowAttributes(X(), xb, &a);
  EXPECT_FALSE(a.override_redirect);
  // The box is not layered, so it needs no alpha channel; its opacity travels as a property
  // instead.
  EXPECT_EQ(24, a.depth);

  // Changes follow: a new title, no longer top-most, opaque again.
  SetWindowTextW(box, L"新标题");
  SetWindowPos(box, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  win::SetWindowSurfaceOpacity(box, 255);
  ASSERT_TRUE(win::SyncPresenter());
  EXPECT_EQ("新标题", XBytes(xb, "_NET_WM_NAME"));
  // Full opacity removes the property rather than setting it to its highest value.
  EXPECT_TRUE(XLongs(xb, "_NET_WM_WINDOW_OPACITY").empty());
}

TEST_F(Presenter, TypedTextArrivesAsCharacters) {
  HWND h = Make(0, WS_POPUP, RECT{300, 300, 500, 400}, L"typing");
  Paint(h, Pattern(200, 100, 3), 200, 100);
  // Key presses go to the window that holds the keyboard focus, so typing before WM_SETFOCUS could
  // lose characters.
  ASSERT_TRUE(PumpUntil([&] { return !Messages(WM_SETFOCUS, h).empty(); })) << "the shown window got no focus";
  // 中 on a key of its own before typing: xdotool would map it for the moment of the key press only, and the
  // presenter reads the keyboard map when it looks at the press.
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(X(), &low, &high);
  KeySym* map = XGetKeyboardMapping(X(), KeyCode(low), high - low + 1, &per);
  // 0 can stand for "none found" because X keycodes start at 8.
  int spare = 0;
  // The map holds `per` symbols for each keycode, starting at `low`. A key is free only if all of
  // its symbols are NoSymbol; the search runs from the highest keycode down.
  for (int k = high; k >= low && !spare; --k) {
    bool unused = true;
    for (int i = 0; i < per; ++i)
      unused &= map[(k - low) * per + i] == NoSymbol;
    if (unused)
      spare = k;
  }
  XFree(map);
  ASSERT_NE(0, spare);
  // X writes a Unicode character as 0x01000000 plus its code point, here 0x4E2D. It is given twice
  // so that the key yields it with and without Shift.
  KeySym zhong[2] = {0x01004E2D, 0x01004E2D};
  XChangeKeyboardMapping(X(), spare, 2, zhong, 1);
  XSync(X(), False);
  // The presenter has to take in the changed keyboard map before the first key arrives.
  ASSERT_TRUE(win::SyncPresenter());
  ASSERT_EQ(0, Screen().Xdotool({"type", "--delay", "0", "aZ中"}));
  ASSERT_TRUE(win::SyncPresenter());
  ASSERT_TRUE(PumpUntil([&] { return Messages(WM_CHAR, h).size() >= 3; }));
  std::vector<Seen> chars = Messages(WM_CHAR, h);
  ASSERT_EQ(3u, chars.size());
  EXPECT_EQ(WPARAM('a'), chars[0].wp);
  EXPECT_EQ(WPARAM('Z'), chars[1].wp);
  EXPECT_EQ(WPARAM(0x4E2D), chars[2].wp);
  std::vector<Seen> downs = Messages(WM_KEYDOWN, h);
  ASSERT_FALSE(downs.empty());
  EXPECT_EQ(WPARAM('A'), downs[0].wp) << "the key of 'a' is VK 'A'";
  // Bit 31 of the message's lParam is the transition state: clear for a press, set for a release.
  EXPECT_EQ(0, downs[0].lp & (LPARAM(1) << 31));
  EXPECT_FALSE(Messages(WM_KEYUP, h).empty());
}

TEST_F(Presenter, PointerInputBecomesMouseMessages) {
  HWND h = Make(0, WS_POPUP, RECT{200, 200, 400, 300});
  Paint(h, Pattern(200, 100, 4), 200, 100);
  // The window starts at 200, 200, so the pointer at 250, 230 is at 50, 30 in client coordinates.
  // Button 4 is X's wheel-up step.
  ASSERT_EQ(0, Screen().Xdotool({"mousemove", "250", "230", "keydown", "shift", "click", "1", "keyup", "shift", "click",
                                 "3", "click", "4", "mousemove", "700", "700"}));
  ASSERT_TRUE(win::SyncPresenter());
  // Leaving the window is the last thing done, so once WM_MOUSELEAVE is here the earlier button
  // and wheel messages are expected in the log too.
  ASSERT_TRUE(PumpUntil([&] { return !Messages(WM_MOUSELEAVE, h).empty(); }));
  std::vector<Seen> down = Messages(WM_LBUTTONDOWN, h), up = Messages(WM_LBUTTONUP, h);
  ASSERT_EQ(1u, down.size());
  ASSERT_EQ(1u, up.size());
  EXPECT_EQ(WPARAM(MK_LBUTTON | MK_SHIFT), down[0].wp);
  EXPECT_EQ(MAKELPARAM(50, 30), down[0].lp) << "client coordinates";
  EXPECT_EQ(250, down[0].pt.x) << "the cursor is where the display's pointer is";
  EXPECT_EQ(230, down[0].pt.y);
  // The released button is no longer among the flags; Shift is, as it is let go only after the
  // click.
  EXPECT_EQ(WPARAM(MK_SHIFT), up[0].wp);
  ASSERT_EQ(1u, Messages(WM_RBUTTONDOWN, h).size());
  EXPECT_EQ(WPARAM(MK_RBUTTON), Messages(WM_RBUTTONDOWN, h)[0].wp);
  std::vector<Seen> wheel = Messages(WM_MOUSEWHEEL, h);
  ASSERT_EQ(1u, wheel.size());
  EXPECT_EQ(WHEEL_DELTA, GET_WHEEL_DELTA_WPARAM(wheel[0].wp));
  EXPECT_EQ(MAKELPARAM(250, 230), wheel[0].lp) << "the wheel's point is on the screen";
  EXPECT_FALSE(Messages(WM_LBUTTONDBLCLK, h).size()) << "two presses of different buttons are no double click";

  // Two quick presses of one button on a window whose class asks for double clicks.
  Log().clear();
  ASSERT_EQ(0, Screen().Xdotool({"mousemove", "300", "250", "click", "--repeat", "2", "--delay", "30", "1"}));
  ASSERT_TRUE(win::SyncPresenter());
  // Waiting for the second release makes sure that both presses have come through before they are
  // counted.
  ASSERT_TRUE(PumpUntil([&] { return Messages(WM_LBUTTONUP, h).size() >= 2; }));
  EXPECT_EQ(1u, Messages(WM_LBUTTONDOWN, h).size());
  // The second press arrives as WM_LBUTTONDBLCLK in place of another WM_LBUTTONDOWN, hence one of
  // each.
  ASSERT_EQ(1u, Messages(WM_LBUTTONDBLCLK, h).size());
  EXPECT_EQ(MAKELPARAM(100, 50), Messages(WM_LBUTTONDBLCLK, h)[0].lp);
}

TEST_F(Presenter, ChangesFromTheDisplayReachTheWindow) {
  HWND a = Make(0, WS_POPUP, RECT{100, 100, 300, 200});
  HWND b = Make(0, WS_POPUP, RECT{400, 100, 600, 200});
  Paint(a, Pattern(200, 100, 1), 200, 100);
  Paint(b, Pattern(200, 100, 2), 200, 100);
  Window xa = win::PresentedXWindow(a), xb = win::PresentedXWindow(b);
  ASSERT_TRUE(xa && xb);

  // Moved and sized as a window manager would: WM_WINDOWPOSCHANGED and WM_SIZE on the window's thread.
  XMoveResizeWindow(X(), xa, 500, 400, 300, 150);
  XSync(X(), False);
  ASSERT_TRUE(win::SyncPresenter());
  // Looks at the latest WM_SIZE and its size, since the log may already hold others from before
  // the resize.
  ASSERT_TRUE(PumpUntil(
      [&] { return !Messages(WM_SIZE, a).empty() && Messages(WM_SIZE, a).back().lp == MAKELPARAM(300, 150); }));
  RECT r;
  GetWindowRect(a, &r);
  EXPECT_EQ(500, r.left);
  EXPECT_EQ(400, r.top);
  EXPECT_EQ(800, r.right);
  EXPECT_EQ(550, r.bottom);
  EXPECT_FALSE(Messages(WM_WINDOWPOSCHANGED, a).empty());

  // Keyboard focus given on the display activates; the window that had it is deactivated.
  XSetInputFocus(X(), xa, RevertToParent, CurrentTime);
  XSync(X(), False);
  ASSERT_TRUE(win::SyncPresenter());
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == a && GetFocus() == a; }));
  // Cleared so that the activation of `a` just above is not mistaken for part of the handover to
  // `b`.
  Log().clear();
  XSetInputFocus(X(), xb, RevertToParent, CurrentTime);
  XSync(X(), False);
  ASSERT_TRUE(win::SyncPresenter());
  // The lambda after << runs only when the assertion fails; it then lists the logged messages and
  // who holds the focus on either side.
  ASSERT_TRUE(PumpUntil([&] { return !Messages(WM_ACTIVATE, b).empty(); })) << [&] {
    std::string all = "active " + std::to_string(GetActiveWindow() == a) + std::to_string(GetActiveWindow() == b) + " ";
    for (const Seen& s : Log())
      all += std::to_string(s.hwnd == a) + ":" + std::to_string(s.msg) + ":" + std::to_string(s.wp) + " ";
    Window f;
    int revert;
    XGetInputFocus(X(), &f, &revert);
    return all + " xfocus " + std::to_string(f == xa) + std::to_string(f == xb);
  }();
  EXPECT_EQ(WPARAM(WA_ACTIVE), Messages(WM_ACTIVATE, b)[0].wp);
  ASSERT_EQ(1u, Messages(WM_ACTIVATE, a).size()) << [&] {
    std::string all;
    for (const Seen& s : Log())
      all += std::to_string(s.hwnd == a) + ":" + std::to_string(s.msg) + ":" + std::to_string(s.wp) + " ";
    return all;
  }();
  EXPECT_EQ(WPARAM(WA_INACTIVE), Messages(WM_ACTIVATE, a)[0].wp);
  EXPECT_EQ(b, GetFocus());

  // An owned window that had the keyboard gives it back to its owner when it goes.
  HWND owned = Make(0, WS_POPUP, RECT{150, 150, 250, 200}, L"", a);
  Paint(owned, Pattern(100, 50, 3), 100, 50);
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == owned; }));
  Log().clear();
  DestroyWindow(owned);
  ASSERT_TRUE(win::SyncPresenter());
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == a; })) << "the owner did not get the keyboard back";
  EXPECT_EQ(a, GetFocus());
  ASSERT_EQ(1u, Messages(WM_ACTIVATE, a).size());
  EXPECT_EQ(WPARAM(WA_ACTIVE), Messages(WM_ACTIVATE, a)[0].wp);

  // The window manager's close button: WM_DELETE_WINDOW becomes WM_CLOSE.
  XEvent e{};
  // This is the message a window manager sends for its close button: type WM_PROTOCOLS, 32-bit
  // data, the wanted protocol first and a time second.
  e.xclient.type = ClientMessage;
  e.xclient.window = xb;
  e.xclient.message_type = XInternAtom(X(), "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(X(), "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // which is the presenter's connection and not this one.
  XSendEvent(X(), xb, False, NoEventMask, &e);
  XSync(X(), False);
  ASSERT_TRUE(win::SyncPresenter());
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(b); })) << "WM_CLOSE reached DefWindowProc";
  EXPECT_EQ(1u, Messages(WM_CLOSE, b).size());
}

// A display is there, but the process asks for none: windows work and paint, nothing reaches the display.
TEST_F(Presenter, WindowPlacedInAnotherProcessShowsInsideItsXWindow) {
  std::string path = vocora::testing::ProgramDir() + "/window_peer";
  std::vector<char*> argv{path.data(), const_cast<char*>("peer-embed"), const_cast<char*>("show"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  HWND peer = nullptr;
  unsigned long peerX = 0;
  // Waits up to 1000 times 10 ms for two things in turn: the peer's window, whose handle is kept
  // once found, and then the X window belonging to it.
  for (int i = 0; i < 1000 && !peerX; ++i) {
    peer = peer ? peer : FindWindowW(L"VocoraPeerWindow", L"peer-embed");
    peerX = peer ? win::PresentedXWindow(peer) : 0;
    if (!peerX)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(peerX, 0u) << "the peer's window is shown, and its X window is told across";

  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"VocoraEmbedded";
  RegisterClassExW(&wc);
  HWND child = CreateWindowExW(0, L"VocoraEmbedded", nullptr, WS_CHILD | WS_VISIBLE, 10, 20, 50, 40, peer, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  // Created without Make, so it has to be added by hand for TearDown to destroy it if an assertion
  // ends the test early.
  made_.push_back(child);
  Paint(child, Pattern(50, 40, 3), 50, 40);
  Window xid = win::PresentedXWindow(child);
  ASSERT_NE(xid, 0u);
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  ASSERT_TRUE(XQueryTree(X(), xid, &root, &parent, &kids, &n));
  if (kids)
    XFree(kids);
  EXPECT_EQ(parent, Window(peerX)) << "our X window sits inside the peer's";
  RECT r = XRect(xid);
  // A child's position counts from its parent: with the peer at 100, 100, the offset 10, 20 gives
  // 110, 120, and 50 by 40 more gives 160, 160. After the move below, 30, 5 and 60 by 40 give 130,
  // 105, 190, 145.
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{110, 120, 160, 160}));
  MoveWindow(child, 30, 5, 60, 40, TRUE);
  ASSERT_TRUE(win::SyncPresenter());
  r = XRect(xid);
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{130, 105, 190, 145}));

  // The child goes first, while the peer's window that contains it still exists.
  DestroyWindow(child);
  win::SyncPresenter();
  PostMessageW(peer, WM_USER + 99, 0, 0);
  int status = 0;
  // WNOHANG keeps the wait bounded: at most 500 times 10 ms for the peer to exit, and a match with
  // pid means it has been reaped.
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) != pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Signal 0 only asks whether the process is there. A peer still running is killed and waited
  // for, so that it outlives neither the test nor its entry in the process table.
  if (kill(pid, 0) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// Not a case of the fixture, whose SetUp demands a running presenter. The first pass only starts
// the child, which inherits the variable and so takes the lower branch.
TEST(PresenterSwitch, HeadlessShowsNothingAndFailsNothing) {
  if (!getenv("PRESENTER_SWITCH_CHILD")) {
    // A process of its own: the presenter decides once, with the first window a process makes.
    setenv("PRESENTER_SWITCH_CHILD", "1", 1);
    int rc = vocora::testing::RunOwnCase("PresenterSwitch.HeadlessShowsNothingAndFailsNothing");
    unsetenv("PRESENTER_SWITCH_CHILD");
    EXPECT_EQ(0, rc);
    return;
  }
  // With DISPLAY set, the refusals below can only come from the headless setting, not from a
  // missing display.
  ASSERT_TRUE(getenv("DISPLAY"));
  // Has to come before MakeWindow, as the choice is made with the first window.
  setenv("VOCORA_DISPLAY", "headless", 1);
  HWND h = MakeWindow(0, WS_POPUP, RECT{10, 10, 110, 60});
  std::vector<BYTE> px = Pattern(100, 50, 1);
  // Painting succeeds without a display because the surface is kept in the process; the read below
  // must return the same bytes. A row is 100 pixels of 4 bytes, 400 in all.
  EXPECT_TRUE(win::UpdateWindowSurface(h, px.data(), 100, 50, 400, nullptr, 0));
  EXPECT_FALSE(win::PresenterRunning());
  EXPECT_FALSE(win::StartPresenter());
  EXPECT_FALSE(win::SyncPresenter(100));
  EXPECT_EQ(0u, win::PresentedXWindow(h));
  std::vector<BYTE> read;
  EXPECT_TRUE(win::ReadWindowSurface(h, &read, nullptr));
  EXPECT_EQ(px, read);
  RECT r;
  GetWindowRect(h, &r);
  EXPECT_EQ(1920, GetSystemMetrics(SM_CXSCREEN)) << "the virtual screen stays the configured one";
  DestroyWindow(h);
}

}  // namespace
}  // namespace desktoptest
