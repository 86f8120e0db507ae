/*
 * Tests the GDI+ picture helpers and the memory DC holder on real files and bitmaps. The Pictures
 * fixture starts GDI+ and makes a temporary directory for a test, and its helpers write a gradient
 * picture, halve it and save it. Results are judged by reading pixels back or by the command-line
 * tools pngcheck and djpeg, which therefore have to be installed. The CMemDC tests work without
 * the fixture and show how the holder treats a bitmap with pixel memory, one without, and one that
 * belongs to the caller.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <CantixCommon/CMemDC.h>
#include <CantixCommon/CUseGDIPlus.h>
#include <CantixCommon/CZLImageHlp.h>
#include <CantixCommon/Misc.h>
#include <win/text.h>

#include <string>
#include <vector>

#include "testing/TestHome.h"

namespace {

std::wstring W(const std::string& s) {
  return win::Utf8ToWide(s);
}

// Returns the command's standard output and drops its exit status. A missing tool thus shows up as
// text without the expected words, which fails the caller's search. Error output is included only
// if the command redirects it.
std::string RunTool(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

CLSID Encoder(const wchar_t* mime) {
  UINT num = 0, size = 0;
  Gdiplus::GetImageEncodersSize(&num, &size);
  std::vector<Gdiplus::ImageCodecInfo> codecs(num);
  Gdiplus::GetImageEncoders(num, size, codecs.data());
  for (const auto& c : codecs)
    if (wcscmp(c.MimeType, mime) == 0)
      return c.Clsid;
  // Marks the test as failed but does not leave the function, so a value must still be returned.
  ADD_FAILURE() << "no encoder";
  return CLSID{};
}

// GDI+ runs from SetUp to TearDown. Bitmaps and fonts local to a test body are gone before
// TearDown, as they must be, since GDI+ objects may not outlive the shutdown.
class Pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gdi.InitGdiplus());
    dir = vocora::testing::MakeTempDir("pic");
  }
  void TearDown() override { gdi.UninitGdiplus(); }

  // A 64 x 48 gradient picture written in the given format.
  std::string MakePicture(const char* name, const wchar_t* mime) {
    // Red reaches 63 * 4 = 252 and green 47 * 5 = 235, so the casts to BYTE lose nothing.
    Gdiplus::Bitmap b(64, 48);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        b.SetPixel(x, y, Gdiplus::Color(255, static_cast<BYTE>(x * 4), static_cast<BYTE>(y * 5), 128));
    std::string path = dir + "/" + name;
    CLSID clsid = Encoder(mime);
    EXPECT_EQ(b.Save(W(path).c_str(), &clsid), Gdiplus::Ok);
    return path;
  }

  // Loads the file, draws it at half size with the high-quality bicubic mode and saves it.
  void HalveAndSave(const std::string& from, const std::string& to, const wchar_t* mime) {
    Gdiplus::Bitmap* picture = nullptr;
    // A failed ASSERT leaves only this helper; the calling test runs on and meets the missing
    // output file. On success the caller owns the picture, hence the delete below.
    ASSERT_TRUE(CUseGDIPlus::LoadFromFile(W(from).c_str(), &picture));
    ASSERT_NE(picture, nullptr);
    UINT w = picture->GetWidth() / 2, h = picture->GetHeight() / 2;
    Gdiplus::Bitmap half(static_cast<INT>(w), static_cast<INT>(h));
    {
      // The block destroys the Graphics before half is saved, so the drawing is complete and the
      // bitmap no longer in use by it.
      Gdiplus::Graphics g(&half);
      g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
      EXPECT_EQ(g.DrawImage(picture, 0, 0, static_cast<INT>(w), static_cast<INT>(h)), Gdiplus::Ok);
    }
    delete picture;
    CLSID clsid = Encoder(mime);
    // The parameter holds a pointer to this variable, so it has to live until Save returns.
    // Quality concerns JPEG; the PNG test passes it as well and Save must still succeed.
    ULONG quality = 90;
    Gdiplus::EncoderParameters params{};
    params.Count = 1;
    params.Parameter[0].Guid = Gdiplus::EncoderQuality;
    params.Parameter[0].NumberOfValues = 1;
    params.Parameter[0].Type = EncoderParameterValueTypeLong;
    params.Parameter[0].Value = &quality;
    EXPECT_EQ(half.Save(W(to).c_str(), &clsid, &params), Gdiplus::Ok);
  }

  CUseGDIPlus gdi;
  std::string dir;
};

TEST_F(Pictures, PngLoadedHalvedAndSavedDecodesWithPngcheck) {
  std::string src = MakePicture("in.png", L"image/png");
  std::string out = dir + "/half.png";
  HalveAndSave(src, out, L"image/png");
  std::string report = RunTool("pngcheck -v '" + out + "' 2>&1");
  EXPECT_NE(report.find("32 x 24"), std::string::npos) << report;
  EXPECT_NE(report.find("No errors"), std::string::npos) << report;
}

TEST_F(Pictures, JpegLoadedHalvedAndSavedDecodesWithDjpeg) {
  std::string src = MakePicture("in.jpg", L"image/jpeg");
  std::string out = dir + "/half.jpg";
  HalveAndSave(src, out, L"image/jpeg");
  // P6 opens a binary colour PNM and the size follows as text; head keeps nearly all the pixel
  // data out of the string. rfind with position 0 matches only at the very start.
  std::string header = RunTool("djpeg -pnm '" + out + "' 2>/dev/null | head -c 20");
  EXPECT_EQ(header.rfind("P6\n32 24\n", 0), 0u) << header;
  // The halved gradient keeps its colours: red rises to the right.
  Gdiplus::Bitmap back(W(out).c_str());
  ASSERT_EQ(back.GetLastStatus(), Gdiplus::Ok);
  Gdiplus::Color left, right;
  back.GetPixel(1, 12, &left);
  back.GetPixel(30, 12, &right);
  // Column 1 comes from source columns 2 and 3, with red near 10, and column 30 from 60 and 61,
  // with red near 242. The margin of 100 absorbs JPEG loss and smoothing yet fails for a flat or
  // mirrored picture, or if red and the constant blue were swapped.
  EXPECT_LT(left.GetR() + 100, right.GetR());
}

TEST_F(Pictures, LoadFromFileRefusesEmptyMissingAndBrokenFiles) {
  // Starts as a junk non-null value, so that the null check below proves a failed load resets the
  // pointer.
  Gdiplus::Bitmap* picture = reinterpret_cast<Gdiplus::Bitmap*>(1);
  std::string empty = dir + "/empty.png";
  fclose(fopen(empty.c_str(), "wb"));
  EXPECT_FALSE(CUseGDIPlus::LoadFromFile(W(empty).c_str(), &picture));
  EXPECT_EQ(picture, nullptr);
  EXPECT_FALSE(CUseGDIPlus::LoadFromFile(W(dir + "/missing.png").c_str(), &picture));
  std::string broken = dir + "/broken.png";
  FILE* f = fopen(broken.c_str(), "wb");
  // A correct eight-byte PNG signature followed by text, so looking at the signature alone would
  // not be enough to refuse it.
  fputs("\x89PNG\r\n\x1a\nnot really", f);
  fclose(f);
  EXPECT_FALSE(CUseGDIPlus::LoadFromFile(W(broken).c_str(), &picture));
}

TEST_F(Pictures, IsValidFileElseDelRemovesWhatIsNoPicture) {
  std::string good = MakePicture("good.png", L"image/png");
  std::string bad = dir + "/bad.jpg";
  FILE* f = fopen(bad.c_str(), "wb");
  fputs("text", f);
  fclose(f);
  CZLImageHlp helper;
  EXPECT_TRUE(helper.IsValidFileElseDel(W(good).c_str()));
  EXPECT_EQ(access(good.c_str(), F_OK), 0);
  // The name says .jpg but the content is text, so the decision must come from the content. The
  // file itself is gone afterwards, while the good one above stays.
  EXPECT_FALSE(helper.IsValidFileElseDel(W(bad).c_str()));
  EXPECT_NE(access(bad.c_str(), F_OK), 0);
}

TEST_F(Pictures, ConvertImageWithMaskTakesTheMasksSizeAndAlpha) {
  std::string image = MakePicture("img.png", L"image/png");
  // The left ten columns have alpha 255 and the right ten 249. The result has 255 and 0 there, so
  // the mask works as a cut-off lying above 249 and its alpha is not simply copied.
  Gdiplus::Bitmap mask(20, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      mask.SetPixel(x, y, Gdiplus::Color(x < 10 ? 255 : 249, 0, 0, 0));
  std::string maskPath = dir + "/mask.png";
  CLSID png = Encoder(L"image/png");
  ASSERT_EQ(mask.Save(W(maskPath).c_str(), &png), Gdiplus::Ok);
  std::string out = dir + "/out.png";
  ASSERT_TRUE(melodex::ConvertImageWithMask(W(image).c_str(), W(maskPath).c_str(), W(out).c_str()));
  Gdiplus::Bitmap result(W(out).c_str());
  ASSERT_EQ(result.GetLastStatus(), Gdiplus::Ok);
  // The size is the mask's 20 x 10, not the image's 64 x 48.
  EXPECT_EQ(result.GetWidth(), 20u);
  EXPECT_EQ(result.GetHeight(), 10u);
  Gdiplus::Color opaque, clear;
  result.GetPixel(2, 5, &opaque);
  result.GetPixel(15, 5, &clear);
  EXPECT_EQ(opaque.GetA(), 255);
  EXPECT_EQ(clear.GetA(), 0);
  EXPECT_FALSE(melodex::ConvertImageWithMask(W(image).c_str(), L"/no/mask.png", W(out).c_str()));
}

TEST_F(Pictures, ChineseTextExtentGrowsWithTheFontSize) {
  HDC dc = CreateCompatibleDC(nullptr);
  SIZE small{}, large{};
  // A negative height asks for the character height and not the cell height, so the second font is
  // twice the size of this one.
  HFONT f12 = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, L"Microsoft YaHei");
  HFONT f24 = CreateFontW(-24, 0, 0, 0, FW_NORMAL, 0, 0, 0, GB2312_CHARSET, 0, 0, 0, 0, L"Microsoft YaHei");
  const wchar_t* text = L"\u4e2d\u6587\u6b4c\u66f2";
  HGDIOBJ old = SelectObject(dc, f12);
  ASSERT_TRUE(GetTextExtentPoint32W(dc, text, 4, &small));
  SelectObject(dc, f24);
  ASSERT_TRUE(GetTextExtentPoint32W(dc, text, 4, &large));
  // The fonts must be out of the DC before they are deleted, so the original one is selected back
  // first.
  SelectObject(dc, old);
  EXPECT_GT(small.cx, 0);
  EXPECT_GT(small.cy, 0);
  // Twice the font size should give about twice the width; asking for one and a half times leaves
  // room for hinting and rounding.
  EXPECT_GT(large.cx, small.cx + small.cx / 2);
  EXPECT_GT(large.cy, small.cy);
  DeleteObject(f12);
  DeleteObject(f24);
  DeleteDC(dc);
  Gdiplus::Font gf12(L"Sans", 9), gf18(L"Sans", 18);
  SIZE a = CUseGDIPlus::MeasureStringSize(text, &gf12), b = CUseGDIPlus::MeasureStringSize(text, &gf18);
  EXPECT_GT(a.cx, 0);
  EXPECT_GT(b.cx, a.cx);
  EXPECT_EQ(CUseGDIPlus::MeasureStringSize(text, nullptr).cx, 0);
}

TEST(CUseGDIPlus, ColourConversionsDropAndAddAlpha) {
  // The first argument is the alpha, so 10 is what gets lost. A COLORREF has no alpha, and the way
  // back fills in 255.
  Gdiplus::Color c(10, 20, 30, 40);
  EXPECT_EQ(CUseGDIPlus::Color2COLORREF(c), RGB(20, 30, 40));
  Gdiplus::Color back = CUseGDIPlus::COLORREF2Color(RGB(1, 2, 3));
  EXPECT_EQ(back.GetValue(), Gdiplus::Color::MakeARGB(255, 1, 2, 3));
}

TEST(CMemDC, EmptyHolderRefusesDrawing) {
  CMemDC dc;
  EXPECT_FALSE(dc.IsValid());
  EXPECT_EQ(dc.FillSolidRect(RECT{0, 0, 1, 1}, 0), 0);
  EXPECT_EQ(dc.Width(), 0);
}

TEST(CMemDC, DibSectionFillsClearsAndSetsAlpha) {
  // With no source DC the holder makes a DIB section, whose pixel memory Clear and SetAlpha can
  // reach.
  CMemDC dc(nullptr, RECT{0, 0, 8, 4});
  ASSERT_TRUE(dc.IsValid());
  EXPECT_EQ(dc.Width(), 8);
  EXPECT_EQ(dc.Height(), 4);
  HBITMAP first = dc.m_hMemBitmap;
  dc.CreateDCW(nullptr, RECT{0, 0, 2, 2});  // refused: a DC is held
  EXPECT_EQ(dc.m_hMemBitmap, first);
  EXPECT_EQ(dc.FillSolidRect(RECT{0, 0, 8, 4}, RGB(200, 100, 50)), 1);
  EXPECT_EQ(GetPixel(dc, 3, 2), RGB(200, 100, 50));
  dc.Clear(RECT{-5, -5, 2, 1});  // clipped to the bitmap
  // The clipped rectangle covers columns 0 and 1 of row 0. The pixels (2, 0) and (0, 1) lie just
  // outside it and must keep the fill colour.
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 2, 0), RGB(200, 100, 50));
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(200, 100, 50));
  dc.SetAlpha(RECT{0, 0, 100, 100}, 0x80);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(dc.m_hMemBitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
  ASSERT_NE(bm.bmBits, nullptr);
  // A pixel takes four bytes with alpha last, so byte 31 is the alpha of the eighth and last pixel
  // of the first row in memory. The rectangle passed to SetAlpha reaches far past the bitmap and
  // has to be clipped as well.
  EXPECT_EQ(static_cast<BYTE*>(bm.bmBits)[4 * 7 + 3], 0x80);

  CMemDC copy;
  dc.CloneMemDC(copy);
  EXPECT_EQ(copy.Width(), 8);
  EXPECT_EQ(GetPixel(copy, 5, 3), RGB(200, 100, 50));
  dc.ReleaseDC();
  EXPECT_FALSE(dc.IsValid());
  EXPECT_EQ(dc.m_hMemBitmap, nullptr);
}

TEST(CMemDC, CompatibleBitmapHasNoPixelMemoryAndIsLeftAlone) {
  HDC screen = GetDC(nullptr);
  CMemDC dc(screen, RECT{0, 0, 4, 4});
  dc.FillSolidRect(RECT{0, 0, 4, 4}, RGB(9, 9, 9));
  // With the screen DC as source the bitmap is a compatible one without accessible bits, so Clear
  // changes nothing and the fill colour stays.
  dc.Clear(RECT{0, 0, 4, 4});
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(9, 9, 9));
  // A caller's bitmap is not deleted by the holder.
  HBITMAP own = CreateCompatibleBitmap(screen, 3, 3);
  {
    CMemDC borrowed(screen, own);
    EXPECT_EQ(borrowed.m_bNotOwnBitmap, 1u);
    EXPECT_EQ(borrowed.Width(), 3);
  }
  // borrowed has been destroyed by now. GetObjectType returns 0 for a deleted handle, so
  // OBJ_BITMAP shows that the bitmap survived and is still the test's to delete.
  EXPECT_EQ(GetObjectType(own), static_cast<DWORD>(OBJ_BITMAP));
  DeleteObject(own);
  ReleaseDC(nullptr, screen);
}

}  // namespace
