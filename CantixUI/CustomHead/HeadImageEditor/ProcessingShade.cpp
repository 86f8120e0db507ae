/*
 * Runs the blur brush on three pictures and a mask: m_pWorking is the editor's picture being
 * changed, m_pSharp its unblurred copy, m_pBlurred the state a finished stroke is rebuilt from.
 * Attach comes first, then Prepare blurs the picture and makes the mask. Pointer messages paint
 * sharp circles into the working picture and gather the touched area in m_rcDirty; releasing the
 * button softens the mask and blends again. ApplyToPicture repeats blur and blend on a picture of
 * another size.
 */
#include "CustomHead/HeadImageEditor/ProcessingShade.h"

#include <algorithm>

#include <xImage/ximage.h>

#include "CustomHead/HeadImageEditor/BoxBlur.h"
#include "CustomHead/HeadImageEditor/xImageUtil.h"

namespace {

// Inverted on purpose: IsEmpty is true for it, and a min/max union with a real rectangle gives
// just that rectangle.
constexpr RECT kEmptyDirty{INT_MAX, INT_MAX, INT_MIN, INT_MIN};

bool IsEmpty(const RECT& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

// An empty area is replaced, not merged; otherwise a zeroed RECT would pull the union to the
// corner 0,0.
void Include(RECT& area, const RECT& more) {
  if (IsEmpty(area)) {
    area = more;
    return;
  }
  area.left = std::min(area.left, more.left);
  area.top = std::min(area.top, more.top);
  area.right = std::max(area.right, more.right);
  area.bottom = std::max(area.bottom, more.bottom);
}

RECT Around(int x, int y, int r) {
  return RECT{x - r, y - r, x + r, y + r};
}

bool SameSize(const CxImage* a, const CxImage* b) {
  return a && b && a->GetWidth() == b->GetWidth() && a->GetHeight() == b->GetHeight();
}

}  // namespace

CProcessingShade::CProcessingShade() = default;
CProcessingShade::~CProcessingShade() = default;

// Gives an odd window that stops growing at radius 50: radius 10 gives 2 * 2 + 1 = 5, radius 50 or
// more gives 12 * 2 + 1 = 25, radius 3 gives 1.
int CProcessingShade::SmoothingWindow(int radius) {
  return (std::min(radius, 50) / 4) * 2 + 1;
}

HRESULT CProcessingShade::Attach(IShadeView* view) {
  if (!view)
    return E_FAIL;
  m_pView = view;
  m_rcTarget = view->TargetRect();
  if (!m_pSharp)
    m_pSharp = std::make_unique<CxImage>();
  if (!m_pBlurred)
    m_pBlurred = std::make_unique<CxImage>();
  m_bChanged = 0;
  m_bAttached = 1;
  return S_OK;
}

// Blurs in place, so the caller must have saved the sharp pixels first. Level 3 gives a window of
// 7. GetEffWidth is the row length in bytes with its padding.
void CProcessingShade::BlurWhole(CxImage* picture) const {
  BoxBlur(2 * m_nLevel + 1, picture->GetBits(0), static_cast<int>(picture->GetWidth()),
          static_cast<int>(picture->GetHeight()), static_cast<int>(picture->GetEffWidth()));
}

HRESULT CProcessingShade::Prepare(CxImage* picture) {
  if (!m_bAttached || !picture)
    return E_FAIL;
  if (!m_pSharp)
    m_pSharp = std::make_unique<CxImage>();
  if (!m_pView->OverlayShown())
    return 1;
  m_rcTarget = m_pView->TargetRect();
  m_pView->PlaceOverlay(m_rcTarget);
  if (!picture->IsValid())
    return 0;
  m_pSharp->Copy(*picture);
  if (!m_pSharp->IsValid())
    return 0;
  m_pWorking = picture;
  // With a mask from earlier strokes the new picture is blurred and those strokes are restored;
  // the result is 0 even if Reblur declines.
  if (m_bMaskReady) {
    Reblur(picture);
    return 0;
  }
  m_pMask = std::make_unique<CxImage>(picture->GetWidth(), picture->GetHeight(), picture->GetBpp());
  if (!m_pMask->IsValid()) {
    m_pMask.reset();
    return 0;
  }
  if (m_nLevel != 0) {
    BlurWhole(picture);
    m_pBlurred->Copy(*picture);
    m_pView->Redraw(m_rcTarget, true);
  }
  // Puts the pointer in the middle of the target, so that a preview can be drawn before the mouse
  // has moved.
  m_nX = (m_rcTarget.left + m_rcTarget.right) / 2;
  m_nY = (m_rcTarget.top + m_rcTarget.bottom) / 2;
  m_bMaskReady = 1;
  return 0;
}

// The picture must come in sharp, since it becomes the new m_pSharp. That member needs no null
// check: m_bMaskReady is set only after Prepare has made it, and Forget clears both.
int CProcessingShade::Reblur(CxImage* picture) {
  if (!m_bMaskReady || !m_pMask || !picture || !SameSize(picture, m_pMask.get()) || m_nLevel == 0)
    return 0;
  m_pSharp->Copy(*picture);
  if (!m_pSharp->IsValid())
    return 0;
  BlurWhole(picture);
  BlendByMask(picture, m_pSharp.get(), m_pMask.get(), &m_rcDirty);
  m_pBlurred->Copy(*picture);
  return m_pBlurred->IsValid() ? 1 : 0;
}

// Converts the pointer to picture pixels, counting y from the bottom as CxImage does. Target left
// 10, top 20, height 200, picture height 400, pointer 60,70, radius 50: k = 2, giving x 100, y 2 *
// (220 - 70) = 300, r 100. The one factor serves both axes, so the target must keep the picture's
// proportions.
CProcessingShade::Mapped CProcessingShade::MapPointer() const {
  const int ht = m_rcTarget.bottom - m_rcTarget.top;
  const float k = ht > 0 && m_pWorking ? static_cast<float>(m_pWorking->GetHeight()) / static_cast<float>(ht) : 0;
  const int ox = m_rcTarget.left, oy = m_rcTarget.top;
  return Mapped{static_cast<int>(k * static_cast<float>(m_nX - ox) + 0.5f),
                static_cast<int>(k * static_cast<float>(oy + ht - m_nY)), static_cast<int>(k * m_nRadius)};
}

void CProcessingShade::Paint() {
  if (m_nLevel < 1 || !m_bMaskReady || !m_pWorking || !m_pSharp || !HasPointer())
    return;
  Mapped m = MapPointer();
  // The mask and m_rcDirty go along so that the stroke is recorded in picture pixels for
  // OnLButtonUp and ApplyToPicture.
  RestoreCircleMasked(m_pWorking, m_pSharp.get(), m.x, m.y, m.r, m_pMask.get(), &m_rcDirty);
  m_bChanged = 0;
}

RECT CProcessingShade::TargetGrown() const {
  return RECT{m_rcTarget.left - m_nRadius, m_rcTarget.top - m_nRadius, m_rcTarget.right + m_nRadius,
              m_rcTarget.bottom + m_nRadius};
}

void CProcessingShade::OnMouseMove(int x, int y) {
  if (x == m_nX && y == m_nY)
    return;
  if (!m_pView)
    return;
  m_rcTarget = m_pView->TargetRect();
  const bool inside = x >= m_rcTarget.left && x < m_rcTarget.right && y >= m_rcTarget.top && y < m_rcTarget.bottom;
  if (!inside) {
    m_pView->SetCursor(L"arrow");
    if (HasPointer())
      m_pView->Redraw(Around(m_nX, m_nY, m_nRadius), false);
    m_nX = m_nY = -1;
    return;
  }
  m_pView->SetCursor(L"cross");
  RECT area{};
  if (HasPointer())
    area = Around(m_nX, m_nY, m_nRadius + 2);
  m_nX = x;
  m_nY = y;
  // Joins the old circle with the new one, so that a single redraw erases the first and shows the
  // second.
  Include(area, RECT{x - m_nRadius, y - m_nRadius, x + m_nRadius + 1, y + m_nRadius + 1});
  if (m_bPainting) {
    Paint();
    const int half = m_nRadius / 2;
    area = RECT{area.left - half, area.top - half, area.right + half, area.bottom + half};
  }
  if (m_bRedrawPending)
    return;
  // Set before the call: Redraw may draw at once, and DrawPreview then clears the flag. Set
  // afterwards, it would stay on and block later redraws. Moves that arrive while it is set still
  // paint.
  m_bRedrawPending = 1;
  m_pView->Redraw(area, true);
}

void CProcessingShade::OnMouseLeave() {
  if (!m_pView)
    return;
  m_pView->SetCursor(L"arrow");
  m_nX = m_nY = -1;
  // The circle can reach past the target's edge by its radius, hence the grown area.
  m_pView->Redraw(TargetGrown(), false);
}

void CProcessingShade::OnLButtonDown() {
  m_bPainting = 1;
  Paint();
  if (m_pView && HasPointer())
    m_pView->Redraw(Around(m_nX, m_nY, m_nRadius), false);
}

void CProcessingShade::OnLButtonUp() {
  if (!m_bPainting)
    return;
  if (m_nLevel > 0 && m_pSharp && m_pBlurred && m_pBlurred->IsValid() && m_pMask && m_pWorking &&
      !IsEmpty(m_rcDirty)) {
    // Softens the recorded strokes, then starts again from m_pBlurred and blends the sharp picture
    // in, so the hard circles painted during the drag get soft edges.
    BoxBlurRect(SmoothingWindow(m_nRadius), m_pMask->GetBits(0), static_cast<int>(m_pMask->GetWidth()),
                static_cast<int>(m_pMask->GetHeight()), static_cast<int>(m_pMask->GetEffWidth()), m_rcDirty.left,
                m_rcDirty.top, m_rcDirty.right, m_rcDirty.bottom);
    m_pWorking->Copy(*m_pBlurred);
    BlendByMask(m_pWorking, m_pSharp.get(), m_pMask.get(), &m_rcDirty);
  }
  m_bPainting = 0;
  m_bChanged = 1;
  if (m_pView)
    m_pView->Redraw(TargetGrown(), false);
}

int CProcessingShade::DrawPreview(HDC dc) {
  if (!m_pSharp || !m_pSharp->IsValid() || !m_pWorking || !HasPointer() || !m_pView)
    return 0;
  if (!m_bPainting) {
    // The brush spot is shown on a copy, because without a pressed button the working picture must
    // not change.
    CxImage preview(*m_pWorking);
    Mapped m = MapPointer();
    RestoreCircle(&preview, m_pSharp.get(), m.x, m.y, m.r);
    m_pView->DrawPicture(dc, &preview, m_rcTarget);
  }
  DrawCircle(RGB(0, 100, 100), m_nRadius - 1, dc, m_nX, m_nY);
  DrawCircle(RGB(200, 200, 200), m_nRadius, dc, m_nX, m_nY);
  m_bRedrawPending = 0;
  return 1;
}

// View, radius, level and m_pBlurred are kept, so Prepare can follow without a new Attach.
// m_pBlurred must stay: Attach alone creates it, and Prepare copies into it unchecked.
void CProcessingShade::Forget() {
  m_nX = m_nY = -1;
  m_rcDirty = kEmptyDirty;
  m_bPainting = m_bChanged = m_bRedrawPending = m_bMaskReady = 0;
  m_pMask.reset();
  m_pSharp.reset();
  m_pWorking = nullptr;
}

int CProcessingShade::Reset() {
  if (m_pView) {
    m_rcTarget = m_pView->TargetRect();
    m_pView->PlaceOverlay(m_rcTarget);
  }
  Forget();
  return 1;
}

int CProcessingShade::Clear() {
  Forget();
  return 1;
}

int CProcessingShade::ApplyToPicture(CxImage* full) {
  if (!m_bMaskReady || !m_pMask || !full || !full->IsValid() || m_nLevel == 0)
    return 0;
  RECT rect = kEmptyDirty;
  // Scales the painted area to the full picture: mask width 300 and full width 1200 turn a left
  // edge of 30 into 120. The empty marker is left out, as its INT_MAX bounds would overflow.
  if (!IsEmpty(m_rcDirty)) {
    const double ratio = static_cast<double>(full->GetWidth()) / m_pMask->GetWidth();
    rect = RECT{static_cast<LONG>(m_rcDirty.left * ratio), static_cast<LONG>(m_rcDirty.top * ratio),
                static_cast<LONG>(m_rcDirty.right * ratio), static_cast<LONG>(m_rcDirty.bottom * ratio)};
  }
  CxImage mask;
  if (SameSize(full, m_pMask.get()))
    mask.Copy(*m_pMask);
  else if (!m_pMask->Resample(full->GetWidth(), full->GetHeight(), 1, &mask))
    return 0;
  // Taken before the blur. The checks up to here return with the picture unchanged.
  CxImage sharp(*full);
  if (!sharp.IsValid() || !mask.IsValid())
    return 0;
  BlurWhole(full);
  // An empty rectangle (no stroke) restores nothing.
  if (!IsEmpty(rect))
    BlendByMask(full, &sharp, &mask, &rect);
  return 1;
}
