#pragma once
// Drawing: the GDI and GDI+ subset the UI code uses, on cairo (pixels), pango (text) and libpng / libjpeg-turbo /
// giflib (picture files). Later UI areas extend this header.
//
// Model: every GDI object (bitmap, font, brush, DC) is a reference-counted object behind a handle; a DC holds
// references to what is selected into it, so DeleteObject of a selected object only drops the handle and the
// object lives until it is selected out. A DC is a cairo context over the surface of its selected bitmap plus
// the GDI state (colours, background mode, font). Nothing reaches a screen: a window's DC (GetDC) draws into
// a surface of the window's size that ReleaseDC drops.
//
// Pixels: every bitmap is 32 bits per pixel, B G R A in memory (cairo's ARGB32, alpha premultiplied by the
// GDI+ drawing calls). A DIB section's memory is laid out top-down whatever the sign of biHeight, so callers
// index rows from the top. A compatible bitmap has no caller-visible memory (BITMAP.bmBits is null).
//
// Coordinates: a DC draws in logical coordinates; logical (x, y) is pixel (x + origin.x, y + origin.y) of its
// bitmap, the origin being the viewport origin (SetViewportOrgEx; 0, 0 at first). A DC has at most one clip
// rectangle (IntersectClipRect narrows it, SelectClipRgn(hdc, NULL) removes it); every drawing call stays
// inside it. BitBlt/StretchBlt read the source in the source DC's logical coordinates.
//
// Threads: objects may be used from any thread, one thread at a time per DC or image.
#include <win/types.h>

// ---- GDI -----------------------------------------------------------------------------------------------------
typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

#define LF_FACESIZE 32
typedef struct tagLOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *PLOGFONTW, *LPLOGFONTW;

// What SystemParametersInfoW(SPI_GETNONCLIENTMETRICS) fills (win/window.h).
typedef struct tagNONCLIENTMETRICSW {
  UINT cbSize;
  int iBorderWidth;
  int iScrollWidth;
  int iScrollHeight;
  int iCaptionWidth;
  int iCaptionHeight;
  LOGFONTW lfCaptionFont;
  int iSmCaptionWidth;
  int iSmCaptionHeight;
  LOGFONTW lfSmCaptionFont;
  int iMenuWidth;
  int iMenuHeight;
  LOGFONTW lfMenuFont;
  LOGFONTW lfStatusFont;
  LOGFONTW lfMessageFont;
  int iPaddedBorderWidth;
} NONCLIENTMETRICSW, *LPNONCLIENTMETRICSW;
inline constexpr UINT kNonClientMetricsLegacySize = 500;

#define BI_RGB 0L
#define DIB_RGB_COLORS 0
#define OBJ_BITMAP 7
#define OBJ_FONT 6
#define OBJ_BRUSH 2
#define OBJ_PEN 1
#define OBJ_DC 3
#define OBJ_MEMDC 10
#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define GB2312_CHARSET 134
#define TRANSPARENT 1
#define OPAQUE 2
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
#define CLR_INVALID 0xFFFFFFFFu
#define SRCCOPY 0x00CC0020u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define BITSPIXEL 12
#define HORZRES 8
#define VERTRES 10
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
// A DC over a surface of the window's client size (or the primary monitor's for null).
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
// Returns the previously selected object of the same kind; null (ERROR_INVALID_HANDLE) for a bad handle.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
BOOL DeleteObject(HGDIOBJ ho);
HGDIOBJ GetStockObject(int i);
// BITMAP for a bitmap, LOGFONTW for a font; returns the bytes written, 0 on failure.
int GetObjectW(HANDLE h, int c, LPVOID pv);
DWORD GetObjectType(HGDIOBJ h);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// 32 bits per pixel only (other depths: ERROR_INVALID_PARAMETER). *ppvBits receives the pixel memory.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                         DWORD offset);
HBRUSH CreateSolidBrush(COLORREF color);
HFONT CreateFontIndirectW(const LOGFONTW* lplf);
HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName);

COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
int GetDeviceCaps(HDC hdc, int index);

