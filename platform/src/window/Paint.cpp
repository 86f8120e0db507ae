// Update rectangles and WM_PAINT: invalidation from any thread, validation, BeginPaint / EndPaint.
#include <win/gdi.h>

#include <algorithm>

#include <string.h>

#include "gdi/GdiObjects.h"
#include "present/PresentHooks.h"
#include "window/WindowInternal.h"

namespace win::detail {
namespace {

// Zero or negative width or height counts as empty, so {5,5,5,9} and an inverted rectangle both
// do.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Bounding box of both. An empty operand is left out, or its zeros would drag the box to the
// origin: {0,0,0,0} with {10,10,20,20} gives {10,10,20,20}, not {0,0,20,20}.
RECT Union(const RECT& a, const RECT& b) {
  if (Empty(a))
    return b;
  if (Empty(b))
    return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// Disjoint rectangles come out inverted here, so the result is turned into plain zeros.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return Empty(r) ? RECT{0, 0, 0, 0} : r;
}

// The queue of a local window, or null (ERROR_INVALID_WINDOW_HANDLE).
QueuePtr OwnerQueue(HWND hwnd) {
  DWORD tid = 0;
  QueuePtr q;
  if (!hwnd || IsRemoteHandle(hwnd) || !WindowOwner(hwnd, &tid, &q)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return q;
}

// Under KernelLock(): the window's entry, or end().
std::vector<std::pair<HWND, RECT>>::iterator Entry(MessageQueue& q, HWND hwnd) {
  return std::find_if(q.updates.begin(), q.updates.end(), [&](const auto& u) { return u.first == hwnd; });
}

// Returns a copy taken under the lock, so callers may send messages afterwards without holding it.
// No pending update and a handle that is not local both read as empty.
RECT CurrentUpdate(HWND hwnd) {
  QueuePtr q = OwnerQueue(hwnd);
  if (!q)
    return RECT{0, 0, 0, 0};
  std::lock_guard lk(KernelLock());
  auto it = Entry(*q, hwnd);
  return it == q->updates.end() ? RECT{0, 0, 0, 0} : it->second;
}

}  // namespace
}  // namespace win::detail

using namespace win::detail;

// The part is clipped to the client area and merged into the window's single entry. bErase is not
// used here: BeginPaint reports fErase as TRUE whatever was asked.
BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
  QueuePtr q = OwnerQueue(hWnd);
  if (!q)
    return FALSE;
  RECT client{0, 0, 0, 0};
  GetClientRect(hWnd, &client);
  RECT part = lpRect ? Intersect(*lpRect, client) : client;
  // Nothing visible to repaint is still a success; the queue is neither changed nor notified.
  if (Empty(part))
    return TRUE;
  {
    std::lock_guard lk(KernelLock());
    // One bounding rectangle is kept per window: {0,0,10,10} followed by {50,50,60,60} leaves
    // {0,0,60,60}, including the untouched area between them.
    auto it = Entry(*q, hWnd);
    if (it == q->updates.end())
      q->updates.emplace_back(hWnd, part);
    else
      it->second = Union(it->second, part);
  }
  KernelNotify(q.get());
  return TRUE;
}

BOOL ValidateRect(HWND hWnd, const RECT* lpRect) {
  QueuePtr q = OwnerQueue(hWnd);
  if (!q)
    return FALSE;
  {
    std::lock_guard lk(KernelLock());
    auto it = Entry(*q, hWnd);
    if (it == q->updates.end())
      return TRUE;
    // A bounding rectangle cannot lose a middle part: only a rectangle that covers it (or none) validates.
    if (lpRect && (lpRect->left > it->second.left || lpRect->top > it->second.top ||
                   lpRect->right < it->second.right || lpRect->bottom < it->second.bottom))
      return TRUE;
    q->updates.erase(it);
  }
  // A window that waits for its first paint before it is shown on the display may be shown now.
  PresentWindowChanged(hWnd);
  return TRUE;
}

BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
  RECT r = CurrentUpdate(hWnd);
  if (lpRect)
    *lpRect = r;
  return r.right > r.left && r.bottom > r.top;
}

