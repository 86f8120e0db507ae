// The X11 presenter (X11Presenter.h): X windows mirroring the shown top-level windows, their surfaces sent as
// damaged rectangles (MIT-SHM where the server offers it), X input posted back as window messages.
#include "present/X11Presenter.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <errno.h>
#include <locale.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <win/clock.h>
#include <win/present.h>
#include <win/surface.h>
#include <win/window.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kernel/Utf8.h"
#include "present/PresentHooks.h"
#include "present/X11Keys.h"
#include "window/WindowInternal.h"

namespace win::detail {
namespace {

constexpr int kDoubleClickMs = 500;

bool Empty(const RECT& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

RECT Union(const RECT& a, const RECT& b) {
  if (Empty(a))
    return b;
  if (Empty(b))
    return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

RECT Clip(const RECT& r, LONG w, LONG h) {
  RECT c{std::max<LONG>(0, r.left), std::max<LONG>(0, r.top), std::min(w, r.right), std::min(h, r.bottom)};
  return Empty(c) ? RECT{0, 0, 0, 0} : c;
}

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// X errors of requests on windows that went meanwhile are expected: they are counted, never fatal.
std::atomic<int> g_xErrors{0};
int OnXError(Display*, XErrorEvent*) {
  g_xErrors.fetch_add(1);
  return 0;
}

std::atomic<bool> g_connectionLost{false};
int OnIoError(Display*) {
  return 0;
}  // said once by OnConnectionLost
void OnConnectionLost(Display*, void*) {
  if (!g_connectionLost.exchange(true))
    fprintf(stderr, "vocora-platform: the X display went away; windows are no longer shown\n");
}

// One X window per shown top-level window. Presenter thread only.
struct XWin {
  HWND hwnd = nullptr;
  Window xid = 0;
  Window parent = 0;  // the X parent (a window manager's frame, or the root)
  bool argb = false;
  bool override = false;
  bool acceptFocus = true;
  bool doubleClicks = false;
  bool mapped = false;    // asked to be mapped
  bool viewable = false;  // MapNotify seen
  bool iconified = false;
  RECT xRect{0, 0, 0, 0};          // where the X window is (root coordinates)
  Window foreignXid = 0;           // the X window of another process's window it is placed in
  RECT xRel{0, 0, 0, 0};           // where it is in that window
  unsigned long configSerial = 0;  // the request number of our last move or resize
  std::wstring title;
  bool titleSet = false;
  Window transientFor = 0;
  int above = -1;
  int opacity = -1;
  uint64_t iconVersion = 0;
  GC gc = nullptr;
  Colormap cmap = 0;
  XIC xic = nullptr;
  // The mirror of the surface that the X window shows: a shared-memory image or a client buffer.
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool useShm = false;
  bool triedShm = false;  // this image size has tried shared memory
  bool shmBusy = false;   // the server may still read the segment
  std::vector<BYTE> buffer;
  int imgW = 0;
  int imgH = 0;
  bool hasPixels = false;
  RECT damage{0, 0, 0, 0};
  // Double-click detection.
  unsigned lastButton = 0;
  Time lastPress = 0;
  POINT lastAt{0, 0};
};

}  // namespace

struct X11Presenter::Impl {
  Display* dpy = nullptr;
  int screen = 0;
  Window root = 0;
  int xfd = -1;
  int wakeFd = -1;
  Visual* visual24 = nullptr;  // the opaque windows' visual (24-bit TrueColor, X8R8G8B8)
  int depth24 = 24;
  Visual* visual32 = nullptr;         // the layered windows' visual (32-bit ARGB), when offered
  bool shmAvailable = false;          // the server offers MIT-SHM and reaches our memory
  std::atomic<bool> shmWanted{true};  // SetPresenterSharedMemory
  bool shmProven = false;             // an attach has worked
  bool wm = false;                    // a window manager runs
  XIM xim = nullptr;
  XIMStyle imStyle = 0;
  std::thread thread;

  Atom aProtocols, aDelete, aPing, aNetName, aUtf8, aState, aAbove, aOpacity, aIcon, aType, aTypeNormal, aTypeDialog,
      aTypeUtility, aActive, aMotif, aPid, aWorkArea, aWmCheck;

  // Guarded by `lock`.
  struct Pending {
    bool changed = false;
    bool gone = false;
    RECT damage{0, 0, 0, 0};
  };
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::pair<HWND, Pending>> pending;  // in the order first noted
  HWND foreground = nullptr;
  bool cursor = false;
  bool stop = false;
  bool ended = false;
  uint64_t syncAsked = 0;
  uint64_t syncDone = 0;
  std::unordered_map<HWND, unsigned long> xids;

  // Presenter thread only.
  std::unordered_map<HWND, std::unique_ptr<XWin>> wins;
  std::unordered_map<Window, XWin*> byX;
  Window xFocus = 0;
  std::atomic<HWND> focusHwnd{nullptr};  // the window of xFocus, read by SyncActivation on windows' threads
  HWND wantFocus = nullptr;
  std::vector<Window> lastStack;
  std::unordered_map<UINT, Cursor> cursors;
  bool keyDown[256] = {};

  Pending& Slot(HWND hwnd) {  // under `lock`
    for (auto& [h, p] : pending)
      if (h == hwnd)
        return p;
    pending.emplace_back(hwnd, Pending{});
    return pending.back().second;
  }
  void Wake() {
    uint64_t one = 1;
    ssize_t n = write(wakeFd, &one, sizeof(one));
    (void)n;
  }

  bool Open(const char* name, std::string* why);
  void Run();
  bool Round();
  void ReadScreen();

  // Windows.
  XWin* Find(HWND hwnd) {
    auto it = wins.find(hwnd);
    return it == wins.end() ? nullptr : it->second.get();
  }
  XWin* FindX(Window xid) {
    auto it = byX.find(xid);
    return it == byX.end() ? nullptr : it->second;
  }
  void Reconcile(HWND hwnd, const RECT& damage);
  bool CreateX(XWin& x, const RECT& r, DWORD style, DWORD ex, Window foreignXid, const RECT& rel);
  void DestroyX(XWin& x);
  void Forget(HWND hwnd);
  void Properties(XWin& x, DWORD ex);
  void Geometry(XWin& x, const RECT& r, const RECT* rel);
  void Restack();
  void Focus(HWND hwnd);
  void ApplyCursor();
  void SetState(XWin& x, Atom state, bool on);

  // Pixels.
  void FreeImage(XWin& x);
  bool MakeImage(XWin& x, int w, int h, bool shared);
  void Push(XWin& x);
  void Put(XWin& x, const RECT& r);
  void SettleShm(XWin& x);

  // Input.
  void Events();
  void Event(XEvent& e);
  void Mouse(XWin& x, XEvent& e);
  void Key(XWin& x, XKeyEvent& e);
  void FocusChange(XWin& x, XFocusChangeEvent& e);
  void SyncActivation();
  void Configure(XWin& x, XConfigureEvent& e);
  HWND MouseTarget(XWin& x, POINT screen);
};

namespace {

UINT MouseKeys(unsigned state) {
  UINT mk = 0;
  if (state & Button1Mask)
    mk |= MK_LBUTTON;
  if (state & Button2Mask)
    mk |= MK_MBUTTON;
  if (state & Button3Mask)
    mk |= MK_RBUTTON;
  if (state & ShiftMask)
    mk |= MK_SHIFT;
  if (state & ControlMask)
    mk |= MK_CONTROL;
  return mk;
}

UINT ButtonKey(unsigned button) {
  return button == Button1 ? MK_LBUTTON : button == Button2 ? MK_MBUTTON : button == Button3 ? MK_RBUTTON : 0;
}

LPARAM ClientPoint(HWND target, POINT screen) {
  POINT c = screen;
  ScreenToClient(target, &c);
  return MAKELPARAM(WORD(SHORT(c.x)), WORD(SHORT(c.y)));
}

}  // namespace

// ---- start -----------------------------------------------------------------------------------------------------

bool X11Presenter::Impl::Open(const char* name, std::string* why) {
  XInitThreads();
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnIoError);
  // Input methods read the character type of the locale: a program left in "C" gets UTF-8 so that text typed
  // through an input method (Chinese included) arrives whole.
  const char* ctype = setlocale(LC_CTYPE, nullptr);
  if (!ctype || !strcmp(ctype, "C") || !strcmp(ctype, "POSIX")) {
    const char* user = setlocale(LC_CTYPE, "");
    if (!user || !strcmp(user, "C") || !strcmp(user, "POSIX") || !strstr(user, "UTF-8"))
      if (!setlocale(LC_CTYPE, "C.UTF-8"))
        setlocale(LC_CTYPE, "C");
  }
  dpy = XOpenDisplay(name);
  if (!dpy) {
    *why = std::string("cannot open display ") + (name ? name : "");
    return false;
  }
  XSetIOErrorExitHandler(dpy, OnConnectionLost, nullptr);
  screen = DefaultScreen(dpy);
  root = RootWindow(dpy, screen);
  xfd = ConnectionNumber(dpy);
  wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    *why = "no eventfd";
    XCloseDisplay(dpy);
    return false;
  }
  XVisualInfo vi;
  if (XMatchVisualInfo(dpy, screen, 24, TrueColor, &vi) && vi.red_mask == 0xFF0000 && vi.green_mask == 0xFF00 &&
      vi.blue_mask == 0xFF) {
    visual24 = vi.visual;
    depth24 = 24;
  }
  if (XMatchVisualInfo(dpy, screen, 32, TrueColor, &vi) && vi.red_mask == 0xFF0000 && vi.green_mask == 0xFF00 &&
      vi.blue_mask == 0xFF)
    visual32 = vi.visual;
  if (!visual24 && visual32) {
    visual24 = visual32;
    depth24 = 32;
  }
  if (!visual24) {
    *why = "the display offers no 24- or 32-bit true-colour visual";
    XCloseDisplay(dpy);
    return false;
  }
  const char* shmEnv = getenv("VOCORA_X11_SHM");
  shmAvailable = XShmQueryExtension(dpy);
  shmWanted = !(shmEnv && !strcmp(shmEnv, "0"));
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(dpy, True, &detectable);