typedef struct tagTEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICW, *LPTEXTMETRICW;
// From the pango metrics of the DC's font: tmHeight = ascent + descent, tmAveCharWidth the approximate character
// width (rounded to pixels); the other fields are filled where pango knows them, else 0.
BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm);
// Saves the DC's selected objects, colours, modes, viewport origin and clip; RestoreDC(hdc, -1) brings back the
// last saved state, RestoreDC(hdc, n) the state SaveDC answered n for (later ones are dropped). SaveDC answers
// the new depth (1 for the first), 0 for a bad DC.
int SaveDC(HDC hdc);
BOOL RestoreDC(HDC hdc, int nSavedDC);

// Width and height of the text in the DC's font (pango layout, one line).
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c,
                 const INT* lpDx);
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
// SRCCOPY, BLACKNESS and WHITENESS; other operations fail with ERROR_NOT_SUPPORTED.
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop);
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);

// Pens and lines. Pens of width 1: PS_SOLID, PS_DOT (3 pixels on, 3 off, the gaps in the background colour
// unless the background mode is TRANSPARENT) and PS_NULL; other styles draw solid, wider pens draw 1 pixel wide.
// Lines and arcs write whole pixels with alpha 255, in logical coordinates, inside the clip rectangle. LineTo
// leaves out its last pixel and moves the position there. Arc draws the ellipse inside the rectangle (right and
// bottom outside it) counter-clockwise from the ray through (xStart, yStart) to the ray through (xEnd, yEnd);
// equal rays draw the whole ellipse.
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_NULL 5
HPEN CreatePen(int style, int width, COLORREF color);
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT previous);
BOOL LineTo(HDC hdc, int x, int y);
BOOL Arc(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);

// Viewport origin and clip rectangle (see Coordinates above). Region results: RGN_ERROR for a bad DC,
// NULLREGION for an empty clip, SIMPLEREGION otherwise. SelectClipRgn takes only NULL (no region objects here:
// another region fails with ERROR_NOT_SUPPORTED).
#define RGN_ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppt);
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT lppt);
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
int SelectClipRgn(HDC hdc, HRGN hrgn);
// The clip rectangle (else the bitmap's area) in logical coordinates.
int GetClipBox(HDC hdc, LPRECT lprect);

// Layered windows: the window's surface becomes the pixels of `hdcSrc` at `pptSrc` (psize of them), shown with
// per-pixel alpha under ULW_ALPHA (premultiplied, as a DIB section drawn by GDI+ holds them), else opaque;
// pptDst / psize, when given, move and size the window first. The constant alpha is the window's opacity.
// FALSE for a window without WS_EX_LAYERED, a missing DC or a size outside the source bitmap.
typedef struct _BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
} BLENDFUNCTION, *PBLENDFUNCTION;
#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01
#define ULW_COLORKEY 0x00000001
#define ULW_ALPHA 0x00000002
#define ULW_OPAQUE 0x00000004
BOOL UpdateLayeredWindow(HWND hwnd, HDC hdcDst, const POINT* pptDst, const SIZE* psize, HDC hdcSrc,
                         const POINT* pptSrc, COLORREF crKey, const BLENDFUNCTION* pblend, DWORD dwFlags);

// A font file made known to this process's text drawing (FR_PRIVATE: to this process only, which is all there is
// here): the number of faces added, 0 when the file cannot be read. Removing one that was added gives TRUE.
#define FR_PRIVATE 0x10
#define FR_NOT_ENUM 0x20
int AddFontResourceExW(LPCWSTR name, DWORD fl, void* res);
BOOL RemoveFontResourceExW(LPCWSTR name, DWORD fl, void* res);

// ---- Icons ---------------------------------------------------------------------------------------------------
// Icon files (.ico) only, read by LoadImageW with LR_LOADFROMFILE: entries of 1, 4, 8, 24 and 32 bits with their
// AND mask, or PNG-compressed; the entry nearest to the asked size (32 x 32 with LR_DEFAULTSIZE, or cx / cy 0) is
// taken, the one with more colours on a tie. The file is checked before anything is allocated: entry count,
// every offset and size inside the file, bit counts, sizes up to 256 x 256; anything else gives null
// (ERROR_INVALID_DATA). GetIconInfo gives new bitmaps the caller deletes: a 32-bit DIB of straight (not
// premultiplied) B G R A pixels, whose BITMAP reports the entry's bit count (32 for PNG entries), and the mask.
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define LR_LOADFROMFILE 0x0010
#define LR_DEFAULTSIZE 0x0040
typedef struct _ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
} ICONINFO, *PICONINFO;
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
BOOL GetIconInfo(HICON hIcon, PICONINFO piconinfo);
BOOL DestroyIcon(HICON hIcon);
namespace win {
// The icon decoder behind LoadImageW, on bytes in memory (fuzzing and tests); null when they are refused.
HICON CreateIconFromFileBytes(const BYTE* bytes, size_t size, int cx, int cy);
}  // namespace win

