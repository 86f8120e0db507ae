/*
 * Loads pictures and draws pictures and text through GDI+, and supplies an off-screen buffer for
 * flicker-free painting. The loaders hand back an empty LMImage instead of null on failure, and
 * the picture drawing functions skip an empty one, so a missing picture leaves a gap and not a
 * crash. Text goes on to DrawTextInRect with its alignment turned into layout flags. The buffer
 * functions work as a pair: what is drawn between them reaches the target in EndDoubleBuffer.
 */
#include "lumo/LMDrawing.h"

#include <wchar.h>

#include <string>

#include "lumo/LMTextLayout.h"

namespace lumo {
namespace {

// Remembered for the process once the preferred face was found.
bool g_bDefaultFaceFound = false;

void FillDefaultFont(LOGFONTW* f, const wchar_t* face, LONG height, LONG width) {
  *f = LOGFONTW{};
  // The structure was zeroed above, so copying at most LF_FACESIZE - 1 characters leaves a
  // terminator even for a long name.
  wcsncpy(f->lfFaceName, face, LF_FACESIZE - 1);
  f->lfHeight = height;
  f->lfWidth = width;
  f->lfWeight = FW_NORMAL;
  f->lfCharSet = GB2312_CHARSET;
  f->lfQuality = 2;
}

// Mirrored tiling makes the scaling filter read the picture's own pixels past its edge; otherwise
// stretched pieces get pale, half-transparent seams.
Gdiplus::ImageAttributes EdgeSafeAttributes() {
  Gdiplus::ImageAttributes attributes;
  attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY, Gdiplus::Color(0xFF000000u));
  return attributes;
}

}  // namespace

// Takes ownership of the picture. The bytes stay with it because a bitmap made from memory may
// read them later; moving the vector keeps their address.
LMImage::LMImage(Gdiplus::Image* image, std::vector<BYTE> bytes) : m_pImage(image), m_bytes(std::move(bytes)) {}

LMImage::~LMImage() { delete m_pImage; }

UINT LMImage::GetWidth() const {
  return m_pImage && m_pImage->GetLastStatus() == Gdiplus::Ok ? m_pImage->GetWidth() : 0;
}

UINT LMImage::GetHeight() const {
  return m_pImage && m_pImage->GetLastStatus() == Gdiplus::Ok ? m_pImage->GetHeight() : 0;
}

LMSolidBrush::LMSolidBrush(const LMColor& color) : m_pBrush(new Gdiplus::SolidBrush(Gdiplus::Color(color.Get()))) {}

LMSolidBrush::~LMSolidBrush() { delete m_pBrush; }

LMPen::LMPen(const LMColor& color, float width) : m_pPen(new Gdiplus::Pen(Gdiplus::Color(color.Get()), width)) {}

LMPen::LMPen(const LMBrush& brush, float width) {
  // A pen takes the colour of a solid brush; other brushes draw black.
  auto* solid = dynamic_cast<Gdiplus::SolidBrush*>(brush.Get());
  m_pPen = new Gdiplus::Pen(solid ? solid->GetColor() : Gdiplus::Color(), width);
}

LMPen::~LMPen() { delete m_pPen; }

void GetDefaultFont(LOGFONTW* pFont) {
  if (!pFont)
    return;
  // A successful search is remembered; a failed one runs again on the next call. In the calls
  // below a negative height asks for character height, a positive one for cell height.
  if (!g_bDefaultFaceFound) {
    Gdiplus::FontFamily family(L"微软雅黑");
    g_bDefaultFaceFound = family.GetLastStatus() == Gdiplus::Ok;
  }
  if (g_bDefaultFaceFound)
    FillDefaultFont(pFont, L"微软雅黑", -12, -6);
  else
    FillDefaultFont(pFont, L"宋体", 12, 6);
}

