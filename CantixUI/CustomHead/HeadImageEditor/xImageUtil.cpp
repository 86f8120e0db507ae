/*
 * Does the avatar editor's pixel work, moving colours between pictures, engine textures and a
 * drawing canvas, and draws guide lines on a DC. Composing resamples a copy of the head into a
 * square, draws it as a texture, lays the frame over it when asked, and brings the canvas back
 * through an intermediate picture, so the head is written last. Textures count rows from the top
 * and pictures from the bottom, so each copy between them flips the row. The brush steps work on
 * 24-bit pictures of one size: the masked restore marks pixels and widens a rectangle, and the
 * blend reads a mask within a rectangle.
 */
#include "CustomHead/HeadImageEditor/xImageUtil.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include <Common/NVAssert.h>
#include <xImage/ximage.h>

#include "CustomHead/HeadImageEditor/DecorationItem.h"

namespace {

constexpr wchar_t kSource[] = L"CustomHead\\HeadImageEditor\\xImageUtil";

// Guards the brush functions, which address a pixel at 3 * x and use one (x, y) for two or three
// pictures. Null or invalid pictures give false.
bool Same24(const CxImage* a, const CxImage* b) {
  return a && b && a->IsValid() && b->IsValid() && a->GetBpp() == 24 && b->GetBpp() == 24 &&
         a->GetWidth() == b->GetWidth() && a->GetHeight() == b->GetHeight();
}

// A 32-bit texture of the canvas's pixels (alpha straight again).
HPKTEXTURE CanvasToTexture(HPKCANVAS canvas) {
  SIZE size{};
  if (!GetCanvasSize(canvas, &size))
    return 0;
  // This function owns the bitmap, so each later way out deletes it, after unlocking it if it was
  // locked.
  HPKBITMAP bitmap = GetCanvasBitmap(canvas);
  PKLOCKEDBITS from{};
  if (!bitmap || !LockBitmapBits(bitmap, nullptr, &from)) {
    if (bitmap)
      DeleteBitmap(bitmap);
    return 0;
  }
  HPKTEXTURE texture = CreateTextureEx(size.cx, size.cy, 32, 0);
  PKLOCKEDBITS to{};
  if (texture && LockTextureBits(texture, &to, 0)) {
    for (LONG y = 0; y < size.cy; ++y) {
      const BYTE* s = from.pBits + y * from.nPitch;
      BYTE* d = to.pBits + y * to.nPitch;
      for (LONG x = 0; x < size.cx; ++x) {
        BYTE a = s[4 * x + 3];
        // The canvas colours are already multiplied by alpha, so they are divided by it with
        // rounding: 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128. The cap catches a colour
        // above its alpha, and alpha 0 gives black instead of a division by zero.
        for (int k = 0; k < 3; ++k)
          d[4 * x + k] = a ? static_cast<BYTE>(std::min(255, (s[4 * x + k] * 255 + a / 2) / a)) : 0;
        d[4 * x + 3] = a;
      }
    }
    UnlockTextureBits(texture, 0);
  } else if (texture) {
    DeleteTexture(texture);
    texture = 0;
  }
  UnlockBitmapBits(bitmap);
  DeleteBitmap(bitmap);
  return texture;
}

// The placement of the head in a decoration `pictureWidth` wide, scaled by s, on a head picture W x H: the
// square's top-left and side. False for an empty placement (the head then stays as it is).
bool Placement(const DecorationItem& item, int s, long pictureWidth, long W, long H, int& X, int& Y, int& side) {
  // The entry's numbers are in small-picture pixels: s brings them to the chosen picture and k to
  // the head. With x 10 and width 30 in a picture 50 wide, a head 150 wide has k = 3, so X = 30
  // and the width becomes 90.
  const long rx = s * item.nX, ry = s * item.nY, rw = s * item.nWidth, rh = s * item.nHeight;
  if (rw <= 0 || rh <= 0 || pictureWidth <= 0)
    return false;
  const float k = static_cast<float>(W) / static_cast<float>(pictureWidth);
  X = static_cast<int>(rx * k);
  Y = static_cast<int>(ry * k);
  const int g = static_cast<int>(k * rh), h = static_cast<int>(k * rw);
  // The head's proportions decide which dimension gives the side, and the square is centred on the
  // rectangle along the other axis. On a square head with g = 100 and h = 60, X moves left by 20
  // and the side is 100.
  if (static_cast<float>(W) / rw > static_cast<float>(H) / rh) {
    X -= (g - h) / 2;
    side = g;
  } else {
    Y -= (h - g) / 2;
    side = h;
  }
  return side > 0;
}

// Draws the head square (and, for a frame, the frame picture over the whole canvas), then puts the canvas's
// colours back into the head picture.
int Compose(CxImage* head, const DecorationItem& item, int scaleLarge, bool frame) {
  if (!head || !head->IsValid())
    return 0;
  const long W = head->GetWidth(), H = head->GetHeight();
  const uint32_t B = head->GetBpp();
  int s = 1;
  CxImage* picture = item.pSmall;
  // The scale has to change together with the picture, because the entry's numbers fit the small
  // one. A wide head without a large picture uses the small one at s = 1.
  if (W > 150 && item.pLarge) {
    s = scaleLarge;
    picture = item.pLarge;
  }
  if (!picture || !picture->IsValid())
    return 0;
  int X = 0, Y = 0, side = 0;
  if (!Placement(item, s, picture->GetWidth(), W, H, X, Y, side))
    return 0;
  CxImage square;
  if (!head->Resample(side, side, 1, &square) || !square.IsValid())
    return 0;
  // The alpha plane carries the fade into the texture, where PictureToTexture selects per-pixel
  // alpha for it. An opacity of 255 needs no plane.
  if (item.dwOpacity != 255) {
    square.AlphaCreate();
    square.AlphaSet(static_cast<uint8_t>(item.dwOpacity));
  }
  if (frame || item.nAngle != 0)
    square.Rotate(static_cast<float>(item.nAngle));
  HPKCANVAS canvas = CreateCanvas(W, H, nullptr);
  if (!canvas)
    return 0;
  int result = 0;
  HPKTEXTURE squareTexture = PictureToTexture(&square);
  HPKTEXTURE frameTexture = frame ? PictureToTexture(picture) : 0;
  if (squareTexture && (!frame || frameTexture)) {
    // The size is read after the turn, because a rotated picture can be larger than the side asked
    // for.
    RECT at{X, Y, X + static_cast<LONG>(square.GetWidth()), Y + static_cast<LONG>(square.GetHeight())};
    DrawTexture(canvas, &at, squareTexture, PK_DRAW_NORMAL);
    if (frame) {
      RECT all{0, 0, static_cast<LONG>(W), static_cast<LONG>(H)};
      DrawTexture(canvas, &all, frameTexture, PK_DRAW_STRETCH);
    }
    HPKTEXTURE composed = CanvasToTexture(canvas);
    CxImage out(W, H, B);
    // A palette picture starts with the head's own colour table, so the composed colours are
    // matched to entries the head already has.
    if (B <= 8 && head->GetPalette())
      out.SetPalette(head->GetPalette(), head->GetNumColors());
    if (composed && CopyTextureToPicture(composed, &out)) {
      DeleteTexture(composed);
      // The first write to the head: a resample to its own size that serves as a copy. Failures
      // before this point leave it unchanged.
      if (out.Resample(W, H, 1, head))
        result = head->IsValid() ? 1 : 0;
    } else if (composed) {
      DeleteTexture(composed);
    }
  }
  if (squareTexture)
    DeleteTexture(squareTexture);
  if (frameTexture)
    DeleteTexture(frameTexture);
  DeleteCanvas(canvas);
  return result;
}

// The pixel range and inside test shared by the restore steps.
template <class F>
void ForEachInCircle(long W, long H, int a, int b, int c, F f) {
  // Half the side of the inscribed square, a cheap test before the products. For c = 10 it is 7,
  // and the corner (7, 7) gives 49 + 49 = 98, within 100.
  const int q = static_cast<int>(c / 1.414);
  // The ranges are clipped to the picture and half open: with c = 10 the offsets run from -10 to
  // 9.
  const long y0 = std::max(0, b - c), y1 = std::min<long>(H, b + c);
  const long x0 = std::max(0, a - c), x1 = std::min<long>(W, a + c);
  const long long c2 = static_cast<long long>(c) * c;
  for (long y = y0; y < y1; ++y)
    for (long x = x0; x < x1; ++x) {
      long dx = x - a, dy = y - b;
      bool inSquare = dx >= -q && dx <= q && dy >= -q && dy <= q;
      if (inSquare || static_cast<long long>(dx) * dx + static_cast<long long>(dy) * dy <= c2)
        f(x, y);
    }
}

}  // namespace

