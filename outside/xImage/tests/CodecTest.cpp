// Decoding and encoding: round trips of every format, refused malformed files, GIF animations read back by
// giflib and ffprobe.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <map>

#include <testing/RunProgram.h>
#include <testing/TestHome.h>
#include <xImage/xiofile.h>
#include <xImage/xmemfile.h>

#include "ImageTestSupport.h"

using ximage_test::Photo;
using ximage_test::Psnr;
using ximage_test::SamePixels;

namespace {

// The bytes are in blue, green, red order. The blue step of 37 is odd, so i * 37 modulo 256
// differs for each of up to 256 entries and no two entries share a colour: a codec that mixes up
// indexes then shows up as a colour difference. With seed 1, entry 2 is blue 75, green 185, red
// 229. The same arguments give the same picture on every run.
CxImage Paletted(uint32_t bpp, uint32_t w, uint32_t h, uint32_t seed) {
  CxImage img(w, h, bpp);
  uint32_t n = 1u << bpp;
  std::vector<RGBQUAD> pal(n);
  for (uint32_t i = 0; i < n; ++i)
    pal[i] = RGBQUAD{static_cast<BYTE>(i * 37 + seed), static_cast<BYTE>(i * 91 + 3 * seed),
                     static_cast<BYTE>(255 - i * 13), 0};
  img.SetPalette(pal.data(), n);
  uint32_t s = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // A linear congruential step in wrapping 32-bit arithmetic. The low bits of such a generator
      // repeat after a few steps, so the index comes from the bits above the 16th; the modulo
      // keeps it inside the palette.
      s = s * 1103515245u + 12345u;
      img.SetPixelIndex(x, y, static_cast<uint8_t>((s >> 16) % n));
    }
  return img;
}

// Encode hands out a block through buffer and size, which is copied and then released with
// CxImage::FreeMemory, so callers own only the vector. A failed encode is recorded with EXPECT
// because gtest's fatal ASSERT macros need a function returning void.
std::vector<uint8_t> EncodeToBytes(CxImage& img, uint32_t format) {
  uint8_t* buffer = nullptr;
  long size = 0;
  EXPECT_TRUE(img.Encode(buffer, size, format)) << img.GetLastError();
  std::vector<uint8_t> out(buffer, buffer + size);
  CxImage::FreeMemory(buffer);
  return out;
}

