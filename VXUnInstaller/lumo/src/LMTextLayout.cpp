/*
 * Measures, wraps, shortens and draws text within a pixel width, and creates and releases GDI+
 * fonts and string formats. WrapText inserts line feeds where a line would grow too wide;
 * DrawTextInRect then places the wrapped text one character at a time. GDI supplies the extents on
 * one shared memory DC, while GDI+ does the drawing.
 */
#include "lumo/LMTextLayout.h"

#include "lumo/LMControl.h"

namespace lumo {
namespace {

int Width(HDC hdc, const std::wstring& s) {
  SIZE size{0, 0};
  GetTextExtentPoint32W(hdc, s.c_str(), static_cast<int>(s.size()), &size);
  return size.cx;
}

// A DC to measure in: text extents do not depend on the target, and a graphics has no DC of its own here.
HDC MeasureDc() {
  // Created once and shared, so whoever selects a font into it must select the old one back before
  // deleting the font.
  static HDC dc = CreateCompatibleDC(nullptr);
  return dc;
}

}  // namespace

// Greedy, character-based wrap using the font selected in hdc. With 10-pixel characters and a
// limit of 25, "abc" becomes "ab", a line feed and "c": the third character makes 30, so it moves
// to the next line.
LMWrapResult WrapText(HDC hdc, const std::wstring& text, int nMaxWidth) {
  LMWrapResult r;
  std::wstring current;
  int lastWidth = 0;
  for (wchar_t c : text) {
    current.push_back(c);
    if (c == L'\n') {
      r.text += current;
      current.clear();
      ++r.nLines;
      continue;
    }
    lastWidth = Width(hdc, current);
    if (lastWidth > nMaxWidth) {
      // Even a line's first character does not fit, so no break can help; -1 reports this and
      // r.text keeps only the earlier lines.
      if (current.size() == 1) {
        r.nLines = -1;
        return r;
      }
      r.text += current.substr(0, current.size() - 1);
      r.text += L'\n';
      current = std::wstring(1, c);
      ++r.nLines;
      r.nWidth = nMaxWidth;
    }
  }
  if (r.nWidth == 0)
    r.nWidth = lastWidth;
  r.text += current;
  return r;
}

SIZE MeasureChar(Gdiplus::Graphics*, wchar_t ch, HFONT hFont) {
  HDC dc = MeasureDc();
  HGDIOBJ old = SelectObject(dc, hFont);
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, &ch, 1, &size);
  SelectObject(dc, old);
  return size;
}

// Returns 0 if the character fits, 1 after moving to a new line and 2, with pos untouched, if it
// is wider than W. With start.x 0, W 100 and pos.x 95, a 10-pixel character reaches 105, so pos
// goes to x 0 one line down.
int AdvanceDrawPos(POINT* pos, const POINT& start, int cw, int W, int nLineHeight) {
  if (W < cw)
    return 2;
  if (pos->x < start.x)
    pos->x = start.x;
  if (pos->y < start.y)
    pos->y = start.y;
  pos->x += cw;
  if (start.x + W >= pos->x)
    return 0;
  pos->x = start.x;
  pos->y += nLineHeight;
  return 1;
}