// ---- GDI+ ----------------------------------------------------------------------------------------------------
typedef float REAL;
typedef DWORD ARGB;
typedef int PixelFormat;
#define PixelFormat24bppRGB 0x00021808
#define PixelFormat32bppRGB 0x00022009
#define PixelFormat32bppARGB 0x0026200A
#define PixelFormat32bppPARGB 0x000E200B

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

enum InterpolationMode {
  InterpolationModeDefault = 0,
  InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7,
};

enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3 };
enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleBoldItalic = 3 };

struct GdiplusStartupInput {
  UINT32 GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
// Counted: images and fonts can be made while at least one start-up is in force (else GdiplusNotInitialized).
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(ULONG_PTR token);

class Color {
 public:
  Color() : m_argb(0xFF000000u) {}
  Color(BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(a, r, g, b)) {}
  explicit Color(ARGB argb) : m_argb(argb) {}
  BYTE GetA() const { return static_cast<BYTE>(m_argb >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(m_argb >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(m_argb >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(m_argb); }
  BYTE GetAlpha() const { return GetA(); }
  BYTE GetRed() const { return GetR(); }
  BYTE GetGreen() const { return GetG(); }
  BYTE GetBlue() const { return GetB(); }
  ARGB GetValue() const { return m_argb; }
  void SetValue(ARGB argb) { m_argb = argb; }
  void SetFromCOLORREF(COLORREF c) { m_argb = MakeARGB(255, GetRValue(c), GetGValue(c), GetBValue(c)); }
  COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) | (static_cast<ARGB>(g) << 8) | b;
  }

 private:
  ARGB m_argb;
};

struct PointF {
  REAL X = 0, Y = 0;
  PointF() = default;
  PointF(REAL x, REAL y) : X(x), Y(y) {}
};
struct RectF {
  REAL X = 0, Y = 0, Width = 0, Height = 0;
  RectF() = default;
  RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
};
struct Rect {
  INT X = 0, Y = 0, Width = 0, Height = 0;
  Rect() = default;
  Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
};

struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName;
  const WCHAR* DllName;
  const WCHAR* FormatDescription;
  const WCHAR* FilenameExtension;
  const WCHAR* MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  const BYTE* SigPattern;
  const BYTE* SigMask;
};
// The encoders: "image/png" and "image/jpeg".
Status GetImageEncodersSize(UINT* numEncoders, UINT* size);
Status GetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders);

#define EncoderParameterValueTypeLong 4
struct EncoderParameter {
  GUID Guid;
  ULONG NumberOfValues;
  ULONG Type;
  VOID* Value;
};
struct EncoderParameters {
  UINT Count;
  EncoderParameter Parameter[1];
};
// Quality 0..100 of the JPEG encoder (default 75).
extern const GUID EncoderQuality;

struct ImageData;  // the picture: a cairo surface

class Image {
 public:
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  UINT GetWidth() const;
  UINT GetHeight() const;
  PixelFormat GetPixelFormat() const;
  Status GetLastStatus() const { return m_status; }
  // Writes a PNG or JPEG by the encoder's CLSID (from GetImageEncoders).
  Status Save(const WCHAR* filename, const CLSID* clsidEncoder, const EncoderParameters* params = nullptr);
  ImageData* Data() const { return m_data; }

 protected:
  Image() = default;
  ImageData* m_data = nullptr;
  mutable Status m_status = Ok;
};