  const char* names[] = {"WM_PROTOCOLS",
                         "WM_DELETE_WINDOW",
                         "_NET_WM_PING",
                         "_NET_WM_NAME",
                         "UTF8_STRING",
                         "_NET_WM_STATE",
                         "_NET_WM_STATE_ABOVE",
                         "_NET_WM_WINDOW_OPACITY",
                         "_NET_WM_ICON",
                         "_NET_WM_WINDOW_TYPE",
                         "_NET_WM_WINDOW_TYPE_NORMAL",
                         "_NET_WM_WINDOW_TYPE_DIALOG",
                         "_NET_WM_WINDOW_TYPE_UTILITY",
                         "_NET_ACTIVE_WINDOW",
                         "_MOTIF_WM_HINTS",
                         "_NET_WM_PID",
                         "_NET_WORKAREA",
                         "_NET_SUPPORTING_WM_CHECK"};
  Atom a[sizeof(names) / sizeof(names[0])];
  XInternAtoms(dpy, const_cast<char**>(names), int(sizeof(names) / sizeof(names[0])), False, a);
  Atom* slots[] = {&aProtocols,   &aDelete,  &aPing,  &aNetName, &aUtf8,       &aState,
                   &aAbove,       &aOpacity, &aIcon,  &aType,    &aTypeNormal, &aTypeDialog,
                   &aTypeUtility, &aActive,  &aMotif, &aPid,     &aWorkArea,   &aWmCheck};
  for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i)
    *slots[i] = a[i];

  // A window manager announces itself with a check window on the root.
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, root, aWmCheck, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1)
    wm = true;
  if (data)
    XFree(data);

  XSetLocaleModifiers("");
  if (XSupportsLocale())
    xim = XOpenIM(dpy, nullptr, nullptr, nullptr);
  if (!xim) {
    XSetLocaleModifiers("@im=none");
    xim = XOpenIM(dpy, nullptr, nullptr, nullptr);
  }
  if (xim) {
    XIMStyles* styles = nullptr;
    if (!XGetIMValues(xim, XNQueryInputStyle, &styles, nullptr) && styles) {
      for (int i = 0; i < styles->count_styles; ++i) {
        XIMStyle s = styles->supported_styles[i];
        if (s == (XIMPreeditNothing | XIMStatusNothing) || (!imStyle && s == (XIMPreeditNone | XIMStatusNone)))
          imStyle = s;
      }
      XFree(styles);
    }
    if (!imStyle) {
      XCloseIM(xim);
      xim = nullptr;
    }
  }
  ReadScreen();
  return true;
}

