#pragma once
// What GifKit's tests share: the engine storages, inputs made with ImageMagick and with the picture library's
// encoder, and GIF outputs read back by giflib.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <Common/FS.h>
#include <testing/RunProgram.h>
#include <testing/TestHome.h>
#include <win/text.h>
#include <xImage/xmemfile.h>
#include <xImage/ximagif.h>

namespace gifkit_test {

// "OSRoot:" (the disk) and "platformres:" (a folder of the test's own), mounted once per test program.
inline const std::string& MountStorages() {
  static const std::string res = [] {
    std::string dir = vocora::testing::MakeTempDir("platformres");
    FS::AddFileSystem(NVFS_TYPE_OSFOLDER, L"", L"OSRoot:");
    FS::AddFileSystem(NVFS_TYPE_OSFOLDER, win::Utf8ToWide(dir).c_str(), L"platformres:");
    return dir;
  }();
  return res;
}

inline std::wstring W(const std::string& s) {
  return win::Utf8ToWide(s);
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Runs ImageMagick's convert with these arguments; true when it made the file.
inline bool Convert(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"convert"};
  argv.insert(argv.end(), args.begin(), args.end());
  return vocora::testing::RunProgram(argv, nullptr, 120) == 0 && Exists(args.back());
}

// An animation of `n` frames of w x h, frame i a solid colour of its own, `delay` each, written by the picture
// library (a colour map per frame).
inline std::vector<uint8_t> SolidAnimation(int n, uint32_t w, uint32_t h, uint32_t delay = 10) {
  std::vector<CxImage> frames;
  for (int i = 0; i < n; ++i) {
    CxImage f(w, h, 8, CXIMAGE_FORMAT_GIF);
    std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
    pal[1] = RGBQUAD{static_cast<BYTE>(40 * (i % 6)), static_cast<BYTE>(255 - 20 * (i % 12)),
                     static_cast<BYTE>(i * 7 % 256), 0};
    f.SetPalette(pal.data(), 256);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        f.SetPixelIndex(x, y, 1);
    f.SetFrameDelay(delay);
    frames.push_back(f);
  }
  std::vector<CxImage*> list;
  for (CxImage& f : frames)
    list.push_back(&f);
  CxMemFile mem;
  mem.Open();
  EXPECT_TRUE(frames[0].Encode(&mem, list.data(), n));
  uint8_t* p = mem.GetBuffer(false);
  return std::vector<uint8_t>(p, p + mem.Size());
}

// A GIF as giflib reads it: every frame's pixels as top-down RGBA of the logical screen (composed, disposal
// applied), its delay and transparent index.
struct Decoded {
  int width = 0, height = 0, loops = -1;
  bool globalMapOnly = true;
  struct Frame {
    std::vector<uint8_t> rgba;
    int delay = 0, trans = -1, disposal = 0;
  };
  std::vector<Frame> frames;
  // (x, y from the top) of frame i: r, g, b, a.
  const uint8_t* At(size_t i, int x, int y) const { return frames[i].rgba.data() + 4 * (static_cast<size_t>(y) * width + x); }
};

inline int ReadMem(GifFileType* gif, GifByteType* buf, int len) {
  auto* r = static_cast<std::pair<const uint8_t*, size_t>*>(gif->UserData);
  size_t n = static_cast<size_t>(len) < r->second ? static_cast<size_t>(len) : r->second;
  memcpy(buf, r->first, n);
  r->first += n;
  r->second -= n;
  return static_cast<int>(n);
}

inline bool DecodeGif(const std::vector<uint8_t>& bytes, Decoded& out) {
  auto reader = std::make_pair(bytes.data(), bytes.size());
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadMem, &error);
  if (!gif)
    return false;
  bool ok = DGifSlurp(gif) == GIF_OK;
  if (ok) {
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    std::vector<uint8_t> canvas(static_cast<size_t>(out.width) * out.height * 4, 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& im = gif->SavedImages[i];
      for (int e = 0; e < im.ExtensionBlockCount; ++e) {
        const ExtensionBlock& b = im.ExtensionBlocks[e];
        if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 && i == 0 && e + 1 < im.ExtensionBlockCount)
          out.loops = im.ExtensionBlocks[e + 1].Bytes[1] | (im.ExtensionBlocks[e + 1].Bytes[2] << 8);
      }
      GraphicsControlBlock gcb{0, false, 0, -1};
      DGifSavedExtensionToGCB(gif, i, &gcb);
      const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
      if (im.ImageDesc.ColorMap)
        out.globalMapOnly = false;
      std::vector<uint8_t> before = canvas;
      for (int y = 0; y < im.ImageDesc.Height; ++y)
        for (int x = 0; x < im.ImageDesc.Width; ++x) {
          int idx = im.RasterBits[y * im.ImageDesc.Width + x];
          int cx = im.ImageDesc.Left + x, cy = im.ImageDesc.Top + y;
          if (idx == gcb.TransparentColor || cx >= out.width || cy >= out.height || !map || idx >= map->ColorCount)
            continue;
          uint8_t* p = canvas.data() + 4 * (static_cast<size_t>(cy) * out.width + cx);
          p[0] = map->Colors[idx].Red;
          p[1] = map->Colors[idx].Green;
          p[2] = map->Colors[idx].Blue;
          p[3] = 255;
        }
      out.frames.push_back(Decoded::Frame{canvas, gcb.DelayTime, gcb.TransparentColor, gcb.DisposalMode});
      if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
        for (int y = 0; y < im.ImageDesc.Height; ++y)
          for (int x = 0; x < im.ImageDesc.Width; ++x) {
            int cx = im.ImageDesc.Left + x, cy = im.ImageDesc.Top + y;
            if (cx < out.width && cy < out.height)
              memset(canvas.data() + 4 * (static_cast<size_t>(cy) * out.width + cx), 0, 4);
          }
      } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
        canvas = before;
      }
    }
  }
  DGifCloseFile(gif, &error);
  return ok;
}

