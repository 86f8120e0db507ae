/*
 * Implements a text label that can size itself to its text, measuring with GDI and painting
 * through GDI+. SetText and SetFontWeight go through Invalidate, which runs Measure when option
 * value 1 is set and then has the parent repaint both the old and the new rectangle. Measure may
 * shorten strDisplay, the string OnPaint draws, while strText keeps the full text. Measuring needs
 * a window handle, so OnAttached measures again.
 */
#include "lumo/LMLabel.h"

#include "lumo/LMDrawing.h"
#include "lumo/LMTextLayout.h"
#include "lumo/LMToolTip.h"

namespace lumo {
namespace {

// An empty string takes its height from the probe letter, so an empty label still gets the height
// of one line.
SIZE TextSize(HDC hdc, const std::wstring& text) {
  SIZE size{0, 0};
  GetTextExtentPoint32W(hdc, text.c_str(), int(text.size()), &size);
  if (text.empty()) {
    SIZE probe{0, 0};
    GetTextExtentPoint32W(hdc, L"i", 1, &probe);
    size.cy = probe.cy;
  }
  return size;
}

}  // namespace

CLMLabel::CLMLabel() : m_pRecord(new CLMLabelData()) {}

CLMLabel::~CLMLabel() { delete m_pRecord; }

// Takes ownership of pRecord. Null is refused, so the other methods can use m_pRecord unchecked,
// and passing the current record again must not delete it.
void CLMLabel::SetRecord(CLMLabelData* pRecord) {
  if (!pRecord || pRecord == m_pRecord) return;
  delete m_pRecord;
  m_pRecord = pRecord;
}

void CLMLabel::OnAttached() { Measure(); }

void CLMLabel::Measure() {
  m_pRecord->rc = m_pData->rc;
  HWND hwnd = m_pData->hWnd;
  if (!hwnd) return;
  HDC hdc = GetDC(hwnd);
  if (!hdc) return;
  HFONT font = CreateFontIndirectW(&m_pData->font);
  HGDIOBJ old = SelectObject(hdc, font);
  if (m_pRecord->dwOptions & 1) {
    int width = 0, height = 0;
    const std::wstring& text = m_pRecord->strText;
    // Wrapping (8) wins over the character limit (4) when both are set, and neither has an effect
    // here without option 1.
    if (m_pRecord->dwOptions & 8) {
      int lineHeight = text.empty() ? TextSize(hdc, L"").cy : TextSize(hdc, text.substr(0, 1)).cy;
      LMWrapResult wrap = WrapText(hdc, text, m_pRecord->nLimitPixels);
      int lines = wrap.nLines > 0 ? wrap.nLines : 1;
      width = lines > 1 ? m_pRecord->nLimitPixels : TextSize(hdc, text).cx;
      // Spacing is added only between lines: 3 lines of 16 pixels with a spacing of 2 give 3 * 16
      // + 2 * 2 = 52.
      height = lines * lineHeight + (lines - 1) * m_pRecord->nLineSpacing;
    } else if (m_pRecord->dwOptions & 4) {
      // The limit is counted in widths of the letter i and worked out again on each pass, so it
      // follows the font: 20 characters at 3 pixels allow 60.
      m_pRecord->nLimitPixels = m_pRecord->nLimitChars * TextSize(hdc, L"i").cx;
      m_pRecord->bLimited = 1;
      SIZE size = TextSize(hdc, text);
      if (size.cx > m_pRecord->nLimitPixels) {
        m_pRecord->strDisplay = EllipsizeText(hdc, text, m_pRecord->nLimitPixels);
        width = m_pRecord->nLimitPixels;
      } else {
        width = size.cx;
      }
      height = size.cy;
    } else {
      SIZE size = TextSize(hdc, text);
      width = size.cx + 2;
      height = size.cy;
    }
    CLMLayout layout = m_pData->layout;
    SetLayoutSize(&layout, height, width);
    SetLayout(layout, 1);
    // SetLayout may have changed the control's rectangle, so the copy taken at the top is
    // refreshed.
    m_pRecord->rc = m_pData->rc;
  }
  SelectObject(hdc, old);
  DeleteObject(font);
  ReleaseDC(hwnd, hdc);
}

// With option 1 and bErase set, pRect is ignored: the old rectangle must be saved before Measure
// replaces it, or text left outside a shrunken label would not be repainted.
void CLMLabel::Invalidate(const RECT* pRect, int bErase) {
  CLMControl* parent = m_pData->pParent;
  if ((m_pRecord->dwOptions & 1) && bErase) {
    RECT before = m_pData->rc;
    Measure();
    RECT after = m_pData->rc;
    int grow = m_pData->font.lfHeight / 4;
    before.right += grow;
    after.right += grow;
    if (parent) {
      parent->Invalidate(&before, 1);
      parent->Invalidate(&after, 1);
    }
    return;
  }
  if (parent) parent->Invalidate(pRect ? pRect : &m_pData->rc, 0);
}

void CLMLabel::OnPaint(CLMPaintSignalArgs* pArgs) {
  Gdiplus::Graphics* g = pArgs->m_pGraphics;
  const RECT& rc = m_pData->rc;
  LMSolidBrush background(m_pRecord->dwBackground);
  g->FillRectangle(background.Get(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  ARGB colour =
      m_pRecord->bHoverColor && m_pRecord->bHovered ? m_pRecord->dwHoverColor : m_pRecord->dwNormalColor;
  LMSolidBrush brush(colour);
  LMDrawContext ctx{g, m_pData->font, &brush};
  const std::wstring& text = m_pRecord->strDisplay;
  size_t slash = text.find(L'/');
  // The slash goes with the second part: "3/10" draws "3" in the normal or hover colour, then
  // "/10" in dwSecondColor, shifted right by the measured width of "3".
  if (m_pRecord->bTwoPart && slash != std::wstring::npos) {
    std::wstring first = text.substr(0, slash);
    DrawTextInRect(ctx, first, m_pRecord->nLineSpacing, m_uAlign, rc.left, rc.top, rc.right, rc.bottom);
    int offset = 0;
    if (HDC hdc = GetDC(m_pData->hWnd)) {
      HFONT font = CreateFontIndirectW(&m_pData->font);
      HGDIOBJ old = SelectObject(hdc, font);
      offset = TextSize(hdc, first).cx;
      SelectObject(hdc, old);
      DeleteObject(font);
      ReleaseDC(m_pData->hWnd, hdc);
    }
    LMSolidBrush second(m_pRecord->dwSecondColor);
    LMDrawContext ctx2{g, m_pData->font, &second};
    DrawTextInRect(ctx2, text.substr(slash), m_pRecord->nLineSpacing, m_uAlign, rc.left + offset, rc.top, rc.right,
                   rc.bottom);
  } else {
    DrawTextInRect(ctx, text, m_pRecord->nLineSpacing, m_uAlign, rc.left, rc.top, rc.right, rc.bottom);
  }
}

void CLMLabel::OnMouseEnter(CLMMouseSignalArgs*) {
  m_pRecord->bHovered = 1;
  if (m_pToolTip) ShowControlToolTip(m_pToolTip);
}

void CLMLabel::OnMouseLeave(CLMMouseSignalArgs*) {
  m_pRecord->bHovered = 0;
  if (m_pToolTip) HideToolTip();
}

bool CLMLabel::SetText(const wchar_t* pszText) {
  m_pRecord->strText = pszText ? pszText : L"";
  // The full text must be restored before Invalidate, because Measure replaces strDisplay only
  // when the text is too wide.
  m_pRecord->strDisplay = m_pRecord->strText;
  Invalidate(&m_pData->rc, 1);
  return !(m_pRecord->bLimited && m_pData->rc.right - m_pData->rc.left < m_pRecord->nLimitPixels);
}

void CLMLabel::SetFontWeight(LONG nWeight) {
  m_pData->font.lfWeight = nWeight;
  Invalidate(&m_pData->rc, 0);
  Invalidate(&m_pData->rc, 1);
}

CLMControl* NewLabel() {
  auto* label = new CLMLabel();
  label->SetRecord(new CLMLabelData());
  label->m_uAlign = 16;
  label->Record()->dwOptions = 1;
  label->Invalidate(&label->Data()->rc, 1);
  label->Record()->uFormat = 2084;
  label->Invalidate(&label->Data()->rc, 1);
  return label;
}

}  // namespace lumo
