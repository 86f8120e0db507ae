#pragma once
// Holder of a memory device context and the bitmap selected into it, for drawing off screen. The holder owns
// the DC, and the bitmap unless the caller gave it. Used on the thread that owns the windows being drawn.
// Copying copies the handles (the system never copies a holder that owns a DC).
#include <win/gdi.h>
#include <win/types.h>

class CMemDC {
 public:
  CMemDC() = default;
  CMemDC(HDC hdc, const RECT& rect, HFONT font = nullptr);
  CMemDC(HDC hdc, HBITMAP bitmap, HFONT font = nullptr);
  CMemDC(const CMemDC&) = default;
  CMemDC& operator=(const CMemDC&) = default;
  ~CMemDC();

  // A DC compatible with `hdc` over a new bitmap of the rectangle's size: a compatible bitmap when a DC is
  // given, else a 32-bit DIB section with pixel memory.
  void CreateDCW(HDC hdc, const RECT& rect, HFONT font = nullptr);
  // A DC over the caller's bitmap (not deleted by the holder).
  void CreateDCW(HDC hdc, HBITMAP bitmap, HFONT font = nullptr);
  void ReleaseDC();
  BOOL IsValid() const { return m_hMemDC != nullptr; }
  int Width() const;
  int Height() const;
  BOOL BitBlt(HDC target, int x, int y, int width, int height, int srcX, int srcY, DWORD rop) const;
  BOOL FillSolidRect(const RECT& rect, COLORREF color);
  // Recreates `other` as a DIB section of this holder's size when the sizes differ.
  void MakeTaskDCSameSize(CMemDC& other) const;
  void CloneMemDC(CMemDC& other) const;
  // Zero every pixel / write the alpha byte of every pixel of the rectangle inside the bitmap (DIB sections only).
  BOOL Clear(const RECT& rect);
  BOOL SetAlpha(const RECT& rect, BYTE alpha);

  operator HDC() const { return m_hMemDC; }

  HDC m_hMemDC = nullptr;
  HBITMAP m_hMemBitmap = nullptr;
  HGDIOBJ m_hOldBitmap = nullptr;
  HGDIOBJ m_hOldFont = nullptr;
  DWORD m_bNotOwnBitmap = 0;
};
