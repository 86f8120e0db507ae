// GIF: read through giflib record by record (sizes checked before anything is allocated, giflib checks the LZW
// codes); written by our own GIF89a writer with a local colour map per frame.
#include <gif_lib.h>
#include <string.h>

#include "Codecs.h"

namespace {

constexpr size_t kMaxAnimationPixels = 256u * 1024u * 1024u;  // canvas pixels times frames kept
constexpr int kMaxFrames = 65535;

struct Reader {
  const uint8_t* p;
  size_t left;
};

int ReadBytes(GifFileType* gif, GifByteType* buf, int len) {
  auto* r = static_cast<Reader*>(gif->UserData);
  size_t n = len < 0 ? 0 : static_cast<size_t>(len);
  if (n > r->left)
    n = r->left;
  memcpy(buf, r->p, n);
  r->p += n;
  r->left -= n;
  return static_cast<int>(n);
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int error = 0;
    if (gif)
      DGifCloseFile(gif, &error);
  }
};

// The composed canvas of an animation: top-down rows of B G R A.
struct Canvas {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
};

}  // namespace

bool CxImageCodecs::DecodeGif(CxImage& image, const uint8_t* data, size_t size) {
  Reader reader{data, size};
  int error = 0;
  GifCloser gif{DGifOpen(&reader, ReadBytes, &error)};
  if (!gif.gif)
    return Fail(image, "not a GIF file"), false;
  const int sw = gif.gif->SWidth, sh = gif.gif->SHeight;
  if (sw <= 0 || sh <= 0 || static_cast<uint64_t>(sw) * static_cast<uint64_t>(sh) > CXIMAGE_MAX_PIXELS)
    return Fail(image, "GIF size out of range"), false;
  const bool all = AllFrames(image);
  std::vector<CxImage*> frames;
  auto dropFrames = [&frames] {
    for (CxImage* f : frames)
      delete f;
    frames.clear();
  };
  Canvas canvas;
  if (all) {
    canvas.width = sw;
    canvas.height = sh;
    canvas.bgra.assign(static_cast<size_t>(sw) * sh * 4, 0);
  }
  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  std::string comment;
  long loops = -1;
  int count = 0;
  bool firstDone = false;
  std::vector<GifPixelType> raster;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.gif, &type) == GIF_ERROR) {
      // A file cut after its first frame still shows that frame.
      if (firstDone)
        break;
      dropFrames();
      return Fail(image, "GIF data damaged"), false;
    }
    if (type == TERMINATE_RECORD_TYPE)
      break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.gif, &code, &ext) == GIF_ERROR) {
        if (firstDone)
          break;
        dropFrames();
        return Fail(image, "GIF extension damaged"), false;
      }
      bool netscape = false;
      bool first = true;
      while (ext) {
        int len = ext[0];
        if (code == GRAPHICS_EXT_FUNC_CODE && first && len >= 4)
          DGifExtensionToGCB(static_cast<size_t>(len), ext + 1, &gcb);
        else if (code == COMMENT_EXT_FUNC_CODE && comment.size() < 65536)
          comment.append(reinterpret_cast<const char*>(ext + 1), static_cast<size_t>(len));
        else if (code == APPLICATION_EXT_FUNC_CODE && first)
          netscape = len == 11 && (memcmp(ext + 1, "NETSCAPE2.0", 11) == 0 || memcmp(ext + 1, "ANIMEXTS1.0", 11) == 0);
        else if (code == APPLICATION_EXT_FUNC_CODE && netscape && len >= 3 && ext[1] == 1)
          loops = ext[2] | (ext[3] << 8);
        first = false;
        if (DGifGetExtensionNext(gif.gif, &ext) == GIF_ERROR) {
          ext = nullptr;
          if (!firstDone) {
            dropFrames();
            return Fail(image, "GIF extension damaged"), false;
          }
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE)
      continue;
    if (DGifGetImageDesc(gif.gif) == GIF_ERROR) {
      if (firstDone)
        break;
      dropFrames();
      return Fail(image, "GIF frame damaged"), false;
    }
    const GifImageDesc& d = gif.gif->Image;
    if (d.Width <= 0 || d.Height <= 0 || static_cast<uint64_t>(d.Width) * static_cast<uint64_t>(d.Height) > CXIMAGE_MAX_PIXELS ||
        ++count > kMaxFrames || (all && static_cast<uint64_t>(count) * sw * sh > kMaxAnimationPixels)) {
      if (firstDone)
        break;
      dropFrames();
      return Fail(image, "GIF frame size out of range"), false;
    }
    raster.assign(static_cast<size_t>(d.Width) * d.Height, 0);
    bool damaged = false;
    if (d.Interlace) {
      static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4 && !damaged; ++pass)
        for (int y = start[pass]; y < d.Height && !damaged; y += step[pass])
          damaged = DGifGetLine(gif.gif, raster.data() + static_cast<size_t>(y) * d.Width, d.Width) == GIF_ERROR;
    } else {
      for (int y = 0; y < d.Height && !damaged; ++y)
        damaged = DGifGetLine(gif.gif, raster.data() + static_cast<size_t>(y) * d.Width, d.Width) == GIF_ERROR;
    }
    if (damaged) {
      count--;
      if (firstDone)
        break;
      dropFrames();
      return Fail(image, "GIF LZW data damaged"), false;
    }
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif.gif->SColorMap;
    const int colors = map ? map->ColorCount : 0;
    const int trans = gcb.TransparentColor;
    if (!firstDone) {
      if (!image.Create(static_cast<uint32_t>(sw), static_cast<uint32_t>(sh), 8, CXIMAGE_FORMAT_GIF)) {
        dropFrames();
        return false;
      }
      std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
      for (int i = 0; i < colors && i < 256; ++i)
        pal[i] = RGBQUAD{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
      image.SetPalette(pal.data(), 256);
      int fill = trans >= 0 ? trans : gif.gif->SBackGroundColor;
      memset(image.GetBits(), fill & 0xFF, image.GetSize());
      for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x) {
          long tx = d.Left + x, ty = d.Top + y;
          if (tx < sw && ty < sh)
            image.SetPixelIndex(tx, sh - 1 - ty, raster[static_cast<size_t>(y) * d.Width + x]);
        }
      image.SetTransIndex(trans);
      image.SetFrameDelay(static_cast<uint32_t>(gcb.DelayTime));
      image.SetDisposalMethod(static_cast<uint8_t>(gcb.DisposalMode));
      image.SetXOffset(d.Left);
      image.SetYOffset(d.Top);
      firstDone = true;
    }
    if (all) {
      std::vector<uint8_t> before;
      if (gcb.DisposalMode == DISPOSE_PREVIOUS)
        before = canvas.bgra;
      for (int y = 0; y < d.Height; ++y) {
        long ty = d.Top + y;
        if (ty >= sh)
          break;
        for (int x = 0; x < d.Width; ++x) {
          long tx = d.Left + x;
          if (tx >= sw)
            break;
          int idx = raster[static_cast<size_t>(y) * d.Width + x];
          if (idx == trans || idx >= colors)
            continue;
          uint8_t* px = canvas.bgra.data() + (static_cast<size_t>(ty) * sw + tx) * 4;
          px[0] = map->Colors[idx].Blue;
          px[1] = map->Colors[idx].Green;
          px[2] = map->Colors[idx].Red;
          px[3] = 255;
        }
      }
      auto* frame = new CxImage(static_cast<uint32_t>(sw), static_cast<uint32_t>(sh), 24, CXIMAGE_FORMAT_GIF);
      frame->AlphaCreate();
      for (int y = 0; y < sh; ++y) {
        const uint8_t* src = canvas.bgra.data() + static_cast<size_t>(y) * sw * 4;
        uint8_t* dst = frame->GetBits(static_cast<uint32_t>(sh - 1 - y));
        uint8_t* a = frame->AlphaGetPointer(0, sh - 1 - y);
        for (int x = 0; x < sw; ++x) {
          memcpy(dst + 3 * x, src + 4 * x, 3);
          a[x] = src[4 * x + 3];
        }
      }
      frame->SetFrameDelay(static_cast<uint32_t>(gcb.DelayTime));
      frame->SetDisposalMethod(static_cast<uint8_t>(gcb.DisposalMode));
      frames.push_back(frame);
      if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
        for (int y = d.Top; y < d.Top + d.Height && y < sh; ++y)
          for (int x = d.Left; x < d.Left + d.Width && x < sw; ++x)
            memset(canvas.bgra.data() + (static_cast<size_t>(y) * sw + x) * 4, 0, 4);
      } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
        canvas.bgra.swap(before);
      }
    }
    // The graphic control applies to the one frame after it.
    gcb = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  }
  if (!firstDone) {
    dropFrames();
    return Fail(image, "GIF without a frame"), false;
  }
  image.SetComment(comment.c_str());
  image.SetLoops(loops);
  Frames(image) = std::move(frames);
  SetNumFrames(image, count);
  return true;
}

