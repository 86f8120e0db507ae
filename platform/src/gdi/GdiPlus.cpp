/*
 * Loads, builds, saves and draws images and measures text, using cairo and Pango behind the GDI+
 * classes. Encoded bytes are matched by signature to a PNG, JPEG or GIF decoder, and the resulting
 * cairo surface is owned by the ImageData of an Image. Pixels are held premultiplied, so colours
 * are converted when single pixels are read or written. Graphics draws through a cairo context on
 * the surface of an image or of a DC's bitmap. The Bitmap constructors need GdiplusStartup to have
 * run; constructors report failure through m_status.
 */
#include <gif_lib.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "gdi/GdiObjects.h"
#include "gdi/JpegCodec.h"
#include "kernel/Utf8.h"

namespace Gdiplus {

// Owns one reference to the surface. The format is what GetPixelFormat reports, not a description
// of the surface: a Bitmap created with another format still gets an ARGB32 surface from
// NewSurface.
struct ImageData {
  cairo_surface_t* surface = nullptr;
  PixelFormat format = PixelFormat32bppARGB;
  ~ImageData() {
    if (surface)
      cairo_surface_destroy(surface);
  }
};

const GUID EncoderQuality = {0x1d5be4b5, 0xfa4a, 0x452d, {0x9c, 0xdd, 0x5d, 0xb3, 0x51, 0x05, 0xe7, 0xeb}};

namespace {

// Startups not yet matched by a shutdown; Started() is true while this is above zero.
std::atomic<int> g_started{0};
// Incremented before use, so the first token is 1 and GdiplusShutdown can treat 0 as no token.
std::atomic<ULONG_PTR> g_nextToken{0};

// GetImageEncoders hands these class ids out and Image::Save compares against them, so both must
// use the same values.
const CLSID kPngClsid = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
const CLSID kJpegClsid = {0x557cf401, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
const GUID kPngFormat = {0xb96b3caf, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
const GUID kJpegFormat = {0xb96b3cae, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

bool Started() {
  return g_started.load() > 0;
}

std::string PathUtf8(const WCHAR* path) {
  return win::detail::WideToUtf8(path);
}

// An empty file still returns true. Decode then rejects the empty buffer, so the Bitmap reports
// UnknownImageFormat, not Win32Error.
bool ReadFileBytes(const WCHAR* path, std::vector<unsigned char>& out) {
  FILE* f = fopen(PathUtf8(path).c_str(), "rb");
  if (!f)
    return false;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    out.insert(out.end(), buf, buf + n);
  fclose(f);
  return true;
}

uint32_t Premultiply(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  // Adding 127 rounds to the nearest value: 201 at alpha 128 is 100.89 and becomes 101. Alpha 0
  // turns every channel to 0.
  auto m = [a](uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (m(r) << 16) | (m(g) << 8) | m(b);
}

// ---- decoders: each gives a new ARGB32 surface or null --------------------------------------------------
struct PngReader {
  const unsigned char* p;
  size_t left;
};
cairo_status_t PngRead(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // Cairo needs exactly the length it asks for, so data that ends early is an error and the
  // truncated PNG is refused.
  if (length > r->left)
    return CAIRO_STATUS_READ_ERROR;
  memcpy(data, r->p, length);
  r->p += length;
  r->left -= length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* DecodePng(const unsigned char* bytes, size_t size) {
  PngReader r{bytes, size};
  cairo_surface_t* png = cairo_image_surface_create_from_png_stream(PngRead, &r);
  // On failure cairo returns an error surface, not null. It is released here and turned into the
  // null that callers test for.
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    return nullptr;
  }
  // A PNG without alpha can load as another format, such as RGB24. It is repainted onto an ARGB32
  // surface, because GetPixel and SetPixel work on four-byte pixels with alpha on top.
  if (cairo_image_surface_get_format(png) == CAIRO_FORMAT_ARGB32)
    return png;
  int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
  cairo_surface_t* s = win::gdi::NewSurface(w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_surface(cr, png, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(png);
  return s;
}

struct GifReader {
  const unsigned char* p;
  size_t left;
};
int GifRead(GifFileType* gif, GifByteType* buf, int len) {
  auto* r = static_cast<GifReader*>(gif->UserData);
  // Unlike PngRead, a short read is passed on as a smaller count, and giflib itself compares that
  // with what it wanted.
  size_t n = std::min(static_cast<size_t>(len), r->left);
  memcpy(buf, r->p, n);
  r->p += n;
  r->left -= n;
  return static_cast<int>(n);
}

cairo_surface_t* DecodeGif(const unsigned char* bytes, size_t size) {
  GifReader r{bytes, size};
  int error = 0;
  GifFileType* gif = DGifOpen(&r, GifRead, &error);
  if (!gif)
    return nullptr;
  // DGifSlurp reads the whole file, though only the first frame is drawn. The size limit is the
  // one the Bitmap constructors apply, and it is checked before a surface is allocated.
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1 || gif->SWidth <= 0 || gif->SHeight <= 0 ||
      gif->SWidth > 32768 || gif->SHeight > 32768) {
    DGifCloseFile(gif, &error);
    return nullptr;
  }
  SavedImage& frame = gif->SavedImages[0];
  // A frame's own colour table takes precedence over the one shared by the whole GIF.
  ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
  // Colour indexes are never negative, so -1 means that no index is transparent.
  int transparent = -1;
  GraphicsControlBlock gcb;
  if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK)
    transparent = gcb.TransparentColor;
  // The surface has the size of the GIF's logical screen, not of the frame. A frame of 10 x 10 at
  // Left 5, Top 5 on a 20 x 20 screen leaves a clear border of 5 pixels.
  cairo_surface_t* s = win::gdi::NewSurface(gif->SWidth, gif->SHeight);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  const GifImageDesc& d = frame.ImageDesc;
  for (int y = 0; y < d.Height; ++y) {
    int ty = d.Top + y;
    if (ty < 0 || ty >= gif->SHeight)
      continue;
    auto* out = reinterpret_cast<uint32_t*>(data + ty * stride);
    for (int x = 0; x < d.Width; ++x) {
      int tx = d.Left + x;
      if (tx < 0 || tx >= gif->SWidth)
        continue;
      int idx = frame.RasterBits[y * d.Width + x];
      // Skipped pixels keep the transparent value of the cleared surface. The index is checked
      // against the colour count before the table is read.
      if (idx == transparent || map == nullptr || idx >= map->ColorCount)
        continue;
      const GifColorType& c = map->Colors[idx];
      out[tx] = 0xFF000000u | (c.Red << 16) | (c.Green << 8) | c.Blue;
    }
  }
  DGifCloseFile(gif, &error);
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace
}  // namespace Gdiplus

// DecodePng has internal linkage, so this wrapper is how code that includes GdiObjects.h reaches
// it.
cairo_surface_t* win::gdi::DecodePngBytes(const unsigned char* bytes, size_t size) {
  return Gdiplus::DecodePng(bytes, size);
}

namespace Gdiplus {
namespace {

// Chooses by the leading bytes and takes no account of a file name. Each length test comes before
// its comparison, so a short or empty buffer is not read past its end.
cairo_surface_t* Decode(const unsigned char* b, size_t n) {
  if (n >= 8 && memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
    return DecodePng(b, n);
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
    return win::gdi::DecodeJpeg(b, n);
  if (n >= 6 && (memcmp(b, "GIF87a", 6) == 0 || memcmp(b, "GIF89a", 6) == 0))
    return DecodeGif(b, n);
  return nullptr;
}

// ---- encoders -------------------------------------------------------------------------------------------
cairo_status_t PngWrite(void* closure, const unsigned char* data, unsigned int length) {
  return fwrite(data, 1, length, static_cast<FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                        : CAIRO_STATUS_WRITE_ERROR;
}

Status SavePng(cairo_surface_t* s, FILE* f) {
  return cairo_surface_write_to_png_stream(s, PngWrite, f) == CAIRO_STATUS_SUCCESS ? Ok : Win32Error;
}

cairo_filter_t FilterOf(InterpolationMode m) {
  switch (m) {
    case InterpolationModeNearestNeighbor:
      return CAIRO_FILTER_NEAREST;
    case InterpolationModeLowQuality:
    case InterpolationModeBilinear:
      return CAIRO_FILTER_BILINEAR;
    case InterpolationModeHighQuality:
    case InterpolationModeHighQualityBilinear:
    case InterpolationModeHighQualityBicubic:
      return CAIRO_FILTER_BEST;
    // Modes without a case of their own get cairo's middle quality.
    default:
      return CAIRO_FILTER_GOOD;
  }
}

}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void*) {
  if (token == nullptr || input == nullptr)
    return InvalidParameter;
  if (input->GdiplusVersion != 1)
    return UnsupportedGdiplusVersion;
  // Each successful startup counts, so GDI+ stays started until as many shutdowns have followed.
  // The argument checks come first, so a refused call leaves the count alone.
  ++g_started;
  *token = ++g_nextToken;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  // The test above zero keeps surplus shutdowns from making the count negative, which would cancel
  // out a later startup.
  if (token != 0 && g_started.load() > 0)
    --g_started;
}

// Gives the buffer size that GetImageEncoders requires, so it is called first. The codec count of
// 2 appears in both functions and has to change in both.
Status GetImageEncodersSize(UINT* num, UINT* size) {
  if (!num || !size)
    return InvalidParameter;
  *num = 2;
  *size = 2 * sizeof(ImageCodecInfo);
  return Ok;
}

Status GetImageEncoders(UINT num, UINT size, ImageCodecInfo* enc) {
  if (enc == nullptr || num < 2 || size < 2 * sizeof(ImageCodecInfo))
    return InsufficientBuffer;
  // Fields not set below stay zero. The names point at string literals, so the caller frees only
  // the array.
  memset(enc, 0, 2 * sizeof(ImageCodecInfo));
  enc[0].Clsid = kPngClsid;
  enc[0].FormatID = kPngFormat;
  enc[0].CodecName = L"Built-in PNG Codec";
  enc[0].FormatDescription = L"PNG";
  enc[0].FilenameExtension = L"*.PNG";
  enc[0].MimeType = L"image/png";
  enc[1].Clsid = kJpegClsid;
  enc[1].FormatID = kJpegFormat;
  enc[1].CodecName = L"Built-in JPEG Codec";
  enc[1].FormatDescription = L"JPEG";
  enc[1].FilenameExtension = L"*.JPG;*.JPEG;*.JPE;*.JFIF";
  enc[1].MimeType = L"image/jpeg";
  return Ok;
}

Image::~Image() {
  // This drops the image's reference to the surface. A Graphics still open on it has a reference
  // of its own through its cairo context.
  delete m_data;
}

UINT Image::GetWidth() const {
  return m_data ? static_cast<UINT>(cairo_image_surface_get_width(m_data->surface)) : 0;
}
UINT Image::GetHeight() const {
  return m_data ? static_cast<UINT>(cairo_image_surface_get_height(m_data->surface)) : 0;
}
PixelFormat Image::GetPixelFormat() const {
  return m_data ? m_data->format : 0;
}

Status Image::Save(const WCHAR* filename, const CLSID* clsid, const EncoderParameters* params) {
  if (!m_data || !filename || !clsid)
    return m_status = InvalidParameter;
  bool png = *clsid == kPngClsid, jpeg = *clsid == kJpegClsid;
  // An unsupported encoder is refused before fopen, since opening with "wb" would already have
  // emptied an existing file.
  if (!png && !jpeg)
    return m_status = InvalidParameter;
  int quality = 75;
  if (params) {
    // Only the quality parameter is used. It is read as a ULONG and capped, so 250 becomes 100; if
    // it is given twice, the later one wins.
    for (UINT i = 0; i < params->Count; ++i) {
      const EncoderParameter& p = params->Parameter[i];
      if (p.Guid == EncoderQuality && p.NumberOfValues >= 1 && p.Value)
        quality = static_cast<int>(std::min<ULONG>(100, *static_cast<const ULONG*>(p.Value)));
    }
  }
  FILE* f = fopen(PathUtf8(filename).c_str(), "wb");
  if (!f)
    return m_status = Win32Error;
  // Completes pending drawing before the encoder reads the pixels.
  cairo_surface_flush(m_data->surface);
  Status st = png ? SavePng(m_data->surface, f) : (win::gdi::EncodeJpeg(m_data->surface, f, quality) ? Ok : Win32Error);
  // Buffered data may reach the disk only on closing, so a full disk can first show up here. An
  // earlier error is kept.
  if (fclose(f) != 0 && st == Ok)
    st = Win32Error;
  return m_status = st;
}

Bitmap::Bitmap(const WCHAR* filename, BOOL) {
  if (!Started()) {
    m_status = GdiplusNotInitialized;
    return;
  }
  std::vector<unsigned char> bytes;
  if (filename == nullptr || !ReadFileBytes(filename, bytes)) {
    m_status = Win32Error;
    return;
  }
  cairo_surface_t* s = Decode(bytes.data(), bytes.size());
  if (!s) {
    m_status = UnknownImageFormat;
    return;
  }
  // The format stays at ImageData's default, so a JPEG loaded from a file also reports
  // PixelFormat32bppARGB.
  m_data = new ImageData;
  m_data->surface = s;
}

// Takes an encoded image, such as the bytes of a PNG file, not raw pixels. Null bytes give
// UnknownImageFormat, as undecodable ones do.
Bitmap::Bitmap(const void* bytes, size_t size) {
  if (!Started()) {
    m_status = GdiplusNotInitialized;
    return;
  }
  cairo_surface_t* s = bytes ? Decode(static_cast<const unsigned char*>(bytes), size) : nullptr;
  if (!s) {
    m_status = UnknownImageFormat;
    return;
  }
  m_data = new ImageData;
  m_data->surface = s;
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
  if (!Started()) {
    m_status = GdiplusNotInitialized;
    return;
  }
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) {
    m_status = InvalidParameter;
    return;
  }
  m_data = new ImageData;
  m_data->surface = win::gdi::NewSurface(width, height);
  m_data->format = format;
}

Bitmap::Bitmap(INT width, INT height, INT stride, PixelFormat format, const BYTE* scan0) {
  if (!Started()) {
    m_status = GdiplusNotInitialized;
    return;
  }
  // Source pixels are read as four bytes each, so a width of 10 needs a stride of at least 40
  // bytes. A negative stride is refused. The width limit is tested first, which keeps width * 4
  // from overflowing.
  if (!scan0 || width <= 0 || height <= 0 || width > 32768 || height > 32768 || stride < width * 4) {
    m_status = InvalidParameter;
    return;
  }
  m_data = new ImageData;
  m_data->surface = win::gdi::NewSurface(width, height);
  m_data->format = format;
  cairo_surface_flush(m_data->surface);
  auto* dst = cairo_image_surface_get_data(m_data->surface);
  int dstStride = cairo_image_surface_get_stride(m_data->surface);
  for (int y = 0; y < height; ++y) {
    // The offset is computed in size_t because a large image exceeds int: row 32767 with a stride
    // of 131072 starts near 4 GB.
    const BYTE* src = scan0 + size_t(y) * stride;
    auto* out = reinterpret_cast<uint32_t*>(dst + size_t(y) * dstStride);
    for (int x = 0; x < width; ++x) {
      uint32_t b = src[x * 4], g = src[x * 4 + 1], r = src[x * 4 + 2], a = src[x * 4 + 3];
      // Source bytes are in B, G, R, A order. Only PixelFormat32bppARGB uses the alpha byte; with
      // other formats it is ignored and the pixel becomes opaque.
      out[x] = format == PixelFormat32bppARGB ? Premultiply(a, r, g, b) : (0xFF000000u | (r << 16) | (g << 8) | b);
    }
  }
  cairo_surface_mark_dirty(m_data->surface);
}

Bitmap* Bitmap::FromHICON(HICON hicon) {
  auto icon = win::gdi::LookupAs<win::gdi::IconObj>(hicon, win::gdi::Kind::Icon);
  if (!icon)
    return nullptr;
  // Works on a copy, so the icon keeps its own pixels. Masked pixels become fully transparent and
  // the rest fully opaque, whatever alpha the colour data held.
  std::vector<uint32_t> px(icon->color);
  for (size_t i = 0; i < px.size(); ++i)
    px[i] = icon->mask[i] ? 0 : (px[i] | 0xFF000000u);
  // The constructor copies the pixels, so px may be freed on return. The caller owns the new
  // Bitmap and should check its status.
  return new Bitmap(icon->width, icon->height, icon->width * 4, PixelFormat32bppARGB,
                    reinterpret_cast<const BYTE*>(px.data()));
}

Bitmap::Bitmap(HBITMAP hbm, void*) {
  if (!Started()) {
    m_status = GdiplusNotInitialized;
    return;
  }
  auto b = win::gdi::LookupAs<win::gdi::BitmapObj>(hbm, win::gdi::Kind::Bitmap);
  if (!b) {
    m_status = InvalidParameter;
    return;
  }
  int w = cairo_image_surface_get_width(b->surface), h = cairo_image_surface_get_height(b->surface);
  m_data = new ImageData;
  // The pixels are copied, so later changes to the GDI bitmap do not show in this one.
  m_data->surface = win::gdi::NewSurface(w, h);
  m_data->format = PixelFormat32bppRGB;
  cairo_t* cr = cairo_create(m_data->surface);
  if (b->dib)
    cairo_surface_mark_dirty(b->surface);  // the caller may have written its pixels
  cairo_set_source_surface(cr, b->surface, 0, 0);
  // SOURCE copies colour and alpha as they stand instead of blending them over the new surface.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
}

// Returns an object even when loading fails; the caller finds out from its status and still has to
// delete it.
Bitmap* Bitmap::FromFile(const WCHAR* filename, BOOL icm) {
  return new Bitmap(filename, icm);
}

Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
  if (!m_data || !color || x < 0 || y < 0 || x >= static_cast<INT>(GetWidth()) || y >= static_cast<INT>(GetHeight()))
    return m_status = InvalidParameter;
  cairo_surface_flush(m_data->surface);
  const unsigned char* row =
      cairo_image_surface_get_data(m_data->surface) + y * cairo_image_surface_get_stride(m_data->surface);
  uint32_t px;
  memcpy(&px, row + 4 * x, 4);
  uint32_t a = px >> 24;
  // Undoes the premultiplication with rounding: a stored 101 at alpha 128 gives 201. Alpha 0 would
  // divide by zero, so it yields 0, and the minimum guards against a channel larger than its
  // alpha.
  auto un = [a](uint32_t c) { return static_cast<BYTE>(a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0); };
  *color = Color(static_cast<BYTE>(a), un((px >> 16) & 0xFF), un((px >> 8) & 0xFF), un(px & 0xFF));
  return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& c) {
  if (!m_data || x < 0 || y < 0 || x >= static_cast<INT>(GetWidth()) || y >= static_cast<INT>(GetHeight()))
    return m_status = InvalidParameter;
  cairo_surface_flush(m_data->surface);
  unsigned char* row =
      cairo_image_surface_get_data(m_data->surface) + y * cairo_image_surface_get_stride(m_data->surface);
  // Replaces the old pixel without blending. The flush before and the dirty mark after are both
  // needed around a direct write to cairo's memory.
  uint32_t px = Premultiply(c.GetA(), c.GetR(), c.GetG(), c.GetB());
  memcpy(row + 4 * x, &px, 4);
  cairo_surface_mark_dirty(m_data->surface);
  return Ok;
}

Status Bitmap::GetHBITMAP(const Color& bg, HBITMAP* out) const {
  if (!m_data || !out)
    return m_status = InvalidParameter;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = static_cast<LONG>(GetWidth());
  bi.bmiHeader.biHeight = static_cast<LONG>(GetHeight());
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP h = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto b = win::gdi::LookupAs<win::gdi::BitmapObj>(h, win::gdi::Kind::Bitmap);
  // This also covers a failed CreateDIBSection, whose handle finds no bitmap object.
  if (!b)
    return m_status = OutOfMemory;
  // The background goes down first and the image is blended over it, so bg shows only through
  // transparent or partly transparent pixels.
  cairo_t* cr = cairo_create(b->surface);
  cairo_set_source_rgba(cr, bg.GetR() / 255.0, bg.GetG() / 255.0, bg.GetB() / 255.0, bg.GetA() / 255.0);
  cairo_paint(cr);
  cairo_set_source_surface(cr, m_data->surface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Callers may read the DIB's memory directly, so the drawing has to be finished before the
  // handle is given out.
  cairo_surface_flush(b->surface);
  *out = h;
  return Ok;
}

Font::Font(const WCHAR* family, REAL emSize, INT style, Unit unit) {
  if (!Started()) {
    m_status = GdiplusNotInitialized;
    return;
  }
  if (emSize <= 0) {
    m_status = InvalidParameter;
    return;
  }
  auto* d = pango_font_description_new();
  std::string face = family ? win::detail::WideToUtf8(family) : std::string();
  pango_font_description_set_family(d, win::gdi::FamilyList(face).c_str());
  // Points are converted at 96 dpi, so 12 points become 16 pixels; sizes in other units are taken
  // as pixels. Setting an absolute size below keeps Pango from applying a resolution of its own.
  double px = unit == UnitPoint ? emSize * 96.0 / 72.0 : emSize;
  pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
  pango_font_description_set_weight(d, (style & FontStyleBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, (style & FontStyleItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  m_desc = d;
}

Font::Font(HDC, HFONT hfont) {
  auto f = win::gdi::LookupAs<win::gdi::FontObj>(hfont, win::gdi::Kind::Font);
  if (!f) {
    m_status = InvalidParameter;
    return;
  }
  // A copy, because the destructor frees m_desc and the FontObj frees its own description.
  m_desc = pango_font_description_copy(f->desc);
}

Font::Font(HDC hdc, const LOGFONTW* logfont) {
  if (!Started()) {
    m_status = GdiplusNotInitialized;
    return;
  }
  // Without a LOGFONTW the font selected into the DC is used; with one, hdc is not looked at.
  if (!logfont) {
    auto dc = win::gdi::LookupAs<win::gdi::DcObj>(hdc, win::gdi::Kind::Dc);
    if (!dc || !dc->font) {
      m_status = InvalidParameter;
      return;
    }
    m_desc = pango_font_description_copy(dc->font->desc);
    return;
  }
  m_desc = win::gdi::DescriptionFromLogFont(*logfont);
}

Font::Font(HDC hdc) : Font(hdc, static_cast<const LOGFONTW*>(nullptr)) {}

Font::~Font() {
  if (m_desc)
    pango_font_description_free(static_cast<PangoFontDescription*>(m_desc));
}

Graphics::Graphics(Image* image) {
  if (!image || !image->Data()) {
    m_status = InvalidParameter;
    return;
  }
  // The context holds its own reference, so the surface stays alive even if the image is deleted
  // first.
  m_cr = cairo_create(image->Data()->surface);
}

Graphics::Graphics(HDC hdc) {
  auto dc = win::gdi::LookupAs<win::gdi::DcObj>(hdc, win::gdi::Kind::Dc);
  if (!dc) {
    m_status = InvalidParameter;
    return;
  }
  if (dc->bitmap->dib)
    cairo_surface_mark_dirty(dc->bitmap->surface);  // the caller may have written its pixels
  cairo_t* cr = cairo_create(dc->bitmap->surface);
  // The DC's clip and viewport origin hold for what the graphics draws, as they do for GDI calls on that DC.
  cairo_translate(cr, dc->viewportOrg.x, dc->viewportOrg.y);
  // Has to be set before ApplyBaseClip, which does nothing without a context.
  m_cr = cr;
  if (dc->clipped) {
    m_hasBaseClip = true;
    // The DC's clip is in device pixels, but the context is already translated, so the origin is
    // taken off: clip left 30 with origin 10 becomes 20. Width and height are unaffected.
    m_baseClip = RectF(REAL(dc->clip.left - dc->viewportOrg.x), REAL(dc->clip.top - dc->viewportOrg.y),
                       REAL(dc->clip.right - dc->clip.left), REAL(dc->clip.bottom - dc->clip.top));
    ApplyBaseClip();
  }
}

void Graphics::ApplyBaseClip() {
  if (!m_hasBaseClip || !m_cr)
    return;
  auto* cr = static_cast<cairo_t*>(m_cr);
  cairo_rectangle(cr, m_baseClip.X, m_baseClip.Y, m_baseClip.Width, m_baseClip.Height);
  // Cairo intersects this with the clip already in force, so it can only narrow the drawing area.
  cairo_clip(cr);
}

Graphics::~Graphics() {
  if (m_cr) {
    // GDI code such as PixelPen writes to the same surface memory directly, so pending drawing is
    // finished first.
    cairo_surface_flush(cairo_get_target(static_cast<cairo_t*>(m_cr)));
    cairo_destroy(static_cast<cairo_t*>(m_cr));
  }
}

Status Graphics::SetInterpolationMode(InterpolationMode mode) {
  // Only stored here; DrawImage turns it into a cairo filter on each call.
  m_mode = mode;
  return Ok;
}

Status Graphics::Clear(const Color& c) {
  if (!m_cr)
    return m_status = InvalidParameter;
  auto* cr = static_cast<cairo_t*>(m_cr);
  cairo_save(cr);
  // SOURCE overwrites alpha too, so clearing with a transparent colour erases what was there. The
  // clip still limits the area, and the restore brings the previous operator back.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, c.GetR() / 255.0, c.GetG() / 255.0, c.GetB() / 255.0, c.GetA() / 255.0);
  cairo_paint(cr);
  cairo_restore(cr);
  return Ok;
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
  if (!m_cr || !image || !image->Data() || width <= 0 || height <= 0)
    return m_status = InvalidParameter;
  auto* cr = static_cast<cairo_t*>(m_cr);
  double sx = static_cast<double>(width) / image->GetWidth(), sy = static_cast<double>(height) / image->GetHeight();
  cairo_save(cr);
  // The clip is set in destination coordinates, before the translate and scale. Without it the
  // paint would spread the padded edge pixels over the rest of the target.
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, sx, sy);
  cairo_set_source_surface(cr, image->Data()->surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), FilterOf(m_mode));
  // Padding repeats the edge pixels, so filtering at the border does not mix in transparency and
  // leave a faded rim.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
  return Ok;
}

Status Graphics::DrawImage(Image* image, const Rect& dest, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit unit,
                           const ImageAttributes* attributes) {
  return DrawImage(image, RectF(REAL(dest.X), REAL(dest.Y), REAL(dest.Width), REAL(dest.Height)), REAL(srcx),
                   REAL(srcy), REAL(srcwidth), REAL(srcheight), unit, attributes);
}

Status Graphics::DrawImage(Image* image, const RectF& dest, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight,
                           Unit, const ImageAttributes* attributes) {
  if (!m_cr || !image || !image->Data() || dest.Width <= 0 || dest.Height <= 0 || srcwidth <= 0 || srcheight <= 0)
    return m_status = InvalidParameter;
  auto* cr = static_cast<cairo_t*>(m_cr);
  // The source rectangle as a picture of its own, so that its edge (not the rest of the image) is what the
  // wrap mode repeats.
  cairo_surface_t* part = cairo_surface_create_for_rectangle(image->Data()->surface, srcx, srcy, srcwidth, srcheight);
  // With attributes whose wrap mode is not clamp, the edge pixels are repeated. Otherwise
  // everything outside the part counts as transparent, and smooth scaling can soften the border.
  bool flip = attributes && attributes->GetWrapMode() != WrapModeClamp;
  cairo_save(cr);
  cairo_rectangle(cr, dest.X, dest.Y, dest.Width, dest.Height);
  cairo_clip(cr);
  cairo_translate(cr, dest.X, dest.Y);
  // A source 20 wide drawn into a destination 60 wide is scaled by 3. The source offset is already
  // dealt with, as the part starts at (0, 0).
  cairo_scale(cr, dest.Width / srcwidth, dest.Height / srcheight);
  cairo_set_source_surface(cr, part, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), FilterOf(m_mode));
  cairo_pattern_set_extend(cairo_get_source(cr), flip ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  cairo_paint(cr);
  cairo_restore(cr);
  // The restore has dropped the context's use of the part, so this releases the local reference.
  cairo_surface_destroy(part);
  return Ok;
}

Status Graphics::DrawImage(Image* image, INT x, INT y) {
  // Checked here because the size is read before the other overload can test the pointer. An image
  // without data measures 0 x 0 and is refused there.
  if (!image)
    return m_status = InvalidParameter;
  return DrawImage(image, x, y, static_cast<INT>(image->GetWidth()), static_cast<INT>(image->GetHeight()));
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                               const StringFormat*, RectF* box) const {
  if (!m_cr || !text || !font || !font->Description() || !box)
    return m_status = InvalidParameter;
  std::string utf8 = win::gdi::Utf8(text, length);
  PangoLayout* pl = pango_cairo_create_layout(static_cast<cairo_t*>(m_cr));
  pango_layout_set_font_description(pl, static_cast<PangoFontDescription*>(font->Description()));
  // A width of zero or less sets no limit, so lines break only where the text does. The layout
  // height does not restrict the result.
  if (layout.Width > 0)
    pango_layout_set_width(pl, static_cast<int>(layout.Width * PANGO_SCALE));
  pango_layout_set_text(pl, utf8.c_str(), static_cast<int>(utf8.size()));
  PangoRectangle logical;
  // The logical extents cover advance widths and line height, not just the inked pixels. They come
  // in Pango units, hence the division by PANGO_SCALE below.
  pango_layout_get_extents(pl, nullptr, &logical);
  g_object_unref(pl);
  *box = RectF(layout.X, layout.Y, static_cast<REAL>(logical.width) / PANGO_SCALE,
               static_cast<REAL>(logical.height) / PANGO_SCALE);
  return Ok;
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               const StringFormat* format, RectF* box) const {
  // The empty size means no wrapping; only the origin carries over into the box.
  return MeasureString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, box);
}

}  // namespace Gdiplus
