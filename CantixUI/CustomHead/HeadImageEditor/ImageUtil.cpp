/*
 * Implements the two utility objects as thin forwarders to the global picture functions. The
 * leading :: matters: inside a method the plain name would find the member itself, and ConvertBpp
 * would call itself without end. The drawing calls and TransparentToWhite report S_OK whatever
 * happens, while the int and texture methods pass the global function's result on.
 */
#include "CustomHead/HeadImageEditor/ImageUtil.h"

#include "CustomHead/HeadImageEditor/FilterService.h"
#include "CustomHead/HeadImageEditor/xImageUtil.h"

const CLSID CLSID_CImageUtil = {0x2E0D051F, 0xECAA, 0x48fc, {0xB5, 0xBB, 0xFD, 0x6F, 0x93, 0x0E, 0xD6, 0x29}};
const CLSID CLSID_CxImageUtilEx = {0x40CC94C6, 0x0C6D, 0x49B7, {0xBA, 0x79, 0x2B, 0x21, 0x19, 0x70, 0x54, 0xB8}};

namespace {

// Shared by both FitSize methods; a null result pointer is refused before the size is worked out.
HRESULT Fit(SIZE* out, int width, int height, int maxWidth, int maxHeight) {
  if (!out)
    return E_POINTER;
  *out = ::FitSize(width, height, maxWidth, maxHeight);
  return S_OK;
}

}  // namespace

int CImageUtil::ConvertBpp(CxImage* picture, int bits) {
  return ::ConvertBpp(picture, bits);
}

HRESULT CImageUtil::FitSize(SIZE* out, int width, int height, int maxWidth, int maxHeight) {
  return Fit(out, width, height, maxWidth, maxHeight);
}

int CImageUtil::FitPicture(const SIZE* wantedSize, const SIZE* maxSize, CxImage* picture) {
  // The global function takes the maximum first, the interface the wanted size. Both are const
  // SIZE pointers, so the compiler would not notice a mix-up.
  return ::FitPicture(maxSize, wantedSize, picture);
}

HPKTEXTURE CImageUtil::PictureToTexture(CxImage* picture) {
  return ::PictureToTexture(picture);
}

int CImageUtil::CopyPictureToTexture(HPKTEXTURE texture, CxImage* picture) {
  return ::CopyPictureToTexture(texture, picture);
}

int CImageUtil::CopyTextureToPicture(HPKTEXTURE texture, CxImage* picture) {
  return ::CopyTextureToPicture(texture, picture);
}

HRESULT CImageUtil::DrawThirdsGrid(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
  ::DrawThirdsGrid(colour, dc, left, top, right, bottom);
  return S_OK;
}

HRESULT CImageUtil::DrawCircle(HDC dc, int x, int y, int radius, COLORREF colour) {
  ::DrawCircle(colour, radius, dc, x, y);
  return S_OK;
}

// Marks the service as used before the id is looked at, so a refused filter clears m_bFresh too.
// The picture is not touched for id -1 either.
int CImageUtil::ApplyFilter(void*, int filterId, void*) {
  FilterService::Instance()->m_bFresh = 0;
  return filterId == -1 ? 1 : 0;
}

HRESULT CxImageUtilEx::TransparentToWhite(CxImage* picture) {
  ::TransparentToWhite(picture);
  return S_OK;
}

HRESULT CxImageUtilEx::DrawThirdsGrid(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
  ::DrawThirdsGrid(colour, dc, left, top, right, bottom);
  return S_OK;
}

HRESULT CxImageUtilEx::DrawCircle(HDC dc, int x, int y, int radius, COLORREF colour) {
  ::DrawCircle(colour, radius, dc, x, y);
  return S_OK;
}

int CxImageUtilEx::ConvertBpp(CxImage* picture, int bits) {
  return ::ConvertBpp(picture, bits);
}

HRESULT CxImageUtilEx::FitSize(SIZE* out, int width, int height, int maxWidth, int maxHeight) {
  return Fit(out, width, height, maxWidth, maxHeight);
}

HPKTEXTURE CxImageUtilEx::PictureToTexture(CxImage* picture) {
  return ::PictureToTexture(picture);
}
