#pragma once
// CxImage: a picture of the image library. Pixels are a DIB: rows bottom-up (row 0 is the bottom of the
// picture, y counts upwards in every accessor), each row padded to 4 bytes (GetEffWidth), 1, 4 or 8 bits of
// palette index or 24 bits of blue, green, red. Beside the pixels a picture may hold an alpha plane (one byte
// per pixel, same row order, no padding), a transparent palette index and the GIF frame fields (delay in
// hundredths of a second, comment, loop count, disposal).
//
// Files: format 0 detects the format from the first bytes; 1 BMP, 2 GIF, 3 JPEG, 4 PNG. Every decoder checks
// sizes before it allocates (at most 64 Mpixel, rows, palettes, LZW codes): a bad file leaves an invalid
// picture and GetLastError says why. A GIF decodes as its first frame (8 bits, the frame's palette and
// transparent index), or, after SetRetreiveAllFrames(true), also as every frame composed on the canvas after
// the previous frames' disposal (24 bits with alpha, GetFrame). The GIF writer writes GIF89a with a local colour
// map per frame, the comment, the loop extension and a graphic control per frame.
//
// One picture is used by one thread at a time; pictures share nothing.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <win/gdi.h>
#include <xImage/xfile.h>

#define CXIMAGE_FORMAT_UNKNOWN 0
#define CXIMAGE_FORMAT_BMP 1
#define CXIMAGE_FORMAT_GIF 2
#define CXIMAGE_FORMAT_JPG 3
#define CXIMAGE_FORMAT_PNG 4

// Largest picture a decoder accepts (pixels).
#define CXIMAGE_MAX_PIXELS (64u * 1024u * 1024u)

class CxImage {
 public:
  explicit CxImage(uint32_t imagetype = CXIMAGE_FORMAT_UNKNOWN);
  CxImage(uint32_t width, uint32_t height, uint32_t bpp, uint32_t imagetype = CXIMAGE_FORMAT_UNKNOWN);
  CxImage(CxFile* file, uint32_t imagetype);
  CxImage(const uint8_t* buffer, uint32_t size, uint32_t imagetype);
  // A copy of the pixels, palette, alpha and fields (frames are not copied).
  CxImage(const CxImage& src);
  CxImage& operator=(const CxImage& src);
  virtual ~CxImage();

  // New cleared pixels (index 0 / black); the palette starts grey for 1..8 bits. Null on bad sizes.
  void* Create(uint32_t width, uint32_t height, uint32_t bpp, uint32_t imagetype = CXIMAGE_FORMAT_UNKNOWN);
  bool Destroy();
  // Copies pixels, palette, alpha and fields of `src`.
  void Copy(const CxImage& src);
  bool IsValid() const { return !m_bits.empty(); }

  uint32_t GetWidth() const { return m_width; }
  uint32_t GetHeight() const { return m_height; }
  uint32_t GetBpp() const { return m_bpp; }
  // Bytes per row, padded to 4.
  uint32_t GetEffWidth() const { return m_effWidth; }
  uint32_t GetNumColors() const { return static_cast<uint32_t>(m_palette.size()); }
  uint32_t GetType() const { return m_type; }
  // Row `row` (0 = bottom) of the pixels; null for an invalid picture or row.
  uint8_t* GetBits(uint32_t row = 0);
  const uint8_t* GetBits(uint32_t row = 0) const;
  uint32_t GetSize() const { return static_cast<uint32_t>(m_bits.size()); }

  // Palette (1..8 bits only).
  RGBQUAD* GetPalette() { return m_palette.empty() ? nullptr : m_palette.data(); }
  uint32_t GetPaletteSize() const { return GetNumColors() * sizeof(RGBQUAD); }
  void SetPalette(const RGBQUAD* palette, uint32_t colors = 256);
  void SetGrayPalette();
  RGBQUAD GetPaletteColor(uint8_t index) const;
  // The nearest palette entry (sum of squared differences).
  uint8_t GetNearestIndex(RGBQUAD color) const;

  // Pixels by (x, y), y = 0 at the bottom. Outside the picture: 0 / black, and nothing is set.
  uint8_t GetPixelIndex(long x, long y) const;
  void SetPixelIndex(long x, long y, uint8_t index);
  // rgbReserved gets the alpha (255 without an alpha plane) when getAlpha is set.
  RGBQUAD GetPixelColor(long x, long y, bool getAlpha = true) const;
  void SetPixelColor(long x, long y, RGBQUAD color, bool setAlpha = false);
  bool IsInside(long x, long y) const { return x >= 0 && y >= 0 && x < long(m_width) && y < long(m_height); }

  // Transparency: a palette index (or, for 24 bits, a colour), -1 for none.
  long GetTransIndex() const { return m_transIndex; }
  void SetTransIndex(long index) { m_transIndex = index; }
  RGBQUAD GetTransColor() const;
  void SetTransColor(RGBQUAD color) { m_transColor = color; }
  bool IsTransparent() const;
  bool IsTransparent(long x, long y) const;

  // Alpha plane.
  bool AlphaCreate();
  void AlphaDelete() { m_alpha.clear(); }
  bool AlphaIsValid() const { return !m_alpha.empty(); }
  // The whole plane to one level; a picture without a plane stays without one (AlphaCreate first).
  void AlphaSet(uint8_t level);
  void AlphaSet(long x, long y, uint8_t level);
  uint8_t AlphaGet(long x, long y) const;
  uint8_t* AlphaGetPointer(long x = 0, long y = 0);
  // The palette's fourth bytes as alpha: valid when one of them is not 0.
  bool AlphaPaletteIsValid() const;
  void AlphaPaletteEnable(bool enable = true) { m_alphaPalette = enable; }
  bool AlphaPaletteIsEnabled() const { return m_alphaPalette; }

