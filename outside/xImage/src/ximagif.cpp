// GIF: read through giflib record by record (sizes checked before anything is allocated, giflib checks the LZW
// codes); written by our own GIF89a writer with a local colour map per frame.
#include <gif_lib.h>
#include <string.h>

#include <xImage/Quantizer.h>
#include <xImage/ximagif.h>

#include <algorithm>
#include <unordered_map>

#include "Codecs.h"

namespace {

constexpr size_t kMaxAnimationPixels = 256u * 1024u * 1024u;  // canvas pixels times frames kept
constexpr int kMaxFrames = 65535;
constexpr int kMaxLoadedFrames = 1000;  // frames of one file handed to a caller that uses them all

struct Reader {
  const uint8_t* p;
  size_t left;
};

// The read callback of giflib: hands out the next bytes and moves on. At the end of the data it
// returns fewer bytes than asked, which giflib reports as an error to the calls in DecodeGif.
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

// Closes the giflib handle on whichever return DecodeGif takes. It is declared after the Reader
// there, so it goes first, while the Reader still exists.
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

namespace {

// A canvas whose pixels came through several colour maps: its own palette of the colours it shows (at most 255,
// else the octree quantizer's), with the last entry for its holes.
CxImage* MixedFrame(const Canvas& canvas) {
  const int sw = canvas.width, sh = canvas.height;
  std::unordered_map<uint32_t, uint8_t> colours;
  bool holes = false;
  // Counts distinct colours and stops at the 256th, when only the quantizer can help. emplace
  // ignores a colour already seen, so indexes run without gaps: the first colour gets 0, the next
  // new one 1.
  for (size_t i = 0; i < canvas.bgra.size() && colours.size() <= 255; i += 4) {
    const uint8_t* px = canvas.bgra.data() + i;
    if (px[3] == 0)
      holes = true;
    else
      colours.emplace(px[0] | (px[1] << 8) | (px[2] << 16), static_cast<uint8_t>(colours.size()));
  }
  auto* frame = new CxImage(static_cast<uint32_t>(sw), static_cast<uint32_t>(sh), 24, CXIMAGE_FORMAT_GIF);
  for (int y = 0; y < sh; ++y) {
    const uint8_t* src = canvas.bgra.data() + static_cast<size_t>(y) * sw * 4;
    // The canvas runs top-down, but row 0 of a CxImage is the bottom row, so canvas row 0 of a
    // picture 10 high goes to row 9.
    uint8_t* dst = frame->GetBits(static_cast<uint32_t>(sh - 1 - y));
    for (int x = 0; x < sw; ++x)
      memcpy(dst + 3 * x, src + 4 * x, 3);
  }
  std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
  if (colours.size() <= 255) {
    for (const auto& [key, index] : colours)
      pal[index] = RGBQUAD{static_cast<BYTE>(key), static_cast<BYTE>(key >> 8), static_cast<BYTE>(key >> 16), 0};
  } else {
    CQuantizer quantizer(255, 8, 256);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = sw;
    header.biHeight = sh;
    header.biPlanes = 1;
    header.biBitCount = 24;
    quantizer.AddPixels(&header, nullptr, 0, frame->GetBits(), frame->GetSize());
    quantizer.BuildPalette(pal.data());
    // Clears the last slot again after BuildPalette, since index 255 belongs to the holes; the
    // reduction below is told of 255 colours only.
    pal[255] = RGBQUAD{0, 0, 0, 0};
  }
  frame->DecreaseBpp(8, false, pal.data(), 255);
  if (holes) {
    // Holes are stamped in after the reduction, because a hole has the bytes of black in the
    // 24-bit image and would have been matched to a colour. The row pointers are fetched anew, as
    // the rows now hold one byte per pixel.
    for (int y = 0; y < sh; ++y) {
      const uint8_t* src = canvas.bgra.data() + static_cast<size_t>(y) * sw * 4;
      uint8_t* dst = frame->GetBits(static_cast<uint32_t>(sh - 1 - y));
      for (int x = 0; x < sw; ++x)
        if (src[4 * x + 3] == 0)
          dst[x] = 255;
    }
    frame->SetTransIndex(255);
  }
  return frame;
}

// An 8-bit frame of the composed canvas in the colour map `map`, where every painted pixel came through that
// same map: painted pixels keep their index, holes take the transparent index, or the background's without one.
CxImage* IndexedFrame(const Canvas& canvas, const std::vector<uint8_t>& indexes, const ColorMapObject* map, int trans,
                      int background) {
  const int sw = canvas.width, sh = canvas.height;
  auto* frame = new CxImage(static_cast<uint32_t>(sw), static_cast<uint32_t>(sh), 8, CXIMAGE_FORMAT_GIF);
  const int colors = map ? map->ColorCount : 0;
  std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
  for (int i = 0; i < colors && i < 256; ++i)
    pal[i] = RGBQUAD{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
  frame->SetPalette(pal.data(), 256);
  frame->SetTransIndex(trans);
  // With transparent index 7 the holes become 7. Without one, background 3 of a 16-colour map
  // gives 3, while background 20 is outside that map and falls back to 0.
  const uint8_t hole = static_cast<uint8_t>(trans >= 0 ? trans : (background < colors ? background : 0));
  for (int y = 0; y < sh; ++y) {
    const uint8_t* src = canvas.bgra.data() + static_cast<size_t>(y) * sw * 4;
    const uint8_t* idx = indexes.data() + static_cast<size_t>(y) * sw;
    uint8_t* dst = frame->GetBits(static_cast<uint32_t>(sh - 1 - y));
    for (int x = 0; x < sw; ++x)
      dst[x] = src[4 * x + 3] == 0 ? hole : idx[x];
  }
  return frame;
}

// Compares by content, not by address: frames with equal local maps count as sharing one. A
// missing map equals nothing.
bool SameMap(const std::vector<GifColorType>& kept, const ColorMapObject* map) {
  return map && kept.size() == static_cast<size_t>(map->ColorCount) &&
         memcmp(kept.data(), map->Colors, kept.size() * sizeof(GifColorType)) == 0;
}

}  // namespace

// Reads the file in one pass, record by record. The image itself receives the first frame, placed
// on the full canvas; the two other modes also paint every frame on a running canvas and keep a
// snapshot of each. kGifComposed makes 24-bit snapshots with alpha, kGifIndexed 8-bit ones. With
// kGifFirst the loop still goes on after that frame, to gather the frame count, comment and loops.
bool CxImageCodecs::DecodeGif(CxImage& image, const uint8_t* data, size_t size, GifFrames mode) {
  Reader reader{data, size};
  int error = 0;
  GifCloser gif{DGifOpen(&reader, ReadBytes, &error)};
  if (!gif.gif)
    return Fail(image, "not a GIF file"), false;
  const int sw = gif.gif->SWidth, sh = gif.gif->SHeight;
  if (sw <= 0 || sh <= 0 || static_cast<uint64_t>(sw) * static_cast<uint64_t>(sh) > CXIMAGE_MAX_PIXELS)
    return Fail(image, "GIF size out of range"), false;
  const bool all = mode != kGifFirst;
  // Frames for a caller that uses them all: the whole file must be sound, and their count is bounded.
  const bool strict = mode == kGifIndexed;
  const int maxFrames = strict ? kMaxLoadedFrames : kMaxFrames;
  std::vector<CxImage*> frames;
  // Frames are raw pointers held only by this local list until the end, so each error return after
  // this point has to call this first.
  auto dropFrames = [&frames] {
    for (CxImage* f : frames)
      delete f;
    frames.clear();
  };
  Canvas canvas;
  std::vector<uint8_t> indexes;          // the canvas as indexes of `canvasMap` (indexed frames)
  std::vector<GifColorType> canvasMap;   // the one map every painted pixel came through
  bool mixedMaps = false;
  if (all) {
    canvas.width = sw;
    canvas.height = sh;
    canvas.bgra.assign(static_cast<size_t>(sw) * sh * 4, 0);
    if (strict)
      indexes.assign(static_cast<size_t>(sw) * sh, 0);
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
      if (firstDone && !strict)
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
        if (firstDone && !strict)
          break;
        dropFrames();
        return Fail(image, "GIF extension damaged"), false;
      }
      bool netscape = false;
      bool first = true;
      // ext[0] is the length of a sub-block and its data starts at ext[1]. A loop count needs a
      // known application name in the first block and then a block starting with 1: the bytes 1,
      // 5, 0 give 5 | (0 << 8) = 5. Comment blocks are joined; their limit is tested before
      // appending, so the text can reach 65535 + 255 bytes.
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
          if (!firstDone || strict) {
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
      if (firstDone && !strict)
        break;
      dropFrames();
      return Fail(image, "GIF frame damaged"), false;
    }
    const GifImageDesc& d = gif.gif->Image;
    // A frame without pixels only shows the canvas for its delay: composed frames take it as it is.
    const bool empty = d.Width == 0 || d.Height == 0;
    // Products are taken in 64 bits, since 65535 by 65535 does not fit an int. The frame at hand
    // is already in the count when the animation budget is checked: a canvas of 1000 by 1000 may
    // have 268 frames, and the 269th goes past it.
    if ((!empty && (d.Width <= 0 || d.Height <= 0)) ||
        static_cast<uint64_t>(d.Width) * static_cast<uint64_t>(d.Height) > CXIMAGE_MAX_PIXELS || ++count > maxFrames ||
        (all && static_cast<uint64_t>(count) * sw * sh > kMaxAnimationPixels)) {
      if (firstDone && !strict)
        break;
      dropFrames();
      return Fail(image, count > maxFrames ? "GIF has too many frames" : "GIF frame size out of range"), false;
    }
    bool damaged = false;
    if (empty) {
      // Past the frame's code blocks.
      int codeSize = 0;
      GifByteType* block = nullptr;
      // The code blocks have to be read even though they paint nothing, or the next record type
      // would be looked for inside them.
      damaged = DGifGetCode(gif.gif, &codeSize, &block) == GIF_ERROR;
      while (!damaged && block)
        damaged = DGifGetCodeNext(gif.gif, &block) == GIF_ERROR;
      raster.clear();
    } else {
      raster.assign(static_cast<size_t>(d.Width) * d.Height, 0);
      if (d.Interlace) {
        // Interlaced rows arrive in four passes. With 10 rows these are 0 and 8, then 4, then 2
        // and 6, then 1, 3, 5, 7 and 9. Each is stored at its final place, so later code need not
        // know.
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4 && !damaged; ++pass)
          for (int y = start[pass]; y < d.Height && !damaged; y += step[pass])
            damaged = DGifGetLine(gif.gif, raster.data() + static_cast<size_t>(y) * d.Width, d.Width) == GIF_ERROR;
      } else {
        for (int y = 0; y < d.Height && !damaged; ++y)
          damaged = DGifGetLine(gif.gif, raster.data() + static_cast<size_t>(y) * d.Width, d.Width) == GIF_ERROR;
      }
    }
    if (damaged) {
      // The frame was counted in the size test above; one that was read only in part is taken out
      // again.
      count--;
      if (firstDone && !strict)
        break;
      dropFrames();
      return Fail(image, "GIF LZW data damaged"), false;
    }
    // A local map replaces the global one for this frame. Both may be absent; colors is then 0,
    // and the test idx >= colors below keeps map from being used.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif.gif->SColorMap;
    const int colors = map ? map->ColorCount : 0;
    const int trans = gcb.TransparentColor;
    if (!firstDone) {
      // Create resets palette and transparent index, so it must come before they are set. It
      // leaves its own error text, hence no Fail here.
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
      for (int y = 0; y < d.Height && !empty; ++y)
        for (int x = 0; x < d.Width; ++x) {
          // Pixels outside the canvas are dropped, as a frame may reach over its edge. Rows are
          // flipped: ty 0 on a canvas 10 high becomes row 9.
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
      std::vector<uint8_t> before, beforeIndexes;
      // DISPOSE_PREVIOUS undoes this frame once it has been shown, so the canvas is copied before
      // painting starts.
      if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
        before = canvas.bgra;
        beforeIndexes = indexes;
      }
      bool painted = false;
      for (int y = 0; y < d.Height && !empty; ++y) {
        long ty = d.Top + y;
        if (ty >= sh)
          break;
        for (int x = 0; x < d.Width; ++x) {
          long tx = d.Left + x;
          if (tx >= sw)
            break;
          int idx = raster[static_cast<size_t>(y) * d.Width + x];
          // Transparent pixels let the earlier canvas show through; indexes beyond the map have no
          // colour and are treated alike.
          if (idx == trans || idx >= colors)
            continue;
          uint8_t* px = canvas.bgra.data() + (static_cast<size_t>(ty) * sw + tx) * 4;
          px[0] = map->Colors[idx].Blue;
          px[1] = map->Colors[idx].Green;
          px[2] = map->Colors[idx].Red;
          px[3] = 255;
          if (strict)
            indexes[static_cast<size_t>(ty) * sw + tx] = static_cast<uint8_t>(idx);
          painted = true;
        }
      }
      CxImage* frame = nullptr;
      if (strict) {
        // The first frame that paints fixes canvasMap. One painted through a different map sets
        // mixedMaps for the rest of the file, since its pixels may stay on the canvas under later
        // frames. A frame that paints nothing touches neither.
        if (painted && !mixedMaps) {
          if (canvasMap.empty() && map)
            canvasMap.assign(map->Colors, map->Colors + colors);
          else if (!SameMap(canvasMap, map))
            mixedMaps = true;
        }
        // A pixel painted with the index that is now transparent must not vanish: such a frame gets its own
        // palette too.
        bool exact = !mixedMaps && (canvasMap.empty() || SameMap(canvasMap, map));
        // Say index 5 was painted red earlier and the present frame declares 5 transparent: exact
        // turns false and MixedFrame keeps the red pixel. Holes are exempt because their alpha is
        // 0.
        for (size_t p = 0; exact && trans >= 0 && p < indexes.size(); ++p)
          exact = !(canvas.bgra[4 * p + 3] && indexes[p] == trans);
        frame = exact ? IndexedFrame(canvas, indexes, map, trans, gif.gif->SBackGroundColor) : MixedFrame(canvas);
      } else {
        frame = new CxImage(static_cast<uint32_t>(sw), static_cast<uint32_t>(sh), 24, CXIMAGE_FORMAT_GIF);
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
      }
      frame->SetFrameDelay(static_cast<uint32_t>(gcb.DelayTime));
      frame->SetDisposalMethod(static_cast<uint8_t>(gcb.DisposalMode));
      frames.push_back(frame);
      // Disposal runs after the snapshot, so it affects just the frames that follow. Background
      // disposal makes the rectangle transparent instead of painting the background colour.
      // indexes keeps its old values there, which does not matter, as its readers test the canvas
      // alpha too.
      if (gcb.DisposalMode == DISPOSE_BACKGROUND && !empty) {
        for (int y = d.Top; y < d.Top + d.Height && y < sh; ++y)
          for (int x = d.Left; x < d.Left + d.Width && x < sw; ++x)
            memset(canvas.bgra.data() + (static_cast<size_t>(y) * sw + x) * 4, 0, 4);
      } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
        canvas.bgra.swap(before);
        indexes.swap(beforeIndexes);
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
  for (CxImage* f : frames)
    f->SetLoops(loops);
  Frames(image) = std::move(frames);
  SetNumFrames(image, count);
  return true;
}

namespace {

// Writes bytes, remembering the first failure.
struct Out {
  // The first failed write turns the later ones into no-ops, so callers can write straight on and
  // test ok once at the end.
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
    // 600 bytes go out as blocks of 255, 255 and 90 followed by the zero length; no data gives the
    // zero alone.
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
  // The string table is a direct array: 12 bits of code and 8 bits of pixel make the 20-bit key.
  // An entry is valid only if its stamp equals the current generation, so a reset raises one
  // number instead of clearing a million entries.
  explicit LzwWriter(int minCodeSize) : m_min(minCodeSize), m_stamp(1u << 20, 0), m_code(1u << 20, 0) {}

