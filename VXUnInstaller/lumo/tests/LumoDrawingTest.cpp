// The drawing toolkit: default font, images from streams and files, the three image draws, layout flags.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "LumoTestSupport.h"
#include "lumo/LMDrawing.h"
#include <testing/IconBytes.h>

namespace lumo {
namespace {

using testing::EnsureUI;

// Returns the full value with alpha. A new bitmap starts as all zeros, so 0 means that nothing was
// drawn at that place.
ARGB Pixel(Gdiplus::Bitmap& b, int x, int y) {
  Gdiplus::Color c;
  b.GetPixel(x, y, &c);
  return c.GetValue();
}

TEST(LumoDrawing, DefaultFontFallsBackAndTestsAgainEveryCall) {
  EnsureUI();
  for (int call = 0; call < 2; ++call) {
    LOGFONTW f;
    // Fills the structure with a pattern first, so a field that GetDefaultFont leaves unset shows
    // up as wrong instead of happening to be 0.
    memset(&f, 0x55, sizeof f);
    GetDefaultFont(&f);
    EXPECT_EQ(std::wstring(f.lfFaceName), L"宋体") << call;
    EXPECT_EQ(f.lfHeight, 12);
    EXPECT_EQ(f.lfWidth, 6);
    EXPECT_EQ(f.lfWeight, FW_NORMAL);
    EXPECT_EQ(f.lfCharSet, GB2312_CHARSET);
    EXPECT_EQ(f.lfQuality, 2);
    EXPECT_EQ(f.lfItalic, 0);
  }
  // The expected fallback above depends on this family being absent; on a machine that has it
  // installed, this test would fail.
  EXPECT_EQ(Gdiplus::FontFamily(L"微软雅黑").GetLastStatus(), Gdiplus::FontFamilyNotFound);
}

TEST(LumoDrawing, StretchedAndPartialDrawsKeepEdgeColours) {
  EnsureUI();
  const ARGB tl = 0xFFFF0000, tr = 0xFF00FF00, bl = 0xFF0000FF, br = 0xFFFFFFFF;
  auto* pic = new Gdiplus::Bitmap(2, 2);
  pic->SetPixel(0, 0, Gdiplus::Color(tl));
  pic->SetPixel(1, 0, Gdiplus::Color(tr));
  pic->SetPixel(0, 1, Gdiplus::Color(bl));
  pic->SetPixel(1, 1, Gdiplus::Color(br));
  LMImage image(pic);
  EXPECT_EQ(image.GetWidth(), 2u);
  Gdiplus::Bitmap target(12, 12);
  {
    // The inner block ends the Graphics object's life before any pixel of its bitmap is read. The
    // other draws in these tests do the same.
    Gdiplus::Graphics g(&target);
    // Covers pixels 1 to 10 and leaves a one-pixel rim untouched. The corners must keep the exact
    // source colours, so the scaling may not blend the picture's edge with transparent pixels
    // beyond it.
    DrawImageStretched(&image, &g, 1, 1, 10, 10);
  }
  struct Probe {
    int x, y;
    ARGB expected;
  };
  for (const Probe& p : {Probe{1, 1, tl}, Probe{10, 1, tr}, Probe{1, 10, bl}, Probe{10, 10, br}, Probe{0, 0, 0},
                         Probe{11, 11, 0}})
    EXPECT_EQ(Pixel(target, p.x, p.y), p.expected) << p.x << "," << p.y;

  // The right column of the picture alone, stretched: its own edge, nothing of the left column.
  Gdiplus::Bitmap part(8, 8);
  {
    Gdiplus::Graphics g(&part);
    // The target rectangle comes before the Graphics object and the source rectangle after it. The
    // source is one pixel wide, starting at x = 1, so no red or blue from column 0 may bleed in.
    DrawImagePart(&image, Gdiplus::RectF(0, 0, 8, 8), &g, Gdiplus::RectF(1, 0, 1, 2));
  }
  EXPECT_EQ(Pixel(part, 0, 0), tr);
  EXPECT_EQ(Pixel(part, 0, 7), br);
  Gdiplus::Bitmap natural(4, 4);
  {
    Gdiplus::Graphics g(&natural);
    DrawImage(&image, &g, 2, 2);
  }
  EXPECT_EQ(Pixel(natural, 2, 2), tl);
  EXPECT_EQ(Pixel(natural, 3, 3), br);
  EXPECT_EQ(Pixel(natural, 1, 1), 0u);
}

// The size it claims is given apart from the bytes it holds, and asked keeps the last length
// requested, which shows how much a loader tried to read. Read has no position: each call starts
// again at the first byte.
class ByteStream : public ILMStream {
 public:
  explicit ByteStream(std::vector<BYTE> b, UINT claimed) : bytes(std::move(b)), size(claimed) {}
  UINT Read(void* dst, UINT n) override {
    asked = n;
    UINT k = std::min<UINT>(n, UINT(bytes.size()));
    memcpy(dst, bytes.data(), k);
    return k;
  }
  UINT Write(const void*, UINT) override { return 0; }
  UINT GetSize() override { return size; }
  std::vector<BYTE> bytes;
  UINT size;
  UINT asked = 0;
};

// Bitmap::Save is given a file name, so the picture goes through a temporary file under HOME,
// which must be set. If the file can't be opened for reading, the result is empty.
std::vector<BYTE> PngBytes(int w, int h, ARGB colour) {
  Gdiplus::Bitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, Gdiplus::Color(colour));
  char tmpl[] = "lumo-png-XXXXXX";
  std::string dir = std::string(getenv("HOME")) + "/" + tmpl;
  std::vector<char> path(dir.begin(), dir.end());
  // mkstemp overwrites the X characters in place, so it needs a writable buffer ending in zero.
  // The wide copy made for Save leaves that zero out.
  path.push_back(0);
  int fd = mkstemp(path.data());
  close(fd);
  std::wstring wpath(path.begin(), path.end() - 1);
  UINT n = 0, size = 0;
  Gdiplus::GetImageEncodersSize(&n, &size);
  std::vector<Gdiplus::ImageCodecInfo> codecs(n);
  Gdiplus::GetImageEncoders(n, size, codecs.data());
  for (const auto& c : codecs) {
    if (std::wstring(c.MimeType) == L"image/png")
      b.Save(wpath.c_str(), &c.Clsid);
  }
  FILE* f = fopen(path.data(), "rb");
  std::vector<BYTE> out;
  // An int and not a BYTE, so that the end mark EOF stays distinct from a data byte of 0xFF.
  int ch;
  while (f && (ch = fgetc(f)) != EOF)
    out.push_back(BYTE(ch));
  if (f)
    fclose(f);
  unlink(path.data());
  return out;
}

TEST(LumoDrawing, ImagesFromStreamsAndFilesAndMissingOnesDrawNothing) {
  EnsureUI();
  std::vector<BYTE> png = PngBytes(3, 2, 0xFF336699);
  ASSERT_FALSE(png.empty());
  ByteStream good(png, UINT(png.size()));
  auto image = LoadImageFromStream(&good);
  ASSERT_FALSE(image->IsEmpty());
  EXPECT_EQ(image->GetWidth(), 3u);
  EXPECT_EQ(image->GetHeight(), 2u);
  EXPECT_EQ(good.asked, png.size()) << "reads the stream's size, no more";

  std::vector<BYTE> garbage(64, 0x42);
  ByteStream bad(garbage, 64);
  // A failed load still gives an image object, one that is empty and has width 0. The calls below
  // use the result without a null check even for a null stream or a missing file.
  auto none = LoadImageFromStream(&bad);
  EXPECT_TRUE(none->IsEmpty());
  EXPECT_EQ(none->GetWidth(), 0u);
  ByteStream empty({}, 0);
  EXPECT_TRUE(LoadImageFromStream(&empty)->IsEmpty());
  EXPECT_TRUE(LoadImageFromStream(nullptr)->IsEmpty());
  EXPECT_TRUE(LoadImageFromFile(L"/nonexistent/picture.png")->IsEmpty());

  Gdiplus::Bitmap target(4, 4);
  {
    Gdiplus::Graphics g(&target);
    // Both an empty image and a null pointer must be accepted by the draws and leave the target at
    // zero.
    DrawImage(none.get(), &g, 0, 0);
    DrawImage(nullptr, &g, 0, 0);
    DrawImageStretched(none.get(), &g, 0, 0, 4, 4);
    DrawImagePart(nullptr, Gdiplus::RectF(0, 0, 4, 4), &g, Gdiplus::RectF(0, 0, 1, 1));
  }
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(Pixel(target, x, y), 0u);
}

TEST(LumoDrawing, LayoutFlagsOfStringFormats) {
  struct Case {
    LMStringFormat::Align h, v;
    UINT flags;
  };
  // The flags are one horizontal value joined with one vertical one. Horizontally near is 0,
  // centre 2 and far 1; vertically near is 4, centre 0x10 and far 8. Centred both ways gives 2 |
  // 0x10 = 0x12, and far with near gives 1 | 4 = 5.
  const Case cases[] = {
      {LMStringFormat::Near, LMStringFormat::Near, 4},    {LMStringFormat::Near, LMStringFormat::Center, 0x10},
      {LMStringFormat::Near, LMStringFormat::Far, 8},     {LMStringFormat::Center, LMStringFormat::Center, 0x12},
      {LMStringFormat::Far, LMStringFormat::Near, 5},
  };
  for (const Case& k : cases) {
    LMStringFormat f;
    f.horizontal = k.h;
    f.vertical = k.v;
    EXPECT_EQ(LayoutFlagsOf(f), k.flags);
  }
}

TEST(LumoDrawing, ColourHolderCopyAndDoubleBuffer) {
  LMColor a(0x80112233);
  LMColor b(a);
  EXPECT_EQ(b.Get(), 0x80112233u);
  HDC target = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(target, 20, 20);
  HGDIOBJ old = SelectObject(target, bmp);
  LMDoubleBuffer buffer;
  RECT rc{5, 5, 15, 15};
  HDC mem = BeginDoubleBuffer(&buffer, target, rc);
  ASSERT_NE(mem, nullptr);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(mem, &rc, red);  // the rectangle's own coordinates
  // The target receives the drawing only here. Right and bottom are exclusive, so (14, 14) is the
  // last red pixel and (4, 4) lies just outside.
  EndDoubleBuffer(&buffer);
  EXPECT_EQ(GetPixel(target, 5, 5), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(target, 14, 14), RGB(255, 0, 0));
  EXPECT_NE(GetPixel(target, 4, 4), RGB(255, 0, 0));
  DeleteObject(red);
  // The bitmap has to be deselected first, because GDI doesn't delete one that is still selected
  // into a device context.
  SelectObject(target, old);
  DeleteObject(bmp);
  DeleteDC(target);
}

}  // namespace
}  // namespace lumo

