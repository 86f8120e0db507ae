#pragma once
// The paint kit ("PaintKit32.dll"): canvases to draw into, textures and bitmaps to draw from.
//
// Canvas: ARGB32 pixels, alpha premultiplied (cairo's format: B G R A bytes, colour <= alpha), top-down rows,
// cleared to 0 (transparent black) when made. Its device context (GetCanvasHandle) draws into the same pixels
// with win/gdi.h, so GDI and the kit mix freely. Note: GDI drawing writes alpha 255.
//   Coordinates: a canvas is drawn on in logical coordinates; logical (x, y) is pixel (x - ox, y - oy) where
//   (ox, oy) is the canvas origin (SetCanvasOrigin, 0, 0 at first). The origin is the DC's viewport origin
//   negated, so GDI calls on the DC agree with the kit. Every kit call that draws on a canvas stays inside the
//   DC's clip rectangle (IntersectClipRect / SelectClipRgn on GetCanvasHandle); CanvasScroll ignores it.
//
// Texture: pixels of 24 or 32 bits as created, packed top-down rows of width * bits / 8 bytes (no padding),
// B G R (24) or B G R A (32) with straight (not premultiplied) alpha. LockTextureBits of
// CreateTextureEx(640, 480, 24, 0) gives 921,600 bytes: 1,920 per row, row 0 at the top.
//
// Bitmap: 32-bit premultiplied pixels like a canvas. A system bitmap (CreateSystemBitmap) is a DIB section of
// its own (GetBitmapHandle gives it to GDI); a canvas bitmap (GetCanvasBitmap) shares the canvas's pixels and
// stays valid after the canvas is deleted.
//
// Filters: how a texture, bitmap or canvas is drawn onto a canvas.
//   0            opaque: alpha is taken as 255 (premultiplied pixels thus show their colour over black);
//   0x01000000   per-pixel alpha: blended over the target ("source over");
//   0x02RRGGBB   colour key: pixels whose stored colour is RRGGBB are not drawn, the others opaque.
// Other values are refused. New objects have filter 0.
//
// Draw modes (DrawTexture, DrawTextureEx, DrawBitmap), into a target rectangle in logical coordinates:
//   0 normal: at the rectangle's top-left at its own size, cut to the rectangle;
//   1 tile: repeated from the rectangle's top-left;
//   2 stretch: scaled to the rectangle (bilinear);
//   3 centre: at its own size, centred, cut to the rectangle;
//   4 nine-grid: corners at their own size, edges stretched along, the middle both ways, by the texture's
//     grid margins (SetTextureNineGrid; without a grid, and for bitmaps, as stretch); margins that do not fit
//     the rectangle shrink in proportion.
//
// Handles are 32-bit numbers, 0 for none; a handle of the wrong kind or one already deleted fails (FALSE / 0)
// without harm. Sizes run from 1 to 16384 on each side, at most 64 million pixels.
//
// Threads: any thread; one object is drawn with or locked by one thread at a time.
#include <win/gdi.h>
#include <win/types.h>

typedef DWORD HPKCANVAS;
typedef DWORD HPKTEXTURE;
typedef DWORD HPKBITMAP;

#define PK_FILTER_OPAQUE 0x00000000u
#define PK_FILTER_ALPHA 0x01000000u
#define PK_FILTER_COLORKEY 0x02000000u  // | 0xRRGGBB

#define PK_DRAW_NORMAL 0
#define PK_DRAW_TILE 1
#define PK_DRAW_STRETCH 2
#define PK_DRAW_CENTER 3
#define PK_DRAW_NINEGRID 4

// FillSolidRectEx: write only the alpha byte (the colour's alpha); colour bytes stay, cut to the new alpha so
// the pixel stays premultiplied. Used to make GDI-drawn areas opaque, or to clear their alpha.
#define PK_FILL_ALPHA_ONLY 0x04000000u

// What a lock gives: the first pixel of the locked area, its size and the bytes from one row to the next.
typedef struct tagPKLOCKEDBITS {
  BYTE* pBits;
  LONG nWidth;
  LONG nHeight;
  LONG nPitch;
  WORD wBitCount;
} PKLOCKEDBITS;

// ---- canvases ------------------------------------------------------------------------------------------------