void X11Presenter::Impl::ReadScreen() {
  int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
  RECT work{0, 0, w, h};
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, root, aWorkArea, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count >= 4) {
    const long* v = reinterpret_cast<const long*>(data);
    RECT r{LONG(v[0]), LONG(v[1]), LONG(v[0] + v[2]), LONG(v[1] + v[3])};
    if (!Empty(r))
      work = r;
  }
  if (data)
    XFree(data);
  win::SetVirtualScreen({win::MonitorDesc{RECT{0, 0, w, h}, work, true, L"\\\\.\\DISPLAY1"}});
}

X11Presenter* X11Presenter::Start(const char* displayName, std::string* why) {
  auto* impl = new Impl();
  if (!impl->Open(displayName, why)) {
    if (impl->wakeFd >= 0)
      close(impl->wakeFd);
    delete impl;
    return nullptr;
  }
  auto* p = new X11Presenter(impl);
  impl->thread = std::thread([impl] { impl->Run(); });
  return p;
}

// ---- notes from other threads -----------------------------------------------------------------------------------

void X11Presenter::NoteChanged(HWND hwnd) {
  std::lock_guard g(impl_->lock);
  if (impl_->ended)
    return;
  impl_->Slot(hwnd).changed = true;
  impl_->Wake();
}

void X11Presenter::NoteDamage(HWND hwnd, const RECT& part) {
  std::lock_guard g(impl_->lock);
  if (impl_->ended)
    return;
  Impl::Pending& p = impl_->Slot(hwnd);
  p.damage = Union(p.damage, part);
  impl_->Wake();
}

void X11Presenter::NoteGone(HWND hwnd) {
  std::lock_guard g(impl_->lock);
  if (impl_->ended)
    return;
  impl_->Slot(hwnd).gone = true;
  impl_->xids.erase(hwnd);
  impl_->Wake();
}

void X11Presenter::NoteForeground(HWND hwnd) {
  std::lock_guard g(impl_->lock);
  if (impl_->ended)
    return;
  impl_->foreground = hwnd;
  impl_->Wake();
}

void X11Presenter::NoteCursor() {
  std::lock_guard g(impl_->lock);
  if (impl_->ended)
    return;
  impl_->cursor = true;
  impl_->Wake();
}

bool X11Presenter::Sync(DWORD ms) {
  std::unique_lock g(impl_->lock);
  if (impl_->ended)
    return false;
  uint64_t ticket = ++impl_->syncAsked;
  impl_->Wake();
  return impl_->cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
    return impl_->syncDone >= ticket || impl_->ended;
  }) && impl_->syncDone >= ticket;
}

unsigned long X11Presenter::XWindowOf(HWND hwnd) {
  std::lock_guard g(impl_->lock);
  auto it = impl_->xids.find(hwnd);
  return it == impl_->xids.end() ? 0 : it->second;
}

void X11Presenter::UseSharedMemory(bool on) {
  impl_->shmWanted.store(on);
}

void X11Presenter::Stop() {
  std::unique_lock g(impl_->lock);
  if (impl_->stop)
    return;
  impl_->stop = true;
  impl_->Wake();
  // Bounded: a display server that stopped answering must not hold the process's exit.
  if (impl_->cv.wait_for(g, std::chrono::seconds(2), [&] { return impl_->ended; })) {
    g.unlock();
    impl_->thread.join();
  } else {
    fprintf(stderr, "vocora-platform: the presenter thread did not end; left behind\n");
    impl_->thread.detach();
  }
}

// ---- the thread -------------------------------------------------------------------------------------------------

void X11Presenter::Impl::Run() {
  for (;;) {
    if (!Round())
      break;
    Events();
    if (g_connectionLost.load())
      break;
    // Xlib's queue is empty now (Events drained it): wait for the socket or a note.
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR)
      break;
    if (fds[1].revents & POLLIN) {
      uint64_t v;
      ssize_t n = read(wakeFd, &v, sizeof(v));
      (void)n;
    }
  }
  std::lock_guard g(lock);
  ended = true;
  xids.clear();
  cv.notify_all();
}

// Takes what was noted and brings the display up to date; answers a sync. False when the thread must end.
bool X11Presenter::Impl::Round() {
  for (int pass = 0;; ++pass) {
    std::vector<std::pair<HWND, Pending>> work;
    HWND fg;
    bool cur;
    uint64_t ticket;
    {
      std::lock_guard g(lock);
      if (stop || g_connectionLost.load())
        return false;
      work.swap(pending);
      fg = foreground;
      foreground = nullptr;
      cur = cursor;
      cursor = false;
      ticket = syncAsked;
    }
    bool changed = false;
    for (auto& [hwnd, p] : work) {
      if (p.gone) {
        Forget(hwnd);
        continue;
      }
      Reconcile(hwnd, p.damage);
      changed |= p.changed;
    }
    if (changed)
      Restack();
    if (fg)
      Focus(fg);
    if (cur)
      ApplyCursor();
    for (auto& [hwnd, x] : wins)
      Push(*x);
    if (ticket == syncDone || pass >= 4) {
      XFlush(dpy);
      if (ticket != syncDone) {
        std::lock_guard g(lock);
        syncDone = ticket;
        cv.notify_all();
      }
      return true;
    }
    // A sync: once the server has answered, it has run every request so far and every event it sent before is
    // in Xlib's queue. Those events may issue requests (focus once mapped) or note more work: another pass then.
    XSync(dpy, False);
    for (auto& [hwnd, x] : wins)
      x->shmBusy = false;
    Events();
    bool more = NextRequest(dpy) > LastKnownRequestProcessed(dpy) + 1;
    {
      std::lock_guard g(lock);
      more = more || !pending.empty() || foreground || cursor;
      if (!more) {
        syncDone = ticket;
        cv.notify_all();
      }
    }
    if (!more)
      return true;
  }
}

// ---- windows ----------------------------------------------------------------------------------------------------

