// A desktop of the test's own (testing/Desktop.h).
#include "testing/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "testing/RunProgram.h"

// Handed to each spawned server, so picom inherits the DISPLAY that Start has set by then.
extern char** environ;

namespace vocora::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever".
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// Starts argv[0] from PATH with stdout and stderr appended to the log, and returns its pid or -1.
// A non-negative fdAs3 appears in the child as descriptor 3; the dup2 copy lacks close-on-exec, so
// it outlives the exec.
pid_t Spawn(const std::vector<std::string>& argv, int fdAs3, const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  if (fdAs3 >= 0)
    posix_spawn_file_actions_adddup2(&fa, fdAs3, 3);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Checks every 2 ms for up to 5 s whether the child has exited, and reaps it either way so that no
// zombie is left. Resetting the pid to -1 makes a second call do nothing.
void End(pid_t* pid) {
  if (*pid <= 0)
    return;
  kill(*pid, SIGTERM);
  int status = 0;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  // Bounded: a server that ignores SIGTERM is killed.
  while (waitpid(*pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      kill(*pid, SIGKILL);
      waitpid(*pid, &status, 0);
      break;
    }
    struct timespec ts {
      0, 2000000
    };
    nanosleep(&ts, nullptr);
  }
  *pid = -1;
}

Display* D(void* p) {
  return static_cast<Display*>(p);
}

// Logs of the servers: in the test's own home under the shared test main (TMPDIR points there), so a benchmark
// with a main of its own can use the desktop too.
std::string LogPath(const char* name) {
  const char* tmp = getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

}  // namespace

Desktop::~Desktop() {
  Stop();
}

bool Desktop::Start() {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the children, apart from the copy Spawn places at 3.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return false;
  }
  std::string log = LogPath("xvfb.log");
  xvfb_ =
      Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}, fds[1], log);
  // Our write end must go: while it is open, an Xvfb that dies early gives no end of file and the
  // loop below would sit out its 20 s.
  close(fds[1]);
  if (xvfb_ <= 0) {
    close(fds[0]);
    ADD_FAILURE() << "Xvfb did not start (is xvfb installed? scripts/install-deps)";
    return false;
  }
  // Xvfb writes its display number once it accepts connections.
  std::string number;
  auto deadline = Clock::now() + std::chrono::seconds(20);
  // The number may arrive in pieces, so only the newline proves it complete: "12\n" becomes
  // display ":12".
  while (number.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, RemainingMs(deadline)) <= 0)
      break;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof(buf));
    if (n <= 0)
      break;
    number.append(buf, size_t(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    ADD_FAILURE() << "Xvfb gave no display number";
    End(&xvfb_);
    return false;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("VOCORA_DISPLAY", "x11", 1);
  dpy_ = XOpenDisplay(display_.c_str());
  if (!dpy_) {
    // Xvfb is left running here; Stop, at the latest from the destructor, ends it.
    ADD_FAILURE() << "cannot open " << display_;
    return false;
  }
  return true;
}

bool Desktop::StartCompositor() {
  if (picom_ > 0)
    return true;
  Display* d = D(dpy_);
  if (!d)
    return false;
  Atom cm = XInternAtom(d, "_NET_WM_CM_S0", False);
  int fixesEvent = 0, fixesError = 0;
  if (!XFixesQueryExtension(d, &fixesEvent, &fixesError)) {
    ADD_FAILURE() << "no XFIXES";
    return false;
  }
  // Subscribing, and syncing the request through, before picom starts means its taking of the
  // selection cannot fall between the owner check and the wait.
  XFixesSelectSelectionInput(d, DefaultRootWindow(d), cm, XFixesSetSelectionOwnerNotifyMask);
  XSync(d, False);
  picom_ = Spawn({"picom", "--backend", "xrender", "--config", "/dev/null"}, -1, LogPath("picom.log"));
  if (picom_ <= 0) {
    ADD_FAILURE() << "picom did not start (scripts/install-deps)";
    return false;
  }
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (XGetSelectionOwner(d, cm) == None) {
    // Xlib may already have read events into its own queue, where poll on the socket would not see
    // them, so poll only when that queue is empty.
    if (!XPending(d)) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      if (poll(&p, 1, RemainingMs(deadline)) <= 0) {
        ADD_FAILURE() << "picom did not take the compositing selection";
        return false;
      }
    }
    // The events serve only as a wake-up; the loop condition asks the server for the owner again.
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
  }
  return true;
}

// Clients go before the server: our connection first, then picom, then Xvfb. Everything is reset
// on the way, so calling it again is harmless.
void Desktop::Stop() {
  if (dpy_)
    XCloseDisplay(D(dpy_));
  dpy_ = nullptr;
  End(&picom_);
  End(&xvfb_);
}