// Overwrites four bytes, lowest first, whatever the byte order of the machine: 300 becomes 2C 01
// 00 00. The caller must see to it that at + 4 stays within the vector.
void Le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(CodecTest, RoundTripsKeepPixels) {
  // The picture is built by a function rather than stored, so each row of the table can set alpha
  // or a transparent index before encoding.
  struct Case {
    const char* name;
    std::function<CxImage()> make;
    uint32_t format;
    double minPsnr;  // 0: exact (colours, alpha and the transparent index)
  };
  // Most widths are odd so that BMP rows need padding to a multiple of four bytes: 37 pixels of 24
  // bits take 111 bytes and are stored as 112, 13 pixels of 4 bits take 7 and are stored as 8.
  const Case cases[] = {
      {"BMP 24 bits", [] { return Photo(37, 21); }, CXIMAGE_FORMAT_BMP, 0},
      {"BMP 8 bits", [] { return Paletted(8, 33, 9, 1); }, CXIMAGE_FORMAT_BMP, 0},
      {"BMP 4 bits", [] { return Paletted(4, 13, 7, 2); }, CXIMAGE_FORMAT_BMP, 0},
      {"BMP 1 bit", [] { return Paletted(1, 41, 5, 3); }, CXIMAGE_FORMAT_BMP, 0},
      {"PNG 24 bits", [] { return Photo(50, 31); }, CXIMAGE_FORMAT_PNG, 0},
      {"PNG with alpha",
       [] {
         // The alpha values run from 0 to 18 * 13 + 16 = 250, so none wraps around and a shift by
         // one row or column changes them.
         CxImage img = Photo(19, 17);
         img.AlphaCreate();
         for (uint32_t y = 0; y < 17; ++y)
           for (uint32_t x = 0; x < 19; ++x)
             img.AlphaSet(x, y, static_cast<uint8_t>(x * 13 + y));
         return img;
       },
       CXIMAGE_FORMAT_PNG, 0},
      {"GIF 8 bits with a transparent index",
       [] {
         CxImage img = Paletted(8, 29, 23, 4);
         img.SetTransIndex(7);
         return img;
       },
       CXIMAGE_FORMAT_GIF, 0},
      {"GIF 4 bits", [] { return Paletted(4, 8, 8, 5); }, CXIMAGE_FORMAT_GIF, 0},
      {"GIF 1 bit", [] { return Paletted(1, 3, 2, 6); }, CXIMAGE_FORMAT_GIF, 0},
      // Noise fills the LZW table many times over: the clear codes and 12-bit codes must be right.
      {"GIF 8 bits, table refilled", [] { return Paletted(8, 300, 200, 7); }, CXIMAGE_FORMAT_GIF, 0},
      {"JPEG quality 90", [] { return Photo(64, 48); }, CXIMAGE_FORMAT_JPG, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CxImage original = c.make();
    // Set for every case, though only the JPEG row depends on it.
    original.SetJpegQuality(90);
    std::vector<uint8_t> bytes = EncodeToBytes(original, c.format);
    // The format is found from the bytes twice: by FindFormat directly, and by the decoder, which
    // is given CXIMAGE_FORMAT_UNKNOWN and must report the same type afterwards.
    EXPECT_EQ(CxImage::FindFormat(bytes.data(), static_cast<uint32_t>(bytes.size())), c.format);
    CxImage back(bytes.data(), static_cast<uint32_t>(bytes.size()), CXIMAGE_FORMAT_UNKNOWN);
    ASSERT_TRUE(back.IsValid()) << back.GetLastError();
    EXPECT_EQ(back.GetType(), c.format);
    ASSERT_EQ(back.GetWidth(), original.GetWidth());
    ASSERT_EQ(back.GetHeight(), original.GetHeight());
    // JPEG loses detail, so it is held to a noise limit: 40 dB allows a mean squared error of
    // about 6.5 per colour byte. Every other format goes on to the exact comparison.
    if (c.minPsnr > 0) {
      EXPECT_GE(Psnr(original, back), c.minPsnr);
      continue;
    }
    // The index itself is compared first, and only then cleared in both pictures, because
    // SamePixels looks at colours and alpha but never at indexes.
    if (original.GetTransIndex() >= 0 && original.GetBpp() <= 8) {
      EXPECT_EQ(back.GetTransIndex(), original.GetTransIndex());
      // The transparent index shows as alpha 0 in neither; compare colours through the palettes.
      original.SetTransIndex(-1);
      back.SetTransIndex(-1);
    }
    EXPECT_TRUE(SamePixels(original, back));
  }
}

TEST(CodecTest, FilesThroughCxFileAndPaths) {
  std::string dir = vocora::testing::MakeTempDir("codec");
  std::wstring path = win::Utf8ToWide(dir + "/a.bmp");
  CxImage img = Photo(9, 4);
  ASSERT_TRUE(img.Save(path.c_str(), CXIMAGE_FORMAT_BMP));
  CxImage back;
  // With no format named, the loader has to recognise the file from what is in it.
  ASSERT_TRUE(back.Load(path.c_str(), CXIMAGE_FORMAT_UNKNOWN));
  EXPECT_TRUE(SamePixels(img, back));
  // A format named by the caller must be the file's.
  CxImage wrong;
  // The file is a BMP, so asking for PNG must fail and leave the picture invalid instead of
  // falling back to the real format.
  EXPECT_FALSE(wrong.Load(path.c_str(), CXIMAGE_FORMAT_PNG));
  EXPECT_FALSE(wrong.IsValid());
  EXPECT_FALSE(wrong.Load(win::Utf8ToWide(dir + "/missing.png").c_str()));
  // Decoding from the current position of a file.
  CxMemFile mem;
  mem.Open();
  // Three bytes of other data go first, so the PNG starts at offset 3. A decoder that rewound to
  // the start of the file would meet "xyz" instead of the PNG signature.
  ASSERT_EQ(mem.Write("xyz", 1, 3), 3u);
  ASSERT_TRUE(img.Encode(&mem, CXIMAGE_FORMAT_PNG));
  ASSERT_TRUE(mem.Seek(3, SEEK_SET));
  CxImage fromMem(&mem, CXIMAGE_FORMAT_PNG);
  EXPECT_TRUE(SamePixels(img, fromMem));
}

TEST(CodecTest, MalformedFilesGiveInvalidPictures) {
  CxImage photo = Photo(8, 8);
  CxImage pal = Paletted(8, 8, 8, 9);
  const std::vector<uint8_t> bmp = EncodeToBytes(photo, CXIMAGE_FORMAT_BMP);
  const std::vector<uint8_t> bmp8 = EncodeToBytes(pal, CXIMAGE_FORMAT_BMP);
  const std::vector<uint8_t> png = EncodeToBytes(photo, CXIMAGE_FORMAT_PNG);
  const std::vector<uint8_t> jpg = EncodeToBytes(photo, CXIMAGE_FORMAT_JPG);
  const std::vector<uint8_t> gif = EncodeToBytes(pal, CXIMAGE_FORMAT_GIF);
  // The bytes are taken by value, so each case damages its own copy and the valid file stays
  // usable for the next one.
  auto edit = [](std::vector<uint8_t> b, std::function<void(std::vector<uint8_t>&)> f) {
    f(b);
    return b;
  };
  auto cut = [](const std::vector<uint8_t>& b, size_t n) { return std::vector<uint8_t>(b.begin(), b.begin() + n); };
  // Each entry starts from a file that was just encoded and breaks one thing. The BMP offsets are
  // 10 for the start of the pixels, 14 for the header size, 18 and 22 for width and height, 28 for
  // the depth, 30 for the compression and 46 for the number of palette entries. In GIF, 13 bytes
  // are the signature plus the screen descriptor, whose bytes 6 to 9 hold the screen's width and
  // height.
  const std::map<std::string, std::vector<uint8_t>> cases = {
      {"empty", {}},
      {"unknown bytes", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"BMP header only", cut(bmp, 20)},
      {"BMP of 100000 x 100000", edit(bmp, [](auto& b) { Le32(b, 18, 100000), Le32(b, 22, 100000); })},
      {"BMP of negative width", edit(bmp, [](auto& b) { Le32(b, 18, 0xFFFFFFF0u); })},
      {"BMP with 16 bits", edit(bmp, [](auto& b) { b[28] = 16; })},
      {"BMP run-length", edit(bmp, [](auto& b) { Le32(b, 30, 1); })},
      {"BMP palette of 300", edit(bmp8, [](auto& b) { Le32(b, 46, 300); })},
      {"BMP pixels past the end", edit(bmp, [](auto& b) { Le32(b, 10, static_cast<uint32_t>(b.size()) - 4); })},
      {"BMP rows cut", cut(bmp, bmp.size() - 10)},
      {"BMP header size past the end", edit(bmp, [](auto& b) { Le32(b, 14, 0x7FFFFFF0u); })},
      {"PNG cut", cut(png, png.size() / 2)},
      {"PNG damaged data", edit(png, [](auto& b) { b[b.size() - 20] ^= 0x55; })},
      {"JPEG cut to its header", cut(jpg, 40)},
      {"GIF header only", cut(gif, 13)},
      {"GIF screen of 65535 x 65535", edit(gif, [](auto& b) { b[6] = b[7] = b[8] = b[9] = 0xFF; })},
      {"GIF LZW cut", cut(gif, gif.size() / 2)},
      {"GIF code size 12", edit(gif, [&](auto& b) {
         // The byte after the descriptor and its 256-entry table is the LZW minimum code size.
         for (size_t i = 13; i + 10 < b.size(); ++i)
           if (b[i] == 0x2C) {
             // The descriptor takes 10 bytes counted from its 0x2C separator and the table 256 * 3
             // = 768, so a separator at 13 puts the code size at 791. A minimum of 12 would make
             // the first codes 13 bits wide, beyond GIF's limit of 12.
             b[i + 10 + 768] = 12;
             break;
           }
       })},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // A new picture for each case, so neither pixels nor an error text can be left over from the
    // case before. Failure has to show in all three ways: the return value, the invalid picture
    // and a message.
    CxImage img;
    EXPECT_FALSE(img.Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), CXIMAGE_FORMAT_UNKNOWN));
    EXPECT_FALSE(img.IsValid());
    EXPECT_STRNE(img.GetLastError(), "");
  }
}

