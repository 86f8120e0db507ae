/*
 * Turns mouse, key and focus events into a picture index, asks for a repaint when that index
 * changes, and reports clicks to connected receivers. Input handlers store the state and OnPaint
 * later reads it, so drawing happens apart from input. The push button keeps one of five states (1
 * disabled, 2 hot, 3 at rest, 4 pressed), while the two-status button has two halves of four
 * pictures. The picture box holds no such state and signals its click on the press rather than on
 * the release. Pictures are held by pointer, and a missing one is skipped when painting.
 */
#include "lumo/LMButton.h"

#include "lumo/LMTextLayout.h"
#include "lumo/LMToolTip.h"

namespace lumo {
namespace {

bool Inside(const RECT& rc, int x, int y) { return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom; }

int Width(LMImage* image) { return image ? int(image->GetWidth()) : 0; }
int Height(LMImage* image) { return image ? int(image->GetHeight()) : 0; }

void ShowTip(CLMControl* control) {
  if (control->GetToolTip()) ShowControlToolTip(control->GetToolTip());
}
void HideTip(CLMControl* control) {
  if (control->GetToolTip()) HideToolTip();
}

void HandCursor() { SetCursor(LoadCursorW(nullptr, IDC_HAND)); }

// Enabled here means the whole parent chain is enabled, so a control inside a disabled container
// ignores clicks although its own flag is set.
bool Usable(CLMControl* control) { return control->Data()->nVisible && control->IsEnabledInTree(); }

}  // namespace

// ---- Button ------------------------------------------------------------------------------------------------

void CLMButton::SetState(int nState) {
  if (m_data.nState == nState) return;
  m_data.nState = nState;
  Invalidate(&m_pData->rc, 0);
}

// Index 3 is the picture at rest, which stands for the size of the set. The answer is 0 x 0 in the
// other image modes and when that picture is missing.
SIZE CLMButton::GetImageSize() const {
  if (m_data.nImageMode != 1) return SIZE{0, 0};
  return SIZE{Width(m_data.pImages[3]), Height(m_data.pImages[3])};
}

void CLMButton::SetFiveImages(LMImage* const images[5], const int margins[4]) {
  for (int i = 0; i < 5; ++i) m_data.pImages[i] = images[i];
  for (int i = 0; i < 4; ++i) m_data.nMargins[i] = margins[i];
  m_data.nImageMode = 1;
  Invalidate(&m_pData->rc, 0);
}

// The slices lie in groups of three per state, in the order left, centre, right: state 2 uses 6, 7
// and 8, and state 4 uses 12, 13 and 14.
void CLMButton::SetSliceImages(LMImage* const images[15]) {
  for (int i = 0; i < 15; ++i) m_data.pSlices[i] = images[i];
  m_data.nImageMode = 3;
  Invalidate(&m_pData->rc, 0);
}

void CLMButton::OnPaint(CLMPaintSignalArgs* pArgs) {
  Gdiplus::Graphics* g = pArgs->m_pGraphics;
  const RECT& rc = m_pData->rc;
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // Disabling overrides the stored state for this paint without changing it, so the button returns
  // to its stored look once the tree is enabled again.
  int state = IsEnabledInTree() ? m_data.nState : 1;
  // Keeps the index inside the five pictures and the fifteen slices; an unknown state draws as at
  // rest.
  if (state < 0 || state > 4) state = 3;
  // The outer fill stays visible as a one-pixel border around the inner fill, and it turns white
  // in the hot state. This path returns before the caption is drawn.
  if (m_data.nImageMode == 1 && m_data.bColorFill) {
    LMSolidBrush white(0xFFFFFFFFu);
    g->FillRectangle(state == 2 ? white.Get() : m_data.borderBrush.Get(), rc.left, rc.top, w, h);
    g->FillRectangle(m_data.innerBrush.Get(), rc.left + 1, rc.top + 1, w - 2, h - 2);
    return;
  }
  if (m_data.nImageMode == 1) {
    if (m_data.pImages[state]) DrawImageStretched(m_data.pImages[state], g, float(rc.left), float(rc.top), float(w), float(h));
  } else if (m_data.nImageMode == 3) {
    LMImage* left = m_data.pSlices[state * 3];
    LMImage* centre = m_data.pSlices[state * 3 + 1];
    LMImage* right = m_data.pSlices[state * 3 + 2];
    if (left) DrawImage(left, g, rc.left, rc.top);
    if (right) DrawImage(right, g, rc.right - Width(right), rc.top);
    // The centre fills what the sides leave: a 100-pixel button with sides of 10 and 15 gets a
    // centre 75 wide, starting 10 from the left. Its height is the picture's own, not the
    // button's.
    if (centre)
      DrawImageStretched(centre, g, float(rc.left + Width(left)), float(rc.top),
                         float(w - Width(left) - Width(right)), float(Height(centre)));
  }
  if (m_data.nImageMode == 3 || !m_data.strCaption.empty()) {
    ARGB colour = state == 1 ? 0xFFC0C0C0u : (state == 2 || state == 4) ? m_data.dwHoverColor : m_data.dwNormalColor;
    LMSolidBrush brush(colour);
    LMDrawContext ctx{g, m_pData->font, &brush};
    DrawTextInRect(ctx, m_data.strCaption, 2, kLMTextHCenter | kLMTextVCenter, rc.left, rc.top, rc.right, rc.bottom);
  }
}

void CLMButton::OnMouseMove(CLMMouseSignalArgs* pArgs) {
  if (!Usable(this)) return;
  if (Inside(m_pData->rc, pArgs->m_nX, pArgs->m_nY)) HandCursor();
  // While the press lasts, a move keeps the pressed look instead of falling back to hot.
  SetState(m_data.bPressed ? 4 : 2);
}

void CLMButton::OnMouseEnter(CLMMouseSignalArgs* pArgs) {
  // A disabled button stores the hot state too, but OnPaint shows state 1 in its place.
  SetState(2);
  ShowTip(this);
  m_sigMouseEnter.Emit(this, pArgs);
}

void CLMButton::OnMouseLeave(CLMMouseSignalArgs* pArgs) {
  SetState(3);
  HideTip(this);
  m_sigMouseLeave.Emit(this, pArgs);
}

int CLMButton::OnLButtonDown(CLMMouseSignalArgs*) {
  // A nonzero answer makes the parent's OnLButtonDown keep the press and the capture, so even an
  // unusable button consumes the press.
  if (!Usable(this)) return 1;
  m_data.bPressed = 1;
  SetState(4);
  return 1;
}

// A click needs the release to fall inside the rectangle; releasing outside cancels it and returns
// to rest. The button must survive its click receivers, because bPressed is cleared after the
// emit. That happens for an unusable button too, so a button disabled during a press doesn't stay
// pressed.
int CLMButton::OnLButtonUp(CLMMouseSignalArgs* pArgs) {
  HideTip(this);
  if (Usable(this)) {
    if (Inside(m_pData->rc, pArgs->m_nX, pArgs->m_nY)) {
      SetState(2);
      m_sigClick.Emit(this, pArgs);
    } else {
      SetState(3);
    }
  }
  m_data.bPressed = 0;
  return 1;
}

int CLMButton::OnKeyDown(CLMKeySignalArgs* pArgs) {
  if (!Usable(this)) return 0;
  m_sigKey.Emit(this, pArgs);
  return 1;
}

void CLMButton::SetFocus() {
  // The base call has the previous holder drop its focus and records a focusable button at the
  // root.
  CLMControl::SetFocus();
  m_data.bFocused = 1;
  Invalidate(&m_pData->rc, 0);
}

void CLMButton::KillFocus() {
  HideTip(this);
  m_data.bFocused = 0;
  Invalidate(&m_pData->rc, 0);
}

// ---- Picture box -------------------------------------------------------------------------------------------

void CLMPictureBox::OnPaint(CLMPaintSignalArgs* pArgs) {
  Gdiplus::Graphics* g = pArgs->m_pGraphics;
  const RECT& rc = m_pData->rc;
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (m_data.pImage) {
    switch (m_data.nDrawMode) {
      // Mode 2 draws unscaled: the source part has the size of the box and starts at the picture's
      // top left, so a larger picture is cropped at the right and bottom.
      case 2:
        DrawImagePart(m_data.pImage, Gdiplus::RectF(float(rc.left), float(rc.top), float(w), float(h)), g,
                      Gdiplus::RectF(0, 0, float(w), float(h)));
        break;
      // Mode 3 centres the picture unscaled: one 60 wide in a box of 100 starts 20 in, and one of
      // 140 starts 20 before the left edge.
      case 3:
        DrawImage(m_data.pImage, g, rc.left + (w - Width(m_data.pImage)) / 2,
                  rc.top + (h - Height(m_data.pImage)) / 2);
        break;
      default:
        DrawImageStretched(m_data.pImage, g, float(rc.left), float(rc.top), float(w), float(h));
        break;
    }
  } else if (m_data.bFrame) {
    LMPen pen(0xFF000000u, 1.0f);
    // GDI+ draws an outline through its far edges, so one less in each direction keeps the frame
    // inside the box.
    g->DrawRectangle(pen.Get(), rc.left, rc.top, w - 1, h - 1);
  }
  // Children are painted last and so appear on top of the picture.
  CLMControl::OnPaint(pArgs);
}

void CLMPictureBox::SetImage(LMImage* pImage) {
  m_data.pImage = pImage;
  if (m_data.nDrawMode == 2 && pImage) {
    Invalidate(&m_pData->rc, 0);
    // In mode 2 the box takes the picture's size. The change is made on a copy because SetLayout
    // stores the layout and recomputes the rectangle from it.
    CLMLayout layout = m_pData->layout;
    SetLayoutSize(&layout, Height(pImage), Width(pImage));
    SetLayout(layout, 1);
    m_data.rc = m_pData->rc;
  }
  Invalidate(&m_pData->rc, 0);
}

void CLMPictureBox::OnMouseMove(CLMMouseSignalArgs* pArgs) {
  if (m_bHandCursor && Inside(m_pData->rc, pArgs->m_nX, pArgs->m_nY)) HandCursor();
}

void CLMPictureBox::OnMouseEnter(CLMMouseSignalArgs* pArgs) {
  ShowTip(this);
  m_sigMouseEnter.Emit(this, pArgs);
}

void CLMPictureBox::OnMouseLeave(CLMMouseSignalArgs* pArgs) {
  HideTip(this);
  m_sigMouseLeave.Emit(this, pArgs);
}

int CLMPictureBox::OnLButtonDown(CLMMouseSignalArgs* pArgs) {
  HideTip(this);
  if (Usable(this) && Inside(m_pData->rc, pArgs->m_nX, pArgs->m_nY)) m_sigClick.Emit(this, pArgs);
  // The zero answer makes the parent drop the press and the capture at once, since the click has
  // been reported already.
  return 0;
}

// ---- Two-status button -------------------------------------------------------------------------------------

void CLMDoubleStatusBtn::SetIndex(int nIndex) {
  if (m_data.nIndex == nIndex) return;
  m_data.nIndex = nIndex;
  Invalidate(&m_pData->rc, 0);
}

SIZE CLMDoubleStatusBtn::GetImageSize() const { return SIZE{Width(m_data.pImages[0]), Height(m_data.pImages[0])}; }

// Shows the resting picture of the new half and emits no click, so code can set the status without
// notifying receivers.
void CLMDoubleStatusBtn::SetStatus(int nStatus) {
  m_data.nStatus = nStatus;
  SetIndex(nStatus ? 4 : 0);
}

void CLMDoubleStatusBtn::SetImages(LMImage* const images[8]) {
  for (int i = 0; i < 8; ++i) m_data.pImages[i] = images[i];
  Invalidate(&m_pData->rc, 0);
}

void CLMDoubleStatusBtn::Enable(int nEnable) {
  m_data.bEnabled = nEnable;
  bool second = m_data.nStatus != 0;
  SetIndex(nEnable ? (second ? 4 : 0) : (second ? 7 : 3));
}

void CLMDoubleStatusBtn::OnPaint(CLMPaintSignalArgs* pArgs) {
  int index = m_data.nIndex >= 0 && m_data.nIndex < 8 ? m_data.nIndex : 0;
  if (m_data.pImages[index]) DrawImage(m_data.pImages[index], pArgs->m_pGraphics, m_pData->rc.left, m_pData->rc.top);
}

void CLMDoubleStatusBtn::OnMouseMove(CLMMouseSignalArgs* pArgs) {
  if (!m_data.bEnabled) return;
  if (Inside(m_pData->rc, pArgs->m_nX, pArgs->m_nY)) HandCursor();
  bool second = m_data.nStatus != 0;
  SetIndex(m_data.bPressed ? (second ? 6 : 2) : (second ? 5 : 1));
}

void CLMDoubleStatusBtn::OnMouseEnter(CLMMouseSignalArgs*) {
  ShowTip(this);
  if (m_data.bEnabled) SetIndex(m_data.nStatus ? 5 : 1);
}

void CLMDoubleStatusBtn::OnMouseLeave(CLMMouseSignalArgs*) {
  HideTip(this);
  if (m_data.bEnabled) SetIndex(m_data.nStatus ? 4 : 0);
}

int CLMDoubleStatusBtn::OnLButtonDown(CLMMouseSignalArgs*) {
  if (!m_data.bEnabled) return 1;
  SetIndex(m_data.nStatus ? 6 : 2);
  m_data.bPressed = 1;
  return 1;
}

int CLMDoubleStatusBtn::OnLButtonUp(CLMMouseSignalArgs* pArgs) {
  HideTip(this);
  if (!m_data.bEnabled) return 1;
  if (Inside(m_pData->rc, pArgs->m_nX, pArgs->m_nY)) {
    // The status flips before the emit, so a receiver reads the new value. From status 0 and index
    // 2, SetStatus gives status 1 and index 4, then the hot picture 5 replaces it because the
    // cursor is still over the button.
    SetStatus(!m_data.nStatus);
    SetIndex(m_data.nStatus ? 5 : 1);
    m_sigClick.Emit(this, pArgs);
  } else {
    SetIndex(m_data.nStatus ? 4 : 0);
  }
  m_data.bPressed = 0;
  return 1;
}

void CLMDoubleStatusBtn::SetFocus() {
  CLMControl::SetFocus();
  m_data.bFocused = 1;
  Invalidate(&m_pData->rc, 0);
}

void CLMDoubleStatusBtn::KillFocus() {
  m_data.bFocused = 0;
  Invalidate(&m_pData->rc, 0);
}

}  // namespace lumo
