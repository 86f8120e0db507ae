/*
 * Keeps an off-screen device context with a bitmap selected into it, either made here or lent by
 * the caller. A live context is never replaced: CreateDCW refuses until ReleaseDC has run. Filling
 * and copying go through GDI, while Clear and SetAlpha write straight to the pixel memory and so
 * have an effect only where GetObjectW reports that memory.
 */
#include <CantixCommon/CMemDC.h>

#include <string.h>

#include "util/GuardLog.h"

CMemDC::CMemDC(HDC hdc, const RECT& rect, HFONT font) {
  CreateDCW(hdc, rect, font);
}

CMemDC::CMemDC(HDC hdc, HBITMAP bitmap, HFONT font) {
  CreateDCW(hdc, bitmap, font);
}

CMemDC::~CMemDC() {
  ReleaseDC();
}

void CMemDC::CreateDCW(HDC hdc, const RECT& rect, HFONT font) {
  if (m_hMemDC != nullptr) {
    VOCORA_GUARD_FAILED(L"!m_hMemDC");
    return;
  }
  if (m_hMemBitmap != nullptr) {
    VOCORA_GUARD_FAILED(L"!m_hMemBitmap");
    return;
  }
  m_hMemDC = CreateCompatibleDC(hdc);
  if (m_hMemDC == nullptr)
    return;
  int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (hdc != nullptr) {
    m_hMemBitmap = CreateCompatibleBitmap(hdc, w, h);
  } else {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = 40;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;  // bottom-up, as the original asked
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // A DIB section has memory the program can address, which Clear and SetAlpha need.
    m_hMemBitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  }
  // The bitmap was made here, so ReleaseDC deletes it.
  m_bNotOwnBitmap = 0;
  // The context's first bitmap is kept because it has to be selected back before ours can be
  // deleted.
  m_hOldBitmap = m_hMemBitmap ? SelectObject(m_hMemDC, m_hMemBitmap) : nullptr;
  if (font != nullptr)
    m_hOldFont = SelectObject(m_hMemDC, font);
}

void CMemDC::CreateDCW(HDC hdc, HBITMAP bitmap, HFONT font) {
  if (m_hMemDC != nullptr) {
    VOCORA_GUARD_FAILED(L"!m_hMemDC");
    return;
  }
  m_hMemDC = CreateCompatibleDC(hdc);
  if (m_hMemDC == nullptr)
    return;
  m_hMemBitmap = bitmap;
  // The bitmap stays the caller's: ReleaseDC deselects it without deleting it, and it must outlive
  // its use here.
  m_bNotOwnBitmap = 1;
  m_hOldBitmap = bitmap ? SelectObject(m_hMemDC, bitmap) : nullptr;
  if (font != nullptr)
    m_hOldFont = SelectObject(m_hMemDC, font);
}

void CMemDC::ReleaseDC() {
  if (m_hMemDC == nullptr)
    return;
  // GDI does not delete a bitmap that is still selected into a context, so the original objects go
  // back in before DeleteObject and DeleteDC.
  if (m_hOldFont != nullptr)
    SelectObject(m_hMemDC, m_hOldFont);
  if (m_hOldBitmap != nullptr)
    SelectObject(m_hMemDC, m_hOldBitmap);
  if (m_hMemBitmap != nullptr && !m_bNotOwnBitmap)
    DeleteObject(m_hMemBitmap);
  DeleteDC(m_hMemDC);
  // With the members cleared, a second call returns at once and CreateDCW passes its guards again.
  m_hMemDC = nullptr;
  m_hMemBitmap = nullptr;
  m_hOldBitmap = nullptr;
  m_hOldFont = nullptr;
}

// The size is read from the bitmap itself, so it is right for a lent bitmap too; without a bitmap
// it is 0.
int CMemDC::Width() const {
  BITMAP bm{};
  if (m_hMemBitmap == nullptr || GetObjectW(m_hMemBitmap, sizeof bm, &bm) == 0)
    return 0;
  return bm.bmWidth;
}

int CMemDC::Height() const {
  BITMAP bm{};
  if (m_hMemBitmap == nullptr || GetObjectW(m_hMemBitmap, sizeof bm, &bm) == 0)
    return 0;
  return bm.bmHeight;
}

BOOL CMemDC::BitBlt(HDC target, int x, int y, int width, int height, int srcX, int srcY, DWORD rop) const {
  return ::BitBlt(target, x, y, width, height, m_hMemDC, srcX, srcY, rop);
}

