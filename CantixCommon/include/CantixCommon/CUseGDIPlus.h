#pragma once
// GDI+ start-up holder and picture helpers of the client. The owner calls UninitGdiplus; the destructor leaves
// GDI+ running.
#include <win/gdi.h>
#include <win/types.h>

class CUseGDIPlus {
 public:
  CUseGDIPlus() = default;
  ~CUseGDIPlus() = default;
  bool InitGdiplus();
  void UninitGdiplus();
  // 1 when a bitmap was made from the file (read whole, shared for reading); the caller deletes it.
  static BOOL LoadFromFile(const wchar_t* path, Gdiplus::Bitmap** out);
  static COLORREF Color2COLORREF(const Gdiplus::Color& color);
  static Gdiplus::Color COLORREF2Color(COLORREF color);
  // The text's bounding box with the font, truncated; 0, 0 when the measure fails.
  static SIZE MeasureStringSize(const wchar_t* text, const Gdiplus::Font* font);

  ULONG_PTR m_gdiplusToken = 0;
};