namespace {

// Writes bytes, remembering the first failure.
struct Out {
  CxFile* file;
  bool ok = true;
  void Bytes(const void* p, size_t n) {
    if (ok && n && file->Write(p, 1, n) != n)
      ok = false;
  }
  void Byte(uint8_t b) { Bytes(&b, 1); }
  void Word(uint32_t v) {
    Byte(static_cast<uint8_t>(v));
    Byte(static_cast<uint8_t>(v >> 8));
  }
  // Data sub-blocks of at most 255 bytes, then the terminator.
  void Blocks(const uint8_t* p, size_t n) {
    while (n) {
      size_t k = n > 255 ? 255 : n;
      Byte(static_cast<uint8_t>(k));
      Bytes(p, k);
      p += k;
      n -= k;
    }
    Byte(0);
  }
};

// The LZW code stream of GIF: variable code width from minCodeSize + 1 up to 12 bits, a clear code when the
// table is full (the same schedule giflib and other readers expect).
class LzwWriter {
 public:
  explicit LzwWriter(int minCodeSize) : m_min(minCodeSize), m_stamp(1u << 20, 0), m_code(1u << 20, 0) {}

  std::vector<uint8_t> Encode(const std::vector<uint8_t>& pixels) {
    const int clear = 1 << m_min, eoi = clear + 1;
    Reset();
    Output(clear);
    if (pixels.empty()) {
      Output(eoi);
      Flush();
      return std::move(m_out);
    }
    int current = pixels[0] & (clear - 1);
    for (size_t i = 1; i < pixels.size(); ++i) {
      int pixel = pixels[i] & (clear - 1);
      uint32_t key = (static_cast<uint32_t>(current) << 8) | static_cast<uint32_t>(pixel);
      if (m_stamp[key] == m_generation) {
        current = m_code[key];
        continue;
      }
      Output(current);
      current = pixel;
      if (m_running >= 4095) {
        Output(clear);
        Reset();
      } else {
        m_stamp[key] = m_generation;
        m_code[key] = static_cast<uint16_t>(m_running++);
      }
    }
    Output(current);
    Output(eoi);
    Flush();
    return std::move(m_out);
  }

