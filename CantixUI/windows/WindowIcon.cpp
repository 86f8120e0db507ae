/*
 * Copies a package picture out of a locked PaintKit texture as tightly packed premultiplied rows,
 * then passes them to the presenter from a buffer that lives only for that call.
 */
#include "windows/WindowIcon.h"

#include <PaintKit32/PaintKit.h>
#include <win/present.h>

bool ReadPackageIcon(LPCWSTR picture, std::vector<BYTE>* pixels, SIZE* size) {
  HPKTEXTURE texture = CreateTextureFromFile(picture);
  if (!texture)
    return false;
  int bits = 0;
  PKLOCKEDBITS locked{};
  bool ok = GetTextureInfo(texture, size, &bits) && bits == 32 && LockTextureBits(texture, &locked, 0);
  if (ok) {
    pixels->assign(size_t(size->cx) * size->cy * 4, 0);
    for (LONG y = 0; y < size->cy; ++y) {
      // Locked rows lie nPitch bytes apart, output rows exactly width * 4, so each row's start is
      // computed separately.
      const BYTE* from = locked.pBits + size_t(y) * locked.nPitch;
      BYTE* to = pixels->data() + size_t(y) * size->cx * 4;
      for (LONG x = 0; x < size->cx * 4; x += 4) {
        const unsigned alpha = from[x + 3];
        // Adding 127 rounds to nearest: colour 100 at alpha 130 gives 13127 / 255 = 51, where
        // plain truncation of 13000 / 255 would give 50.
        for (int c = 0; c < 3; ++c)
          to[x + c] = BYTE((from[x + c] * alpha + 127) / 255);
        to[x + 3] = BYTE(alpha);
      }
    }
    UnlockTextureBits(texture, 0);
  }
  DeleteTexture(texture);
  return ok;
}

BOOL SetPackageWindowIcon(HWND hwnd, LPCWSTR picture) {
  std::vector<BYTE> pixels;
  SIZE size{};
  if (!ReadPackageIcon(picture, &pixels, &size))
    return FALSE;
  return win::SetWindowIcon(hwnd, pixels.data(), size.cx, size.cy);
}