void X11Presenter::Impl::Reconcile(HWND hwnd, const RECT& damage) {
  if (!IsWindow(hwnd) || !IsShowableTopLevel(hwnd)) {
    Forget(hwnd);
    return;
  }
  DWORD style = DWORD(GetWindowLongPtrW(hwnd, GWL_STYLE));
  DWORD ex = DWORD(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  bool iconic = IsIconic(hwnd);
  RECT r;
  if (!NormalWindowRect(hwnd, &r))
    return;
  bool visible = IsWindowVisible(hwnd) && !Empty(r);
  // A window placed in another process's window shows inside that one's X window, and not while it has none.
  HWND foreignParent = nullptr;
  RECT rel{};
  bool foreign = ForeignPlacement(hwnd, &foreignParent, &rel);
  Window foreignXid = foreign ? Window(PresentedXWindow(foreignParent)) : 0;
  if (foreign && !foreignXid)
    visible = false;
  XWin* x = Find(hwnd);
  if (!x) {
    if (!visible)
      return;
    auto w = std::make_unique<XWin>();
    w->hwnd = hwnd;
    x = w.get();
    wins.emplace(hwnd, std::move(w));
  }
  x->damage = Union(x->damage, damage);
  bool argb = (ex & WS_EX_LAYERED) && visual32;
  bool override = (ex & WS_EX_TOOLWINDOW) && (style & WS_POPUP);
  if (x->xid && (x->argb != argb || x->override != override || x->foreignXid != foreignXid))
    DestroyX(*x);  // a visual, override-redirect or X parent cannot change on a live X window
  if (!visible) {
    if (x->mapped) {
      XUnmapWindow(dpy, x->xid);
      x->mapped = x->viewable = false;
    }
    return;
  }
  if (!x->xid && !CreateX(*x, r, style, ex, foreignXid, rel))
    return;
  x->acceptFocus = !(ex & WS_EX_NOACTIVATE);
  Properties(*x, ex);
  if (iconic) {
    if (x->mapped && !x->iconified) {
      if (wm) {
        XIconifyWindow(dpy, x->xid, screen);
      } else {
        XUnmapWindow(dpy, x->xid);
        x->mapped = x->viewable = false;
      }
      x->iconified = true;
    }
    return;
  }
  x->iconified = false;
  Geometry(*x, r, foreign ? &rel : nullptr);
  if (!x->mapped) {
    // Shown once its first picture is there, so no empty frame flashes up; a window that never paints (its
    // update rectangle validated without a surface) is shown as it is.
    RECT update;
    bool painted = GetWindowSurfaceInfo(hwnd, nullptr);
    if (painted || !GetUpdateRect(hwnd, &update, FALSE)) {
      x->damage = RECT{0, 0, x->imgW ? x->imgW : 16384, x->imgH ? x->imgH : 16384};
      XMapWindow(dpy, x->xid);
      x->mapped = true;
      if (GetForegroundWindow() == hwnd)
        wantFocus = hwnd;
    }
  }
}

bool X11Presenter::Impl::CreateX(XWin& x, const RECT& r, DWORD style, DWORD ex, Window foreignXid, const RECT& rel) {
  x.argb = (ex & WS_EX_LAYERED) && visual32;
  x.override = (ex & WS_EX_TOOLWINDOW) && (style & WS_POPUP);
  Visual* visual = x.argb ? visual32 : visual24;
  int depth = x.argb ? 32 : depth24;
  XSetWindowAttributes a{};
  x.cmap = XCreateColormap(dpy, root, visual, AllocNone);
  a.colormap = x.cmap;
  a.background_pixel = 0;
  a.border_pixel = 0;
  a.bit_gravity = NorthWestGravity;
  a.override_redirect = x.override ? True : False;
  a.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                 EnterWindowMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask;
  unsigned long mask = CWColormap | CWBackPixel | CWBorderPixel | CWBitGravity | CWOverrideRedirect | CWEventMask;
  const RECT& at = foreignXid ? rel : r;
  x.xid = XCreateWindow(dpy, foreignXid ? foreignXid : root, at.left, at.top, unsigned(at.right - at.left),
                        unsigned(at.bottom - at.top), 0, depth, InputOutput, visual, mask, &a);
  if (!x.xid)
    return false;
  x.parent = foreignXid ? foreignXid : root;
  x.foreignXid = foreignXid;
  x.xRect = r;
  x.xRel = rel;
  x.mapped = x.viewable = x.iconified = false;
  x.titleSet = false;
  x.transientFor = 0;
  x.above = x.opacity = -1;
  x.iconVersion = 0;
  x.gc = XCreateGC(dpy, x.xid, 0, nullptr);
  byX[x.xid] = &x;

  Atom protocols[] = {aDelete, aPing};
  XSetWMProtocols(dpy, x.xid, protocols, 2);
  XClassHint cls{const_cast<char*>("vocora"), const_cast<char*>("Vocora")};
  XSetClassHint(dpy, x.xid, &cls);
  long pid = long(getpid());
  XChangeProperty(dpy, x.xid, aPid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = (ex & WS_EX_NOACTIVATE) ? False : True;
  hints.initial_state = NormalState;
  XSetWMHints(dpy, x.xid, &hints);
  XSizeHints size{};
  size.flags = USPosition | USSize | PPosition | PSize;
  size.x = r.left;
  size.y = r.top;
  size.width = r.right - r.left;
  size.height = r.bottom - r.top;
  XSetWMNormalHints(dpy, x.xid, &size);
  // Our windows draw their own frames: no decorations unless the window has a caption of the platform's.
  long motif[5] = {2 /* decorations */, 0, (style & WS_CAPTION) == WS_CAPTION ? 1 : 0, 0, 0};
  XChangeProperty(dpy, x.xid, aMotif, aMotif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
  Atom type = (ex & WS_EX_TOOLWINDOW) ? aTypeUtility : GetWindow(x.hwnd, GW_OWNER) ? aTypeDialog : aTypeNormal;
  XChangeProperty(dpy, x.xid, aType, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);

  if (xim) {
    x.xic = XCreateIC(xim, XNInputStyle, imStyle, XNClientWindow, x.xid, XNFocusWindow, x.xid, nullptr);
    if (x.xic) {
      long filter = 0;
      if (!XGetICValues(x.xic, XNFilterEvents, &filter, nullptr) && filter)
        XSelectInput(dpy, x.xid, a.event_mask | filter);
    }
  }
  WCHAR cls32[256];
  WNDCLASSEXW wc{sizeof(wc)};
  x.doubleClicks = GetClassNameW(x.hwnd, cls32, 256) && GetClassInfoExW(nullptr, cls32, &wc) && (wc.style & CS_DBLCLKS);
  std::lock_guard g(lock);
  xids[x.hwnd] = x.xid;
  return true;
}

void X11Presenter::Impl::DestroyX(XWin& x) {
  if (!x.xid)
    return;
  FreeImage(x);
  if (x.xic)
    XDestroyIC(x.xic);
  x.xic = nullptr;
  if (x.gc)
    XFreeGC(dpy, x.gc);
  x.gc = nullptr;
  if (xFocus == x.xid) {
    xFocus = 0;
    focusHwnd.store(nullptr);
    // As on the desktop the client was written for, an owned window that goes gives the keyboard back to its
    // owner (a closed box to the window it belongs to) rather than to nobody.
    if (XWin* owner = FindX(x.transientFor); owner && owner->viewable && owner->acceptFocus)
      XSetInputFocus(dpy, owner->xid, RevertToParent, CurrentTime);
  }
  byX.erase(x.xid);
  XDestroyWindow(dpy, x.xid);
  if (x.cmap)
    XFreeColormap(dpy, x.cmap);
  x.cmap = 0;
  x.xid = 0;
  x.mapped = x.viewable = false;
  x.hasPixels = false;
  lastStack.clear();
  std::lock_guard g(lock);
  xids.erase(x.hwnd);
}

void X11Presenter::Impl::Forget(HWND hwnd) {
  auto it = wins.find(hwnd);
  if (it == wins.end())
    return;
  DestroyX(*it->second);
  if (wantFocus == hwnd)
    wantFocus = nullptr;
  wins.erase(it);
}

void X11Presenter::Impl::SetState(XWin& x, Atom state, bool on) {
  if (!x.mapped) {
    // Before mapping, the window manager reads the property itself.
    if (on)
      XChangeProperty(dpy, x.xid, aState, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&state), 1);
    else
      XDeleteProperty(dpy, x.xid, aState);
    return;
  }
  if (!wm)
    return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = x.xid;
  e.xclient.message_type = aState;
  e.xclient.format = 32;
  e.xclient.data.l[0] = on ? 1 : 0;
  e.xclient.data.l[1] = long(state);
  e.xclient.data.l[3] = 1;
  XSendEvent(dpy, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
}

void X11Presenter::Impl::Properties(XWin& x, DWORD ex) {
  int len = GetWindowTextLengthW(x.hwnd);
  std::wstring title(size_t(len) + 1, L'\0');
  title.resize(size_t(GetWindowTextW(x.hwnd, title.data(), len + 1)));
  if (!x.titleSet || title != x.title) {
    std::string utf8 = WideToUtf8(title);
    XChangeProperty(dpy, x.xid, aNetName, aUtf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), int(utf8.size()));
    char* list[] = {utf8.data()};
    XTextProperty tp{};
    if (Xutf8TextListToTextProperty(dpy, list, 1, XStdICCTextStyle, &tp) >= Success) {
      XSetWMName(dpy, x.xid, &tp);
      XSetWMIconName(dpy, x.xid, &tp);
      XFree(tp.value);
    }
    x.title = title;
    x.titleSet = true;
  }
  HWND owner = GetWindow(x.hwnd, GW_OWNER);
  XWin* o = owner ? Find(owner) : nullptr;
  Window t = o ? o->xid : 0;
  if (t != x.transientFor) {
    if (t)
      XSetTransientForHint(dpy, x.xid, t);
    else
      XDeleteProperty(dpy, x.xid, XA_WM_TRANSIENT_FOR);
    x.transientFor = t;
  }
  int above = (ex & WS_EX_TOPMOST) ? 1 : 0;
  if (above != x.above) {
    SetState(x, aAbove, above);
    x.above = above;
  }
  SurfaceInfo info;
  int opacity = GetWindowSurfaceInfo(x.hwnd, &info) ? info.opacity : 255;
  if (opacity != x.opacity) {
    if (opacity == 255) {
      XDeleteProperty(dpy, x.xid, aOpacity);
    } else {
      unsigned long v = (unsigned long)(0xFFFFFFFFull * unsigned(opacity) / 255u);
      XChangeProperty(dpy, x.xid, aOpacity, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&v), 1);
    }
    x.opacity = opacity;
  }
  int iw = 0, ih = 0;
  std::vector<BYTE> icon;
  uint64_t version = 0;
  WindowIconPixels(x.hwnd, &iw, &ih, &icon, &version);
  if (version != x.iconVersion) {
    if (icon.empty()) {
      XDeleteProperty(dpy, x.xid, aIcon);
    } else {
      // CARDINAL[] of width, height, then straight (not premultiplied) ARGB pixels, one per long.
      std::vector<long> v(2 + size_t(iw) * ih);
      v[0] = iw;
      v[1] = ih;
      for (size_t i = 0; i < size_t(iw) * ih; ++i) {
        unsigned b = icon[i * 4], g = icon[i * 4 + 1], r = icon[i * 4 + 2], a = icon[i * 4 + 3];
        if (a && a < 255) {
          b = b * 255 / a;
          g = g * 255 / a;
          r = r * 255 / a;
        }
        v[2 + i] = long((unsigned long)a << 24 | r << 16 | g << 8 | b);
      }
      XChangeProperty(dpy, x.xid, aIcon, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(v.data()),
                      int(v.size()));
    }
    x.iconVersion = version;
  }
}

void X11Presenter::Impl::Geometry(XWin& x, const RECT& r, const RECT* rel) {
  if (Same(r, x.xRect) && (!rel || Same(*rel, x.xRel)))
    return;
  const RECT& at = rel ? *rel : r;
  x.configSerial = NextRequest(dpy);
  XMoveResizeWindow(dpy, x.xid, at.left, at.top, unsigned(at.right - at.left), unsigned(at.bottom - at.top));
  x.xRect = r;
  if (rel)
    x.xRel = *rel;
}

// Without a window manager the X stacking order follows the platform's z-order (top-most band first).
void X11Presenter::Impl::Restack() {
  if (wm)
    return;
  std::vector<Window> order;
  for (HWND h : TopLevelWindows()) {
    XWin* x = Find(h);
    if (x && x->mapped && !x->foreignXid)  // windows inside another process's window stack there
      order.push_back(x->xid);
  }
  if (order == lastStack)
    return;
  lastStack = order;
  if (order.size() == 1)
    XRaiseWindow(dpy, order[0]);
  else if (order.size() > 1)
    XRestackWindows(dpy, order.data(), int(order.size()));
}

void X11Presenter::Impl::Focus(HWND hwnd) {
  XWin* x = Find(hwnd);
  if (!x || !x->mapped || !x->acceptFocus) {
    if (x && !x->mapped)
      wantFocus = hwnd;
    return;
  }
  if (!x->viewable) {
    wantFocus = hwnd;
    return;
  }
  wantFocus = nullptr;
  if (xFocus == x->xid)
    return;
  if (wm && !x->override) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = x->xid;
    e.xclient.message_type = aActive;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // from an application
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
  } else {
    XSetInputFocus(dpy, x->xid, RevertToParent, CurrentTime);
  }
}

