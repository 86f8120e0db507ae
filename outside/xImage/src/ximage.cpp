/*
 * Holds one picture in memory and moves it to and from files. Pixels sit in rows padded to four
 * bytes, beside a palette for depths up to 8 bits, an optional alpha plane and the owned frames of
 * an animation. Loading narrows down in steps: a path becomes a file, the file a byte buffer, and
 * the first bytes pick the codec. Saving runs the other way, with the requested format choosing
 * the codec. Pixel access does nothing until Create has given the image its size, and loading
 * first drops the old picture.
 */
#include <xImage/ximage.h>

#include <stdlib.h>
#include <string.h>

#include <xImage/xiofile.h>
#include <xImage/xmemfile.h>

#include "Codecs.h"

#include <win/text.h>

namespace {
// Files bigger than this are refused before they are read.
constexpr int32_t kMaxFileBytes = 512 * 1024 * 1024;
}  // namespace

CxImage::CxImage(uint32_t imagetype) : m_type(imagetype) {}

CxImage::CxImage(uint32_t width, uint32_t height, uint32_t bpp, uint32_t imagetype) {
  Create(width, height, bpp, imagetype);
}

CxImage::CxImage(CxFile* file, uint32_t imagetype) {
  Decode(file, imagetype);
}

CxImage::CxImage(const uint8_t* buffer, uint32_t size, uint32_t imagetype) {
  Decode(buffer, size, imagetype);
}

CxImage::CxImage(const CxImage& src) {
  Copy(src);
}

CxImage& CxImage::operator=(const CxImage& src) {
  if (this != &src)
    Copy(src);
  return *this;
}

CxImage::~CxImage() {
  ClearFrames();
}

void CxImage::ClearFrames() {
  for (CxImage* f : m_frames)
    delete f;
  m_frames.clear();
  m_numFrames = 0;
}

// Starts from Destroy, so a refused size leaves an empty image, not the old one. On success the
// pixels are zero, the palette up to 8 bits is gray, and the result points to row 0.
void* CxImage::Create(uint32_t width, uint32_t height, uint32_t bpp, uint32_t imagetype) {
  Destroy();
  if (width == 0 || height == 0 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24)) {
    SetError("bad picture size or depth");
    return nullptr;
  }
  // The product is taken in 64 bits because two 32-bit sides can wrap: 65536 by 65536 would come
  // out as 0 and pass.
  if (static_cast<uint64_t>(width) * height > CXIMAGE_MAX_PIXELS) {
    SetError("picture too large");
    return nullptr;
  }
  // Rows are rounded up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32
  // gives 4 words, so 16 bytes for 15 bytes of colour. Row addressing must use this width, not the
  // pixel count.
  m_effWidth = static_cast<uint32_t>(((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4);
  m_bits.assign(static_cast<size_t>(m_effWidth) * height, 0);
  m_width = width;
  m_height = height;
  m_bpp = bpp;
  m_type = imagetype;
  if (bpp <= 8)
    SetGrayPalette();
  m_lastError.clear();
  return m_bits.data();
}

// Drops pixels, palette, alpha and frames, and asks for the pixel memory back through
// shrink_to_fit. Type, delay, comment, loops, offsets and the last error stay as they are.
bool CxImage::Destroy() {
  m_bits.clear();
  m_bits.shrink_to_fit();
  m_palette.clear();
  m_alpha.clear();
  m_alpha.shrink_to_fit();
  m_width = m_height = m_bpp = m_effWidth = 0;
  m_transIndex = -1;
  m_alphaPalette = false;
  ClearFrames();
  return true;
}

// Takes over pixels and settings but not the frames: two images holding the same raw pointers
// would delete them twice. The self test must come first, or ClearFrames would throw away the
// image's own frames.
void CxImage::Copy(const CxImage& src) {
  if (this == &src)
    return;
  ClearFrames();
  m_width = src.m_width;
  m_height = src.m_height;
  m_bpp = src.m_bpp;
  m_effWidth = src.m_effWidth;
  m_type = src.m_type;
  m_bits = src.m_bits;
  m_palette = src.m_palette;
  m_alpha = src.m_alpha;
  m_alphaPalette = src.m_alphaPalette;
  m_transIndex = src.m_transIndex;
  m_transColor = src.m_transColor;
  m_frameDelay = src.m_frameDelay;
  m_comment = src.m_comment;
  m_loops = src.m_loops;
  m_disposal = src.m_disposal;
  m_xOffset = src.m_xOffset;
  m_yOffset = src.m_yOffset;
  m_jpegQuality = src.m_jpegQuality;
  m_lastError = src.m_lastError;
}

uint8_t* CxImage::GetBits(uint32_t row) {
  if (m_bits.empty() || row >= m_height)
    return nullptr;
  return m_bits.data() + static_cast<size_t>(row) * m_effWidth;
}

const uint8_t* CxImage::GetBits(uint32_t row) const {
  return const_cast<CxImage*>(this)->GetBits(row);
}

// The palette is brought to 2^bpp entries: 16 colours given to an 8-bit image leave entries 16 to
// 255 black, and colours past the end are ignored. The source must not point into this image's own
// palette, which assign overwrites before the copy.
void CxImage::SetPalette(const RGBQUAD* palette, uint32_t colors) {
  if (m_bpp == 0 || m_bpp > 8 || !palette)
    return;
  uint32_t n = 1u << m_bpp;
  m_palette.assign(n, RGBQUAD{0, 0, 0, 0});
  for (uint32_t i = 0; i < n && i < colors; ++i)
    m_palette[i] = palette[i];
}

void CxImage::SetGrayPalette() {
  if (m_bpp == 0 || m_bpp > 8)
    return;
  uint32_t n = 1u << m_bpp;
  m_palette.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Spreads the steps evenly from 0 to 255: at 4 bits n - 1 is 15, so index 1 becomes 17 and
    // index 15 becomes 255.
    auto v = static_cast<BYTE>(i * 255 / (n - 1));
    m_palette[i] = RGBQUAD{v, v, v, 0};
  }
}

