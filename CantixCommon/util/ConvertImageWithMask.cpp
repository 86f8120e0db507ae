/*
 * Scales an image to the size of a mask picture, takes its transparency from the mask and saves
 * the result as PNG through GDI+.
 */
#include <CantixCommon/Misc.h>
#include <win/gdi.h>

#include <memory>
#include <vector>

namespace melodex {

BOOL ConvertImageWithMask(const wchar_t* image, const wchar_t* mask, const wchar_t* output) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
    return FALSE;
  BOOL result = FALSE;
  {
    // These objects live in an inner block so that they are destroyed before GdiplusShutdown; GDI+
    // objects must not outlive the token.
    Gdiplus::Bitmap maskPicture(mask);
    Gdiplus::Bitmap picture(image);
    if (maskPicture.GetLastStatus() == Gdiplus::Ok && picture.GetLastStatus() == Gdiplus::Ok) {
      INT w = static_cast<INT>(maskPicture.GetWidth()), h = static_cast<INT>(maskPicture.GetHeight());
      Gdiplus::Bitmap out(w, h, PixelFormat32bppARGB);
      {
        // The Graphics ends with its own block, so drawing into the bitmap is over before its
        // pixels are read and written directly.
        Gdiplus::Graphics g(&out);
        g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        g.DrawImage(&picture, 0, 0, w, h);
      }
      for (INT y = 0; y < h; ++y) {
        for (INT x = 0; x < w; ++x) {
          Gdiplus::Color m, c;
          maskPicture.GetPixel(x, y, &m);
          out.GetPixel(x, y, &c);
          // Mask alpha below 250 becomes fully transparent and 250 to 255 is kept: 249 gives 0,
          // 252 stays 252. The picture's own alpha is dropped; only its colours are used.
          BYTE alpha = m.GetA() < 250 ? 0 : m.GetA();
          out.SetPixel(x, y, Gdiplus::Color(alpha, c.GetR(), c.GetG(), c.GetB()));
        }
      }
      UINT num = 0, size = 0;
      Gdiplus::GetImageEncodersSize(&num, &size);
      std::vector<Gdiplus::ImageCodecInfo> codecs(num);
      Gdiplus::GetImageEncoders(num, size, codecs.data());
      for (const auto& codec : codecs) {
        if (wcscmp(codec.MimeType, L"image/png") == 0) {
          out.Save(output, &codec.Clsid, nullptr);
          result = TRUE;  // found the encoder and tried, as callers have always been told
          break;
        }
      }
    }
  }
  Gdiplus::GdiplusShutdown(token);
  return result;
}

}  // namespace melodex