// Frame by frame and pixel by pixel within `tolerance` per channel (alpha exact); a message on the first miss.
inline ::testing::AssertionResult SameAnimation(const Decoded& a, const Decoded& b, int tolerance) {
  if (a.width != b.width || a.height != b.height || a.frames.size() != b.frames.size())
    return ::testing::AssertionFailure() << "sizes " << a.width << "x" << a.height << "x" << a.frames.size() << " and "
                                         << b.width << "x" << b.height << "x" << b.frames.size();
  for (size_t i = 0; i < a.frames.size(); ++i) {
    if (a.frames[i].delay != b.frames[i].delay || (a.frames[i].trans >= 0) != (b.frames[i].trans >= 0))
      return ::testing::AssertionFailure() << "frame " << i << " delay or transparency";
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const uint8_t *p = a.At(i, x, y), *q = b.At(i, x, y);
        if (p[3] != q[3] || (p[3] && (abs(p[0] - q[0]) > tolerance || abs(p[1] - q[1]) > tolerance ||
                                      abs(p[2] - q[2]) > tolerance)))
          return ::testing::AssertionFailure() << "frame " << i << " pixel " << x << "," << y;
      }
  }
  return ::testing::AssertionSuccess();
}

inline std::string Golden(const std::string& name) {
  return std::string(GIFKIT_GOLDEN_DIR) + "/" + name;
}

// Compares a GIF output with its golden frame by frame, `tolerance` per channel (the golden is written instead
// when GIFKIT_WRITE_GOLDENS is set).
inline void ExpectGolden(const std::vector<uint8_t>& output, const std::string& name, int tolerance) {
  if (getenv("GIFKIT_WRITE_GOLDENS")) {
    WriteFile(Golden(name), output);
    return;
  }
  Decoded got, want;
  ASSERT_TRUE(DecodeGif(output, got));
  ASSERT_TRUE(DecodeGif(ReadFile(Golden(name)), want)) << name;
  EXPECT_TRUE(SameAnimation(got, want, tolerance)) << name;
}

}  // namespace gifkit_test