 private:
  void Reset() {
    m_running = (1 << m_min) + 2;
    m_bits = m_min + 1;
    m_max = 1 << m_bits;
    ++m_generation;
  }
  void Output(int code) {
    m_acc |= static_cast<uint32_t>(code) << m_shift;
    m_shift += m_bits;
    while (m_shift >= 8) {
      m_out.push_back(static_cast<uint8_t>(m_acc));
      m_acc >>= 8;
      m_shift -= 8;
    }
    if (m_running >= m_max && m_bits < 12)
      m_max = 1 << ++m_bits;
  }
  void Flush() {
    if (m_shift > 0)
      m_out.push_back(static_cast<uint8_t>(m_acc));
    m_acc = 0;
    m_shift = 0;
  }

  int m_min;
  int m_running = 0, m_bits = 0, m_max = 0;
  uint32_t m_generation = 0;
  uint32_t m_acc = 0;
  int m_shift = 0;
  std::vector<uint32_t> m_stamp;
  std::vector<uint16_t> m_code;
  std::vector<uint8_t> m_out;
};

void WriteFrame(Out& out, CxImage& frame, long left, long top) {
  const uint32_t w = frame.GetWidth(), h = frame.GetHeight(), bpp = frame.GetBpp();
  const int tableBits = static_cast<int>(bpp);  // 1, 4 or 8: the table holds every index the pixels can use
  const long trans = frame.GetTransIndex();
  // Graphic control: disposal, transparency, delay.
  out.Byte(0x21);
  out.Byte(0xF9);
  out.Byte(4);
  out.Byte(static_cast<uint8_t>(((frame.GetDisposalMethod() & 7) << 2) | (trans >= 0 ? 1 : 0)));
  out.Word(frame.GetFrameDelay());
  out.Byte(static_cast<uint8_t>(trans >= 0 ? trans : 0));
  out.Byte(0);
  // Image descriptor with a local colour map.
  out.Byte(0x2C);
  out.Word(static_cast<uint32_t>(left));
  out.Word(static_cast<uint32_t>(top));
  out.Word(w);
  out.Word(h);
  out.Byte(static_cast<uint8_t>(0x80 | (tableBits - 1)));
  std::vector<uint8_t> table(3u << tableBits, 0);
  for (uint32_t i = 0; i < (1u << tableBits); ++i) {
    RGBQUAD c = frame.GetPaletteColor(static_cast<uint8_t>(i));
    table[3 * i] = c.rgbRed;
    table[3 * i + 1] = c.rgbGreen;
    table[3 * i + 2] = c.rgbBlue;
  }
  out.Bytes(table.data(), table.size());
  const int minCode = tableBits < 2 ? 2 : tableBits;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      pixels[static_cast<size_t>(y) * w + x] = frame.GetPixelIndex(x, h - 1 - y);
  out.Byte(static_cast<uint8_t>(minCode));
  std::vector<uint8_t> codes = LzwWriter(minCode).Encode(pixels);
  out.Blocks(codes.data(), codes.size());
}

}  // namespace