BOOL CMemDC::FillSolidRect(const RECT& rect, COLORREF color) {
  if (m_hMemDC == nullptr) {
    VOCORA_GUARD_FAILED(L"m_hMemDC");
    return 0;
  }
  SetBkColor(m_hMemDC, color);
  // With ETO_OPAQUE and no text, this call just fills the rectangle with the background colour.
  // That colour stays set on the context afterwards.
  ExtTextOutW(m_hMemDC, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
  return 1;
}

void CMemDC::MakeTaskDCSameSize(CMemDC& other) const {
  if (m_hMemDC == nullptr)
    return;
  int w = Width(), h = Height();
  // A target that already fits is kept, along with its pixels, so repeated calls cost no new
  // bitmap.
  if (other.Width() == w && other.Height() == h && other.IsValid())
    return;
  other.ReleaseDC();
  // The null context selects the DIB section path, so the new target has 32 bits per pixel
  // whatever this bitmap has. No font is carried over.
  other.CreateDCW(nullptr, RECT{0, 0, w, h}, nullptr);
}

void CMemDC::CloneMemDC(CMemDC& other) const {
  if (m_hMemDC == nullptr)
    return;
  MakeTaskDCSameSize(other);
  ::BitBlt(other.m_hMemDC, 0, 0, Width(), Height(), m_hMemDC, 0, 0, SRCCOPY);
}

namespace {

// Calls `fn(first, count, bytes)` for each row of the rectangle inside the bitmap: its first pixel, how many
// pixels and the bytes of one; the memory is top-down.
template <class Fn>
bool ForEachRow(HBITMAP bitmap, const RECT& rect, int minBits, Fn fn) {
  BITMAP bm{};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof bm, &bm) == 0 || bm.bmBits == nullptr ||
      bm.bmBitsPixel < minBits)
    return false;
  // The rectangle is clipped to the bitmap: left -5 and right 20 on a bitmap 16 wide become 0 and
  // 16, so each row passes 16 pixels.
  LONG left = rect.left < 0 ? 0 : rect.left, top = rect.top < 0 ? 0 : rect.top;
  LONG right = rect.right > bm.bmWidth ? bm.bmWidth : rect.right;
  LONG bottom = rect.bottom > bm.bmHeight ? bm.bmHeight : rect.bottom;
  // Without this exit a negative width would turn into a huge size_t count. A negative height
  // needs no such check, as the loop then does not run.
  if (right <= left)
    return true;
  int bytes = bm.bmBitsPixel / 8;
  for (LONG y = top; y < bottom; ++y) {
    // Rows are stepped by bmWidthBytes because a row may be padded beyond its pixels.
    BYTE* row = static_cast<BYTE*>(bm.bmBits) + static_cast<size_t>(y) * bm.bmWidthBytes;
    fn(row + static_cast<size_t>(left) * bytes, static_cast<size_t>(right - left), bytes);
  }
  return true;
}

// Calls `fn(pixel)` for every pixel of the rectangle inside the bitmap.
template <class Fn>
bool ForEachPixel(HBITMAP bitmap, const RECT& rect, int minBits, Fn fn) {
  return ForEachRow(bitmap, rect, minBits, [&fn](BYTE* first, size_t count, int bytes) {
    for (size_t x = 0; x < count; ++x)
      fn(first + x * static_cast<size_t>(bytes), bytes);
  });
}

}  // namespace

// Zeroes every byte, alpha included, so 32-bit pixels become transparent black. The result is 1
// even when no pixel memory could be reached.
BOOL CMemDC::Clear(const RECT& rect) {
  // A row at a time: a lyric frame clears its whole window on every play position.
  ForEachRow(m_hMemBitmap, rect, 8, [](BYTE* first, size_t count, int bytes) {
    memset(first, 0, count * static_cast<size_t>(bytes));
  });
  return 1;
}

BOOL CMemDC::SetAlpha(const RECT& rect, BYTE alpha) {
  // Byte 3 of a 32-bit pixel is its alpha. With fewer bits it would belong to the next pixel,
  // hence the minimum of 32. The colour bytes are not rescaled to the new alpha.
  ForEachPixel(m_hMemBitmap, rect, 32, [alpha](BYTE* px, int) { px[3] = alpha; });
  return 1;
}