SIZE FitSize(int width, int height, int maxWidth, int maxHeight) {
  SIZE size{width, height};
  // Sizes of zero or less come back unchanged, which also keeps zero out of the divisions below.
  if ((width <= maxWidth && height <= maxHeight) || width <= 0 || height <= 0)
    return size;
  if (height < width) {
    size.cx = maxWidth;
    size.cy = static_cast<LONG>(static_cast<long long>(height) * maxWidth / width);
  } else {
    size.cy = maxHeight;
    size.cx = static_cast<LONG>(static_cast<long long>(width) * maxHeight / height);
  }
  return size;
}

int FitPicture(const SIZE* maxSize, const SIZE* wantedSize, CxImage* picture) {
  if (!picture || !picture->IsValid()) {
    NVAssert(L"FALSE", kSource, 61);
    return 0;
  }
  long w = wantedSize ? wantedSize->cx : static_cast<long>(picture->GetWidth());
  long h = wantedSize ? wantedSize->cy : static_cast<long>(picture->GetHeight());
  if (maxSize && (w > maxSize->cx || h > maxSize->cy) && w > 0 && h > 0) {
    if (h < w) {
      h = static_cast<long>(static_cast<long long>(h) * maxSize->cx / w);
      w = maxSize->cx;
    } else {
      w = static_cast<long>(static_cast<long long>(w) * maxSize->cy / h);
      h = maxSize->cy;
    }
  }
  // Skips the resampling, and the loss it would bring, when the size is already right.
  if (w == static_cast<long>(picture->GetWidth()) && h == static_cast<long>(picture->GetHeight()))
    return 1;
  if (picture->Resample(w, h, 1) && picture->IsValid())
    return 1;
  NVAssert(L"FALSE", kSource, 61);
  return 0;
}

