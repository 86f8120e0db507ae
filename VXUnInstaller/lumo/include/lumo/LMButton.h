/*
 * Three controls that override the paint and mouse operations of CLMControl, keep what they draw
 * in a plain record and report to their users through signals. The records hold raw picture
 * pointers and free none of them, so a picture must outlive its use by a control. The button and
 * the picture box hand out a writable record; the two-status button gives a const view, so changes
 * go through its methods.
 */
#pragma once
// Picture controls of lumo: the image button (five pictures, three slices or a plain colour fill), the picture
// box and the two-status button. Their pictures come from the skin. UI thread only.
#include <string>

#include "lumo/LMControl.h"
#include "lumo/LMDrawing.h"

namespace lumo {

struct CLMButtonData {
  int bPressed = 0;
  int nState = 3;  // 0 default, 1 disabled, 2 hover, 3 normal, 4 pressed
  LMImage* pSlices[15] = {};
  LMImage* pImages[5] = {};
  std::wstring strCaption;
  ARGB dwNormalColor = 0xFF000000;
  ARGB dwHoverColor = 0xFF000000;
  int nImageMode = 0;  // 1 five images, 3 three slices
  int nMargins[4] = {0, 0, 0, 0};
  int bFocused = 0;
  int bColorFill = 0;
  // Both brushes own a GDI+ object for the life of the record, so a button must be destroyed
  // before GDI+ shuts down.
  LMSolidBrush innerBrush{0xFF000000u};
  LMSolidBrush borderBrush{0xFF000000u};
};

class CLMButton : public CLMControl {
 public:
  ~CLMButton() override = default;
  void OnPaint(CLMPaintSignalArgs* pArgs) override;
  void OnMouseMove(CLMMouseSignalArgs* pArgs) override;
  void OnMouseEnter(CLMMouseSignalArgs* pArgs) override;
  void OnMouseLeave(CLMMouseSignalArgs* pArgs) override;
  int OnLButtonDown(CLMMouseSignalArgs* pArgs) override;
  int OnLButtonUp(CLMMouseSignalArgs* pArgs) override;
  int OnKeyDown(CLMKeySignalArgs* pArgs) override;
  void SetFocus() override;
  void KillFocus() override;

  SIZE GetImageSize() const;
  // The array bounds are not enforced, as the parameters decay to pointers: callers must supply
  // five pictures and four margins.
  void SetFiveImages(LMImage* const images[5], const int margins[4]);
  void SetSliceImages(LMImage* const images[15]);
  // Writing through this reference bypasses SetState and requests no repaint by itself.
  CLMButtonData& Record() { return m_data; }
  const CLMButtonData& Record() const { return m_data; }

  CLMSignal m_sigClick;
  CLMSignal m_sigKey;
  CLMSignal m_sigMouseEnter;
  CLMSignal m_sigMouseLeave;

 protected:
  void SetState(int nState);
  CLMButtonData m_data;
};

struct CLMPictureData {
  int nDrawMode = 0;  // 0, 1 scaled; 2 top-left part, sized to the picture; 3 natural size, centred
  LMImage* pImage = nullptr;
  int bFrame = 1;
  RECT rc{0, 0, 0, 0};
};

class CLMPictureBox : public CLMControl {
 public:
  void OnPaint(CLMPaintSignalArgs* pArgs) override;
  void OnMouseMove(CLMMouseSignalArgs* pArgs) override;
  void OnMouseEnter(CLMMouseSignalArgs* pArgs) override;
  void OnMouseLeave(CLMMouseSignalArgs* pArgs) override;
  int OnLButtonDown(CLMMouseSignalArgs* pArgs) override;
  void SetImage(LMImage* pImage);
  CLMPictureData& Record() { return m_data; }

  int m_bHandCursor = 0;
  CLMSignal m_sigClick;
  CLMSignal m_sigMouseEnter;
  CLMSignal m_sigMouseLeave;

 private:
  CLMPictureData m_data;
};

struct CLMDoubleStatusData {
  int bPressed = 0;
  int nStatus = 0;
  // The second status starts at 4, so its pressed picture is 4 + 2 = 6. The order differs from
  // CLMButtonData::nState, where 1 is disabled and 3 normal, so the values are not
  // interchangeable.
  int nIndex = 0;  // first status 0..3 (normal, hover, pressed, disabled), second 4..7
  // Stored apart from the base's nEnabled; writing one does not change the other.
  int bEnabled = 1;
  LMImage* pImages[8] = {};
  int bFocused = 0;
};

class CLMDoubleStatusBtn : public CLMControl {
 public:
  void Enable(int nEnable) override;
  void OnPaint(CLMPaintSignalArgs* pArgs) override;
  void OnMouseMove(CLMMouseSignalArgs* pArgs) override;
  void OnMouseEnter(CLMMouseSignalArgs* pArgs) override;
  void OnMouseLeave(CLMMouseSignalArgs* pArgs) override;
  int OnLButtonDown(CLMMouseSignalArgs* pArgs) override;
  int OnLButtonUp(CLMMouseSignalArgs* pArgs) override;
  // Answers 0 without calling the base, so a key press does nothing here even while the button has
  // focus.
  int OnKeyDown(CLMKeySignalArgs*) override { return 0; }
  void SetFocus() override;
  void KillFocus() override;

  SIZE GetImageSize() const;
  void SetStatus(int nStatus);
  void SetImages(LMImage* const images[8]);
  const CLMDoubleStatusData& Record() const { return m_data; }

  CLMSignal m_sigClick;
  CLMSignal m_sigSecond;

 private:
  void SetIndex(int nIndex);
  CLMDoubleStatusData m_data;
};

}  // namespace lumo
