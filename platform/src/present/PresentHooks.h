#pragma once
// Internal: what the window code tells the presenter (win/present.h). Every hook is a cheap no-op while no
// presenter runs; none calls a window procedure or waits for the presenter thread, so they may be called with
// the window code's own locks held (never the kernel lock: a hook may wake the presenter thread).
#include <win/types.h>

#include <cstdint>
#include <vector>

namespace win::detail {

// A top-level window is about to be made: the presenter starts now if the environment asks for one, so the
// virtual screen is the display's before the window takes its place.
void PresentEnsureStarted();
// Geometry, visibility, z-order, styles, owner, title, opacity or validation of a top-level window changed.
void PresentWindowChanged(HWND hwnd);
// A part of the window's surface was updated (surface coordinates).
void PresentSurfaceDamaged(HWND hwnd, const RECT& part);
// The window is gone.
void PresentWindowGone(HWND hwnd);
// The window became the foreground window.
void PresentForeground(HWND hwnd);
// While one lives on a thread, activation there is not noted as the foreground: the presenter itself makes the
// window state follow the display, and noting it back would move the display's focus again.
class QuietForegroundNotes {
 public:
  QuietForegroundNotes();
  ~QuietForegroundNotes();
  QuietForegroundNotes(const QuietForegroundNotes&) = delete;
  QuietForegroundNotes& operator=(const QuietForegroundNotes&) = delete;

 private:
  bool was_;
};
// SetCursor changed the current cursor.
void PresentCursorChanged();

// The icon set with win::SetWindowIcon (premultiplied B G R A, top-down) and a number that changes with every
// change of it (0: never set); false when none.
bool WindowIconPixels(HWND hwnd, int* width, int* height, std::vector<BYTE>* pixels, uint64_t* version);

}  // namespace win::detail