HPKTEXTURE PictureToTexture(CxImage* picture) {
  if (!picture || !picture->IsValid())
    return 0;
  HPKTEXTURE texture = CreateTextureEx(picture->GetWidth(), picture->GetHeight(), 32, 0);
  if (!texture)
    return 0;
  // An alpha plane takes precedence over a transparent index when a picture has both.
  if (picture->AlphaIsValid()) {
    SetTextureFilter(texture, PK_FILTER_ALPHA);
  } else if (picture->GetTransIndex() >= 0) {
    RGBQUAD t = picture->GetTransColor();
    // The key is packed as red, green, blue from the high byte down: 255, 128, 0 becomes 0xFF8000.
    SetTextureFilter(texture, PK_FILTER_COLORKEY | (DWORD(t.rgbRed) << 16) | (DWORD(t.rgbGreen) << 8) | t.rgbBlue);
  }
  // The copy has already deleted the texture when it fails, so only 0 is returned here.
  if (!CopyPictureToTexture(texture, picture))
    return 0;
  return texture;
}

int CopyPictureToTexture(HPKTEXTURE texture, CxImage* picture) {
  PKLOCKEDBITS bits{};
  if (!picture || !picture->IsValid() || !LockTextureBits(texture, &bits, 0)) {
    DeleteTexture(texture);
    return 0;
  }
  const long w = std::min<long>(bits.nWidth, picture->GetWidth());
  const long h = std::min<long>(bits.nHeight, picture->GetHeight());
  const int bytes = bits.wBitCount / 8;
  const bool alpha = picture->AlphaIsValid();
  for (long i = 0; i < h; ++i) {
    BYTE* row = bits.pBits + i * bits.nPitch;
    // Flips the row: in a picture 40 high, texture row 0 reads picture row 39.
    long y = static_cast<long>(picture->GetHeight()) - 1 - i;
    for (long x = 0; x < w; ++x) {
      RGBQUAD c = picture->GetPixelColor(x, y, false);
      BYTE* p = row + bytes * x;
      p[0] = c.rgbBlue;
      p[1] = c.rgbGreen;
      p[2] = c.rgbRed;
      if (bytes == 4)
        p[3] = alpha ? picture->AlphaGet(x, y) : 255;
    }
  }
  UnlockTextureBits(texture, 0);
  return 1;
}

