#pragma once
// Small pieces the record dialog and the device test share: binding named elements of their layout (a missing one
// logs the assertion line the way the client logs them), painting a camera frame upright, and a progress shown as
// a slider and a "mm:ss | mm:ss" text.
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/ZLRender.h>
#include <HB/HB.h>
#include <win/cstring.h>

namespace recordui {

void LogBindFailure(const wchar_t* file, const wchar_t* name, const wchar_t* member, bool wrapper);

// The element `name` of the window as a frame.
bool BindFrame(IHBWin* wnd, const wchar_t* file, const wchar_t* name, CComPtr<IHBFrame>& out, const wchar_t* member);

template <class W>
bool BindWrapper(IHBWin* wnd, const wchar_t* file, const wchar_t* name, W& wrapper, const wchar_t* member) {
  if (wnd && wrapper.AttachToElementByName(wnd, const_cast<wchar_t*>(name)))
    return true;
  LogBindFailure(file, name, member, true);
  return false;
}

// A bottom-up camera frame painted top-down (24- and 32-bit rows reversed; other depths as they come).
void PaintUpright(CZLRender& render, const BYTE* bytes, int length);

// The slider at position ÷ duration × 1000 and the text "%s | %s" of both as minutes and seconds.
void ShowProgress(double position, double duration, CPWHBSlider& slider, CPWHBStatic& text);

}  // namespace recordui
