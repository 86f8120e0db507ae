#pragma once
// The drawing toolkit of lumo: the default font, images from streams and files, image and text draws, brushes,
// pens, colour and rectangle holders, and the double buffer of windows that paint themselves. UI thread only.
// A failed GDI+ call draws nothing; a missing image draws nothing.
#include <win/gdi.h>

#include <memory>
#include <vector>

namespace lumo {

// The library's byte stream. Read answers the bytes copied, Write the bytes written.
class ILMStream {
 public:
  virtual ~ILMStream() = default;
  virtual UINT Read(void* pDest, UINT nCount) = 0;
  virtual UINT Write(const void* pSrc, UINT nLength) = 0;
  virtual UINT GetSize() = 0;
};

// An owned GDI+ image and, for images read from memory, the bytes it was read from (kept as long as the image).
class LMImage {
 public:
  LMImage() = default;
  LMImage(Gdiplus::Image* image, std::vector<BYTE> bytes = {});
  LMImage(const LMImage&) = delete;
  LMImage& operator=(const LMImage&) = delete;
  ~LMImage();
  Gdiplus::Image* Get() const { return m_pImage; }
  bool IsEmpty() const { return m_pImage == nullptr; }
  // 0 when GDI+ cannot tell.
  UINT GetWidth() const;
  UINT GetHeight() const;

 private:
  Gdiplus::Image* m_pImage = nullptr;
  std::vector<BYTE> m_bytes;
};

class LMBrush {
 public:
  virtual ~LMBrush() = default;
  virtual Gdiplus::Brush* Get() const = 0;
};

// An owned 32-bit ARGB value; one made from another starts opaque black, then takes the other's value.
class LMColor {
 public:
  explicit LMColor(ARGB argb = 0xFF000000u) : m_argb(argb) {}
  LMColor(const LMColor& other) : m_argb(0xFF000000u) { m_argb = other.m_argb; }
  LMColor& operator=(const LMColor& other) = default;
  ARGB Get() const { return m_argb; }

 private:
  ARGB m_argb;
};

class LMSolidBrush : public LMBrush {
 public:
  explicit LMSolidBrush(const LMColor& color);
  explicit LMSolidBrush(ARGB argb) : LMSolidBrush(LMColor(argb)) {}
  ~LMSolidBrush() override;
  Gdiplus::Brush* Get() const override { return m_pBrush; }
  Gdiplus::SolidBrush* GetSolid() const { return m_pBrush; }

 private:
  Gdiplus::SolidBrush* m_pBrush;
};

class LMPen {
 public:
  LMPen(const LMColor& color, float width);
  LMPen(ARGB argb, float width) : LMPen(LMColor(argb), width) {}
  LMPen(const LMBrush& brush, float width);
  LMPen(const LMPen&) = delete;
  LMPen& operator=(const LMPen&) = delete;
  ~LMPen();
  Gdiplus::Pen* Get() const { return m_pPen; }

 private:
  Gdiplus::Pen* m_pPen;
};

class LMRect {
 public:
  LMRect(float x, float y, float width, float height) : m_rc(x, y, width, height) {}
  explicit LMRect(const RECT& rc)
      : m_rc(float(rc.left), float(rc.top), float(rc.right - rc.left), float(rc.bottom - rc.top)) {}
  const Gdiplus::RectF& Get() const { return m_rc; }

 private:
  Gdiplus::RectF m_rc;
};

// Face "微软雅黑", height -12, width -6 when GDI+ knows the face (remembered for the process once it did);
// otherwise "宋体", height 12, width 6, and the next call tests again.
void GetDefaultFont(LOGFONTW* pFont);

// Reads the whole stream (at most its size) and loads a picture from it; an empty holder when that fails.
std::unique_ptr<LMImage> LoadImageFromStream(ILMStream* pStream);
// ".ico" (without case) through the icon loader, keeping a 32-bit icon's alpha; anything else as a picture file.
std::unique_ptr<LMImage> LoadImageFromFile(const wchar_t* pszPath);

// The whole image at its natural size at (x, y).
void DrawImage(LMImage* pImage, Gdiplus::Graphics* pGraphics, int x, int y);
// The whole image into the rectangle, edges kept clean (tile-flip wrap).
void DrawImageStretched(LMImage* pImage, Gdiplus::Graphics* pGraphics, float x, float y, float width, float height);
// A source rectangle of the image into the destination rectangle, with the same attributes.
void DrawImagePart(LMImage* pImage, const Gdiplus::RectF& dest, Gdiplus::Graphics* pGraphics,
                   const Gdiplus::RectF& src);
// One UTF-16 unit at a point, no string format.
void DrawChar(Gdiplus::Graphics* pGraphics, wchar_t ch, const Gdiplus::PointF& pt, const Gdiplus::Font* pFont,
              const Gdiplus::Brush* pBrush);

// Horizontal and vertical alignment of a string format, as the text layout reads them.
struct LMStringFormat {
  enum Align { Near = 0, Center = 1, Far = 2 };
  Align horizontal = Near;
  Align vertical = Near;
};
// The layout flags of a string format: centre 2, far 1; vertical near +4, centre +0x10, far +8.
UINT LayoutFlagsOf(const LMStringFormat& format);
// The text through the text layout in a solid brush of the colour; answers its line count.
int DrawFormattedText(const wchar_t* pszText, const LMStringFormat& format, const RECT& rc, ARGB color,
                      const LOGFONTW& font, Gdiplus::Graphics* pGraphics);

// A memory DC compatible with hdc holding a bitmap of the rectangle's size, its origin moved so that the
// rectangle's coordinates draw unchanged; EndDoubleBuffer copies it back (SRCCOPY) and frees both.
struct LMDoubleBuffer {
  HDC hdcTarget = nullptr;
  HDC hdcMem = nullptr;
  HBITMAP hBitmap = nullptr;
  HGDIOBJ hOldBitmap = nullptr;
  RECT rc{0, 0, 0, 0};
};
HDC BeginDoubleBuffer(LMDoubleBuffer* pBuffer, HDC hdc, const RECT& rc);
void EndDoubleBuffer(LMDoubleBuffer* pBuffer);

}  // namespace lumo