  std::vector<uint8_t> Encode(const std::vector<uint8_t>& pixels) {
    // With a minimum size of 2, clear is 4, the end code 5 and the first free code 6, written 3
    // bits wide.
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
      // The current string grows as long as the table has it; its code is written only when the
      // next pixel breaks the match, and that pixel starts the next string.
      if (m_stamp[key] == m_generation) {
        current = m_code[key];
        continue;
      }
      Output(current);
      current = pixel;
      // The clear code must go out before Reset, while the old width still holds. Table codes stop
      // at 4094, so 12 bits suffice.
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
    // Codes are packed from the low bit up. At most 7 bits are left over from before, so 12 more
    // fit in 32.
    m_acc |= static_cast<uint32_t>(code) << m_shift;
    m_shift += m_bits;
    while (m_shift >= 8) {
      m_out.push_back(static_cast<uint8_t>(m_acc));
      m_acc >>= 8;
      m_shift -= 8;
    }
    // The width is raised here, before the caller adds its new entry, because a decoder builds
    // each entry one code later. With a minimum size of 2 the first three codes after a clear use
    // 3 bits; m_running is then 8 and the fourth uses 4.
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

// One frame: graphic control, image descriptor, the local colour map unless `global` is given, the LZW data.
void WriteFrame(Out& out, CxImage& frame, long left, long top, uint8_t disposal, long trans, bool global) {
  const uint32_t w = frame.GetWidth(), h = frame.GetHeight(), bpp = frame.GetBpp();
  const int tableBits = global ? 8 : static_cast<int>(bpp);  // the table holds every index the pixels can use
  // Graphic control: disposal, transparency, delay.
  out.Byte(0x21);
  out.Byte(0xF9);
  out.Byte(4);
  // Disposal sits in bits 2 to 4 and the transparency flag in bit 0: disposal 2 with a transparent
  // index gives 9.
  out.Byte(static_cast<uint8_t>(((disposal & 7) << 2) | (trans >= 0 ? 1 : 0)));
  out.Word(frame.GetFrameDelay());
  out.Byte(static_cast<uint8_t>(trans >= 0 ? trans : 0));
  out.Byte(0);
  // Image descriptor.
  out.Byte(0x2C);
  out.Word(static_cast<uint32_t>(left));
  out.Word(static_cast<uint32_t>(top));
  out.Word(w);
  out.Word(h);
  if (global) {
    out.Byte(0);
  } else {
    // Bit 7 announces a local map and the low bits hold its size less one: 4 bits give 0x83, for
    // 16 entries and 3 << 4 = 48 bytes.
    out.Byte(static_cast<uint8_t>(0x80 | (tableBits - 1)));
    std::vector<uint8_t> table(3u << tableBits, 0);
    for (uint32_t i = 0; i < (1u << tableBits); ++i) {
      RGBQUAD c = frame.GetPaletteColor(static_cast<uint8_t>(i));
      table[3 * i] = c.rgbRed;
      table[3 * i + 1] = c.rgbGreen;
      table[3 * i + 2] = c.rgbBlue;
    }
    out.Bytes(table.data(), table.size());
  }
  // GIF has no code size below 2, so 1-bit pictures are written with 2 and a local map of just two
  // colours.
  const int minCode = tableBits < 2 ? 2 : tableBits;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
  if (bpp == 8) {
    for (uint32_t y = 0; y < h; ++y)
      memcpy(pixels.data() + static_cast<size_t>(y) * w, frame.GetBits(h - 1 - y), w);
  } else {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        pixels[static_cast<size_t>(y) * w + x] = frame.GetPixelIndex(x, h - 1 - y);
  }
  out.Byte(static_cast<uint8_t>(minCode));
  std::vector<uint8_t> codes = LzwWriter(minCode).Encode(pixels);
  out.Blocks(codes.data(), codes.size());
}

// 256 entries of a frame's palette (black past its end).
std::vector<RGBQUAD> Palette256(const CxImage& frame) {
  std::vector<RGBQUAD> pal(256, RGBQUAD{0, 0, 0, 0});
  for (uint32_t i = 0; i < frame.GetNumColors() && i < 256; ++i)
    pal[i] = frame.GetPaletteColor(static_cast<uint8_t>(i));
  // The fourth byte is cleared because SamePalette compares raw bytes; palettes differing only
  // there are the same colours to GIF.
  for (RGBQUAD& c : pal)
    c.rgbReserved = 0;
  return pal;
}

bool SamePalette(const std::vector<RGBQUAD>& a, const std::vector<RGBQUAD>& b) {
  return memcmp(a.data(), b.data(), a.size() * sizeof(RGBQUAD)) == 0;
}

// The frames on one colour map: their own when they all share one at 8 bits; otherwise every frame is mapped
// onto a palette of all their colours (the octree quantizer), whose last entry stays for transparent pixels
// when any frame has some. `mapped` holds the frames that had to change, `transparent` the index they use.
bool OneColourMap(CxImage** frames, int count, std::vector<RGBQUAD>& palette, std::vector<CxImage>& mapped,
                  long& transparent) {
  // When the frames already share a map, mapped stays empty, and EncodeGif takes that as the sign
  // to write the frames themselves.
  transparent = -1;
  bool shared = true;
  palette = Palette256(*frames[0]);
  for (int i = 0; i < count && shared; ++i)
    shared = frames[i]->GetBpp() == 8 && SamePalette(Palette256(*frames[i]), palette);
  if (shared)
    return true;
  bool anyTransparent = false;
  for (int i = 0; i < count && !anyTransparent; ++i)
    anyTransparent = frames[i]->IsTransparent();
  // Holds back one slot if a frame has transparency: at most 255 real colours, with 255 left as
  // the transparent index.
  CQuantizer quantizer(anyTransparent ? 255 : 256, 8, 256);
  for (int i = 0; i < count; ++i) {
    CxImage& f = *frames[i];
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = static_cast<LONG>(f.GetWidth());
    header.biHeight = static_cast<LONG>(f.GetHeight());
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(f.GetBpp());
    if (!quantizer.AddPixels(&header, f.GetPalette(), f.GetNumColors(), f.GetBits(), f.GetSize()))
      return false;
  }
  palette.assign(256, RGBQUAD{0, 0, 0, 0});
  quantizer.BuildPalette(palette.data());
  const uint32_t used = std::min<uint32_t>(quantizer.GetColorCount(), anyTransparent ? 255 : 256);
  if (anyTransparent)
    transparent = 255;
  mapped.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    CxImage& out = mapped[static_cast<size_t>(i)];
    out.Copy(*frames[i]);
    out.SetTransIndex(-1);
    // If the direct reduction is refused for a frame already at 8 bits, it goes up to 24 bits and
    // down again, so that its colours are matched to the new palette.
    if (!out.DecreaseBpp(8, false, palette.data(), used) && !(out.GetBpp() == 8 && out.IncreaseBpp(24) &&
                                                              out.DecreaseBpp(8, false, palette.data(), used)))
      return false;
    // Transparency is looked up in the original frame, as the copy has lost its index and its
    // colours have been remapped. IsTransparent covers alpha plane, index and colour key alike.
    if (frames[i]->IsTransparent())
      for (long y = 0; y < static_cast<long>(out.GetHeight()); ++y)
        for (long x = 0; x < static_cast<long>(out.GetWidth()); ++x)
          if (frames[i]->IsTransparent(x, y))
            out.SetPixelIndex(x, y, 255);
    out.SetTransIndex(frames[i]->IsTransparent() ? transparent : -1);
  }
  return true;
}

}  // namespace

// Writes header, optional loop and comment extensions, the frames and the trailer. Without
// settings each frame brings its own map and disposal. With settings, one map serves the whole
// file unless localColorMap asks otherwise, and the disposal of the settings applies unless
// localDispMeth is set. Errors are left on frames[0], so the array must hold at least one image.
bool CxImageCodecs::EncodeGif(CxFile* file, CxImage** frames, int count, const CxImage* settings, bool localColorMap,
                              bool localDispMeth) {
  uint32_t sw = 0, sh = 0;
  for (int i = 0; i < count; ++i) {
    // The logical screen grows to enclose each frame: one at offset 100 with width 50 needs 150.
    // GIF stores sizes in 16 bits, hence the limit of 65535.
    uint32_t r = static_cast<uint32_t>(frames[i]->GetXOffset()) + frames[i]->GetWidth();
    uint32_t b = static_cast<uint32_t>(frames[i]->GetYOffset()) + frames[i]->GetHeight();
    if (frames[i]->GetXOffset() < 0 || frames[i]->GetYOffset() < 0 || r > 65535 || b > 65535) {
      frames[0]->SetError("GIF frame out of range");
      return false;
    }
    sw = r > sw ? r : sw;
    sh = b > sh ? b : sh;
  }
  const bool global = settings && !localColorMap;
  std::vector<RGBQUAD> globalPalette;
  std::vector<CxImage> mapped;
  long mappedTrans = -1;
  if (global && !OneColourMap(frames, count, globalPalette, mapped, mappedTrans)) {
    frames[0]->SetError("cannot put the frames on one colour map");
    return false;
  }
  Out out{file};
  out.Bytes("GIF89a", 6);
  out.Word(sw);
  out.Word(sh);
  if (global) {
    out.Byte(0xF7);  // a global map of 256 entries, 8 bits of colour resolution
    out.Byte(0);
    out.Byte(0);
    std::vector<uint8_t> table(768);
    for (int i = 0; i < 256; ++i) {
      table[3 * i] = globalPalette[i].rgbRed;
      table[3 * i + 1] = globalPalette[i].rgbGreen;
      table[3 * i + 2] = globalPalette[i].rgbBlue;
    }
    out.Bytes(table.data(), table.size());
  } else {
    out.Byte(0);  // no global colour map: every frame has its own
    out.Byte(0);
    out.Byte(0);
  }
  CxImage& first = *frames[0];
  // The loop count of the settings wins if it is not negative, then that of the first frame. A
  // negative result writes no extension, and by convention 0 repeats without end.
  const long loops = settings && settings->GetLoops() >= 0 ? settings->GetLoops() : first.GetLoops();
  if (loops >= 0) {
    out.Byte(0x21);
    out.Byte(0xFF);
    out.Byte(11);
    out.Bytes("NETSCAPE2.0", 11);
    out.Byte(3);
    out.Byte(1);
    out.Word(static_cast<uint32_t>(loops));
    out.Byte(0);
  }
  std::string comment = first.GetComment();
  if (!comment.empty()) {
    out.Byte(0x21);
    out.Byte(0xFE);
    out.Blocks(reinterpret_cast<const uint8_t*>(comment.data()), comment.size());
  }
  for (int i = 0; i < count && out.ok; ++i) {
    CxImage* frame = mapped.empty() ? frames[i] : &mapped[static_cast<size_t>(i)];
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
    const uint8_t disposal = settings && !localDispMeth ? settings->GetDisposalMethod() : frame->GetDisposalMethod();
    // A transparent index in the settings overrides that of each frame; a negative one leaves the
    // frame's own in force.
    const long trans = settings && settings->GetTransIndex() >= 0 ? settings->GetTransIndex() : frame->GetTransIndex();
    WriteFrame(out, *frame, frames[i]->GetXOffset(), frames[i]->GetYOffset(), disposal, trans, global);
  }
  out.Byte(0x3B);
  if (!out.ok)
    frames[0]->SetError("write failed");
  return out.ok;
}

CxImageGIF::CxImageGIF() : CxImage(CXIMAGE_FORMAT_GIF) {}

// This object's loop count, disposal and transparent index serve as settings for the whole file;
// its own pixels are not written unless it is among the frames.
bool CxImageGIF::Encode(CxFile* file, CxImage** frames, int count, bool localColorMap, bool localDispMeth) {
  if (!file || !frames || count <= 0) {
    SetError("nothing to encode");
    return false;
  }
  for (int i = 0; i < count; ++i)
    if (!frames[i] || !frames[i]->IsValid()) {
      SetError("invalid frame");
      return false;
    }
  if (!CxImageCodecs::EncodeGif(file, frames, count, this, localColorMap, localDispMeth)) {
    // EncodeGif records its error on the first frame; the text is copied so that the caller finds
    // it here.
    SetError(frames[0]->GetLastError());
    return false;
  }
  return true;
}

// Hands out an array of 8-bit frames, each of full canvas size, that the caller must give back to
// ReleaseGif with the same count. A file that cannot be read or decoded gives null and count 0,
// and the error text is lost with the local image.
CxImage** CxImageHelper::LoadGif(CxFile* file, int& count) {
  count = 0;
  std::vector<uint8_t> bytes;
  if (!CxImageCodecs::ReadAll(file, bytes) ||
      CxImage::FindFormat(bytes.data(), static_cast<uint32_t>(bytes.size())) != CXIMAGE_FORMAT_GIF)
    return nullptr;
  CxImage image;
  if (!CxImageCodecs::DecodeGif(image, bytes.data(), bytes.size(), CxImageCodecs::kGifIndexed))
    return nullptr;
  std::vector<CxImage*>& frames = CxImageCodecs::Frames(image);
  auto** out = new CxImage*[frames.size()];
  for (size_t i = 0; i < frames.size(); ++i)
    out[i] = frames[i];
  count = static_cast<int>(frames.size());
  // Without this the local image would delete the frames on return, although the caller now holds
  // them.
  frames.clear();
  CxImageCodecs::SetNumFrames(image, 0);
  return out;
}

void CxImageHelper::ReleaseGif(CxImage** frames, int count) {
  if (!frames)
    return;
  for (int i = 0; i < count; ++i)
    delete frames[i];
  delete[] frames;
}