int CopyTextureToPicture(HPKTEXTURE texture, CxImage* picture) {
  PKLOCKEDBITS bits{};
  if (!picture || !picture->IsValid() || !LockTextureBits(texture, &bits, 0)) {
    DeleteTexture(texture);
    return 0;
  }
  const long w = std::min<long>(bits.nWidth, picture->GetWidth());
  const long h = std::min<long>(bits.nHeight, picture->GetHeight());
  const int bytes = bits.wBitCount / 8;
  for (long i = 0; i < h; ++i) {
    const BYTE* row = bits.pBits + i * bits.nPitch;
    long y = static_cast<long>(picture->GetHeight()) - 1 - i;
    if (picture->GetBpp() == 24) {
      BYTE* dst = picture->GetBits(y);
      for (long x = 0; x < w; ++x)
        memcpy(dst + 3 * x, row + bytes * x, 3);
      continue;
    }
    for (long x = 0; x < w; ++x) {
      const BYTE* p = row + bytes * x;
      // RGBQUAD begins with blue, the same order as the texture's bytes. The final false keeps the
      // picture's alpha out of the write.
      picture->SetPixelColor(x, y, RGBQUAD{p[0], p[1], p[2], 0}, false);
    }
  }
  UnlockTextureBits(texture, 0);
  return 1;
}

// The 6 is the factor from the entry's small-picture numbers to its large picture; the still below
// uses 5.
int ComposeDecoration(CxImage* head, const DecorationItem& item) {
  return Compose(head, item, 6, true);
}

int ComposeAnimatedHeadStill(CxImage* head, const DecorationItem& item) {
  return Compose(head, item, 5, false);
}

// The value b goes straight to GetBits as a row index, so it counts from the bottom of the
// picture.
int RestoreCircle(CxImage* target, CxImage* source, int a, int b, int c) {
  if (!Same24(target, source))
    return 0;
  ForEachInCircle(target->GetWidth(), target->GetHeight(), a, b, c,
                  [&](long x, long y) { memcpy(target->GetBits(y) + 3 * x, source->GetBits(y) + 3 * x, 3); });
  return 1;
}

int RestoreCircleMasked(CxImage* target, CxImage* source, int a, int b, int c, CxImage* mask, RECT* dirty) {
  if (!mask || !dirty || !Same24(target, source) || !Same24(target, mask))
    return 0;
  const long W = target->GetWidth(), H = target->GetHeight();
  const int m = c + c / 2;
  // The rectangle is a running union, so a fresh one needs high left and top and low right and
  // bottom; a zeroed one would keep its left and top at 0. For c = 10 the reach is 15.
  dirty->left = std::min<LONG>(dirty->left, std::max(0, a - m));
  dirty->top = std::min<LONG>(dirty->top, std::max(0, b - m));
  dirty->right = std::max<LONG>(dirty->right, std::min<long>(W, a + m));
  dirty->bottom = std::max<LONG>(dirty->bottom, std::min<long>(H, b + m));
  ForEachInCircle(W, H, a, b, c, [&](long x, long y) {
    BYTE* mp = mask->GetBits(y) + 3 * x;
    // Pixels restored earlier are skipped, so overlapping circles copy each pixel once.
    if (mp[0] == 255)
      return;
    memcpy(target->GetBits(y) + 3 * x, source->GetBits(y) + 3 * x, 3);
    mp[0] = mp[1] = mp[2] = 255;
  });
  return 1;
}

int BlendByMask(CxImage* target, CxImage* source, CxImage* mask, const RECT* rect) {
  if (!rect || !Same24(target, source) || !Same24(target, mask))
    return 0;
  const long W = target->GetWidth(), H = target->GetHeight();
  // Clamping keeps the loops inside the rows; an inverted or outside rectangle simply changes
  // nothing.
  const long left = std::clamp<long>(rect->left, 0, W), right = std::clamp<long>(rect->right, 0, W);
  const long top = std::clamp<long>(rect->top, 0, H), bottom = std::clamp<long>(rect->bottom, 0, H);
  for (long y = top; y < bottom; ++y) {
    BYTE* t = target->GetBits(y);
    const BYTE* s = source->GetBits(y);
    const BYTE* mk = mask->GetBits(y);
    for (long x = left; x < right; ++x) {
      const int m = mk[3 * x];
      if (m == 0)
        continue;
      if (m == 255) {
        memcpy(t + 3 * x, s + 3 * x, 3);
        continue;
      }
      // The result is truncated: mask 128 with source 200 and target 100 gives about 150.2, stored
      // as 150. The two ends are handled above without any float arithmetic.
      const float f = m / 255.0f;
      for (int k = 0; k < 3; ++k)
        t[3 * x + k] = static_cast<BYTE>(s[3 * x + k] * f + t[3 * x + k] * (1.0f - f));
    }
  }
  return 1;
}