// `owner`: the window the canvas paints for (kept, may be null). 0 when the size is out of range.
HPKCANVAS CreateCanvas(int cx, int cy, HWND owner);
BOOL DeleteCanvas(HPKCANVAS canvas);
BOOL GetCanvasSize(HPKCANVAS canvas, SIZE* size);
HWND GetCanvasOwner(HPKCANVAS canvas);
// The filter with which this canvas is blended onto another (BlendCanvas) and which its bitmaps start with.
// cx and cy are kept for the callers' sake: the filter covers the whole canvas.
BOOL SetCanvasFilter(HPKCANVAS canvas, DWORD filter, int cx, int cy, DWORD reserved);
DWORD GetCanvasFilter(HPKCANVAS canvas);
// The canvas's device context (owned by the canvas: never delete or release it).
HDC GetCanvasHandle(HPKCANVAS canvas);
BOOL SetCanvasOrigin(HPKCANVAS canvas, int x, int y);
BOOL GetCanvasOrigin(HPKCANVAS canvas, POINT* origin);
// Draws `source` onto `target` so that their logical coordinates meet, inside `rect` (logical; null: all of the
// source), with the source's filter and the extra opacity `alpha` (255: none).
BOOL BlendCanvas(HPKCANVAS target, const RECT* rect, HPKCANVAS source, BYTE alpha);
// Moves every pixel by (dx, dy); pixels uncovered by the move keep what they had.
BOOL CanvasScroll(HPKCANVAS canvas, int dx, int dy);
// Fills `rect` (logical; null: the whole canvas) with `argb` (0xAARRGGBB, straight alpha), replacing what was
// there; with PK_FILL_ALPHA_ONLY only the alpha changes.
BOOL FillSolidRectEx(HPKCANVAS canvas, DWORD argb, const RECT* rect, DWORD flags);
// A bitmap over the canvas's pixels (delete it with DeleteBitmap).
HPKBITMAP GetCanvasBitmap(HPKCANVAS canvas);

// ---- textures ------------------------------------------------------------------------------------------------

// bitCount 24 or 32; pixels 0 at first. `flags` is kept for the callers' sake and changes nothing.
HPKTEXTURE CreateTextureEx(int cx, int cy, int bitCount, DWORD flags);
// A 32-bit texture with filter PK_FILTER_ALPHA from a picture file (PNG, JPEG, GIF, BMP) in memory or at a
// platform path (Common/FS.h: "platformres:...", "OSRoot:..."). 0 when it cannot be read or decoded.
HPKTEXTURE CreateTextureFromMemory(const void* bytes, DWORD size);
HPKTEXTURE CreateTextureFromFile(LPCWSTR path);
BOOL DeleteTexture(HPKTEXTURE texture);
BOOL GetTextureInfo(HPKTEXTURE texture, SIZE* size, int* bitCount);
BOOL SetTextureFilter(HPKTEXTURE texture, DWORD filter);
DWORD GetTextureFilter(HPKTEXTURE texture);
// Margins (left, top, right, bottom) of nine-grid drawing; null removes them.
BOOL SetTextureNineGrid(HPKTEXTURE texture, const RECT* margins);
// Non-zero when *bits describes the whole texture; `flags` is kept and changes nothing. A texture is locked by
// one caller at a time (a second lock fails until UnlockTextureBits); what was written shows from the next draw.
BOOL LockTextureBits(HPKTEXTURE texture, PKLOCKEDBITS* bits, DWORD flags);
BOOL UnlockTextureBits(HPKTEXTURE texture, DWORD flags);
BOOL DrawTexture(HPKCANVAS canvas, const RECT* rect, HPKTEXTURE texture, int mode);
// `source`: the part of the texture to draw (null: all of it); `alpha`: extra opacity (255: none).
BOOL DrawTextureEx(HPKCANVAS canvas, const RECT* rect, HPKTEXTURE texture, const RECT* source, int mode, BYTE alpha);

// ---- bitmaps -------------------------------------------------------------------------------------------------

HPKBITMAP CreateSystemBitmap(int cx, int cy);
BOOL DeleteBitmap(HPKBITMAP bitmap);
BOOL GetBitmapSize(HPKBITMAP bitmap, SIZE* size);
BOOL SetBitmapFilter(HPKBITMAP bitmap, DWORD filter);
// Locks `rect` (null: the whole bitmap; cut to the bitmap, FALSE when nothing is left): *bits points at its
// top-left pixel, nPitch is the bitmap's row length. One lock at a time per bitmap.
BOOL LockBitmapBits(HPKBITMAP bitmap, const RECT* rect, PKLOCKEDBITS* bits);
BOOL UnlockBitmapBits(HPKBITMAP bitmap);
// The DIB section behind the bitmap, for GDI (owned by the bitmap: never delete it).
HBITMAP GetBitmapHandle(HPKBITMAP bitmap);
BOOL DrawBitmap(HPKCANVAS canvas, const RECT* rect, HPKBITMAP bitmap, int mode);