void X11Presenter::Impl::ApplyCursor() {
  static const struct {
    UINT id;
    unsigned shape;
  } kShapes[] = {{32512, XC_left_ptr},
                 {32513, XC_xterm},
                 {32514, XC_watch},
                 {32515, XC_crosshair},
                 {32642, XC_bottom_right_corner},
                 {32643, XC_bottom_left_corner},
                 {32644, XC_sb_h_double_arrow},
                 {32645, XC_sb_v_double_arrow},
                 {32646, XC_fleur},
                 {32648, XC_X_cursor},
                 {32649, XC_hand2}};
  UINT id = CursorId(GetCursor());
  Cursor c = None;
  for (auto& s : kShapes) {
    if (s.id == id) {
      auto it = cursors.find(id);
      if (it == cursors.end())
        it = cursors.emplace(id, XCreateFontCursor(dpy, s.shape)).first;
      c = it->second;
    }
  }
  for (auto& [h, x] : wins)
    if (x->xid)
      XDefineCursor(dpy, x->xid, c);
}

// ---- pixels -----------------------------------------------------------------------------------------------------

void X11Presenter::Impl::FreeImage(XWin& x) {
  if (!x.image)
    return;
  if (x.useShm) {
    XShmDetach(dpy, &x.shm);
    XSync(dpy, False);
    shmdt(x.shm.shmaddr);
  }
  x.image->data = nullptr;  // ours (the segment or the buffer), not Xlib's to free
  XDestroyImage(x.image);
  x.image = nullptr;
  x.buffer.clear();
  x.buffer.shrink_to_fit();
  x.useShm = x.shmBusy = false;
  x.imgW = x.imgH = 0;
  x.hasPixels = false;
}