class Bitmap : public Image {
 public:
  // PNG, JPEG, GIF (first frame) or BMP, told apart by their first bytes.
  explicit Bitmap(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  // From the bytes of a picture file in memory (what a stream over a memory block gives GDI+).
  Bitmap(const void* bytes, size_t size);
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  // A copy of the bitmap's pixels.
  Bitmap(HBITMAP hbm, void* hpal);
  // A copy of 32-bit pixels (B G R A in memory, straight alpha for PixelFormat32bppARGB, alpha ignored for
  // PixelFormat32bppRGB), `stride` bytes a row, top row first.
  Bitmap(INT width, INT height, INT stride, PixelFormat format, const BYTE* scan0);
  // An icon's colours without its alpha (opaque where its mask is clear, transparent where it is set).
  static Bitmap* FromHICON(HICON hicon);
  static Bitmap* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  Status GetPixel(INT x, INT y, Color* color) const;
  Status SetPixel(INT x, INT y, const Color& color);
  // A new DIB section with the picture drawn over `background`.
  Status GetHBITMAP(const Color& background, HBITMAP* out) const;
};

class Font {
 public:
  Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  Font(HDC hdc, HFONT hfont);
  // The font a LOGFONTW describes (as CreateFontIndirectW makes it), or the DC's selected font for null.
  Font(HDC hdc, const LOGFONTW* logfont);
  explicit Font(HDC hdc);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  Status GetLastStatus() const { return m_status; }
  void* Description() const { return m_desc; }  // a PangoFontDescription

 private:
  void* m_desc = nullptr;
  Status m_status = Ok;
};

// A family that fontconfig has (its name compared without case); FontFamilyNotFound otherwise, as GDI+ answers
// for a face that is not installed. Fonts made from a LOGFONTW do not test the face: they fall back through
// fontconfig as GDI does.
class FontFamily {
 public:
  explicit FontFamily(const WCHAR* name);
  Status GetLastStatus() const { return m_status; }

 private:
  Status m_status = Ok;
};

enum WrapMode { WrapModeTile = 0, WrapModeTileFlipX = 1, WrapModeTileFlipY = 2, WrapModeTileFlipXY = 3,
                WrapModeClamp = 4 };

// What DrawImage does beyond the picture's edge: with the tile-flip modes a scaled picture's border pixels keep
// their own colours (no blending with what lies outside); WrapModeClamp blends the edge with the clamp colour.
class ImageAttributes {
 public:
  ImageAttributes() = default;
  Status SetWrapMode(WrapMode wrap, const Color& color = Color(), BOOL clamp = FALSE) {
    m_wrap = wrap;
    m_color = color;
    return Ok;
  }
  WrapMode GetWrapMode() const { return m_wrap; }
  Color GetClampColor() const { return m_color; }

 private:
  WrapMode m_wrap = WrapModeClamp;
  Color m_color;
};

class StringFormat {
 public:
  StringFormat() = default;
  // The format that measures and draws text without the default's padding (both are unpadded here).
  static const StringFormat* GenericTypographic();
  static const StringFormat* GenericDefault();
};

enum SmoothingMode { SmoothingModeDefault = 0, SmoothingModeHighSpeed = 1, SmoothingModeHighQuality = 2,
                     SmoothingModeNone = 3, SmoothingModeAntiAlias = 4 };
enum TextRenderingHint { TextRenderingHintSystemDefault = 0, TextRenderingHintSingleBitPerPixelGridFit = 1,
                         TextRenderingHintSingleBitPerPixel = 2, TextRenderingHintAntiAliasGridFit = 3,
                         TextRenderingHintAntiAlias = 4, TextRenderingHintClearTypeGridFit = 5 };
enum LinearGradientMode { LinearGradientModeHorizontal = 0, LinearGradientModeVertical = 1,
                          LinearGradientModeForwardDiagonal = 2, LinearGradientModeBackwardDiagonal = 3 };

// Fills: a solid colour or a two-colour linear gradient over a rectangle (beyond it the end colours go on).
class Brush {
 public:
  virtual ~Brush() = default;
  Brush(const Brush&) = delete;
  Brush& operator=(const Brush&) = delete;
  // Sets the brush as the cairo context's source.
  virtual void Apply(void* cr) const = 0;
  Status GetLastStatus() const { return Ok; }

 protected:
  Brush() = default;
};

class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color) : m_color(color) {}
  Color GetColor() const { return m_color; }
  void SetColor(const Color& color) { m_color = color; }
  void Apply(void* cr) const override;

 private:
  Color m_color;
};

