// Textures: made (empty or from a picture file), filtered, locked and drawn.
#include <Common/FS.h>
#include <PaintKit32/PaintKit.h>
#include <string.h>

#include <mutex>

#include "Objects.h"
#include "Painter.h"
#include "Source.h"

using namespace paintkit;

namespace {

// The static initialiser runs startup once, even when threads race here. A failure is remembered
// too, so later calls return false without trying again.
bool GdiplusReady() {
  static bool ready = [] {
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;  // kept for the process
  }();
  return ready;
}

}  // namespace

HPKTEXTURE CreateTextureEx(int cx, int cy, int bitCount, DWORD) {
  if ((bitCount != 24 && bitCount != 32) || !SizeAllowed(cx, cy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto t = std::make_shared<Texture>();
  t->width = cx;
  t->height = cy;
  t->bitCount = bitCount;
  // Rows are packed without padding to four bytes: 3 pixels at 24 bits take 9 bytes. Code that
  // walks the rows must use this pitch and not a DIB's.
  t->pitch = cx * bitCount / 8;
  try {
    t->bits.assign(static_cast<size_t>(t->pitch) * cy, 0);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return Textures().Add(std::move(t));
}

HPKTEXTURE CreateTextureFromMemory(const void* bytes, DWORD size) {
  if (!bytes || size == 0 || !GdiplusReady())
    return 0;
  Gdiplus::Bitmap picture(bytes, size);
  if (picture.GetLastStatus() != Gdiplus::Ok || !SizeAllowed(picture.GetWidth(), picture.GetHeight()))
    return 0;
  HBITMAP dib = nullptr;
  if (picture.GetHBITMAP(Gdiplus::Color(0, 0, 0, 0), &dib) != Gdiplus::Ok || !dib)
    return 0;
  BITMAP bm{};
  GetObjectW(dib, sizeof(bm), &bm);
  // A failed creation shows up as a null `t` below, so the DIB is still deleted before 0 is
  // returned.
  HPKTEXTURE handle = CreateTextureEx(bm.bmWidth, bm.bmHeight, 32, 0);
  auto t = Textures().Find(handle);
  if (t && bm.bmBits) {
    // The picture comes premultiplied; textures keep straight alpha.
    for (LONG y = 0; y < bm.bmHeight; ++y) {
      const BYTE* s = static_cast<const BYTE*>(bm.bmBits) + static_cast<size_t>(y) * bm.bmWidthBytes;
      BYTE* d = t->bits.data() + static_cast<size_t>(y) * t->pitch;
      for (LONG x = 0; x < bm.bmWidth; ++x, s += 4, d += 4) {
        BYTE a = s[3];
        // Undoes the premultiplication, rounding to nearest: 51 at alpha 51 gives (51 * 255 + 25)
        // / 51 = 255. The cap covers a colour byte larger than its alpha, and alpha 0 stores 0
        // because no colour can be recovered and the division would fail.
        for (int i = 0; i < 3; ++i)
          d[i] = a ? static_cast<BYTE>(std::min(255, (s[i] * 255 + a / 2) / a)) : 0;
        d[3] = a;
      }
    }
    // New textures start opaque, which would ignore the alpha just copied. Nothing has been drawn
    // yet, so there is no cached surface to drop.
    t->filter = PK_FILTER_ALPHA;
  }
  DeleteObject(dib);
  return t ? handle : 0;
}

HPKTEXTURE CreateTextureFromFile(LPCWSTR path) {
  CNVStringW full = FS::IsFileSystemFile(path) ? CNVStringW(path) : CNVStringW(L"OSRoot:") + path;
  INVFile* file = nullptr;
  if (!path || FAILED(FS::CreateFileW(full, NVFILE_MODE_READ, &file)))
    return 0;
  INVBuffer* buffer = nullptr;
  Util::Data::CreateNVBuffer(&buffer);
  HPKTEXTURE t = 0;
  // A failed read or decode leaves `t` at 0, and the buffer and file are released either way.
  if (SUCCEEDED(file->ReadAll(buffer)))
    t = CreateTextureFromMemory(buffer->GetData(), buffer->GetSize());
  buffer->Release();
  file->Release();
  return t;
}

BOOL DeleteTexture(HPKTEXTURE texture) {
  return Textures().Remove(texture) ? TRUE : FALSE;
}

BOOL GetTextureInfo(HPKTEXTURE texture, SIZE* size, int* bitCount) {
  auto t = Textures().Find(texture);
  if (!t)
    return FALSE;
  // Both outputs are optional; a null pointer skips that value.
  if (size)
    *size = SIZE{t->width, t->height};
  if (bitCount)
    *bitCount = t->bitCount;
  return TRUE;
}

BOOL SetTextureFilter(HPKTEXTURE texture, DWORD filter) {
  auto t = Textures().Find(texture);
  if (!t || !FilterAllowed(filter))
    return FALSE;
  // The cached surface has the old filter baked in, so a new filter drops it and the next draw
  // converts again. Setting the same filter keeps it.
  if (t->filter != filter && t->drawn) {
    cairo_surface_destroy(t->drawn);
    t->drawn = nullptr;
  }
  t->filter = filter;
  return TRUE;
}

DWORD GetTextureFilter(HPKTEXTURE texture) {
  auto t = Textures().Find(texture);
  return t ? t->filter : 0;
}

BOOL SetTextureNineGrid(HPKTEXTURE texture, const RECT* margins) {
  auto t = Textures().Find(texture);
  if (!t)
    return FALSE;
  // Only negative margins are refused here. Margins too large for the texture are accepted and cut
  // down by PaintSurface at each draw.
  if (margins && (margins->left < 0 || margins->top < 0 || margins->right < 0 || margins->bottom < 0))
    return FALSE;
  // Null margins remove the grid, after which nine-grid drawing falls back to a stretch. The
  // cached surface stays valid because the grid only affects placement.
  t->grid = margins ? std::optional<RECT>(*margins) : std::nullopt;
  return TRUE;
}

BOOL LockTextureBits(HPKTEXTURE texture, PKLOCKEDBITS* bits, DWORD) {
  auto t = Textures().Find(texture);
  if (!t || !bits || t->locked)
    return FALSE;
  // The caller gets a pointer straight into the texture's own bytes, not a copy. If a converted
  // surface is cached, draws keep showing it until UnlockTextureBits drops it.
  t->locked = true;
  *bits = PKLOCKEDBITS{t->bits.data(), t->width, t->height, t->pitch, static_cast<WORD>(t->bitCount)};
  return TRUE;
}

BOOL UnlockTextureBits(HPKTEXTURE texture, DWORD) {
  auto t = Textures().Find(texture);
  if (!t || !t->locked)
    return FALSE;
  t->locked = false;
  // Nothing records whether the caller wrote to the bits, so each unlock discards the conversion.
  if (t->drawn) {
    cairo_surface_destroy(t->drawn);
    t->drawn = nullptr;
  }
  return TRUE;
}

BOOL DrawTextureEx(HPKCANVAS canvas, const RECT* rect, HPKTEXTURE texture, const RECT* source, int mode, BYTE alpha) {
  auto c = Canvases().Find(canvas);
  auto t = Textures().Find(texture);
  if (!c || !t || !rect)
    return FALSE;
  RECT whole{0, 0, t->width, t->height};
  RECT src = whole;
  if (source) {
    // The source is cut to the texture but the target is not adjusted: for a texture 4 wide, a
    // source from 2 to 8 becomes 2 to 4 and a stretch still fills the whole target.
    src = RECT{std::max<LONG>(source->left, 0), std::max<LONG>(source->top, 0),
               std::min<LONG>(source->right, whole.right), std::min<LONG>(source->bottom, whole.bottom)};
    if (src.right <= src.left || src.bottom <= src.top)
      return FALSE;
  }
  // The source comes before the context, so a failed conversion returns with nothing to close.
  cairo_surface_t* surface = TextureSource(*t);
  if (!surface)
    return FALSE;
  cairo_t* cr = OpenContext(*c);
  bool ok = PaintSurface(cr, surface, src, *rect, mode, alpha, t->grid ? &*t->grid : nullptr);
  // An unknown mode also passes through here: the context and the surface reference are released
  // before the result is returned.
  CloseContext(*c, cr);
  cairo_surface_destroy(surface);
  return ok ? TRUE : FALSE;
}

BOOL DrawTexture(HPKCANVAS canvas, const RECT* rect, HPKTEXTURE texture, int mode) {
  // A null source means the whole texture, and 255 leaves its own alpha unscaled.
  return DrawTextureEx(canvas, rect, texture, nullptr, mode, 255);
}