// Sends WM_PAINT straight to the window instead of waiting for the message loop, and does so only
// when an update is pending.
BOOL UpdateWindow(HWND hWnd) {
  if (!IsWindow(hWnd))
    return FALSE;
  RECT r = CurrentUpdate(hWnd);
  if (r.right > r.left && r.bottom > r.top)
    SendMessageW(hWnd, WM_PAINT, 0, 0);
  return TRUE;
}

// The order matters: RDW_INVALIDATE with RDW_UPDATENOW paints the area just added. The region
// argument is ignored, and a null rectangle means the whole client area.
BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN, UINT flags) {
  if (!IsWindow(hWnd))
    return FALSE;
  if (flags & RDW_INVALIDATE)
    InvalidateRect(hWnd, lprcUpdate, (flags & RDW_ERASE) != 0);
  if (flags & RDW_VALIDATE)
    ValidateRect(hWnd, lprcUpdate);
  if (flags & RDW_UPDATENOW)
    UpdateWindow(hWnd);
  return TRUE;
}

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  if (!lpPaint || !IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *lpPaint = PAINTSTRUCT{};
  // Must be read before ValidateRect below removes the entry. Areas invalidated while the caller
  // paints start a new entry and so a later paint.
  lpPaint->rcPaint = CurrentUpdate(hWnd);
  lpPaint->fErase = TRUE;
  ValidateRect(hWnd, nullptr);
  lpPaint->hdc = GetDC(hWnd);
  // A top-level window's paint DC starts as its surface and draws only inside the update rectangle.
  auto dc = win::gdi::LookupAs<win::gdi::DcObj>(lpPaint->hdc, win::gdi::Kind::Dc);
  if (dc && !(GetWindowLongW(hWnd, GWL_STYLE) & WS_CHILD) && !Empty(lpPaint->rcPaint)) {
    cairo_surface_t* s = dc->bitmap->surface;
    // cairo needs a flush before its pixels are touched directly and mark_dirty after they are
    // written.
    cairo_surface_flush(s);
    int stride = cairo_image_surface_get_stride(s);
    unsigned char* bits = cairo_image_surface_get_data(s);
    CopyWindowSurface(hWnd, RECT{0, 0, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)}, bits,
                      stride, nullptr);
    cairo_surface_mark_dirty(s);
    dc->paint = true;
    dc->paintRect = lpPaint->rcPaint;
    dc->clipped = true;
    dc->clip = lpPaint->rcPaint;
    // Taken after the window's surface has been copied in, so that EndPaint's comparison shows
    // just what was drawn between the two calls.
    dc->paintBefore.assign(bits, bits + size_t(stride) * cairo_image_surface_get_height(s));
  }
  return lpPaint->hdc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
  if (!lpPaint || !lpPaint->hdc)
    return TRUE;
  auto dc = win::gdi::LookupAs<win::gdi::DcObj>(lpPaint->hdc, win::gdi::Kind::Dc);
  if (dc && dc->paint && dc->window == hWnd) {
    cairo_surface_t* s = dc->bitmap->surface;
    cairo_surface_flush(s);
    int stride = cairo_image_surface_get_stride(s);
    int width = cairo_image_surface_get_width(s), height = cairo_image_surface_get_height(s);
    const unsigned char* bits = cairo_image_surface_get_data(s);
    // The size test keeps memcmp within both buffers. When no pixel changed, the window surface is
    // not updated.
    if (dc->paintBefore.size() == size_t(stride) * height &&
        memcmp(dc->paintBefore.data(), bits, dc->paintBefore.size()) != 0) {
      win::SurfaceInfo info;
      // The surface keeps the flags it already has; 0 serves when it has no information to give.
      DWORD flags = win::GetWindowSurfaceInfo(hWnd, &info) ? info.flags : 0;
      win::UpdateWindowSurface(hWnd, bits, width, height, stride, &dc->paintRect, flags);
    }
  }
  // Comes last because the pixels read above belong to this DC's bitmap.
  ReleaseDC(hWnd, lpPaint->hdc);
  return TRUE;
}
