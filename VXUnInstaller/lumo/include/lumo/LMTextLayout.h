#pragma once
// Text layout of lumo's controls: texts are broken into lines with GDI measurements and drawn one character at
// a time with GDI+. UI thread only.
#include <win/gdi.h>

#include <string>

#include "lumo/LMDrawing.h"

namespace lumo {

struct CLMLayout;

// What the drawer draws with: the graphics of the paint, the font and the brush.
struct LMDrawContext {
  Gdiplus::Graphics* pGraphics = nullptr;
  LOGFONTW font{};
  LMBrush* pBrush = nullptr;
};

// Alignment flags of DrawTextInRect (one-line texts only).
enum : UINT {
  kLMTextRight = 1,
  kLMTextHCenter = 2,
  kLMTextVCenter = 0x10,
  kLMTextBottom = 0x20,
};

struct LMWrapResult {
  std::wstring text;
  int nLines = 1;  // -1: a single character is wider than the limit
  int nWidth = 0;
};

// Breaks lines where the measured line grows wider than nMaxWidth (equal fits); LF ends a line.
LMWrapResult WrapText(HDC hdc, const std::wstring& text, int nMaxWidth);
// Draws the text into the rectangle; answers the line count of the break (-1 as WrapText gives it).
int DrawTextInRect(const LMDrawContext& ctx, const std::wstring& text, int nSpacing, UINT uFlags, int left, int top,
                   int right, int bottom);
// The longest prefix that fits with "..." after it; the text itself when it fits; empty when "..." does not.
std::wstring EllipsizeText(HDC hdc, const std::wstring& text, int nMaxWidth);
SIZE MeasureChar(Gdiplus::Graphics* pGraphics, wchar_t ch, HFONT hFont);
// Moves the pen past a character of width cw: 0 on the line, 1 to the next line, 2 when it is wider than W.
int AdvanceDrawPos(POINT* pPos, const POINT& start, int cw, int W, int nLineHeight);
// Fixes the size unless the layout is stretched between both edges of an axis.
CLMLayout* SetLayoutSize(CLMLayout* pLayout, int nHeight, int nWidth);

// GDI+ font and string-format holders: from the LOGFONTW, or the DC's selected font without one.
Gdiplus::Font* CreateGdiplusFont(HDC hdc, const LOGFONTW* pFont);
void DeleteGdiplusFont(Gdiplus::Font* pFont);
Gdiplus::StringFormat* CreateStringFormat();
void DeleteStringFormat(Gdiplus::StringFormat* pFormat);

}  // namespace lumo