namespace {

// Three frames, each with a palette of its own shades.
std::vector<CxImage> ThreeFrames() {
  std::vector<CxImage> frames;
  for (int f = 0; f < 3; ++f) {
    CxImage img(6, 5, 8);
    std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
    for (int i = 0; i < 256; ++i) {
      BYTE v = static_cast<BYTE>(i);
      // Entry i has the value i in a single channel, red for frame 0, green for 1 and blue for 2.
      // A decoded colour therefore tells both the frame it came from and its index.
      pal[i] = f == 0 ? RGBQUAD{0, 0, v, 0} : f == 1 ? RGBQUAD{0, v, 0, 0} : RGBQUAD{v, 0, 0, 0};
    }
    img.SetPalette(pal.data(), 256);
    for (uint32_t y = 0; y < 5; ++y)
      for (uint32_t x = 0; x < 6; ++x)
        img.SetPixelIndex(x, y, static_cast<uint8_t>(40 * f + 7 * x + y));
    // GIF counts delays in hundredths of a second, so the frames last 0.1, 0.2 and 0.3 seconds.
    img.SetFrameDelay(10 * (f + 1));
    img.SetDisposalMethod(2);
    frames.push_back(img);
  }
  // A loop count of 0 means repeating for ever. Both this and the comment are set on the first
  // frame, the one the test calls Encode on.
  frames[0].SetLoops(0);
  frames[0].SetComment("DynamicHead");
  return frames;
}

}  // namespace

