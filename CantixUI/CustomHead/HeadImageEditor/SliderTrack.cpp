/*
 * Keeps a slider's thumb and its value from 0 to 100 in step, whether the change comes from code,
 * a drag or the wheel. The free functions lay out the hue caption and turn slider values into
 * shade parameters.
 */
#include "CustomHead/HeadImageEditor/SliderTrack.h"

#include <algorithm>

#include <Common/NVString.h>

namespace {

bool Holds(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

void SliderTrack::CentreThumbUnderBar() {
  const int w = m_thumb.right - m_thumb.left, h = m_thumb.bottom - m_thumb.top;
  const int x = (m_bar.left + m_bar.right - w) / 2;
  m_thumb = RECT{x, m_bar.bottom, x + w, m_bar.bottom + h};
}

// Moves the thumb sideways only, to an offset counted from the bar's left edge: width 200 and
// value 25 give left 50.
void SliderTrack::PlaceThumb() {
  const int w = m_thumb.right - m_thumb.left;
  m_thumb.left = (m_bar.right - m_bar.left) * m_nValue / 100;
  m_thumb.right = m_thumb.left + w;
}

bool SliderTrack::SetPercent(int value) {
  if (value == m_nValue)
    return false;
  m_nValue = value;
  PlaceThumb();
  return true;
}

// A press at an unmoved point starts the drag but returns false, since nothing has shifted yet.
// With a bar from 10 to 210, dragging to 60 gives left 50 and value 25; points beyond the ends are
// clamped.
bool SliderTrack::DragStep(POINT p, bool press) {
  const bool unchanged = p.x == m_last.x && p.y == m_last.y;
  if (!unchanged)
    m_last = p;
  RECT hit = m_bar;
  if (m_kind == Kind::kShade)
    hit.top = m_thumb.top;
  hit.bottom = m_thumb.bottom;
  if (press && (Holds(hit, p) || Holds(m_thumb, p)))
    m_bDragging = true;
  if (unchanged || !m_bDragging)
    return false;
  const int x = std::clamp<int>(p.x, m_bar.left, m_bar.right);
  const int left = x - m_bar.left;
  // The right edge moves first, because the shift is measured from the old left edge.
  m_thumb.right += left - m_thumb.left;
  m_thumb.left = left;
  const int width = m_bar.right - m_bar.left;
  // A bar always has a width in the layouts; a zero-width one keeps its value.
  if (width > 0)
    m_nValue = (x - m_bar.left) * 100 / width;
  return true;
}

bool SliderTrack::Release() {
  if (!m_bDragging)
    return false;
  m_bDragging = false;
  return true;
}

// One step per call, however large delta is.
void SliderTrack::Wheel(int delta) {
  if (delta > 0) {
    if (m_nValue < 100)
      ++m_nValue;
  } else if (m_nValue > 0) {
    --m_nValue;
  }
  PlaceThumb();
}

std::wstring HueCaption(const wchar_t* title, int value) {
  CNVStringW text;
  text.Format(L"%s%d/100", title ? title : L"", value);
  return std::wstring(text.GetString());
}

// The text width just centres the left edge; the box is 100 wide regardless. Slider 200 and text
// 60 give 70 to 170.
RECT HueCaptionRect(int sliderWidth, int textWidth, int containerHeight) {
  const int left = (sliderWidth - textWidth) / 2;
  return RECT{left, containerHeight + 4, left + 100, containerHeight + 16};
}

// Maps 0..100 to 5..95, while ShadeDrawnBound maps it to 5..100: 50 gives 50 here and 53 there.
int ShadeReportedBound(int p1) {
  return p1 * 90 / 100 + 5;
}

int ShadeReportedDegree(int p2) {
  return p2 * 25 / 100;
}

int ShadeDrawnBound(int p1) {
  return static_cast<int>(p1 * 95 / 100.0 + 0.5 + 5.0);
}

int ShadeDrawnDegree(int p2) {
  return static_cast<int>(p2 * 25 / 100.0);
}

// Truncates: 200 gives 21, 100 gives 10.
int ShadeResetBoundPercent(int value) {
  const float f = static_cast<float>(value / 200.0);
  return static_cast<int>(f * 20.0 * 100.0 / 95.0);
}
