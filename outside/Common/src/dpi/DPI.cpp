// The DPI-adapt flag, the scale it gives, the per-thread scale-ignore flag and the conversions.
#include <Common/DPI.h>
#include <win/registry.h>

#include <atomic>
#include <cmath>

namespace Util::HB::DPI {
namespace {

std::atomic<BOOL> g_adapt{FALSE};
std::atomic<double> g_scale{1.0};
// Each thread has its own flag; the conversions below do not consult it.
thread_local BOOL t_ignore = FALSE;

// Falls back to 96, which is scale 1.0, when the value is missing, unreadable, of another type or
// zero. The scale therefore cannot be zero, which UnscaleLONG relies on when it divides.
DWORD ReadAppliedDpi() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  DWORD type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop\\WindowMetrics", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return 96;
  LSTATUS rc = RegQueryValueExW(key, L"AppliedDPI", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || value == 0)
    return 96;
  return value;
}

// Clamps before the cast, since converting an out-of-range double to LONG is undefined. 2.5 gives
// 3 and -2.5 gives -3.
LONG Round(double v) {
  double r = std::round(v);  // halves away from zero
  if (r > 2147483647.0)
    return 2147483647;
  if (r < -2147483648.0)
    return static_cast<LONG>(-2147483647 - 1);
  return static_cast<LONG>(r);
}

}  // namespace

// The registry is read only here, so a later DPI change has no effect until the next call. An
// applied DPI of 144 gives 1.5.
void SetDPIAdapt(BOOL adapt) {
  g_adapt.store(adapt ? TRUE : FALSE);
  g_scale.store(adapt ? ReadAppliedDpi() / 96.0 : 1.0);
}

BOOL IsDPIAdapt() {
  return g_adapt.load();
}
double GetScale() {
  return g_scale.load();
}

BOOL IsScaleIgnore() {
  return t_ignore;
}
void SetScaleIgnore(BOOL ignore) {
  t_ignore = ignore ? TRUE : FALSE;
}

LONG ScaleLONG(LONG value) {
  return Round(value * GetScale());
}
// Rounding can lose a unit: at scale 1.5, 7 unscales to 5, which scales back to 8.
LONG UnscaleLONG(LONG value) {
  return Round(value / GetScale());
}

void ScaleSIZE(SIZE* size) {
  if (!size)
    return;
  size->cx = ScaleLONG(size->cx);
  size->cy = ScaleLONG(size->cy);
}
void UnscaleSIZE(SIZE* size) {
  if (!size)
    return;
  size->cx = UnscaleLONG(size->cx);
  size->cy = UnscaleLONG(size->cy);
}
void ScalePOINT(POINT* point) {
  if (!point)
    return;
  point->x = ScaleLONG(point->x);
  point->y = ScaleLONG(point->y);
}
void UnscalePOINT(POINT* point) {
  if (!point)
    return;
  point->x = UnscaleLONG(point->x);
  point->y = UnscaleLONG(point->y);
}
// Edges are rounded one by one, so a width may differ from its scaled value: at 1.5, left 1 and
// right 2 become 2 and 3, width 1, while ScaleLONG(1) is 2.
void ScaleRECT(RECT* rect) {
  if (!rect)
    return;
  rect->left = ScaleLONG(rect->left);
  rect->top = ScaleLONG(rect->top);
  rect->right = ScaleLONG(rect->right);
  rect->bottom = ScaleLONG(rect->bottom);
}
void UnscaleRECT(RECT* rect) {
  if (!rect)
    return;
  rect->left = UnscaleLONG(rect->left);
  rect->top = UnscaleLONG(rect->top);
  rect->right = UnscaleLONG(rect->right);
  rect->bottom = UnscaleLONG(rect->bottom);
}

}  // namespace Util::HB::DPI
