/*
 * Binds named layout elements with logged failures, paints camera frames and shows playback
 * progress for the dialogs that share these helpers.
 */
#include "RecordUiHelpers.h"

#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/UtilHB.h>
#include <HBHost/CantixHelpers.h>

#include <vector>

namespace recordui {

void LogBindFailure(const wchar_t* file, const wchar_t* name, const wchar_t* member, bool wrapper) {
  CStringW op;
  if (wrapper)
    op.Format(L"%s.AttachToElementByName(m_pWnd, L\"%s\")", member, name);
  else
    op.Format(L"SUCCEEDED(Util::HB::GetElementByName(m_pWnd, _T(\"%s\") , &%s)) && %s", name, member, member);
  hbwrapper::LogAssert(file, __LINE__, op.GetString());
}

bool BindFrame(IHBWin* wnd, const wchar_t* file, const wchar_t* name, CComPtr<IHBFrame>& out, const wchar_t* member) {
  // Released first, so a failed bind does not leave an earlier element in `out`.
  out.Release();
  if (wnd && Util::HB::GetElementByName<IHBFrame>(wnd, name, out) && out)
    return true;
  LogBindFailure(file, name, member, false);
  return false;
}

void PaintUpright(CZLRender& render, const BYTE* bytes, int length) {
  if (!bytes || length <= 0 || render.CheckBufferInvalid(unsigned(length)))
    return;
  const BITMAPINFOHEADER& h = render.GetBMPHeader();
  // The rows are reversed in place, so this works on a copy and leaves the caller's frame as it
  // was.
  std::vector<BYTE> rows(bytes, bytes + length);
  // A negative biHeight marks a top-down bitmap; the row count is its absolute value, -480 giving
  // 480.
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (h.biBitCount == 24)
    FlipImageRows24(rows.data(), h.biWidth, height);
  else if (h.biBitCount == 32)
    FlipImageRows32(rows.data(), h.biWidth, height);
  render.SetRenderBuffer(rows.data(), length);
}

void ShowProgress(double position, double duration, CPWHBSlider& slider, CPWHBStatic& text) {
  // 30 s of 120 s puts the slider at 250; an unknown duration of 0 keeps it at 0 and avoids the
  // division.
  slider.SetPos(duration > 0 ? int(position / duration * 1000.0) : 0);
  CStringW pos, dur, line;
  FormatSecondsAsClock(pos, ULONGLONG(position > 0 ? position : 0), FALSE);
  FormatSecondsAsClock(dur, ULONGLONG(duration > 0 ? duration : 0), FALSE);
  line.Format(L"%s | %s", pos.GetString(), dur.GetString());
  text.SetText(line);
}

}  // namespace recordui