TEST(CodecTest, AnimationReadBackByGiflibAndFfprobe) {
  std::vector<CxImage> frames = ThreeFrames();
  CxImage* list[3] = {&frames[0], &frames[1], &frames[2]};
  std::string path = vocora::testing::MakeTempDir("gif") + "/anim.gif";
  {
    // The inner scope ends the life of the file object before giflib and ffprobe open the same
    // path.
    CxIOFile file;
    ASSERT_TRUE(file.Open(path.c_str(), "wb"));
    ASSERT_TRUE(frames[0].Encode(&file, list, 3));
  }
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  ASSERT_EQ(gif->ImageCount, 3);
  // There is no shared map, so each frame must bring its own, which the loop over the frames
  // checks.
  EXPECT_EQ(gif->SColorMap, nullptr);
  bool loop = false, comment = false;
  for (int i = 0; i < gif->SavedImages[0].ExtensionBlockCount; ++i) {
    const ExtensionBlock& e = gif->SavedImages[0].ExtensionBlocks[i];
    if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 && memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0) {
      // giflib keeps the data that follows the application name as the next extension block. It
      // holds a 1 and then the loop count in two bytes, low byte first, so 1, 0, 0 means for ever.
      const ExtensionBlock& data = gif->SavedImages[0].ExtensionBlocks[i + 1];
      loop = data.ByteCount == 3 && data.Bytes[0] == 1 && data.Bytes[1] == 0 && data.Bytes[2] == 0;
    }
    if (e.Function == COMMENT_EXT_FUNC_CODE)
      comment = std::string(reinterpret_cast<char*>(e.Bytes), e.ByteCount) == "DynamicHead";
  }
  EXPECT_TRUE(loop);
  EXPECT_TRUE(comment);
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    const SavedImage& s = gif->SavedImages[f];
    ASSERT_NE(s.ImageDesc.ColorMap, nullptr);
    EXPECT_EQ(s.ImageDesc.ColorMap->ColorCount, 256);
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, f, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DelayTime, 10 * (f + 1));
    EXPECT_EQ(gcb.DisposalMode, 2);
    // The top-left pixel: index 40f + 4 (y = 4 is the top row), in the frame's own shade.
    int idx = s.RasterBits[0];
    // The palettes are ramps, so the channel of the frame must equal the index: frame 2 starts
    // with index 84 and blue 84.
    EXPECT_EQ(idx, 40 * f + 4);
    const GifColorType& c = s.ImageDesc.ColorMap->Colors[idx];
    EXPECT_EQ(f == 0 ? c.Red : f == 1 ? c.Green : c.Blue, idx);
  }
  DGifCloseFile(gif, &error);

  std::string out;
  ASSERT_EQ(vocora::testing::RunProgram({"ffprobe", "-v", "error", "-show_frames", "-of", "compact", path}, &out), 0);
  std::vector<std::string> durations;
  // In the compact form the fields are separated by bars and each frame ends with a newline. The
  // key is 18 characters long, so the value starts at at + 18 and runs up to the next bar or
  // newline.
  for (size_t at = out.find("pkt_duration_time="); at != std::string::npos; at = out.find("pkt_duration_time=", at + 1))
    durations.push_back(out.substr(at + 18, out.find_first_of("|\n", at) - at - 18));
  EXPECT_EQ(durations, (std::vector<std::string>{"0.100000", "0.200000", "0.300000"})) << out;
}