// The rectangle must lie inside the root window, or the server answers XGetImage with BadMatch.
// Pixel (i, j) of the picture ends up at index j * w + i.
std::vector<uint32_t> Desktop::Capture(int x, int y, int w, int h) {
  std::vector<uint32_t> out;
  Display* d = D(dpy_);
  if (!d)
    return out;
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!img)
    return out;
  out.reserve(size_t(w) * h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      out.push_back(uint32_t(XGetPixel(img, i, j)) & 0xFFFFFF);
  XDestroyImage(img);
  return out;
}

// Tries once at once, then recaptures after each burst of damage events until `ok` agrees or the
// time is up. Without the DAMAGE extension there is nothing to wait on, so the first picture is
// returned.
std::vector<uint32_t>
Desktop::CaptureUntil(int x, int y, int w, int h, bool (*ok)(const std::vector<uint32_t>&, void*), void* arg, int ms) {
  Display* d = D(dpy_);
  std::vector<uint32_t> pic = Capture(x, y, w, h);
  if (!d || ok(pic, arg))
    return pic;
  // Wait for the screen to be drawn on (the compositor's overlay, else the root) before looking again.
  int damageEvent = 0, damageError = 0;
  if (!XDamageQueryExtension(d, &damageEvent, &damageError))
    return pic;
  Window target = picom_ > 0 ? XCompositeGetOverlayWindow(d, DefaultRootWindow(d)) : DefaultRootWindow(d);
  // NonEmpty reports only the change from no damage to some, so the damage must be emptied before
  // another event can come.
  Damage damage = XDamageCreate(d, target, XDamageReportNonEmpty);
  XSync(d, False);
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Emptying comes before the capture: anything drawn during or after the capture then raises a
    // new event, and no change is missed.
    XDamageSubtract(d, damage, None, None);
    pic = Capture(x, y, w, h);
    if (ok(pic, arg) || RemainingMs(deadline) == 0)
      break;
    bool drawn = false;
    while (!drawn) {
      // Drains the whole queue first, so several damage events lead to one new capture.
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        drawn |= e.type == damageEvent + XDamageNotify;
      }
      if (drawn)
        break;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      if (poll(&p, 1, RemainingMs(deadline)) <= 0)
        break;
    }
    // Nothing was drawn before the deadline, so the last picture stands.
    if (!drawn)
      break;
  }
  XDamageDestroy(d, damage);
  // Pairs with the XCompositeGetOverlayWindow call above; picom_ does not change in between.
  if (picom_ > 0)
    XCompositeReleaseOverlayWindow(d, DefaultRootWindow(d));
  XSync(d, False);
  return pic;
}

void Desktop::SetBackground(uint32_t rgb) {
  Display* d = D(dpy_);
  if (!d)
    return;
  // Compositors paint the root pixmap that desktop programs announce, not the root's background colour.
  Window root = DefaultRootWindow(d);
  // An 8 x 8 tile is enough, as a background pixmap repeats over the window. It is not freed here
  // because the root properties below hand its id to other clients; it lasts until our connection
  // closes.
  Pixmap pm = XCreatePixmap(d, root, 8, 8, unsigned(DefaultDepth(d, DefaultScreen(d))));
  GC gc = XCreateGC(d, pm, 0, nullptr);
  XSetForeground(d, gc, rgb);
  XFillRectangle(d, pm, gc, 0, 0, 8, 8);
  XFreeGC(d, gc);
  // The tile is filled before it is announced, so no reader of the properties finds it unpainted.
  XSetWindowBackgroundPixmap(d, root, pm);
  for (const char* name : {"_XROOTPMAP_ID", "_XSETROOT_ID"})
    XChangeProperty(d, root, XInternAtom(d, name, False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pm), 1);
  XClearWindow(d, root);
  XSync(d, False);
}

// No display argument is passed: xdotool reads DISPLAY, which Start sets for the process.
int Desktop::Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, nullptr, 60);
}

namespace {
// Owned by DesktopEnvironment and non-null only between SetUp and TearDown.
Desktop* g_desktop = nullptr;
}

void DesktopEnvironment::SetUp() {
  g_desktop = new Desktop();
  // A failed Start still leaves g_desktop set, so TearDown frees it and ends whatever was started.
  ASSERT_TRUE(g_desktop->Start());
}

void DesktopEnvironment::TearDown() {
  delete g_desktop;
  g_desktop = nullptr;
}

// Call it only from SetUp until TearDown; the pointer is not checked.
Desktop& DesktopEnvironment::Get() {
  return *g_desktop;
}

}  // namespace vocora::testing