RGBQUAD CxImage::GetPaletteColor(uint8_t index) const {
  if (index < m_palette.size())
    return m_palette[index];
  return RGBQUAD{0, 0, 0, 0};
}

// Searches by squared distance over blue, green and red, alpha left out. The first of equal
// matches wins, an exact match ends the search, and an empty palette yields 0.
uint8_t CxImage::GetNearestIndex(RGBQUAD c) const {
  long best = -1, bestDistance = 0;
  for (size_t i = 0; i < m_palette.size(); ++i) {
    long db = long(m_palette[i].rgbBlue) - c.rgbBlue, dg = long(m_palette[i].rgbGreen) - c.rgbGreen,
         dr = long(m_palette[i].rgbRed) - c.rgbRed;
    long d = db * db + dg * dg + dr * dr;
    if (best < 0 || d < bestDistance) {
      best = static_cast<long>(i);
      bestDistance = d;
      if (d == 0)
        break;
    }
  }
  return static_cast<uint8_t>(best < 0 ? 0 : best);
}

uint8_t CxImage::GetPixelIndex(long x, long y) const {
  if (!IsValid() || m_bpp > 8 || !IsInside(x, y))
    return 0;
  const uint8_t* row = m_bits.data() + static_cast<size_t>(y) * m_effWidth;
  switch (m_bpp) {
    case 8:
      return row[x];
    case 4:
      // The left pixel of a pair is in the high half of the byte, so x = 4 reads the upper four
      // bits of byte 2 and x = 5 the lower four.
      return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
    default:
      // The leftmost pixel is the top bit: x = 10 is in byte 1, shifted down by 7 - 2 = 5.
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

void CxImage::SetPixelIndex(long x, long y, uint8_t index) {
  if (!IsValid() || m_bpp > 8 || !IsInside(x, y))
    return;
  uint8_t* row = m_bits.data() + static_cast<size_t>(y) * m_effWidth;
  switch (m_bpp) {
    case 8:
      row[x] = index;
      break;
    case 4: {
      int shift = (x & 1) ? 0 : 4;
      // Clears only this pixel's half of the byte before setting it, so the neighbour survives;
      // index bits above the fourth are cut off.
      row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(0x0F << shift)) | ((index & 0x0F) << shift));
      break;
    }
    default: {
      int shift = 7 - (x & 7);
      row[x >> 3] = static_cast<uint8_t>((row[x >> 3] & ~(1 << shift)) | ((index & 1) << shift));
      break;
    }
  }
}

RGBQUAD CxImage::GetPixelColor(long x, long y, bool getAlpha) const {
  RGBQUAD c{0, 0, 0, 0};
  if (!IsValid() || !IsInside(x, y))
    return c;
  if (m_bpp <= 8) {
    c = GetPaletteColor(GetPixelIndex(x, y));
  } else {
    const uint8_t* p = m_bits.data() + static_cast<size_t>(y) * m_effWidth + 3 * x;
    c.rgbBlue = p[0];
    c.rgbGreen = p[1];
    c.rgbRed = p[2];
  }
  // An alpha plane wins over palette alpha. Palette alpha counts only while m_alphaPalette is set;
  // otherwise the pixel is opaque.
  if (getAlpha) {
    if (!m_alpha.empty())
      c.rgbReserved = m_alpha[static_cast<size_t>(y) * m_width + x];
    else if (!(m_bpp <= 8 && m_alphaPalette))
      c.rgbReserved = 255;
  }
  return c;
}