class LinearGradientBrush : public Brush {
 public:
  LinearGradientBrush(const RectF& rect, const Color& from, const Color& to, LinearGradientMode mode);
  LinearGradientBrush(const Rect& rect, const Color& from, const Color& to, LinearGradientMode mode);
  void Apply(void* cr) const override;

 private:
  RectF m_rect;
  Color m_from, m_to;
  LinearGradientMode m_mode;
};

class Pen {
 public:
  explicit Pen(const Color& color, REAL width = 1.0f) : m_color(color), m_width(width) {}
  Color GetColor() const { return m_color; }
  REAL GetWidth() const { return m_width; }
  Status GetLastStatus() const { return Ok; }

 private:
  Color m_color;
  REAL m_width;
};

class Graphics {
 public:
  explicit Graphics(Image* image);
  explicit Graphics(HDC hdc);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  static Graphics* FromImage(Image* image) { return new Graphics(image); }
  Status GetLastStatus() const { return m_status; }
  Status SetInterpolationMode(InterpolationMode mode);
  InterpolationMode GetInterpolationMode() const { return m_mode; }
  Status Clear(const Color& color);
  // Draws the whole image scaled into the rectangle with the interpolation mode.
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
  Status DrawImage(Image* image, const Rect& rect) { return DrawImage(image, rect.X, rect.Y, rect.Width, rect.Height); }
  Status DrawImage(Image* image, INT x, INT y);
  // The source rectangle (pixels of the picture) into the destination rectangle; without attributes the edge
  // blends as WrapModeClamp does.
  Status DrawImage(Image* image, const Rect& dest, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit,
                   const ImageAttributes* attributes = nullptr);
  Status DrawImage(Image* image, const RectF& dest, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight,
                   Unit srcUnit, const ImageAttributes* attributes = nullptr);
  // The outline of (x, y, width, height): pixel columns x and x + width, rows y and y + height, as GDI+ draws a
  // one-pixel pen.
  Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height);
  // The bounding box of the text (length -1: up to its terminator), one layout line unless it holds breaks.
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                       const StringFormat* format, RectF* boundingBox) const;
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                       const StringFormat* format, RectF* boundingBox) const;
  // Antialiasing of shapes (SmoothingModeAntiAlias / HighQuality) and of text; both default to on here.
  Status SetSmoothingMode(SmoothingMode mode);
  Status SetTextRenderingHint(TextRenderingHint hint);
  // One clip rectangle at a time (replaces the previous one); ResetClip removes it.
  Status SetClip(const Rect& rect);
  Status SetClip(const RectF& rect);
  Status ResetClip();
  Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height);
  Status FillRectangle(const Brush* brush, const RectF& rect);
  Status FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height);
  Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2);
  Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
  // One line of text with its layout box's top-left at `origin` (the box MeasureString gives).
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                    const StringFormat* format, const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                    const StringFormat* format, const Brush* brush);

 private:
  void* m_cr = nullptr;  // cairo_t
  InterpolationMode m_mode = InterpolationModeDefault;
  SmoothingMode m_smoothing = SmoothingModeDefault;
  bool m_clipped = false;
  mutable Status m_status = Ok;
  // A graphics of a clipped DC never draws outside that clip (SetClip and ResetClip keep it).
  bool m_hasBaseClip = false;
  RectF m_baseClip;
  void ApplyBaseClip();
};


// The flat calls under the classes, for code that holds GDI+ objects by pointer.
typedef Font GpFont;
typedef StringFormat GpStringFormat;
typedef Graphics GpGraphics;
typedef Brush GpBrush;
typedef Status GpStatus;
#define StringFormatFlagsNone 0
#define LANG_NEUTRAL 0x00
// The DC's selected font.
GpStatus GdipCreateFontFromDC(HDC hdc, GpFont** font);
// As CreateFontIndirectW makes it: a face this system lacks falls back through fontconfig.
GpStatus GdipCreateFontFromLogfontW(HDC hdc, const LOGFONTW* logfont, GpFont** font);
GpStatus GdipDeleteFont(GpFont* font);
GpStatus GdipCreateStringFormat(INT formatAttributes, WORD language, GpStringFormat** format);
GpStatus GdipDeleteStringFormat(GpStringFormat* format);
// One line at the layout rectangle's top-left (its size is not used).
GpStatus GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                        const RectF* layoutRect, const GpStringFormat* format, const GpBrush* brush);
}  // namespace Gdiplus