std::unique_ptr<LMImage> LoadImageFromStream(ILMStream* pStream) {
  if (!pStream)
    return std::make_unique<LMImage>();
  UINT size = pStream->GetSize();
  std::vector<BYTE> bytes(size);
  UINT got = size ? pStream->Read(bytes.data(), size) : 0;
  // Clamped both ways: a stream that promises 100 bytes and gives 60 leaves 60, and a count above
  // 100 cannot grow the buffer.
  bytes.resize(got < size ? got : size);
  if (bytes.empty())
    return std::make_unique<LMImage>();
  auto* bitmap = new Gdiplus::Bitmap(bytes.data(), bytes.size());
  if (bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete bitmap;
    return std::make_unique<LMImage>();
  }
  return std::make_unique<LMImage>(bitmap, std::move(bytes));
}

namespace {

bool HasIcoExtension(const wchar_t* path) {
  size_t n = wcslen(path);
  // The length test keeps the pointer inside a short path. For "a.ico" the length is 5 and the
  // comparison starts at index 1.
  return n >= 4 && wcscasecmp(path + n - 4, L".ico") == 0;
}

// The icon's pixels as a GDI+ picture: a 32-bit icon keeps its alpha, others go through the icon conversion.
std::unique_ptr<LMImage> ImageFromIcon(HICON icon) {
  ICONINFO info{};
  // GetIconInfo creates two bitmaps that belong to this function; when it fails, there is just the
  // icon to destroy.
  if (!GetIconInfo(icon, &info)) {
    DestroyIcon(icon);
    return std::make_unique<LMImage>();
  }
  BITMAP bm{};
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  Gdiplus::Bitmap* bitmap = nullptr;
  if (bm.bmBitsPixel == 32 && bm.bmBits)
    bitmap = new Gdiplus::Bitmap(bm.bmWidth, bm.bmHeight, bm.bmWidthBytes, PixelFormat32bppARGB,
                                 static_cast<const BYTE*>(bm.bmBits));
  else
    bitmap = Gdiplus::Bitmap::FromHICON(icon);
  DestroyIcon(icon);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (bitmap && bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete bitmap;
    bitmap = nullptr;
  }
  return bitmap ? std::make_unique<LMImage>(bitmap) : std::make_unique<LMImage>();
}

}  // namespace