void CxImage::SetPixelColor(long x, long y, RGBQUAD c, bool setAlpha) {
  if (!IsValid() || !IsInside(x, y))
    return;
  if (m_bpp <= 8) {
    SetPixelIndex(x, y, GetNearestIndex(c));
  } else {
    uint8_t* p = m_bits.data() + static_cast<size_t>(y) * m_effWidth + 3 * x;
    p[0] = c.rgbBlue;
    p[1] = c.rgbGreen;
    p[2] = c.rgbRed;
  }
  if (setAlpha)
    AlphaSet(x, y, c.rgbReserved);
}

RGBQUAD CxImage::GetTransColor() const {
  if (m_bpp <= 8 && m_transIndex >= 0)
    return GetPaletteColor(static_cast<uint8_t>(m_transIndex));
  return m_transColor;
}

bool CxImage::IsTransparent() const {
  return m_transIndex >= 0 || !m_alpha.empty();
}

bool CxImage::IsTransparent(long x, long y) const {
  if (!IsValid() || !IsInside(x, y))
    return false;
  // With an alpha plane only level 0 counts as transparent and the index is not looked at. At 24
  // bits a non-negative index merely switches on the comparison with m_transColor.
  if (!m_alpha.empty())
    return m_alpha[static_cast<size_t>(y) * m_width + x] == 0;
  if (m_transIndex < 0)
    return false;
  if (m_bpp <= 8)
    return GetPixelIndex(x, y) == m_transIndex;
  RGBQUAD c = GetPixelColor(x, y, false);
  return c.rgbBlue == m_transColor.rgbBlue && c.rgbGreen == m_transColor.rgbGreen &&
         c.rgbRed == m_transColor.rgbRed;
}

bool CxImage::AlphaCreate() {
  if (!IsValid())
    return false;
  if (m_alpha.empty())
    m_alpha.assign(static_cast<size_t>(m_width) * m_height, 255);
  return true;
}

void CxImage::AlphaSet(uint8_t level) {
  if (!m_alpha.empty())
    memset(m_alpha.data(), level, m_alpha.size());
}

void CxImage::AlphaSet(long x, long y, uint8_t level) {
  if (!m_alpha.empty() && IsInside(x, y))
    m_alpha[static_cast<size_t>(y) * m_width + x] = level;
}

uint8_t CxImage::AlphaGet(long x, long y) const {
  if (m_alpha.empty() || !IsInside(x, y))
    return 0;
  return m_alpha[static_cast<size_t>(y) * m_width + x];
}

// Alpha rows are m_width bytes without padding, unlike pixel rows, so from x = 0 the pointer
// covers exactly m_width bytes of that row.
uint8_t* CxImage::AlphaGetPointer(long x, long y) {
  if (m_alpha.empty() || !IsInside(x, y))
    return nullptr;
  return m_alpha.data() + static_cast<size_t>(y) * m_width + x;
}

bool CxImage::AlphaPaletteIsValid() const {
  for (const RGBQUAD& c : m_palette)
    if (c.rgbReserved != 0)
      return true;
  return false;
}

CxImage* CxImage::GetFrame(long index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_frames.size())
    return nullptr;
  return m_frames[static_cast<size_t>(index)];
}