bool X11Presenter::Impl::MakeImage(XWin& x, int w, int h, bool shared) {
  FreeImage(x);
  Visual* visual = x.argb ? visual32 : visual24;
  int depth = x.argb ? 32 : depth24;
  if (shared) {
    x.image = XShmCreateImage(dpy, visual, unsigned(depth), ZPixmap, nullptr, &x.shm, unsigned(w), unsigned(h));
    if (x.image && x.image->bits_per_pixel == 32 && x.image->bytes_per_line == w * 4) {
      x.shm.shmid = shmget(IPC_PRIVATE, size_t(x.image->bytes_per_line) * h, IPC_CREAT | 0600);
      void* at = x.shm.shmid >= 0 ? shmat(x.shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
      if (at != reinterpret_cast<void*>(-1)) {
        x.shm.shmaddr = x.image->data = static_cast<char*>(at);
        x.shm.readOnly = True;
        bool attached = XShmAttach(dpy, &x.shm);
        if (attached && !shmProven) {
          // Once: a server on another host (or in another namespace) cannot reach our memory, and never will.
          int before = g_xErrors.load();
          XSync(dpy, False);
          attached = g_xErrors.load() == before;
          shmProven = attached;
          shmAvailable = attached;
        }
        if (attached) {
          shmctl(x.shm.shmid, IPC_RMID, nullptr);  // gone once both sides detach
          x.useShm = true;
        } else {
          shmctl(x.shm.shmid, IPC_RMID, nullptr);
          shmdt(at);
        }
      } else if (x.shm.shmid >= 0) {
        shmctl(x.shm.shmid, IPC_RMID, nullptr);
      }
    }
    if (!x.useShm && x.image) {
      x.image->data = nullptr;
      XDestroyImage(x.image);
      x.image = nullptr;
    }
  }
  if (!x.useShm) {
    x.buffer.assign(size_t(w) * h * 4, 0);
    x.image = XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(x.buffer.data()),
                           unsigned(w), unsigned(h), 32, w * 4);
    if (!x.image) {
      x.buffer.clear();
      return false;
    }
  }
  x.image->byte_order = LSBFirst;  // the surface's B G R A bytes
  x.imgW = w;
  x.imgH = h;
  return true;
}

// The server reads a shared segment when it runs the request: once it has answered a later one, we may write.
void X11Presenter::Impl::SettleShm(XWin& x) {
  if (!x.shmBusy)
    return;
  XSync(dpy, False);
  for (auto& [h, w] : wins)
    w->shmBusy = false;
}

// For the tests of whoever watches the screen: while the file that $VOCORA_X11_FREEZE_FILE names exists, no
// pixels go to the display, as from a presenter that hung.
static bool Frozen() {
  static const char* file = getenv("VOCORA_X11_FREEZE_FILE");
  return file && *file && access(file, F_OK) == 0;
}

void X11Presenter::Impl::Push(XWin& x) {
  if (!x.xid || !x.mapped || Empty(x.damage) || Frozen())
    return;
  SurfaceInfo info;
  if (!GetWindowSurfaceInfo(x.hwnd, &info))
    return;  // nothing painted yet: the damage waits for the first picture
  bool shared = shmAvailable && shmWanted.load();
  if (info.width != x.imgW || info.height != x.imgH) {
    // A new size's first picture goes with plain XPutImage: a window that paints once (most of them) costs no
    // segment that both sides must map, which would make its first present slower.
    if (!MakeImage(x, info.width, info.height, false))
      return;
    x.triedShm = false;
    x.damage = RECT{0, 0, info.width, info.height};
  } else if (shared && !x.useShm && !x.triedShm) {
    // It paints again: from now on through shared memory (once tried, whatever comes of it), the new image
    // filled whole once.
    x.triedShm = true;
    if (!MakeImage(x, info.width, info.height, true))
      return;
    CopyWindowSurface(x.hwnd, RECT{0, 0, x.imgW, x.imgH}, reinterpret_cast<BYTE*>(x.image->data),
                      x.image->bytes_per_line, nullptr);
  }
  RECT part = Clip(x.damage, x.imgW, x.imgH);
  x.damage = RECT{0, 0, 0, 0};
  if (Empty(part))
    return;
  SettleShm(x);
  if (!CopyWindowSurface(x.hwnd, part, reinterpret_cast<BYTE*>(x.image->data), x.image->bytes_per_line, &info))
    return;
  if (info.width != x.imgW || info.height != x.imgH) {
    // Resized between the two looks: the next round sends the new size whole.
    x.damage = RECT{0, 0, info.width, info.height};
    std::lock_guard g(lock);
    Slot(x.hwnd).changed = true;
    Wake();
    return;
  }
  x.hasPixels = true;
  Put(x, part);
}