bool CxImageCodecs::EncodeGif(CxFile* file, CxImage** frames, int count) {
  uint32_t sw = 0, sh = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t r = static_cast<uint32_t>(frames[i]->GetXOffset()) + frames[i]->GetWidth();
    uint32_t b = static_cast<uint32_t>(frames[i]->GetYOffset()) + frames[i]->GetHeight();
    if (frames[i]->GetXOffset() < 0 || frames[i]->GetYOffset() < 0 || r > 65535 || b > 65535) {
      frames[0]->SetError("GIF frame out of range");
      return false;
    }
    sw = r > sw ? r : sw;
    sh = b > sh ? b : sh;
  }
  Out out{file};
  out.Bytes("GIF89a", 6);
  out.Word(sw);
  out.Word(sh);
  out.Byte(0);  // no global colour map: every frame has its own
  out.Byte(0);
  out.Byte(0);
  CxImage& first = *frames[0];
  if (first.GetLoops() >= 0) {
    out.Byte(0x21);
    out.Byte(0xFF);
    out.Byte(11);
    out.Bytes("NETSCAPE2.0", 11);
    out.Byte(3);
    out.Byte(1);
    out.Word(static_cast<uint32_t>(first.GetLoops()));
    out.Byte(0);
  }
  std::string comment = first.GetComment();
  if (!comment.empty()) {
    out.Byte(0x21);
    out.Byte(0xFE);
    out.Blocks(reinterpret_cast<const uint8_t*>(comment.data()), comment.size());
  }
  for (int i = 0; i < count && out.ok; ++i) {
    CxImage* frame = frames[i];
    CxImage narrow;
    if (frame->GetBpp() > 8) {
      // Whatever the caller left at 24 bits gets the default palette with error diffusion.
      narrow.Copy(*frame);
      if (!narrow.DecreaseBpp(8, true)) {
        frames[0]->SetError("cannot reduce a frame to 8 bits");
        return false;
      }
      frame = &narrow;
    }
    WriteFrame(out, *frame, frames[i]->GetXOffset(), frames[i]->GetYOffset());
  }
  out.Byte(0x3B);
  if (!out.ok)
    frames[0]->SetError("write failed");
  return out.ok;
}