std::unique_ptr<LMImage> LoadImageFromFile(const wchar_t* pszPath) {
  if (!pszPath)
    return std::make_unique<LMImage>();
  if (HasIcoExtension(pszPath)) {
    // With size 0 and LR_DEFAULTSIZE the icon comes in the system's icon size. If this load fails,
    // the file is still tried as an ordinary picture below.
    auto icon = static_cast<HICON>(LoadImageW(nullptr, pszPath, IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    if (icon)
      return ImageFromIcon(icon);
  }
  auto* bitmap = new Gdiplus::Bitmap(pszPath);
  if (bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete bitmap;
    return std::make_unique<LMImage>();
  }
  return std::make_unique<LMImage>(bitmap);
}

void DrawImage(LMImage* pImage, Gdiplus::Graphics* pGraphics, int x, int y) {
  if (!pImage || pImage->IsEmpty() || !pGraphics)
    return;
  // The size is passed explicitly because GDI+ otherwise scales by the picture's resolution: 100
  // pixels at 192 dpi would cover 50 on a 96 dpi surface.
  pGraphics->DrawImage(pImage->Get(), x, y, static_cast<INT>(pImage->GetWidth()),
                       static_cast<INT>(pImage->GetHeight()));
}

void DrawImageStretched(LMImage* pImage, Gdiplus::Graphics* pGraphics, float x, float y, float width, float height) {
  if (!pImage || pImage->IsEmpty() || !pGraphics)
    return;
  Gdiplus::ImageAttributes attributes = EdgeSafeAttributes();
  pGraphics->DrawImage(pImage->Get(), Gdiplus::RectF(x, y, width, height), 0, 0, REAL(pImage->GetWidth()),
                       REAL(pImage->GetHeight()), Gdiplus::UnitPixel, &attributes);
}

void DrawImagePart(LMImage* pImage, const Gdiplus::RectF& dest, Gdiplus::Graphics* pGraphics,
                   const Gdiplus::RectF& src) {
  if (!pImage || pImage->IsEmpty() || !pGraphics)
    return;
  Gdiplus::ImageAttributes attributes = EdgeSafeAttributes();
  pGraphics->DrawImage(pImage->Get(), dest, src.X, src.Y, src.Width, src.Height, Gdiplus::UnitPixel, &attributes);
}

void DrawChar(Gdiplus::Graphics* pGraphics, wchar_t ch, const Gdiplus::PointF& pt, const Gdiplus::Font* pFont,
              const Gdiplus::Brush* pBrush) {
  if (!pGraphics || !pFont || !pBrush)
    return;
  // An empty layout rectangle sets the starting point without wrapping or clipping.
  Gdiplus::RectF at(pt.X, pt.Y, 0, 0);
  Gdiplus::GdipDrawString(pGraphics, &ch, 1, pFont, &at, nullptr, pBrush);
}

UINT LayoutFlagsOf(const LMStringFormat& format) {
  UINT flags = 0;
  if (format.horizontal == LMStringFormat::Center)
    flags = kLMTextHCenter;
  else if (format.horizontal == LMStringFormat::Far)
    flags = kLMTextRight;
  // Each axis adds one value, and horizontal Near adds nothing: Center with vertical Near gives
  // kLMTextHCenter + 4.
  if (format.vertical == LMStringFormat::Near)
    flags += 4;
  else if (format.vertical == LMStringFormat::Center)
    flags += kLMTextVCenter;
  else
    flags += 8;
  return flags;
}

int DrawFormattedText(const wchar_t* pszText, const LMStringFormat& format, const RECT& rc, ARGB color,
                      const LOGFONTW& font, Gdiplus::Graphics* pGraphics) {
  LMSolidBrush brush{LMColor(color)};
  LMDrawContext ctx;
  ctx.pGraphics = pGraphics;
  ctx.font = font;
  ctx.pBrush = &brush;
  return DrawTextInRect(ctx, pszText ? pszText : L"", 0, LayoutFlagsOf(format), rc.left, rc.top, rc.right, rc.bottom);
}

HDC BeginDoubleBuffer(LMDoubleBuffer* b, HDC hdc, const RECT& rc) {
  if (!b || !hdc)
    return nullptr;
  b->hdcTarget = hdc;
  b->rc = rc;
  b->hdcMem = CreateCompatibleDC(hdc);
  // Made from hdc, not hdcMem: a new memory DC holds a monochrome bitmap, and a bitmap compatible
  // with it would be monochrome too.
  b->hBitmap = CreateCompatibleBitmap(hdc, rc.right - rc.left, rc.bottom - rc.top);
  b->hOldBitmap = SelectObject(b->hdcMem, b->hBitmap);
  // Lets callers keep the target's coordinates: with rc.left at 10, drawing at x = 10 lands in
  // column 0 of the bitmap.
  SetViewportOrgEx(b->hdcMem, -rc.left, -rc.top, nullptr);
  return b->hdcMem;
}

void EndDoubleBuffer(LMDoubleBuffer* b) {
  if (!b || !b->hdcMem)
    return;
  BitBlt(b->hdcTarget, b->rc.left, b->rc.top, b->rc.right - b->rc.left, b->rc.bottom - b->rc.top, b->hdcMem,
         b->rc.left, b->rc.top, SRCCOPY);
  // The old bitmap goes back first, because a bitmap still selected into a DC cannot be deleted.
  SelectObject(b->hdcMem, b->hOldBitmap);
  DeleteObject(b->hBitmap);
  DeleteDC(b->hdcMem);
  *b = LMDoubleBuffer{};
}

}  // namespace lumo
