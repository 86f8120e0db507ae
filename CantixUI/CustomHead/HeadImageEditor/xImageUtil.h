#pragma once
// The avatar editor's picture functions: fitting, pictures to engine textures and back, guide lines, composing a
// frame decoration or an animated head's still onto the head picture, and the blur brush's restore and blend
// steps. Pictures are the image library's, passed by pointer and owned by the caller; pixel work is on 24 bits
// (blue, green, red) in the library's bottom-up rows. UI thread (or whatever one thread owns the pictures).
#include <PaintKit32/PaintKit.h>
#include <win/gdi.h>

class CxImage;
struct DecorationItem;

// Largest size of the same proportions that fits; the size itself when it fits.
SIZE FitSize(int width, int height, int maxWidth, int maxHeight);
// Fits the picture (or the wanted size) into the maximum size and resamples it there (fast mode). 1 when the
// picture has the size afterwards; 0 and an assertion when resampling fails.
int FitPicture(const SIZE* maxSize, const SIZE* wantedSize, CxImage* picture);

// A new 32-bit texture with the picture's pixels (filter: per-pixel alpha with an alpha plane, the colour key
// of a transparent index otherwise); 0 on failure.
HPKTEXTURE PictureToTexture(CxImage* picture);
// Texture rows from the top, picture rows from the bottom. 1, or 0 when the texture cannot be locked (it is
// then deleted).
int CopyPictureToTexture(HPKTEXTURE texture, CxImage* picture);
// Red, green and blue of the texture into the picture (its alpha stays).
int CopyTextureToPicture(HPKTEXTURE texture, CxImage* picture);

// Thirds grid with a dotted pen; circles with a solid or a light grey dotted pen (transparent background).
void DrawThirdsGrid(COLORREF colour, HDC dc, int left, int top, int right, int bottom);
void DrawCircle(COLORREF colour, int radius, HDC dc, int x, int y);
void DrawDottedCircle(int radius, HDC dc, int x, int y);

// The head picture resampled into the entry's placement, turned and faded, under the frame picture (1); 0 and
// the picture unchanged when there is no frame picture, the placement is empty or resampling fails.
int ComposeDecoration(CxImage* head, const DecorationItem& item);
// The same placement for an animated head, without drawing its frame (the animation goes over it later).
int ComposeAnimatedHeadStill(CxImage* head, const DecorationItem& item);

// Copies the source's colours into the target inside the circle (and the square inscribed in it) of radius c
// around (a, b). Both pictures of the same size at 24 bits, else 0 and nothing changes.
int RestoreCircle(CxImage* target, CxImage* source, int a, int b, int c);
// As RestoreCircle for the pixels whose mask is not yet 255, setting their mask to 255; the dirty rectangle
// grows to cover the circle with half a radius to spare. 0 without a valid mask or a rectangle.
int RestoreCircleMasked(CxImage* target, CxImage* source, int a, int b, int c, CxImage* mask, RECT* dirty);
// target = source * m / 255 + target * (1 - m / 255) per channel inside the rectangle, m the mask's first byte.
int BlendByMask(CxImage* target, CxImage* source, CxImage* mask, const RECT* rect);
// Transparent pixels become opaque white.
void TransparentToWhite(CxImage* picture);
// Fewer than 24 bits: increased to `bits`; 24: unchanged, 24 is the answer; more: decreased with error
// diffusion. The library's success flag otherwise.
int ConvertBpp(CxImage* picture, int bits);
