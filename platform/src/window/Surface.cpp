// Window surfaces (win/surface.h).
#include <win/surface.h>
#include <win/window.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "gdi/PixelMemory.h"
#include "present/PresentHooks.h"
#include "window/WindowInternal.h"

namespace win::detail {
namespace {

// Pixel storage (see PixelMemory.h: window-size buffers on huge pages).
class Storage {
 public:
  Storage() = default;
  // Copying is off because the buffer has one owner; two copies would both free it in the
  // destructor.
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() { FreePixels(bits_, size_); }
  // Frees the old buffer before asking for the new one, so the old pixels are gone even when
  // allocation fails. On failure Bits() is null and Size() is 0.
  bool Resize(size_t size) {
    FreePixels(bits_, size_);
    bits_ = static_cast<BYTE*>(AllocPixels(size));
    size_ = bits_ ? size : 0;
    return bits_ != nullptr;
  }
  BYTE* Bits() const { return bits_; }
  size_t Size() const { return size_; }

 private:
  BYTE* bits_ = nullptr;
  size_t size_ = 0;
};

// An info.width of 0 marks a surface without pixels, as when opacity was set before the first
// update. The read functions report such a surface as absent.
struct Surface {
  SurfaceInfo info;
  Storage pixels;
};

struct Surfaces {
  std::mutex lock;
  std::unordered_map<HWND, std::shared_ptr<Surface>> byWindow;
};

// Created on first use and never deleted, so the map and its lock outlive static destruction.
Surfaces& All() {
  static auto* s = new Surfaces();
  return *s;
}

}  // namespace

void DropWindowSurface(HWND hwnd) {
  std::lock_guard g(All().lock);
  All().byWindow.erase(hwnd);
}

// Copies the part at its surface coordinates, so dst must be addressed from the surface's top left
// corner. With part.left 10, part.top 2 and dstStride 400, the first byte goes to 2 * 400 + 10 * 4
// = 840.
bool CopyWindowSurface(HWND hwnd, const RECT& part, BYTE* dst, int dstStride, SurfaceInfo* info) {
  std::lock_guard g(All().lock);
  auto it = All().byWindow.find(hwnd);
  if (it == All().byWindow.end() || it->second->info.width == 0)
    return false;
  const Surface& s = *it->second;
  if (info)
    *info = s.info;
  RECT r{std::max<LONG>(0, part.left), std::max<LONG>(0, part.top), std::min<LONG>(s.info.width, part.right),
         std::min<LONG>(s.info.height, part.bottom)};
  // The width test keeps an empty or inverted clip from turning into a huge size_t byte count.
  for (LONG y = r.top; y < r.bottom && r.right > r.left; ++y)
    memcpy(dst + size_t(y) * dstStride + size_t(r.left) * 4,
           s.pixels.Bits() + (size_t(y) * s.info.width + r.left) * 4, size_t(r.right - r.left) * 4);
  return true;
}

}  // namespace win::detail

namespace win {

using detail::All;
using detail::Surface;

bool UpdateWindowSurface(HWND hwnd, const BYTE* bits, int width, int height, int stride, const RECT* dirty,
                         DWORD flags) {
  // The 16384 cap keeps width * 4 within int, at most 65536, and bounds a surface to 1 GiB.
  if (!bits || width < 1 || height < 1 || width > 16384 || height > 16384 || stride < width * 4 ||
      !IsWindow(hwnd))
    return false;
  std::lock_guard g(All().lock);
  auto& slot = All().byWindow[hwnd];
  if (!slot)
    slot = std::make_shared<Surface>();
  Surface& s = *slot;
  RECT r{0, 0, width, height};
  if (s.info.width != width || s.info.height != height) {
    // Zeroed before Resize so that a failed allocation leaves the surface marked as having no
    // pixels. On a size change dirty is ignored, because the fresh buffer needs every row.
    s.info.width = s.info.height = 0;
    if (!s.pixels.Resize(size_t(width) * height * 4))
      return false;
    s.info.width = width;
    s.info.height = height;
  } else if (dirty) {
    r = RECT{std::max<LONG>(0, dirty->left), std::max<LONG>(0, dirty->top), std::min<LONG>(width, dirty->right),
             std::min<LONG>(height, dirty->bottom)};
  }
  // Source rows are stride bytes apart, stored rows exactly width * 4.
  for (LONG y = r.top; y < r.bottom && r.right > r.left; ++y)
    memcpy(s.pixels.Bits() + (size_t(y) * width + r.left) * 4, bits + size_t(y) * stride + size_t(r.left) * 4,
           size_t(r.right - r.left) * 4);
  s.info.flags = flags;
  ++s.info.serial;
  // Runs with the surface lock held, and std::mutex is not recursive, so this call must not
  // re-enter the surface functions on the same thread.
  detail::PresentSurfaceDamaged(hwnd, r);
  return true;
}

bool SetWindowSurfaceOpacity(HWND hwnd, BYTE opacity) {
  if (!IsWindow(hwnd))
    return false;
  std::lock_guard g(All().lock);
  auto& slot = All().byWindow[hwnd];
  if (!slot)
    slot = std::make_shared<Surface>();
  // An unchanged opacity leaves the serial alone and notifies nobody.
  if (slot->info.opacity != opacity) {
    slot->info.opacity = opacity;
    ++slot->info.serial;
    detail::PresentWindowChanged(hwnd);
  }
  return true;
}

bool GetWindowSurfaceInfo(HWND hwnd, SurfaceInfo* info) {
  std::lock_guard g(All().lock);
  auto it = All().byWindow.find(hwnd);
  if (it == All().byWindow.end() || it->second->info.width == 0)
    return false;
  if (info)
    *info = it->second->info;
  return true;
}

bool ReadWindowSurface(HWND hwnd, std::vector<BYTE>* pixels, SurfaceInfo* info) {
  std::lock_guard g(All().lock);
  auto it = All().byWindow.find(hwnd);
  if (it == All().byWindow.end() || it->second->info.width == 0)
    return false;
  // The copy is tightly packed: row y starts at y * width * 4.
  if (pixels)
    pixels->assign(it->second->pixels.Bits(), it->second->pixels.Bits() + it->second->pixels.Size());
  if (info)
    *info = it->second->info;
  return true;
}

}  // namespace win

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE bAlpha, DWORD dwFlags) {
  if (!IsWindow(hwnd) || !(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dwFlags & LWA_ALPHA)
    win::SetWindowSurfaceOpacity(hwnd, bAlpha);
  return TRUE;
}