int DrawTextInRect(const LMDrawContext& ctx, const std::wstring& text, int nSpacing, UINT uFlags, int left, int top,
                   int right, int bottom) {
  const int W = right - left;
  HDC dc = MeasureDc();
  Gdiplus::Font* gpFont = CreateGdiplusFont(dc, &ctx.font);
  HFONT hFont = CreateFontIndirectW(&ctx.font);
  HGDIOBJ old = SelectObject(dc, hFont);
  LMWrapResult wrapped = WrapText(dc, text, W);
  TEXTMETRICW tm{};
  BOOL haveMetrics = GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  if (!haveMetrics) {
    DeleteObject(hFont);
    DeleteGdiplusFont(gpFont);
    return wrapped.nLines;
  }
  const int lineHeight = tm.tmHeight + nSpacing;
  int x0 = left, y0 = top;
  // Alignment is applied only below two lines. In a width of 100, centred text 41 wide starts at
  // left + (100 - 41 - 1) / 2 = left + 29.
  if (wrapped.nLines < 2) {
    if (uFlags & kLMTextHCenter)
      x0 = left + (W - wrapped.nWidth - 1) / 2;
    if (uFlags & kLMTextVCenter)
      y0 = top + (bottom - top - tm.tmHeight - 1) / 2;
    if (uFlags & kLMTextRight)
      x0 = right - wrapped.nWidth - 2;
    if (uFlags & kLMTextBottom)
      y0 = bottom - tm.tmHeight + 2;
  }
  const Gdiplus::Brush* brush = ctx.pBrush ? ctx.pBrush->Get() : nullptr;
  POINT pos{x0, y0};
  const POINT start{x0, y0};
  const std::wstring& s = wrapped.text;
  for (size_t i = 0; i < s.size(); ++i) {
    wchar_t c = s[i];
    if (c == L'\t') {
      if (4 * tm.tmAveCharWidth <= W) {
        pos.x += 4 * tm.tmAveCharWidth;
        if (pos.x > x0 + W) {
          pos.x = x0;
          pos.y += lineHeight;
        }
      }
      continue;
    }
    if (c == L'\r' || c == L'\n') {
      pos.x = x0;
      pos.y += lineHeight;
      if (c == L'\r' && i + 1 < s.size() && s[i + 1] == L'\n')
        ++i;
      continue;
    }
    int cw = MeasureChar(ctx.pGraphics, c, hFont).cx;
    if (cw <= W && pos.x + cw > x0 + W) {
      DrawChar(ctx.pGraphics, c, Gdiplus::PointF(REAL(x0), REAL(pos.y + lineHeight)), gpFont, brush);
      pos.y += lineHeight;
      pos.x = x0;
      // The character is already drawn at the start of the next line; this call only moves pos
      // past it.
      AdvanceDrawPos(&pos, start, cw, W, lineHeight);
      continue;
    }
    DrawChar(ctx.pGraphics, c, Gdiplus::PointF(REAL(pos.x), REAL(pos.y)), gpFont, brush);
    if (cw <= W)
      pos.x += cw;
  }
  DeleteObject(hFont);
  DeleteGdiplusFont(gpFont);
  return wrapped.nLines;
}

// Grows the prefix until it no longer fits with the dots. With letters and dots 10 pixels wide and
// a limit of 55, "abcdef" gives "ab...", since a third letter would need 60.
std::wstring EllipsizeText(HDC hdc, const std::wstring& text, int nMaxWidth) {
  if (Width(hdc, text) <= nMaxWidth)
    return text;
  const int e = Width(hdc, L"...");
  if (nMaxWidth < e)
    return std::wstring();
  std::wstring best = L"...";
  std::wstring prefix;
  for (wchar_t c : text) {
    prefix.push_back(c);
    if (e + Width(hdc, prefix) > nMaxWidth)
      return best;
    best = prefix + L"...";
  }
  return std::wstring();
}

CLMLayout* SetLayoutSize(CLMLayout* L, int nHeight, int nWidth) {
  if (!L)
    return L;
  bool stretchedH = L->nHorzMode == 0 && L->bHasLeft && L->bHasRight;
  bool stretchedV = L->nVertMode == 0 && L->bHasTop && L->bHasBottom;
  // If either axis is pinned on both sides, neither size is set, not even that of the other axis.
  if (stretchedH || stretchedV)
    return L;
  L->nWidth = nWidth;
  L->bHasWidth = 1;
  L->nHeight = nHeight;
  L->bHasHeight = 1;
  return L;
}

Gdiplus::Font* CreateGdiplusFont(HDC hdc, const LOGFONTW* pFont) {
  Gdiplus::GpFont* font = nullptr;
  if (pFont)
    Gdiplus::GdipCreateFontFromLogfontW(hdc, pFont, &font);
  else
    Gdiplus::GdipCreateFontFromDC(hdc, &font);
  return font;
}

void DeleteGdiplusFont(Gdiplus::Font* pFont) {
  if (pFont)
    Gdiplus::GdipDeleteFont(pFont);
}

Gdiplus::StringFormat* CreateStringFormat() {
  Gdiplus::GpStringFormat* format = nullptr;
  Gdiplus::GdipCreateStringFormat(StringFormatFlagsNone, LANG_NEUTRAL, &format);
  return format;
}

void DeleteStringFormat(Gdiplus::StringFormat* pFormat) {
  if (pFormat)
    Gdiplus::GdipDeleteStringFormat(pFormat);
}

}  // namespace lumo
