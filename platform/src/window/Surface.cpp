// Window surfaces (win/surface.h).
#include <win/surface.h>
#include <win/window.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "window/WindowInternal.h"

namespace win::detail {
namespace {

struct Surface {
  SurfaceInfo info;
  std::vector<BYTE> pixels;
};

struct Surfaces {
  std::mutex lock;
  std::unordered_map<HWND, std::shared_ptr<Surface>> byWindow;
};

Surfaces& All() {
  static auto* s = new Surfaces();
  return *s;
}

}  // namespace

void DropWindowSurface(HWND hwnd) {
  std::lock_guard g(All().lock);
  All().byWindow.erase(hwnd);
}

}  // namespace win::detail

namespace win {

using detail::All;
using detail::Surface;

bool UpdateWindowSurface(HWND hwnd, const BYTE* bits, int width, int height, int stride, const RECT* dirty,
                         DWORD flags) {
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
    s.info.width = width;
    s.info.height = height;
    s.pixels.assign(size_t(width) * height * 4, 0);
  } else if (dirty) {
    r = RECT{std::max<LONG>(0, dirty->left), std::max<LONG>(0, dirty->top), std::min<LONG>(width, dirty->right),
             std::min<LONG>(height, dirty->bottom)};
  }
  for (LONG y = r.top; y < r.bottom && r.right > r.left; ++y)
    memcpy(&s.pixels[(size_t(y) * width + r.left) * 4], bits + size_t(y) * stride + size_t(r.left) * 4,
           size_t(r.right - r.left) * 4);
  s.info.flags = flags;
  ++s.info.serial;
  return true;
}

bool SetWindowSurfaceOpacity(HWND hwnd, BYTE opacity) {
  if (!IsWindow(hwnd))
    return false;
  std::lock_guard g(All().lock);
  auto& slot = All().byWindow[hwnd];
  if (!slot)
    slot = std::make_shared<Surface>();
  if (slot->info.opacity != opacity) {
    slot->info.opacity = opacity;
    ++slot->info.serial;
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
  if (pixels)
    *pixels = it->second->pixels;
  if (info)
    *info = it->second->info;
  return true;
}

}  // namespace win