namespace lumo {
namespace {

// Replaces a file of the same name. The path is widened character by character, which is right
// only for plain ASCII paths.
std::wstring WriteFile(const std::string& name, const std::vector<BYTE>& bytes) {
  std::string path = std::string(getenv("HOME")) + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return std::wstring(path.begin(), path.end());
}

TEST(LumoDrawing, IconFilesKeepAlphaOnlyWhenTheyHaveIt) {
  EnsureUI();
  using icontest::Part;
  auto with32 = LoadImageFromFile(WriteFile("alpha.ico", icontest::IcoFile({Part{16, 16, 32, {}}})).c_str());
  ASSERT_FALSE(with32->IsEmpty());
  Gdiplus::Color c;
  static_cast<Gdiplus::Bitmap*>(with32->Get())->GetPixel(5, 5, &c);
  EXPECT_EQ(c.GetA(), 0x80) << "per-pixel alpha kept";

  // The upper-case extension must load just like the lower-case one. A 24-bit part carries no
  // alpha, so the pixel has to come out with alpha FF rather than 0, which would make the icon
  // invisible.
  auto with24 = LoadImageFromFile(WriteFile("plain.ICO", icontest::IcoFile({Part{16, 16, 24, {}}})).c_str());
  ASSERT_FALSE(with24->IsEmpty());
  static_cast<Gdiplus::Bitmap*>(with24->Get())->GetPixel(5, 5, &c);
  EXPECT_EQ(c.GetValue(), 0xFF00FF00u) << "no alpha of its own: opaque";

  // Here the icon's part holds a complete PNG instead of bitmap data, and the width of 32 shows
  // that it was decoded.
  auto png = PngBytes(32, 32, 0xFF102030);
  auto withPng = LoadImageFromFile(WriteFile("png.ico", icontest::IcoFile({Part{32, 32, 32, png}})).c_str());
  ASSERT_FALSE(withPng->IsEmpty());
  EXPECT_EQ(withPng->GetWidth(), 32u);

  EXPECT_TRUE(LoadImageFromFile(WriteFile("broken.ico", std::vector<BYTE>(30, 7)).c_str())->IsEmpty());
}

}  // namespace
}  // namespace lumo
