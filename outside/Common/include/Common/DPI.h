#pragma once
// Screen scale of the UI engine.
//
// The DPI-adapt flag says whether the engine scales layouts for the screen. While it is 0 (as the client sets it
// at start) the scale is 1. Set to non-zero, the scale becomes AppliedDPI / 96, AppliedDPI being the value of
// that name under HKEY_CURRENT_USER "Control Panel\Desktop\WindowMetrics" (a DWORD; 96 when missing or 0), read
// when the flag is set. The flag and the scale are process-wide; set them before windows are made.
//
// Scale* multiply by the scale and Unscale* divide by it, each rounding to the nearest integer (halves away from
// zero). They always convert: the per-thread "scale ignore" flag only tells the engine's own drawing and
// measuring that the caller already works in screen pixels. CDPIScaleIgnoreHelper sets that flag for its scope,
// CDPIScaleIgnoreResetHelper clears it for its scope; both put back the value they found.
#include <win/types.h>

namespace Util::HB::DPI {

void SetDPIAdapt(BOOL adapt);
BOOL IsDPIAdapt();
// The current scale (1.0 while the flag is 0).
double GetScale();

// The calling thread's scale-ignore flag (FALSE on a new thread).
BOOL IsScaleIgnore();
void SetScaleIgnore(BOOL ignore);

LONG ScaleLONG(LONG value);
LONG UnscaleLONG(LONG value);
void ScaleSIZE(SIZE* size);
void UnscaleSIZE(SIZE* size);
void ScalePOINT(POINT* point);
void UnscalePOINT(POINT* point);
void ScaleRECT(RECT* rect);
void UnscaleRECT(RECT* rect);

}  // namespace Util::HB::DPI

// Drawing inside this scope works in screen pixels: the thread's scale-ignore flag is set.
class CDPIScaleIgnoreHelper {
 public:
  CDPIScaleIgnoreHelper() : saved_(Util::HB::DPI::IsScaleIgnore()) { Util::HB::DPI::SetScaleIgnore(TRUE); }
  ~CDPIScaleIgnoreHelper() { Util::HB::DPI::SetScaleIgnore(saved_); }
  CDPIScaleIgnoreHelper(const CDPIScaleIgnoreHelper&) = delete;
  CDPIScaleIgnoreHelper& operator=(const CDPIScaleIgnoreHelper&) = delete;

 private:
  BOOL saved_;
};

// Measuring inside this scope works in layout units again: the thread's scale-ignore flag is cleared.
class CDPIScaleIgnoreResetHelper {
 public:
  CDPIScaleIgnoreResetHelper() : saved_(Util::HB::DPI::IsScaleIgnore()) { Util::HB::DPI::SetScaleIgnore(FALSE); }
  ~CDPIScaleIgnoreResetHelper() { Util::HB::DPI::SetScaleIgnore(saved_); }
  CDPIScaleIgnoreResetHelper(const CDPIScaleIgnoreResetHelper&) = delete;
  CDPIScaleIgnoreResetHelper& operator=(const CDPIScaleIgnoreResetHelper&) = delete;

 private:
  BOOL saved_;
};
