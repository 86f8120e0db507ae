// The presenter's switch and the window code's hooks (PresentHooks.h, win/present.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <win/present.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "present/PresentHooks.h"
#include "present/X11Presenter.h"
#include "window/WindowInternal.h"

namespace win::detail {
namespace {

// Links the window code to the one X11 presenter of the process. PresentEnsureStarted lets Decide
// read the environment once; if a presenter starts, g_presenter is set and the hooks forward to
// it, otherwise it stays null and they pass nothing on. Icons take another path: SetWindowIcon
// stores the pixels here with a new version and notes the window as changed, and the presenter
// then fetches them with WindowIconPixels.
std::atomic<X11Presenter*> g_presenter{nullptr};
thread_local bool t_quietForeground = false;
std::once_flag g_decided;

void StopAtExit() {
  if (X11Presenter* p = g_presenter.load())
    p->Stop();
}

// A missing DISPLAY is passed over silently when VOCORA_DISPLAY is unset and reported when it is
// x11. An unknown value is reported too, but DISPLAY still decides.
void Decide() {
  const char* mode = getenv("VOCORA_DISPLAY");
  if (mode && !strcmp(mode, "headless"))
    return;
  bool asked = mode && !strcmp(mode, "x11");
  if (mode && *mode && !asked)
    fprintf(stderr, "vocora-platform: VOCORA_DISPLAY=%s is not \"x11\" or \"headless\"; taken as unset\n", mode);
  const char* display = getenv("DISPLAY");
  if (!display || !*display) {
    if (asked)
      fprintf(stderr, "vocora-platform: VOCORA_DISPLAY=x11 but DISPLAY is not set; windows are not shown\n");
    return;
  }
  std::string why;
  X11Presenter* p = X11Presenter::Start(display, &why);
  if (!p) {
    fprintf(stderr, "vocora-platform: %s; windows are not shown\n", why.c_str());
    return;
  }
  g_presenter.store(p);
  atexit(StopAtExit);
}

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<BYTE> pixels;
  uint64_t version = 0;
};
struct Icons {
  std::mutex lock;
  std::unordered_map<HWND, Icon> byWindow;
  // One counter serves all windows, so a handle value used again after PresentWindowGone gets a
  // new number that cannot match the version of the old window's icon.
  uint64_t next = 0;
};
Icons& AllIcons() {
  // Never destroyed, so threads still running during static destruction can use the lock and the
  // map.
  static auto* icons = new Icons();
  return *icons;
}

}  // namespace

void PresentEnsureStarted() {
  std::call_once(g_decided, Decide);
}

void PresentWindowChanged(HWND hwnd) {
  if (X11Presenter* p = g_presenter.load())
    p->NoteChanged(hwnd);
}

void PresentSurfaceDamaged(HWND hwnd, const RECT& part) {
  if (X11Presenter* p = g_presenter.load())
    p->NoteDamage(hwnd, part);
}

void PresentWindowGone(HWND hwnd) {
  {
    std::lock_guard g(AllIcons().lock);
    AllIcons().byWindow.erase(hwnd);
  }
  if (X11Presenter* p = g_presenter.load())
    p->NoteGone(hwnd);
}

QuietForegroundNotes::QuietForegroundNotes() : was_(t_quietForeground) {
  t_quietForeground = true;
}
// Restores the former value rather than false, so nested objects on a thread keep it quiet until
// the outermost one ends.
QuietForegroundNotes::~QuietForegroundNotes() {
  t_quietForeground = was_;
}

void PresentForeground(HWND hwnd) {
  if (t_quietForeground)
    return;
  if (X11Presenter* p = g_presenter.load())
    p->NoteForeground(hwnd);
}

void PresentCursorChanged() {
  if (X11Presenter* p = g_presenter.load())
    p->NoteCursor();
}

// Copies under the lock, so the caller owns the pixels. A cleared icon gives false but keeps a
// nonzero version, which tells the presenter to remove the icon it showed; a window without an
// entry gives version 0.
bool WindowIconPixels(HWND hwnd, int* width, int* height, std::vector<BYTE>* pixels, uint64_t* version) {
  std::lock_guard g(AllIcons().lock);
  auto it = AllIcons().byWindow.find(hwnd);
  if (it == AllIcons().byWindow.end()) {
    *version = 0;
    return false;
  }
  *width = it->second.width;
  *height = it->second.height;
  *pixels = it->second.pixels;
  *version = it->second.version;
  return !pixels->empty();
}

}  // namespace win::detail

namespace win {

using detail::g_presenter;

bool StartPresenter() {
  detail::PresentEnsureStarted();
  return g_presenter.load() != nullptr;
}

bool PresenterRunning() {
  return g_presenter.load() != nullptr;
}

bool SyncPresenter(DWORD ms) {
  detail::X11Presenter* p = g_presenter.load();
  return p && p->Sync(ms);
}

unsigned long PresentedXWindow(HWND hwnd) {
  if (detail::IsRemoteHandle(hwnd))
    return detail::RemotePresentedXWindow(hwnd);
  detail::X11Presenter* p = g_presenter.load();
  return p ? p->XWindowOf(hwnd) : 0;
}

void SetPresenterSharedMemory(bool on) {
  if (detail::X11Presenter* p = g_presenter.load())
    p->UseSharedMemory(on);
}

BOOL SetWindowIcon(HWND hwnd, const BYTE* bits, int width, int height) {
  if (!IsWindow(hwnd) || (bits && (width < 1 || height < 1 || width > 256 || height > 256))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard g(detail::AllIcons().lock);
    detail::Icon& icon = detail::AllIcons().byWindow[hwnd];
    icon.width = bits ? width : 0;
    icon.height = bits ? height : 0;
    // Four bytes a pixel without row padding: a 32 by 32 icon reads 4096 bytes, which the caller
    // must supply.
    if (bits)
      icon.pixels.assign(bits, bits + size_t(width) * height * 4);
    else
      icon.pixels.clear();
    icon.version = ++detail::AllIcons().next;
  }
  detail::PresentWindowChanged(hwnd);
  return TRUE;
}

}  // namespace win
