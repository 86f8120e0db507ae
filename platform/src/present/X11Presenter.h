#pragma once
// Internal: the X11 presenter (win/present.h). One per process, made by Start() when a display opens, never
// deleted (hooks may still reach it while the process exits); an exit handler stops its thread.
//
// The presenter thread owns the X connection: every Xlib call after Start() is made there. Other threads only
// note what changed, which wakes the thread through an eventfd that it polls together with the X socket (no
// timed polling). The thread then reads the windows' state and surfaces through the platform's own functions;
// it never runs a window procedure and never waits for another thread. Input goes back as messages posted to
// the window's thread; what must change a window's state on its own thread (activation, a move made by the
// window manager) runs there as a sent closure.
#include <win/types.h>

#include <memory>
#include <string>

namespace win::detail {

class X11Presenter {
 public:
  // Opens the display, makes the virtual screen the X screen and starts the thread; null when the display
  // cannot be opened (`why` says why).
  static X11Presenter* Start(const char* displayName, std::string* why);
  X11Presenter(const X11Presenter&) = delete;
  X11Presenter& operator=(const X11Presenter&) = delete;

  void NoteChanged(HWND hwnd);
  void NoteDamage(HWND hwnd, const RECT& part);
  void NoteGone(HWND hwnd);
  void NoteForeground(HWND hwnd);
  void NoteCursor();
  bool Sync(DWORD ms);
  unsigned long XWindowOf(HWND hwnd);
  // For images made from now on.
  void UseSharedMemory(bool on);
  // Ends the thread (bounded wait); later notes are dropped.
  void Stop();

  struct Impl;

 private:
  explicit X11Presenter(Impl* impl) : impl_(impl) {}
  Impl* impl_;
};

}  // namespace win::detail