void X11Presenter::Impl::Put(XWin& x, const RECT& r) {
  RECT part = Clip(r, std::min<LONG>(x.imgW, x.xRect.right - x.xRect.left),
                   std::min<LONG>(x.imgH, x.xRect.bottom - x.xRect.top));
  if (!x.hasPixels || Empty(part))
    return;
  unsigned w = unsigned(part.right - part.left), h = unsigned(part.bottom - part.top);
  if (x.useShm) {
    XShmPutImage(dpy, x.xid, x.gc, x.image, part.left, part.top, part.left, part.top, w, h, False);
    x.shmBusy = true;
  } else {
    XPutImage(dpy, x.xid, x.gc, x.image, part.left, part.top, part.left, part.top, w, h);
  }
}

// ---- input ------------------------------------------------------------------------------------------------------

void X11Presenter::Impl::Events() {
  while (!g_connectionLost.load() && XPending(dpy)) {
    XEvent e;
    XNextEvent(dpy, &e);
    Event(e);
  }
}

void X11Presenter::Impl::Event(XEvent& e) {
  if (XFilterEvent(&e, None))
    return;  // the input method took it
  if (e.type == MappingNotify) {
    XRefreshKeyboardMapping(&e.xmapping);
    return;
  }
  XWin* x = FindX(e.xany.window);
  if (!x)
    return;
  switch (e.type) {
    case Expose:
      Put(*x, RECT{e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width, e.xexpose.y + e.xexpose.height});
      break;
    case MapNotify:
      x->viewable = true;
      if (x->iconified || IsIconic(x->hwnd)) {
        // The window manager gave a minimised window back.
        x->iconified = false;
        PostMessageW(x->hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
      }
      if (wantFocus == x->hwnd)
        Focus(x->hwnd);
      break;
    case UnmapNotify:
      x->viewable = false;
      if (wm && x->mapped && !x->iconified && !IsIconic(x->hwnd)) {
        // Not asked by us: the window manager minimised it.
        x->iconified = true;
        PostMessageW(x->hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      }
      break;
    case ReparentNotify:
      x->parent = e.xreparent.parent;
      break;
    case ConfigureNotify:
      Configure(*x, e.xconfigure);
      break;
    case ClientMessage:
      if (e.xclient.message_type == aProtocols && Atom(e.xclient.data.l[0]) == aDelete) {
        PostMessageW(x->hwnd, WM_CLOSE, 0, 0);
      } else if (e.xclient.message_type == aProtocols && Atom(e.xclient.data.l[0]) == aPing) {
        e.xclient.window = root;
        XSendEvent(dpy, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
      }
      break;
    case FocusIn:
    case FocusOut:
      FocusChange(*x, e.xfocus);
      break;
    case KeyPress:
    case KeyRelease:
      Key(*x, e.xkey);
      break;
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
    case EnterNotify:
    case LeaveNotify:
      Mouse(*x, e);
      break;
    default:
      break;
  }
}

void X11Presenter::Impl::Configure(XWin& x, XConfigureEvent& c) {
  if (c.serial < x.configSerial)
    return;  // an answer to an older move of ours: the window is on its way to where we asked last
  int rx = c.x, ry = c.y;
  if (!c.send_event && x.parent != root) {
    Window child;
    XTranslateCoordinates(dpy, x.xid, root, 0, 0, &rx, &ry, &child);
  }
  RECT now{rx, ry, rx + c.width, ry + c.height};
  if (Same(now, x.xRect))
    return;
  x.xRect = now;
  if (x.foreignXid)
    return;  // only we move a window inside another process's window
  HWND hwnd = x.hwnd;
  RECT cur;
  if (IsIconic(hwnd) || !GetWindowRect(hwnd, &cur) || Same(cur, now))
    return;
  // Moved or sized by someone else (the window manager, the user): the window follows on its own thread, so its
  // procedure gets WM_WINDOWPOSCHANGED, WM_MOVE and WM_SIZE as for any move.
  RunOnWindowThread(hwnd, [hwnd, now] {
    if (IsWindow(hwnd))
      SetWindowPos(hwnd, nullptr, now.left, now.top, now.right - now.left, now.bottom - now.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

// Makes the calling thread's active and focus windows agree with the display's keyboard focus as it is now.
// Idempotent, so a closure that runs late (after the focus moved on) changes nothing wrong and sends nothing twice.
void X11Presenter::Impl::SyncActivation() {
  QuietForegroundNotes quiet;
  HWND want = focusHwnd.load();
  if (want && (!IsWindow(want) || GetWindowThreadProcessId(want, nullptr) != CurrentThreadId()))
    want = nullptr;  // the focus is outside this thread's windows
  HWND cur = GetActiveWindow();
  if (cur != want) {
    if (cur && IsWindow(cur)) {
      ForgetActivation(cur);
      SendMessageW(cur, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(want));
    }
    if (want) {
      SetActiveWindow(want);
      SendMessageW(want, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(cur));
    }
  }
  HWND focus = GetFocus();
  if (want) {
    if (!focus || (focus != want && !IsChild(want, focus)))
      SetFocus(want);
  } else if (focus && cur && (focus == cur || IsChild(cur, focus))) {
    SetFocus(nullptr);
  }
}

void X11Presenter::Impl::FocusChange(XWin& x, XFocusChangeEvent& f) {
  if (f.mode == NotifyGrab || f.mode == NotifyUngrab || f.detail == NotifyInferior || f.detail == NotifyPointer ||
      f.detail == NotifyPointerRoot || f.detail == NotifyDetailNone)
    return;
  if (f.type == FocusIn) {
    xFocus = x.xid;
    focusHwnd.store(x.hwnd);
    if (x.xic)
      XSetICFocus(x.xic);
  } else {
    if (xFocus == x.xid) {
      xFocus = 0;
      focusHwnd.store(nullptr);
    }
    if (x.xic)
      XUnsetICFocus(x.xic);
  }
  RunOnWindowThread(x.hwnd, [this] { SyncActivation(); });
}

HWND X11Presenter::Impl::MouseTarget(XWin& x, POINT screen) {
  DWORD tid = GetWindowThreadProcessId(x.hwnd, nullptr);
  if (HWND capture = CaptureOfThread(tid))
    return capture;
  HWND at = x.hwnd;
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (HWND c = GetWindow(at, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      RECT r;
      if (IsWindowVisible(c) && GetWindowRect(c, &r) && screen.x >= r.left && screen.x < r.right && screen.y >= r.top &&
          screen.y < r.bottom) {
        at = c;
        deeper = true;
        break;
      }
    }
  }
  return at;
}

void X11Presenter::Impl::Mouse(XWin& x, XEvent& e) {
  DWORD now = DWORD(win::NowMs());
  switch (e.type) {
    case MotionNotify: {
      // Only the newest position of a burst matters, as with WM_MOUSEMOVE.
      XEvent next;
      while (XEventsQueued(dpy, QueuedAlready) && (XPeekEvent(dpy, &next), next.type == MotionNotify) &&
             next.xany.window == x.xid) {
        XNextEvent(dpy, &next);
        e = next;
      }
      POINT pt{e.xmotion.x_root, e.xmotion.y_root};
      HWND t = MouseTarget(x, pt);
      PostInputMessage(t, WM_MOUSEMOVE, MouseKeys(e.xmotion.state), ClientPoint(t, pt), pt, now);
      break;
    }
    case EnterNotify: {
      POINT pt{e.xcrossing.x_root, e.xcrossing.y_root};
      HWND t = MouseTarget(x, pt);
      PostInputMessage(t, WM_MOUSEMOVE, MouseKeys(e.xcrossing.state), ClientPoint(t, pt), pt, now);
      break;
    }
    case LeaveNotify: {
      if (e.xcrossing.mode != NotifyNormal || e.xcrossing.detail == NotifyInferior)
        break;
      POINT pt{e.xcrossing.x_root, e.xcrossing.y_root};
      PostInputMessage(x.hwnd, WM_MOUSELEAVE, 0, 0, pt, now);
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      XButtonEvent& b = e.xbutton;
      POINT pt{b.x_root, b.y_root};
      bool press = e.type == ButtonPress;
      if (b.button == Button4 || b.button == Button5) {
        if (press) {
          HWND t = MouseTarget(x, pt);
          short delta = b.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA;
          PostInputMessage(t, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(b.state), WORD(delta)),
                           MAKELPARAM(WORD(SHORT(pt.x)), WORD(SHORT(pt.y))), pt, now);
        }
        break;
      }
      UINT key = ButtonKey(b.button);
      if (!key)
        break;
      if (press && !wm && x.acceptFocus && xFocus != x.xid && x.viewable)
        XSetInputFocus(dpy, x.xid, RevertToParent, CurrentTime);  // no window manager: a click focuses
      UINT mk = press ? (MouseKeys(b.state) | key) : (MouseKeys(b.state) & ~key);
      UINT msg;
      if (b.button == Button1)
        msg = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      else if (b.button == Button2)
        msg = press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
      else
        msg = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      if (press) {
        // The server's times of the two presses: how late we read them does not matter.
        Time t = b.time;
        int cx = GetSystemMetrics(SM_CXDOUBLECLK), cy = GetSystemMetrics(SM_CYDOUBLECLK);
        bool twice = x.doubleClicks && x.lastButton == b.button && t - x.lastPress <= kDoubleClickMs &&
                     std::abs(pt.x - x.lastAt.x) <= cx / 2 && std::abs(pt.y - x.lastAt.y) <= cy / 2;
        if (twice) {
          msg += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
          x.lastButton = 0;  // a third press starts over
        } else {
          x.lastButton = b.button;
          x.lastPress = t;
          x.lastAt = pt;
        }
      }
      HWND t = MouseTarget(x, pt);
      PostInputMessage(t, msg, mk, ClientPoint(t, pt), pt, now);
      break;
    }
    default:
      break;
  }
}

void X11Presenter::Impl::Key(XWin& x, XKeyEvent& k) {
  bool press = k.type == KeyPress;
  KeySym plain = XLookupKeysym(&k, 0);
  bool extended = false;
  UINT vk = plain == NoSymbol ? 0 : VirtualKeyFromKeysym(plain, &extended);
  bool alt = k.state & Mod1Mask;
  unsigned code = k.keycode & 0xFF;
  bool wasDown = keyDown[code];
  keyDown[code] = press;
  LPARAM lp = 1 | LPARAM(((code >= 8 ? code - 8 : 0) & 0xFF) << 16) | (extended ? LPARAM(1) << 24 : 0) |
              (alt ? LPARAM(1) << 29 : 0);
  DWORD tid = GetWindowThreadProcessId(x.hwnd, nullptr);
  HWND target = FocusOfThread(tid);
  if (!target || (target != x.hwnd && !IsChild(x.hwnd, target)))
    target = x.hwnd;
  POINT pt;
  GetCursorPos(&pt);
  DWORD now = DWORD(win::NowMs());
  if (!press) {
    if (vk) {
      bool sys = alt || vk == VK_MENU || vk == 0x79 /* F10 */;
      PostInputMessage(target, sys ? WM_SYSKEYUP : WM_KEYUP, vk, lp | (LPARAM(1) << 30) | (LPARAM(1) << 31), pt, now);
    }
    return;
  }
  if (wasDown)
    lp |= LPARAM(1) << 30;  // a repeat
  if (vk)
    PostInputMessage(target, (alt || vk == 0x79) ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, lp, pt, now);
  // The text of the key (or what an input method committed), as WM_CHAR per UTF-16 unit.
  char small[64];
  std::string text;
  KeySym sym = NoSymbol;
  if (x.xic) {
    Status status = 0;
    int n = Xutf8LookupString(x.xic, &k, small, sizeof(small), &sym, &status);
    if (status == XBufferOverflow) {
      std::vector<char> big(size_t(n) + 1);
      n = Xutf8LookupString(x.xic, &k, big.data(), n, &sym, &status);
      text.assign(big.data(), size_t(std::max(0, n)));
    } else if (status == XLookupChars || status == XLookupBoth) {
      text.assign(small, size_t(std::max(0, n)));
    }
  } else {
    int n = XLookupString(&k, small, sizeof(small), &sym, nullptr);
    if (sym >= 0x01000100 && sym <= 0x0110FFFF)  // a Unicode key symbol
      text = WideToUtf8(std::wstring(1, wchar_t(sym - 0x01000000)));
    else
      for (int i = 0; i < n; ++i)  // Latin-1 bytes
        text += WideToUtf8(std::wstring(1, wchar_t(static_cast<unsigned char>(small[i]))));
  }
  if (text.empty())
    return;
  UINT charMsg = alt ? WM_SYSCHAR : WM_CHAR;
  for (wchar_t c : Utf8ToWide(text)) {
    uint32_t u = uint32_t(c);
    if (u == 0x7F)
      continue;  // Delete is a key, not a character
    if (u >= 0x10000) {
      u -= 0x10000;
      PostInputMessage(target, charMsg, 0xD800 + (u >> 10), lp, pt, now);
      PostInputMessage(target, charMsg, 0xDC00 + (u & 0x3FF), lp, pt, now);
    } else {
      PostInputMessage(target, charMsg, u, lp, pt, now);
    }
  }
}

}  // namespace win::detail
