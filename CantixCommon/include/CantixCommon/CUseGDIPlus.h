#pragma once
// GDI+ start-up holder and picture helpers of the client. The owner calls UninitGdiplus; the destructor leaves
// GDI+ running.
#include <win/gdi.h>
#include <win/types.h>
#include <win/window.h>

#ifndef RT_BITMAP
#define RT_BITMAP MAKEINTRESOURCEW(2)
#endif

class CUseGDIPlus {
 public:
  CUseGDIPlus() = default;
  ~CUseGDIPlus() = default;
  bool InitGdiplus();
  void UninitGdiplus();
  // 1 when a bitmap was made from the file (read whole, shared for reading); the caller deletes it.
  static BOOL LoadFromFile(const wchar_t* path, Gdiplus::Bitmap** out);
  // 1 when a bitmap was made from resource `id` of `type` (a type name such as L"PNG") in the resource module
  // (melodex::GetResourceHandle; no other module carries resources here). RT_BITMAP gives 0: the resource
  // module holds no bitmap resources.
  static BOOL LoadFromResource(HMODULE module, UINT id, LPCWSTR type, Gdiplus::Bitmap** out);
  static COLORREF Color2COLORREF(const Gdiplus::Color& color);
  static Gdiplus::Color COLORREF2Color(COLORREF color);
  // The text's bounding box with the font, truncated; 0, 0 when the measure fails.
  static SIZE MeasureStringSize(const wchar_t* text, const Gdiplus::Font* font);

  ULONG_PTR m_gdiplusToken = 0;
};