uint32_t CxImage::FindFormat(const uint8_t* b, uint32_t n) {
  if (!b)
    return CXIMAGE_FORMAT_UNKNOWN;
  if (n >= 2 && b[0] == 'B' && b[1] == 'M')
    return CXIMAGE_FORMAT_BMP;
  if (n >= 6 && (memcmp(b, "GIF87a", 6) == 0 || memcmp(b, "GIF89a", 6) == 0))
    return CXIMAGE_FORMAT_GIF;
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
    return CXIMAGE_FORMAT_JPG;
  if (n >= 8 && memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
    return CXIMAGE_FORMAT_PNG;
  return CXIMAGE_FORMAT_UNKNOWN;
}

// The content decides the codec. A given imagetype acts only as a demand that the content must
// meet; the unknown type accepts whatever is recognised.
bool CxImage::Decode(const uint8_t* buffer, uint32_t size, uint32_t imagetype) {
  Destroy();
  if (!buffer || size == 0) {
    SetError("no data");
    return false;
  }
  uint32_t found = FindFormat(buffer, size);
  if (imagetype != CXIMAGE_FORMAT_UNKNOWN && found != imagetype) {
    SetError("not a file of the asked format");
    return false;
  }
  switch (found) {
    case CXIMAGE_FORMAT_BMP:
      return CxImageCodecs::DecodeBmp(*this, buffer, size);
    case CXIMAGE_FORMAT_GIF:
      return CxImageCodecs::DecodeGif(*this, buffer, size, m_allFrames ? CxImageCodecs::kGifComposed : CxImageCodecs::kGifFirst);
    case CXIMAGE_FORMAT_JPG:
      return CxImageCodecs::DecodeJpg(*this, buffer, size);
    case CXIMAGE_FORMAT_PNG:
      return CxImageCodecs::DecodePng(*this, buffer, size);
    default:
      SetError("unknown picture format");
      return false;
  }
}

// Reads from the current position to the end, not from the start of the file. An empty rest is a
// success with no bytes, which Decode then turns into its own error.
bool CxImageCodecs::ReadAll(CxFile* file, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (!file)
    return false;
  int32_t size = file->Size(), here = file->Tell();
  if (size < 0 || here < 0 || here > size || size - here > kMaxFileBytes)
    return false;
  bytes.resize(static_cast<size_t>(size - here));
  size_t got = bytes.empty() ? 0 : file->Read(bytes.data(), 1, bytes.size());
  bytes.resize(got);
  return true;
}

bool CxImage::Decode(CxFile* file, uint32_t imagetype) {
  Destroy();
  if (!file) {
    SetError("no file");
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!CxImageCodecs::ReadAll(file, bytes)) {
    SetError("file size unknown or too large");
    return false;
  }
  return Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), imagetype);
}

bool CxImage::Load(const wchar_t* path, uint32_t imagetype) {
  if (!path) {
    Destroy();
    SetError("no path");
    return false;
  }
  CxIOFile file;
  if (!file.Open(win::WideToUtf8(path).c_str(), "rb")) {
    Destroy();
    SetError("cannot open the file");
    return false;
  }
  return Decode(&file, imagetype);
}

bool CxImage::Encode(CxFile* file, uint32_t imagetype) {
  if (!IsValid() || !file) {
    SetError("nothing to encode");
    return false;
  }
  switch (imagetype) {
    case CXIMAGE_FORMAT_BMP:
      return CxImageCodecs::EncodeBmp(*this, file);
    case CXIMAGE_FORMAT_GIF: {
      CxImage* one[1] = {this};
      return CxImageCodecs::EncodeGif(file, one, 1);
    }
    case CXIMAGE_FORMAT_JPG:
      return CxImageCodecs::EncodeJpg(*this, file);
    case CXIMAGE_FORMAT_PNG:
      return CxImageCodecs::EncodePng(*this, file);
    default:
      SetError("unknown picture format");
      return false;
  }
}

bool CxImage::Encode(CxFile* file, CxImage** frames, int count, uint32_t imagetype) {
  if (!file || !frames || count <= 0 || imagetype != CXIMAGE_FORMAT_GIF) {
    SetError("nothing to encode");
    return false;
  }
  for (int i = 0; i < count; ++i)
    if (!frames[i] || !frames[i]->IsValid()) {
      SetError("invalid frame");
      return false;
    }
  return CxImageCodecs::EncodeGif(file, frames, count);
}

// Encodes into memory through the file overload. Both results are reset first, so a failed encode
// leaves a null buffer and size 0.
bool CxImage::Encode(uint8_t*& buffer, long& size, uint32_t imagetype) {
  buffer = nullptr;
  size = 0;
  CxMemFile mem;
  mem.Open();
  if (!Encode(&mem, imagetype))
    return false;
  size = mem.Size();
  buffer = mem.GetBuffer(true);
  return buffer != nullptr;
}

bool CxImage::Save(const wchar_t* path, uint32_t imagetype) {
  if (!path) {
    SetError("no path");
    return false;
  }
  CxIOFile file;
  if (!file.Open(win::WideToUtf8(path).c_str(), "wb")) {
    SetError("cannot create the file");
    return false;
  }
  bool ok = Encode(&file, imagetype);
  // Close stands first so that it runs even after a failed encode; its result counts because
  // buffered bytes may only be written out then.
  return file.Close() && ok;
}

void CxImage::FreeMemory(void* memory) {
  free(memory);
}
