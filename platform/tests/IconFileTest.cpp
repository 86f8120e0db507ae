// Icon files: every BMP bit count with its mask, PNG entries, the entry nearest to the asked size, and files
// that lie about their sizes.
#include <gtest/gtest.h>
#include <win/gdi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <testing/IconBytes.h>

namespace {

using icontest::IcoFile;
using icontest::Part;

// A copy of an icon's colour pixels, packed row by row with no padding, that outlives the icon and
// its bitmaps.
struct Pixels {
  int w = 0, h = 0, bits = 0;
  std::vector<uint32_t> px;
  uint32_t At(int x, int y) const { return px[size_t(y) * w + x]; }
};

// GetIconInfo hands the caller two new bitmaps, so both are deleted once the pixels are copied. On
// failure it returns early and leaves *out unchanged.
bool Read(HICON icon, Pixels* out) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info))
    return false;
  BITMAP bm{};
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  out->w = bm.bmWidth;
  out->h = bm.bmHeight;
  out->bits = bm.bmBitsPixel;
  const BYTE* bits = static_cast<const BYTE*>(bm.bmBits);
  out->px.resize(size_t(bm.bmWidth) * bm.bmHeight);
  // Source rows are bmWidthBytes apart, which may differ from the packed width, hence the copy by
  // row. Four bytes are taken per pixel whatever bmBitsPixel says: the tests expect that field to
  // give the entry's bit count, even 1 or 4.
  for (int y = 0; y < bm.bmHeight; ++y)
    memcpy(&out->px[size_t(y) * bm.bmWidth], bits + size_t(y) * bm.bmWidthBytes, size_t(bm.bmWidth) * 4);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return true;
}

// Builds a PNG of one half-transparent red by saving it through GDI+ to a temporary file and
// reading that back. If the file can't be opened the result is empty, which the caller asserts
// against.
std::vector<BYTE> Png(int w, int h) {
  ULONG_PTR token;
  Gdiplus::GdiplusStartupInput in;
  Gdiplus::GdiplusStartup(&token, &in, nullptr);
  std::vector<BYTE> bytes;
  {
    // The inner scope destroys the bitmap before GdiplusShutdown, which must come after the last
    // GDI+ object is gone.
    Gdiplus::Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        b.SetPixel(x, y, Gdiplus::Color(0x80FF0000));
    std::string path = std::string(getenv("HOME")) + "/icon-entry.png";
    std::wstring wpath(path.begin(), path.end());
    UINT n = 0, size = 0;
    Gdiplus::GetImageEncodersSize(&n, &size);
    std::vector<Gdiplus::ImageCodecInfo> codecs(n);
    Gdiplus::GetImageEncoders(n, size, codecs.data());
    for (const auto& c : codecs)
      if (std::wstring(c.MimeType) == L"image/png")
        b.Save(wpath.c_str(), &c.Clsid);
    FILE* f = fopen(path.c_str(), "rb");
    int ch;
    while (f && (ch = fgetc(f)) != EOF)
      bytes.push_back(BYTE(ch));
    if (f)
      fclose(f);
    remove(path.c_str());
  }
  Gdiplus::GdiplusShutdown(token);
  return bytes;
}

TEST(IconFile, EveryBitCountDecodesWithItsMask) {
  for (int bits : {1, 4, 8, 24}) {
    auto file = IcoFile({Part{16, 16, bits, {}}});
    HICON icon = win::CreateIconFromFileBytes(file.data(), file.size(), 32, 32);
    ASSERT_TRUE(icon) << bits;
    Pixels p;
    ASSERT_TRUE(Read(icon, &p));
    // 32 x 32 was asked for, but the only entry is 16 wide and comes back unscaled.
    EXPECT_EQ(p.w, 16);
    EXPECT_EQ(p.bits, bits);
    EXPECT_EQ(p.At(0, 0), 0xFFFF0000u) << bits;
    EXPECT_EQ(p.At(5, 5), 0xFF00FF00u) << bits;
    EXPECT_EQ(p.At(15, 0), 0u) << "masked out, " << bits;
    EXPECT_TRUE(DestroyIcon(icon));
  }
  auto file = IcoFile({Part{16, 16, 32, {}}});
  HICON icon = win::CreateIconFromFileBytes(file.data(), file.size(), 32, 32);
  ASSERT_TRUE(icon);
  Pixels p;
  ASSERT_TRUE(Read(icon, &p));
  // Premultiplied, the red would read 0x80 instead of 0xFF.
  EXPECT_EQ(p.At(0, 0), 0x80FF0000u) << "its own alpha, straight";
  DestroyIcon(icon);
}

TEST(IconFile, PngEntriesAndTheEntryNearestToTheSize) {
  auto png = Png(48, 48);
  ASSERT_FALSE(png.empty());
  // The best match for 32 is placed last, so taking the first entry would fail. Width 30 is 2
  // away, while 16 and 48 are both 16 away.
  auto file = IcoFile({Part{16, 16, 8, {}}, Part{48, 48, 32, png}, Part{30, 30, 24, {}}});
  HICON icon = win::CreateIconFromFileBytes(file.data(), file.size(), 32, 32);
  ASSERT_TRUE(icon);
  Pixels p;
  ASSERT_TRUE(Read(icon, &p));
  EXPECT_EQ(p.w, 30) << "nearest to 32 x 32";
  DestroyIcon(icon);
  icon = win::CreateIconFromFileBytes(file.data(), file.size(), 48, 48);
  ASSERT_TRUE(icon);
  ASSERT_TRUE(Read(icon, &p));
  EXPECT_EQ(p.w, 48);
  EXPECT_EQ(p.bits, 32);
  EXPECT_EQ(p.At(3, 3), 0x80FF0000u);
  DestroyIcon(icon);
}

TEST(IconFile, FilesThatLieAreRefused) {
  auto good = IcoFile({Part{16, 16, 24, {}}});
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
  };
  std::vector<Case> cases;
  // The directory entry still states the full data size, which now runs 10 bytes past the end.
  cases.push_back({"truncated entry", std::vector<BYTE>(good.begin(), good.end() - 10)});
  auto count = good;
  count[4] = 200;  // more entries than the file holds
  cases.push_back({"entry count", count});
  auto offset = good;
  // The entry follows the 6-byte file header, and its bytes 12 to 15 hold the data offset, low
  // byte first. 0x7F in the top byte puts it beyond two billion.
  offset[6 + 12] = 0xF0;  // offset past the end
  offset[6 + 15] = 0x7F;
  cases.push_back({"offset", offset});
  auto big = good;
  // With one entry the image data starts at 6 + 16 = 22. In the BMP header there, the width is at
  // byte 4 and the bit count at byte 14.
  icontest::Put32(big, 22 + 4, 300);  // width 300 inside the BMP header
  cases.push_back({"oversized", big});
  auto bits = good;
  icontest::Put16(bits, 22 + 14, 7);
  cases.push_back({"bit count", bits});
  // The 8-byte signature is valid, so the entry passes for a PNG and has to fail on the three
  // bytes after it.
  auto png = IcoFile({Part{16, 16, 32, std::vector<BYTE>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3}}});
  cases.push_back({"broken png", png});
  cases.push_back({"not an icon", std::vector<BYTE>(40, 0x41)});
  for (const Case& k : cases)
    EXPECT_EQ(win::CreateIconFromFileBytes(k.bytes.data(), k.bytes.size(), 32, 32), nullptr) << k.name;
  EXPECT_EQ(LoadImageW(nullptr, L"/nonexistent.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE), nullptr);
}

}  // namespace