TEST(CodecTest, AnimationFramesComposedAfterDisposal) {
  // Frame 0: 4 x 4 red, kept. Frame 1: green 2 x 2 at the top left, restored to background. Frame 2: blue 2 x 2 at
  // the bottom right with a transparent pixel.
  auto solid = [](uint32_t w, uint32_t h, RGBQUAD c, uint8_t disposal, long x, long y) {
    CxImage img(w, h, 8);
    std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
    pal[1] = c;
    img.SetPalette(pal.data(), 256);
    for (uint32_t j = 0; j < h; ++j)
      for (uint32_t i = 0; i < w; ++i)
        img.SetPixelIndex(i, j, 1);
    // Disposal 1 leaves the frame in place for the next one, 2 clears its area to the background,
    // and 0 asks for nothing.
    img.SetDisposalMethod(disposal);
    img.SetXOffset(x);
    img.SetYOffset(y);
    img.SetFrameDelay(5);
    return img;
  };
  const RGBQUAD red{0, 0, 255, 0}, green{0, 255, 0, 0}, blue{255, 0, 0, 0};
  CxImage f0 = solid(4, 4, red, 1, 0, 0), f1 = solid(2, 2, green, 2, 0, 0), f2 = solid(2, 2, blue, 0, 2, 2);
  // Pixel rows count from the bottom while frame offsets count from the top, so (1, 0) of a 2 x 2
  // frame at offset (2, 2) is column 3, row 3 from the top.
  f2.SetPixelIndex(1, 0, 0);  // bottom-right pixel of the picture
  f2.SetTransIndex(0);
  CxImage* list[3] = {&f0, &f1, &f2};
  CxMemFile mem;
  mem.Open();
  ASSERT_TRUE(f0.Encode(&mem, list, 3));
  // Encoding leaves the position behind the written data, and decoding starts at the current
  // position.
  ASSERT_TRUE(mem.Seek(0, SEEK_SET));
  CxImage anim;
  // Has to be set before Decode for GetFrame to have the composed frames.
  anim.SetRetreiveAllFrames(true);
  ASSERT_TRUE(anim.Decode(&mem, CXIMAGE_FORMAT_GIF)) << anim.GetLastError();
  ASSERT_EQ(anim.GetNumFrames(), 3);
  // (x, y from the top) -> colour and alpha, per frame.
  auto at = [](CxImage* f, long x, long top) { return f->GetPixelColor(x, f->GetHeight() - 1 - top); };
  // Alpha is compared as well, since the composed frames tell background from picture only by
  // rgbReserved: 0 for cleared, 255 for drawn.
  auto same = [](RGBQUAD a, RGBQUAD b, BYTE alpha) {
    return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue && a.rgbReserved == alpha;
  };
  CxImage* g1 = anim.GetFrame(1);
  CxImage* g2 = anim.GetFrame(2);
  ASSERT_TRUE(g1 && g2);
  EXPECT_TRUE(same(at(g1, 0, 0), green, 255));
  EXPECT_TRUE(same(at(g1, 3, 3), red, 255));
  EXPECT_EQ(at(g2, 0, 0).rgbReserved, 0);  // frame 1's area went back to the background
  EXPECT_TRUE(same(at(g2, 2, 2), blue, 255));
  EXPECT_TRUE(same(at(g2, 3, 3), red, 255));  // transparent pixel of frame 2 shows frame 0
  EXPECT_TRUE(same(at(g2, 0, 3), red, 255));
  EXPECT_EQ(g2->GetFrameDelay(), 5u);
  // The picture itself is the first frame at 8 bits.
  EXPECT_EQ(anim.GetBpp(), 8u);
  EXPECT_TRUE(same(anim.GetPixelColor(0, 0), red, 255));
}

TEST(MemFileTest, ReadsWritesAndSeeks) {
  CxMemFile mem;
  // Before Open the file has no size and takes no data.
  EXPECT_EQ(mem.Size(), -1);
  EXPECT_EQ(mem.Write("a", 1, 1), 0u);
  ASSERT_TRUE(mem.Open());
  EXPECT_EQ(mem.Write("0123456789", 1, 10), 10u);
  EXPECT_TRUE(mem.Seek(0, SEEK_SET));
  char buf[16] = {};
  // Of the 10 bytes only two items of 4 fit, so the position moves to 8 and the next character is
  // '8'.
  EXPECT_EQ(mem.Read(buf, 4, 3), 2u);  // whole items only
  EXPECT_EQ(mem.GetC(), '8');
  EXPECT_FALSE(mem.Seek(-100, SEEK_CUR));
  EXPECT_TRUE(mem.Seek(0, SEEK_END));
  EXPECT_EQ(mem.GetC(), -1);
  EXPECT_TRUE(mem.Eof());
  // The position is at the end, so the character is appended and the size grows from 10 to 11.
  EXPECT_TRUE(mem.PutC('x'));
  EXPECT_EQ(mem.Size(), 11);
  uint8_t fixed[4] = {1, 2, 3, 4};
  CxMemFile lent(fixed, 4);
  EXPECT_EQ(lent.Write("zz", 1, 2), 2u);
  // The position is 2 and three more bytes would need 5 of the 4 available. The whole write is
  // refused rather than cut to the two that fit.
  EXPECT_EQ(lent.Write("zzz", 1, 3), 0u);  // a lent block never grows
  EXPECT_EQ(fixed[0], 'z');
}