  // GIF frame fields.
  void SetFrameDelay(uint32_t delay) { m_frameDelay = delay; }
  uint32_t GetFrameDelay() const { return m_frameDelay; }
  void SetComment(const char* comment) { m_comment = comment ? comment : ""; }
  const char* GetComment() const { return m_comment.c_str(); }
  // 0 repeats for ever; -1 writes no loop extension.
  void SetLoops(long loops) { m_loops = loops; }
  long GetLoops() const { return m_loops; }
  void SetDisposalMethod(uint8_t method) { m_disposal = method & 7; }
  uint8_t GetDisposalMethod() const { return m_disposal; }
  void SetXOffset(long x) { m_xOffset = x; }
  void SetYOffset(long y) { m_yOffset = y; }
  long GetXOffset() const { return m_xOffset; }
  long GetYOffset() const { return m_yOffset; }

  // Frames of a decoded animation (after SetRetreiveAllFrames(true)); owned by this picture.
  void SetRetreiveAllFrames(bool all) { m_allFrames = all; }
  long GetNumFrames() const { return m_numFrames; }
  CxImage* GetFrame(long index) const;

  // Codecs.
  bool Decode(CxFile* file, uint32_t imagetype);
  bool Decode(const uint8_t* buffer, uint32_t size, uint32_t imagetype);
  bool Load(const wchar_t* path, uint32_t imagetype = CXIMAGE_FORMAT_UNKNOWN);
  bool Encode(CxFile* file, uint32_t imagetype);
  // An animation: every frame with its own palette and fields; the first frame's comment and loops.
  bool Encode(CxFile* file, CxImage** frames, int count, uint32_t imagetype = CXIMAGE_FORMAT_GIF);
  // A new block (free with FreeMemory) holding the file.
  bool Encode(uint8_t*& buffer, long& size, uint32_t imagetype);
  bool Save(const wchar_t* path, uint32_t imagetype);
  static void FreeMemory(void* memory);
  // The format of a file's first bytes (0 when none is known).
  static uint32_t FindFormat(const uint8_t* buffer, uint32_t size);
  void SetJpegQuality(uint8_t quality) { m_jpegQuality = quality > 100 ? 100 : quality; }
  uint8_t GetJpegQuality() const { return m_jpegQuality; }
  const char* GetLastError() const { return m_lastError.c_str(); }

  // Colour depth.
  bool IncreaseBpp(uint32_t nbit);
  // To 1, 4 or 8 bits with `palette` (else black/white, the 16 VGA colours or 3-3-2), nearest colour or
  // Floyd-Steinberg error diffusion.
  bool DecreaseBpp(uint32_t nbit, bool errordiffusion, const RGBQUAD* palette = nullptr, uint32_t clrimportant = 0);
  // To 8 bits with a palette of the picture's own colours (the octree quantizer, 256 entries).
  bool DecreaseBppAuto(bool errordiffusion);

  // Draws `src` with its origin at (xOffset, yOffset) of this picture (y from the bottom), clipped to it. Pixels
  // that are transparent in the source are left out; a source alpha plane blends by its level. A picture of
  // fewer than 24 bits is widened to 24 first, so the source's colours stay as they are.
  void MixFrom(CxImage& src, long xOffset, long yOffset);

  // Geometry. With iDst the result goes there and this picture stays. mode 0 bilinear, 1 fast (nearest).
  bool Resample(long newx, long newy, int mode = 1, CxImage* iDst = nullptr);
  // Pixels with left <= x < right and top <= y < bottom counted from the top, clamped to the picture.
  bool Crop(long left, long top, long right, long bottom, CxImage* iDst = nullptr);
  bool RotateLeft(CxImage* iDst = nullptr);
  bool RotateRight(CxImage* iDst = nullptr);
  // Clockwise on screen by `angle` degrees into the bounding box (24 bits, bilinear, the corners get alpha
  // 0); quarter turns are exact and keep the depth.
  bool Rotate(float angle, CxImage* iDst = nullptr);

  // Colour. brightness -255..255, contrast -100..100 (percent).
  bool Light(long brightness, long contrast = 0);
  // Hue, saturation and lightness in 0..255 in rgbRed, rgbGreen, rgbBlue.
  static RGBQUAD RGBtoHSL(RGBQUAD color);
  static RGBQUAD HSLtoRGB(RGBQUAD hsl);

 protected:
  void SetError(const char* text) { m_lastError = text; }

 private:
  friend struct CxImageCodecs;
  void ClearFrames();

  uint32_t m_width = 0, m_height = 0, m_bpp = 0, m_effWidth = 0, m_type = CXIMAGE_FORMAT_UNKNOWN;
  std::vector<uint8_t> m_bits;
  std::vector<RGBQUAD> m_palette;
  std::vector<uint8_t> m_alpha;
  bool m_alphaPalette = false;
  long m_transIndex = -1;
  RGBQUAD m_transColor{0, 0, 0, 0};
  uint32_t m_frameDelay = 0;
  std::string m_comment;
  long m_loops = 0;
  uint8_t m_disposal = 0;
  long m_xOffset = 0, m_yOffset = 0;
  uint8_t m_jpegQuality = 90;
  bool m_allFrames = false;
  long m_numFrames = 0;
  std::vector<CxImage*> m_frames;
  std::string m_lastError;
};
