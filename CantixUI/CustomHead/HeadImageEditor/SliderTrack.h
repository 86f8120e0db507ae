#pragma once
// The value track shared by the avatar editor's hue and shade sliders: a bar with a thumb under it, a percent
// that starts at 50, the drag steps and the wheel, and the numbers the panels draw and report. Rectangles are
// in the slider's coordinates (the hue slider's container, the shade slider itself). The calling slider fires
// its event when a member says so. UI thread only.
#include <win/gdi.h>

#include <string>

class SliderTrack {
 public:
  // The shade slider's bar is hit between the thumb's top and bottom; the hue slider's from the bar's top.
  enum class Kind { kHue, kShade };

  explicit SliderTrack(Kind kind) : m_kind(kind) {}

  void SetBar(const RECT& bar) { m_bar = bar; }
  void SetThumb(const RECT& thumb) { m_thumb = thumb; }
  // The hue slider's first place: centred under the bar.
  void CentreThumbUnderBar();
  const RECT& Bar() const { return m_bar; }
  const RECT& Thumb() const { return m_thumb; }
  int Percent() const { return m_nValue; }
  bool IsDragging() const { return m_bDragging; }

  // A new value is stored unchecked and the thumb placed for it: true (fire the event); false for the same value.
  bool SetPercent(int value);
  // One drag step at point `p` (a press may start the drag). True when the value was recomputed (repaint).
  bool DragStep(POINT p, bool press);
  // The release: true (fire the event) when a drag ended.
  bool Release();
  // The shade slider's wheel: one step up or down within 0..100; the caller fires whether or not it changed.
  void Wheel(int delta);

 private:
  void PlaceThumb();

  Kind m_kind;
  RECT m_bar{};
  RECT m_thumb{};
  bool m_bDragging = false;
  POINT m_last{-1, -1};
  int m_nValue = 50;
};

// The hue slider's caption: title, value, "/100".
std::wstring HueCaption(const wchar_t* title, int value);
// Where it goes: centred in the slider's width, 100 wide, 4 to 16 pixels under the container.
RECT HueCaptionRect(int sliderWidth, int textWidth, int containerHeight);

// The shade panel's numbers for the bound (p1) and degree (p2) sliders' percents: what its event reports and
// what it draws beside the sliders.
int ShadeReportedBound(int p1);
int ShadeReportedDegree(int p2);
int ShadeDrawnBound(int p1);
int ShadeDrawnDegree(int p2);
// The bound slider's percent for the editor's reset value.
int ShadeResetBoundPercent(int value);