void TransparentToWhite(CxImage* picture) {
  if (!picture || !picture->IsValid() || !picture->IsTransparent())
    return;
  const long W = picture->GetWidth(), H = picture->GetHeight();
  const RGBQUAD white{255, 255, 255, 255};
  for (long y = 0; y < H; ++y)
    for (long x = 0; x < W; ++x) {
      if (!picture->IsTransparent(x, y))
        continue;
      if (picture->GetBpp() <= 8 && !picture->AlphaIsValid()) {
        // Only the transparent entry shows there: it becomes white.
        picture->GetPalette()[picture->GetPixelIndex(x, y)] = white;
      } else if (picture->GetBpp() <= 8) {
        // With an alpha plane, opaque pixels may share this palette index, so the pixel is changed
        // instead of the entry.
        picture->SetPixelColor(x, y, white, false);
      } else {
        memset(picture->GetBits(y) + 3 * x, 255, 3);
      }
      picture->AlphaSet(x, y, 255);
    }
  // Cleared only after the loops, since the per-pixel test depends on this index.
  picture->SetTransIndex(-1);
}

int ConvertBpp(CxImage* picture, int bits) {
  if (!picture || !picture->IsValid())
    return 0;
  const int bpp = static_cast<int>(picture->GetBpp());
  if (bpp < 24)
    return picture->IncreaseBpp(static_cast<uint32_t>(bits)) ? 1 : 0;
  // Success here is 24 and not 1, whatever `bits` asks for, so callers should test for non-zero.
  if (bpp == 24)
    return 24;
  return picture->DecreaseBpp(static_cast<uint32_t>(bits), true, nullptr) ? 1 : 0;
}

namespace {

// Draws with a pen of width 1 in the style and colour on a transparent background, putting the DC back after.
template <class F>
void WithPen(HDC dc, int style, COLORREF colour, F draw) {
  // GDI draws dotted styles only with pens of width 1 or less, so the width is fixed.
  HPEN pen = CreatePen(style, 1, colour);
  HGDIOBJ old = SelectObject(dc, pen);
  int mode = SetBkMode(dc, TRANSPARENT);
  draw();
  SetBkMode(dc, mode);
  // The old pen goes back first, because a pen still selected into a DC must not be deleted.
  if (old)
    SelectObject(dc, old);
  DeleteObject(pen);
}

void Circle(int style, COLORREF colour, int radius, HDC dc, int x, int y) {
  WithPen(dc, style, colour, [&] {
    // Equal start and end points make Arc draw the whole outline without filling it. The + 1
    // offsets the excluded right and bottom edges: radius 10 at 50 covers 40 to 60.
    Arc(dc, x - radius, y - radius, x + radius + 1, y + radius + 1, x + radius, y, x + radius, y);
  });
}

}  // namespace

void DrawThirdsGrid(COLORREF colour, HDC dc, int left, int top, int right, int bottom) {
  WithPen(dc, PS_DOT, colour, [&] {
    // Integer thirds: a width of 100 from 0 puts the lines at 33 and 66.
    const int x1 = left + (right - left) / 3, x2 = left + 2 * (right - left) / 3;
    const int y1 = top + (bottom - top) / 3, y2 = top + 2 * (bottom - top) / 3;
    for (int x : {x1, x2}) {
      // Starting one pixel in, and with LineTo leaving out its end point, the line covers top + 1
      // to bottom - 1.
      MoveToEx(dc, x, top + 1, nullptr);
      LineTo(dc, x, bottom);
    }
    for (int y : {y1, y2}) {
      MoveToEx(dc, left + 1, y, nullptr);
      LineTo(dc, right, y);
    }
  });
}

void DrawCircle(COLORREF colour, int radius, HDC dc, int x, int y) {
  Circle(PS_SOLID, colour, radius, dc, x, y);
}

void DrawDottedCircle(int radius, HDC dc, int x, int y) {
  Circle(PS_DOT, RGB(200, 200, 200), radius, dc, x, y);
}
