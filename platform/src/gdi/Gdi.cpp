/*
 * Implements Win32 GDI calls on cairo image surfaces, with Pango for text. Handles are plain
 * numbers that one mutex-guarded table maps to shared objects; the mutex covers the table only,
 * not the state inside a device context. A context holds shared pointers to its selected bitmap,
 * font, brush and pen, so a deleted object lives on while it is selected. Painting calls look up
 * the context, open a short-lived cairo context with its clip and viewport origin, paint, and
 * flush the surface so that code reading the pixels directly sees the result. Pixel calls bypass
 * cairo and add the origin themselves.
 */
#include <win/window.h>

#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <unordered_map>

#include "gdi/GdiObjects.h"
#include "gdi/PixelMemory.h"
#include "kernel/Utf8.h"

namespace win::gdi {
namespace {

// The two maps mirror each other and change together under lock. byHandle owns a reference;
// handleOf holds bare pointers, which stay valid only because Unregister removes both entries
// together.
struct Table {
  std::mutex lock;
  std::unordered_map<const void*, std::shared_ptr<Object>> byHandle;
  std::unordered_map<const Object*, void*> handleOf;
  uintptr_t next = 0x7a000000;
};

Table& T() {
  static Table* t = new Table;  // lives past static destruction: handles may be closed late
  return *t;
}

}  // namespace

void* Register(std::shared_ptr<Object> obj) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  // Numbers go up and are not handed out again after a delete, so a stale handle is not found
  // instead of naming a newer object. The first handle is 0x7a000008.
  t.next += 8;
  void* h = reinterpret_cast<void*>(t.next);
  // Must come before the move on the next line, which empties obj.
  t.handleOf[obj.get()] = h;
  t.byHandle[h] = std::move(obj);
  return h;
}

// Returns a shared pointer, so the object stays alive for the caller even if another thread
// unregisters the handle meanwhile.
std::shared_ptr<Object> Lookup(const void* handle) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.byHandle.find(handle);
  return it == t.byHandle.end() ? nullptr : it->second;
}

bool Unregister(const void* handle) {
  Table& t = T();
  // Declared before the guard because locals are destroyed in reverse order: the mutex is released
  // first, then the object may go.
  std::shared_ptr<Object> keep;  // destroyed outside the lock
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.byHandle.find(handle);
  if (it == t.byHandle.end())
    return false;
  // Stock objects report success but stay registered, so deleting one does no harm to its other
  // users.
  if (it->second->stock)
    return true;
  keep = it->second;
  t.handleOf.erase(it->second.get());
  t.byHandle.erase(it);
  return true;
}

// The way back from an object to its handle, needed because contexts store objects. It gives null
// for an object whose handle was already deleted.
void* HandleOf(const Object* obj) {
  Table& t = T();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.handleOf.find(obj);
  return it == t.handleOf.end() ? nullptr : it->second;
}

// Returns a surface that can be in an error state but is not null, so callers test
// cairo_surface_status. Zero or negative sizes become 1.
cairo_surface_t* NewSurface(int width, int height) {
  if (width < 1)
    width = 1;
  if (height < 1)
    height = 1;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  const size_t size = size_t(stride) * size_t(height);
  // Below 2 MiB cairo allocates the pixels itself: 800 x 600 x 4 is 1920000 bytes and stays with
  // cairo, while 1024 x 512 x 4 is exactly 2097152 and goes on to AllocPixels. A width cairo
  // refuses gives a negative stride, and the plain create call then returns an error surface.
  if (stride <= 0 || size < (size_t(2) << 20))
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // A window-size bitmap: its pixels from PixelMemory, given back when cairo lets the surface go.
  void* bits = win::detail::AllocPixels(size);
  if (!bits)
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(static_cast<unsigned char*>(bits), CAIRO_FORMAT_ARGB32, width, height, stride);
  // Travels with the surface as user data, because FreePixels needs the size as well as the
  // address. The address of key identifies the entry.
  struct Owned {
    void* bits;
    size_t size;
  };
  static cairo_user_data_key_t key;
  auto* owned = new Owned{bits, size};
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s, &key, owned, [](void* p) {
        auto* o = static_cast<Owned*>(p);
        win::detail::FreePixels(o->bits, o->size);
        delete o;
      }) != CAIRO_STATUS_SUCCESS) {
    // When attaching fails, cairo does not run the callback, so pixels and record are released by
    // hand, the surface first because it still points at the pixels. A surface with cairo's own
    // memory is tried instead.
    cairo_surface_destroy(s);
    win::detail::FreePixels(bits, size);
    delete owned;
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  }
  return s;
}

std::string Utf8(const wchar_t* text, int count) {
  if (text == nullptr)
    return {};
  // A negative count means the text is zero-terminated; otherwise exactly count characters are
  // read and no terminator is needed.
  size_t n = count < 0 ? wcslen(text) : static_cast<size_t>(count);
  return win::detail::WideToUtf8(std::wstring_view(text, n));
}

// Builds a comma-separated list that Pango tries in order, so the requested face wins if it is
// installed. "SimSun" gives "SimSun,WenQuanYi Micro Hei,Sans" and "Arial" gives "Arial,Sans".
std::string FamilyList(const std::string& face) {
  if (face.empty())
    return "Sans";
  std::string lower;
  // Only A to Z are lowered. The bytes of non-ASCII names pass unchanged, so they can still match
  // the UTF-8 entries below.
  for (char c : face)
    lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  static const char* const kStandIns[] = {"microsoft yahei", "微软雅黑", "simsun", "宋体"};
  for (const char* name : kStandIns)
    if (lower == name)
      return face + ",WenQuanYi Micro Hei,Sans";
  return face + ",Sans";
}

// Returns a new description that the caller must keep or free.
PangoFontDescription* DescriptionFromLogFont(const LOGFONTW& lf) {
  PangoFontDescription* d = pango_font_description_new();
  std::string face = Utf8(lf.lfFaceName, -1);
  // Faces the UI names that this system does not have fall back through fontconfig (FamilyList).
  pango_font_description_set_family(d, FamilyList(face).c_str());
  // Negative and positive heights are treated alike, and 0 becomes 12.
  LONG h = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
  if (h == 0)
    h = 12;
  // An absolute size is in device units, so no resolution scaling is applied: a height of -12
  // becomes 12 * PANGO_SCALE.
  pango_font_description_set_absolute_size(d, static_cast<double>(h) * PANGO_SCALE);
  // Weights collapse to two steps: 500 is drawn normal, 600 bold.
  pango_font_description_set_weight(d, lf.lfWeight >= 600 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, lf.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

}  // namespace win::gdi

using namespace win::gdi;

namespace {

// Sets the last error itself, so many callers just return their failure value on null.
std::shared_ptr<DcObj> Dc(HDC hdc) {
  auto dc = LookupAs<DcObj>(hdc, Kind::Dc);
  if (!dc)
    SetLastError(ERROR_INVALID_HANDLE);
  return dc;
}

// Does not check the surface; callers that can report a failure test its status before registering
// the bitmap. The dib flag marks pixels that the caller may write directly.
std::shared_ptr<BitmapObj> NewBitmap(int w, int h, bool dib) {
  auto b = std::make_shared<BitmapObj>();
  b->surface = NewSurface(w, h);
  b->dib = dib;
  return b;
}

// The stock objects: the 1 x 1 bitmap of a new memory DC, brushes and the default font.
struct Stock {
  std::shared_ptr<BitmapObj> bitmap;
  HGDIOBJ bitmapHandle;
  // Indexed by the stock object number. Slots that Stocks does not fill stay null, and
  // GetStockObject must check against the same size of 20.
  HGDIOBJ objects[20] = {};
  std::shared_ptr<FontObj> font;
};

Stock& Stocks() {
  // Built once on first use and not freed, so late callers still find it. Building calls Register,
  // which takes the table lock, so Stocks must not be called with that lock held.
  static Stock* s = [] {
    auto* st = new Stock;
    st->bitmap = NewBitmap(1, 1, false);
    st->bitmap->stock = true;
    st->bitmapHandle = Register(st->bitmap);
    auto brush = [&](int i, COLORREF c, bool null) {
      auto b = std::make_shared<BrushObj>();
      b->color = c;
      b->null = null;
      b->stock = true;
      st->objects[i] = Register(b);
    };
    brush(WHITE_BRUSH, RGB(255, 255, 255), false);
    brush(BLACK_BRUSH, 0, false);
    brush(NULL_BRUSH, 0, true);
    auto pen = [&](int i, COLORREF c, int style) {
      auto p = std::make_shared<PenObj>();
      p->color = c;
      p->style = style;
      p->stock = true;
      st->objects[i] = Register(p);
    };
    pen(WHITE_PEN, RGB(255, 255, 255), PS_SOLID);
    pen(BLACK_PEN, 0, PS_SOLID);
    pen(NULL_PEN, 0, PS_NULL);
    st->font = std::make_shared<FontObj>();
    st->font->log.lfHeight = -12;
    st->font->log.lfWeight = FW_NORMAL;
    st->font->desc = DescriptionFromLogFont(st->font->log);
    st->font->stock = true;
    st->objects[DEFAULT_GUI_FONT] = Register(st->font);
    // Both numbers share one font and one handle.
    st->objects[SYSTEM_FONT] = st->objects[DEFAULT_GUI_FONT];
    return st;
  }();
  return *s;
}

// A DIB section's pixels may have been written by the caller: cairo must not trust what it knew of them (a fresh
// surface counts as clear and would be read as all zero).
void TakeOutsideWrites(const BitmapObj& b) {
  if (b.dib)
    cairo_surface_mark_dirty(b.surface);
}

// A context in the DC's logical coordinates, clipped to its clip rectangle.
cairo_t* Context(const DcObj& dc) {
  TakeOutsideWrites(*dc.bitmap);
  cairo_t* cr = cairo_create(dc.bitmap->surface);
  // The clip is stored in device coordinates, so it has to be applied before the translation;
  // afterwards it would be shifted by the viewport origin.
  if (dc.clipped) {
    cairo_rectangle(cr, dc.clip.left, dc.clip.top, dc.clip.right - dc.clip.left, dc.clip.bottom - dc.clip.top);
    cairo_clip(cr);
  }
  cairo_translate(cr, dc.viewportOrg.x, dc.viewportOrg.y);
  return cr;
}

RECT SurfaceRect(const DcObj& dc) {
  return RECT{0, 0, cairo_image_surface_get_width(dc.bitmap->surface),
              cairo_image_surface_get_height(dc.bitmap->surface)};
}

// The device rectangle drawing may touch: the clip, else the whole surface.
RECT DeviceClip(const DcObj& dc) {
  // The clip may be larger than the surface if another bitmap was selected after it was set. Code
  // that touches pixels directly has to check the surface size too.
  return dc.clipped ? dc.clip : SurfaceRect(dc);
}

void SetSource(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// The caller releases the layout with g_object_unref. The length passed is in UTF-8 bytes, not
// characters.
PangoLayout* Layout(cairo_t* cr, const DcObj& dc, const std::string& text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  const FontObj* font = dc.font ? dc.font.get() : Stocks().font.get();
  pango_layout_set_font_description(layout, font->desc);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  return layout;
}

}  // namespace

HDC CreateCompatibleDC(HDC hdc) {
  // The given context is only checked, and nothing is copied from it. Null is allowed.
  if (hdc != nullptr && !Dc(hdc))
    return nullptr;
  auto dc = std::make_shared<DcObj>();
  // A new context starts on the shared 1 x 1 stock bitmap, so a caller must select a bitmap of its
  // own to get a useful drawing area.
  dc->bitmap = Stocks().bitmap;
  dc->font = Stocks().font;
  return static_cast<HDC>(Register(dc));
}

BOOL DeleteDC(HDC hdc) {
  // Rejects handles of other kinds, which Unregister alone would remove.
  if (!Dc(hdc))
    return FALSE;
  return Unregister(hdc) ? TRUE : FALSE;
}

HDC GetDC(HWND hWnd) {
  RECT rc{0, 0, 0, 0};
  if (hWnd != nullptr) {
    if (!GetClientRect(hWnd, &rc))
      return nullptr;
  } else {
    rc.right = GetSystemMetrics(SM_CXSCREEN);
    rc.bottom = GetSystemMetrics(SM_CYSCREEN);
  }
  auto dc = std::make_shared<DcObj>();
  // An empty client area still gives a usable 1 x 1 surface, because NewSurface raises the sizes.
  dc->bitmap = NewBitmap(rc.right - rc.left, rc.bottom - rc.top, false);
  dc->font = Stocks().font;
  dc->window = hWnd;
  return static_cast<HDC>(Register(dc));
}

int ReleaseDC(HWND hWnd, HDC hDC) {
  auto dc = Dc(hDC);
  // The window must be the one the context was made for; otherwise nothing is released and 0 is
  // returned.
  if (!dc || dc->window != hWnd)
    return 0;
  Unregister(hDC);
  return 1;
}

// Returns the handle of the object replaced, so the caller can select it back later. That is null
// if the object was deleted while it was selected. The kind tag is what permits the unchecked
// pointer casts in the cases.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  auto dc = Dc(hdc);
  auto obj = Lookup(h);
  if (!dc || !obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  switch (obj->kind) {
    case Kind::Bitmap: {
      auto prev = dc->bitmap;
      dc->bitmap = std::static_pointer_cast<BitmapObj>(obj);
      return HandleOf(prev.get());
    }
    case Kind::Font: {
      auto prev = dc->font;
      dc->font = std::static_pointer_cast<FontObj>(obj);
      return prev ? HandleOf(prev.get()) : nullptr;
    }
    case Kind::Brush: {
      auto prev = dc->brush;
      dc->brush = std::static_pointer_cast<BrushObj>(obj);
      // No brush selected yet is reported as the stock white brush, so the first call does not
      // look like a failure; the pen case does the same with the black pen.
      return prev ? HandleOf(prev.get()) : GetStockObject(WHITE_BRUSH);
    }
    case Kind::Pen: {
      auto prev = dc->pen;
      dc->pen = std::static_pointer_cast<PenObj>(obj);
      return prev ? HandleOf(prev.get()) : GetStockObject(BLACK_PEN);
    }
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ ho) {
  auto obj = Lookup(ho);
  // Device contexts are refused here; they end through DeleteDC or ReleaseDC. Deleting a selected
  // object removes its handle, while the context's reference keeps it usable for drawing.
  if (!obj || obj->kind == Kind::Dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return Unregister(ho) ? TRUE : FALSE;
}

HGDIOBJ GetStockObject(int i) {
  if (i < 0 || i >= 20)
    return nullptr;
  return Stocks().objects[i];
}

int GetObjectW(HANDLE h, int c, LPVOID pv) {
  auto obj = Lookup(h);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (obj->kind == Kind::Bitmap) {
    // A null buffer asks for the size needed. A buffer that is too small gets nothing written and
    // 0 is returned; the font branch works the same way.
    if (pv == nullptr)
      return sizeof(BITMAP);
    if (c < static_cast<int>(sizeof(BITMAP)))
      return 0;
    auto* b = static_cast<BitmapObj*>(obj.get());
    BITMAP bm{};
    bm.bmWidth = cairo_image_surface_get_width(b->surface);
    bm.bmHeight = cairo_image_surface_get_height(b->surface);
    bm.bmWidthBytes = cairo_image_surface_get_stride(b->surface);
    bm.bmPlanes = 1;
    bm.bmBitsPixel = b->bitsPixel;
    // The pixel address is given out only for DIB sections; other bitmaps report null.
    bm.bmBits = b->dib ? cairo_image_surface_get_data(b->surface) : nullptr;
    *static_cast<BITMAP*>(pv) = bm;
    return sizeof(BITMAP);
  }
  if (obj->kind == Kind::Font) {
    if (pv == nullptr)
      return sizeof(LOGFONTW);
    if (c < static_cast<int>(sizeof(LOGFONTW)))
      return 0;
    *static_cast<LOGFONTW*>(pv) = static_cast<FontObj*>(obj.get())->log;
    return sizeof(LOGFONTW);
  }
  return 0;
}

DWORD GetObjectType(HGDIOBJ h) {
  auto obj = Lookup(h);
  if (!obj)
    return 0;
  switch (obj->kind) {
    case Kind::Bitmap:
      return OBJ_BITMAP;
    case Kind::Font:
      return OBJ_FONT;
    case Kind::Brush:
      return OBJ_BRUSH;
    case Kind::Pen:
      return OBJ_PEN;
    case Kind::Dc:
      return static_cast<DcObj*>(obj.get())->window ? OBJ_DC : OBJ_MEMDC;
    case Kind::Icon:
      return 0;  // an icon is no GDI object
  }
  return 0;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  auto dc = Dc(hdc);
  if (!dc)
    return nullptr;
  if (type == OBJ_BITMAP)
    return HandleOf(dc->bitmap.get());
  if (type == OBJ_FONT)
    return dc->font ? HandleOf(dc->font.get()) : nullptr;
  return nullptr;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  // Negative sizes fail, but zero passes and becomes 1 x 1 in NewSurface.
  if (cx < 0 || cy < 0 || (hdc != nullptr && !Dc(hdc))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = NewBitmap(cx, cy, false);
  // Cairo reports a failed allocation through the status, not by a null pointer, so this test must
  // come before the bitmap gets a handle.
  if (cairo_surface_status(b->surface) != CAIRO_STATUS_SUCCESS) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return static_cast<HBITMAP>(Register(b));
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                         DWORD offset) {
  // Cleared first, so a caller sees null after any failure below.
  if (ppvBits)
    *ppvBits = nullptr;
  // Only uncompressed 32-bit pixels fit the surface format: a row is width * 4 bytes in both, so
  // the caller's own row arithmetic matches the stride. Shared memory sections are refused.
  if (pbmi == nullptr || pbmi->bmiHeader.biBitCount != 32 || pbmi->bmiHeader.biCompression != BI_RGB ||
      pbmi->bmiHeader.biWidth <= 0 || pbmi->bmiHeader.biHeight == 0 || hSection != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LONG h = pbmi->bmiHeader.biHeight < 0 ? -pbmi->bmiHeader.biHeight : pbmi->bmiHeader.biHeight;
  auto b = NewBitmap(pbmi->bmiHeader.biWidth, h, true);
  if (cairo_surface_status(b->surface) != CAIRO_STATUS_SUCCESS) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Cairo requires a flush before its pixels are accessed from outside. The address handed out
  // next stays valid as long as the bitmap object lives.
  cairo_surface_flush(b->surface);
  if (ppvBits)
    *ppvBits = cairo_image_surface_get_data(b->surface);
  return static_cast<HBITMAP>(Register(b));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_shared<BrushObj>();
  // The top byte is dropped, leaving blue, green and red: 0x02FFFFFF is stored as 0x00FFFFFF.
  b->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(Register(b));
}

HFONT CreateFontIndirectW(const LOGFONTW* lplf) {
  if (lplf == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = std::make_shared<FontObj>();
  f->log = *lplf;
  // The name is later measured up to its terminator, so one is forced in case the caller filled
  // the whole array.
  f->log.lfFaceName[LF_FACESIZE - 1] = 0;
  f->desc = DescriptionFromLogFont(f->log);
  return static_cast<HFONT>(Register(f));
}

HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName) {
  // Starts zeroed, and at most LF_FACESIZE - 1 characters are copied into the name, so it ends
  // with a terminator even when a long name is cut.
  LOGFONTW lf{};
  lf.lfHeight = cHeight;
  lf.lfWidth = cWidth;
  lf.lfEscapement = cEscapement;
  lf.lfOrientation = cOrientation;
  lf.lfWeight = cWeight;
  lf.lfItalic = static_cast<BYTE>(bItalic);
  lf.lfUnderline = static_cast<BYTE>(bUnderline);
  lf.lfStrikeOut = static_cast<BYTE>(bStrikeOut);
  lf.lfCharSet = static_cast<BYTE>(iCharSet);
  lf.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
  lf.lfQuality = static_cast<BYTE>(iQuality);
  lf.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
  if (pszFaceName)
    wcsncpy(lf.lfFaceName, pszFaceName, LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  auto dc = Dc(hdc);
  if (!dc)
    return CLR_INVALID;
  COLORREF old = dc->bkColor;
  // With the top byte masked off, a stored colour cannot equal CLR_INVALID, so that return value
  // clearly means failure. SetTextColor relies on the same mask.
  dc->bkColor = color & 0xFFFFFF;
  return old;
}
COLORREF GetBkColor(HDC hdc) {
  auto dc = Dc(hdc);
  return dc ? dc->bkColor : CLR_INVALID;
}
COLORREF SetTextColor(HDC hdc, COLORREF color) {
  auto dc = Dc(hdc);
  if (!dc)
    return CLR_INVALID;
  COLORREF old = dc->textColor;
  dc->textColor = color & 0xFFFFFF;
  return old;
}
COLORREF GetTextColor(HDC hdc) {
  auto dc = Dc(hdc);
  return dc ? dc->textColor : CLR_INVALID;
}
int SetBkMode(HDC hdc, int mode) {
  auto dc = Dc(hdc);
  // An unknown mode leaves the old one in place. 0 can signal failure because it is neither of the
  // two modes.
  if (!dc || (mode != OPAQUE && mode != TRANSPARENT))
    return 0;
  int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}
int GetBkMode(HDC hdc) {
  auto dc = Dc(hdc);
  return dc ? dc->bkMode : 0;
}

int GetDeviceCaps(HDC hdc, int index) {
  auto dc = Dc(hdc);
  if (!dc)
    return 0;
  // The resolution is fixed at 96, while the width and height are those of the selected bitmap.
  // Other indexes give 0.
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;
    case BITSPIXEL:
      return 32;
    case HORZRES:
      return cairo_image_surface_get_width(dc->bitmap->surface);
    case VERTRES:
      return cairo_image_surface_get_height(dc->bitmap->surface);
  }
  return 0;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
  auto dc = Dc(hdc);
  if (!dc || psizl == nullptr || c < 0 || (lpString == nullptr && c > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string text = Utf8(lpString, c);
  cairo_t* cr = Context(*dc);
  PangoLayout* layout = Layout(cr, *dc, text);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  cairo_destroy(cr);
  // Empty text has no width but keeps the height of a line, as Pango lays it out as one empty
  // line.
  psizl->cx = c == 0 ? 0 : w;
  psizl->cy = h;
  return TRUE;
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c,
                 const INT* lpDx) {
  auto dc = Dc(hdc);
  if (!dc)
    return FALSE;
  cairo_t* cr = Context(*dc);
  // The rectangle is filled before the ETO_CLIPPED clip and the text, so glyphs land on top.
  // SOURCE replaces the old pixels outright, alpha included; OVER is then restored so that
  // smoothed glyph edges blend with the background.
  if ((options & ETO_OPAQUE) && lprect) {
    SetSource(cr, dc->bkColor);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, lprect->left, lprect->top, lprect->right - lprect->left, lprect->bottom - lprect->top);
    cairo_fill(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }
  // This clip belongs to the temporary cairo context and ends with it; the clip stored in the
  // device context is not changed.
  if ((options & ETO_CLIPPED) && lprect) {
    cairo_rectangle(cr, lprect->left, lprect->top, lprect->right - lprect->left, lprect->bottom - lprect->top);
    cairo_clip(cr);
  }
  if (lpString != nullptr && c > 0) {
    PangoLayout* layout = Layout(cr, *dc, Utf8(lpString, static_cast<int>(c)));
    // In opaque mode the box of the text is painted first, unless ETO_OPAQUE asked for a rectangle
    // instead.
    if (dc->bkMode == OPAQUE && !(options & ETO_OPAQUE)) {
      int w = 0, h = 0;
      pango_layout_get_pixel_size(layout, &w, &h);
      SetSource(cr, dc->bkColor);
      cairo_rectangle(cr, x, y, w, h);
      cairo_fill(cr);
    }
    SetSource(cr, dc->textColor);
    // Pango draws from the top left corner of the layout, so y is the top of the text, not its
    // baseline.
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }
  cairo_destroy(cr);
  cairo_surface_flush(dc->bitmap->surface);
  return TRUE;
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
  // A negative count becomes 0, so nothing is drawn but a valid context still returns TRUE.
  return ExtTextOutW(hdc, x, y, 0, nullptr, lpString, c < 0 ? 0 : static_cast<UINT>(c), nullptr);
}

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  auto dc = Dc(hDC);
  auto brush = LookupAs<BrushObj>(hbr, Kind::Brush);
  if (!dc || !brush || lprc == nullptr)
    return 0;
  // The null brush counts as success and leaves the pixels alone.
  if (brush->null)
    return 1;
  cairo_t* cr = Context(*dc);
  SetSource(cr, brush->color);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_rectangle(cr, lprc->left, lprc->top, lprc->right - lprc->left, lprc->bottom - lprc->top);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(dc->bitmap->surface);
  return 1;
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop) {
  auto dst = Dc(hdcDest);
  if (!dst)
    return FALSE;
  cairo_t* cr = Context(*dst);
  // SOURCE copies the alpha of the source too instead of blending with what is there.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_rectangle(cr, xDest, yDest, wDest, hDest);
  // The two plain fills do not look at hdcSrc, which may therefore be null.
  if (rop == BLACKNESS || rop == WHITENESS) {
    SetSource(cr, rop == BLACKNESS ? 0 : RGB(255, 255, 255));
    cairo_fill(cr);
  } else if (rop == SRCCOPY) {
    auto src = Dc(hdcSrc);
    // A zero source size would divide by zero in the scale below.
    if (!src || wSrc == 0 || hSrc == 0) {
      cairo_destroy(cr);
      return FALSE;
    }
    TakeOutsideWrites(*src->bitmap);
    // Turns the destination rectangle into a clip before the transform changes, since its path was
    // given in unscaled coordinates. Without it the paint would also show source pixels outside
    // the requested part.
    cairo_clip(cr);
    cairo_translate(cr, xDest, yDest);
    cairo_scale(cr, static_cast<double>(wDest) / wSrc, static_cast<double>(hDest) / hSrc);
    // Puts source pixel (xSrc, ySrc) on (xDest, yDest). With xDest 5, xSrc 10, wSrc 100, wDest 200
    // and no source origin, source column 30 starts at 5 + (30 - 10) * 2 = 45. The source origin
    // is added by hand because the surface is addressed in device pixels.
    cairo_set_source_surface(cr, src->bitmap->surface, -(xSrc + src->viewportOrg.x), -(ySrc + src->viewportOrg.y));
    cairo_paint(cr);
  } else {
    cairo_destroy(cr);
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  cairo_destroy(cr);
  cairo_surface_flush(dst->bitmap->surface);
  return TRUE;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  // Equal sizes on both sides make the scale 1.
  return StretchBlt(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop);
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  auto dc = Dc(hdc);
  if (!dc)
    return CLR_INVALID;
  x += dc->viewportOrg.x;
  y += dc->viewportOrg.y;
  cairo_surface_t* s = dc->bitmap->surface;
  cairo_surface_flush(s);
  // Tested after the origin is added, so the limits are those of the surface. The clip plays no
  // part in reading.
  if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(s) || y >= cairo_image_surface_get_height(s))
    return CLR_INVALID;
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  uint32_t px;
  memcpy(&px, row + 4 * x, 4);
  // The pixel holds red above green above blue, while a COLORREF has red lowest: 0xFF102030 gives
  // 0x00302010.
  return RGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  auto dc = Dc(hdc);
  if (!dc)
    return CLR_INVALID;
  x += dc->viewportOrg.x;
  y += dc->viewportOrg.y;
  cairo_surface_t* s = dc->bitmap->surface;
  // Flushing before the direct write and marking dirty after it are both needed, or cairo may work
  // from an outdated view of the pixels.
  cairo_surface_flush(s);
  RECT area = DeviceClip(*dc);
  // Both the clip and the surface are checked, because the clip can reach past the current bitmap;
  // a write there would leave the pixel memory.
  if (x < std::max<LONG>(0, area.left) || y < std::max<LONG>(0, area.top) || x >= area.right || y >= area.bottom ||
      x >= cairo_image_surface_get_width(s) || y >= cairo_image_surface_get_height(s))
    return CLR_INVALID;
  unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  // Alpha is set to full, so the pixel is opaque like those painted through SetSource.
  uint32_t px = 0xFF000000u | (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color);
  memcpy(row + 4 * x, &px, 4);
  cairo_surface_mark_dirty(s);
  return color & 0xFFFFFF;
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  auto dc = Dc(hdc);
  if (!dc)
    return FALSE;
  if (lppt)
    *lppt = dc->viewportOrg;
  // The old origin is stored first, for callers that want to put it back. An existing clip does
  // not move with the origin, as it is kept in device coordinates.
  dc->viewportOrg = POINT{x, y};
  return TRUE;
}

BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppt) {
  auto dc = Dc(hdc);
  if (!dc || !lppt)
    return FALSE;
  *lppt = dc->viewportOrg;
  return TRUE;
}

BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT lppt) {
  auto dc = Dc(hdc);
  if (!dc)
    return FALSE;
  if (lppt)
    *lppt = dc->viewportOrg;
  dc->viewportOrg.x += dx;
  dc->viewportOrg.y += dy;
  return TRUE;
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = Dc(hdc);
  if (!dc)
    return RGN_ERROR;
  RECT cur = DeviceClip(*dc);
  // The rectangle is moved to device coordinates and can only shrink the current clip. With origin
  // (10, 10), no clip and a 40 x 40 surface, 0, 0, 50, 50 becomes 10, 10, 40, 40.
  RECT r{std::max<LONG>(cur.left, left + dc->viewportOrg.x), std::max<LONG>(cur.top, top + dc->viewportOrg.y),
         std::min<LONG>(cur.right, right + dc->viewportOrg.x), std::min<LONG>(cur.bottom, bottom + dc->viewportOrg.y)};
  // Rectangles that do not meet would give negative sizes; they collapse to an empty clip, which
  // then blocks all drawing.
  if (r.right < r.left)
    r.right = r.left;
  if (r.bottom < r.top)
    r.bottom = r.top;
  dc->clip = r;
  dc->clipped = true;
  return r.left == r.right || r.top == r.bottom ? NULLREGION : SIMPLEREGION;
}

int SelectClipRgn(HDC hdc, HRGN hrgn) {
  auto dc = Dc(hdc);
  if (!dc)
    return RGN_ERROR;
  if (hrgn != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return RGN_ERROR;
  }
  // A null region removes the clip, so drawing may reach the whole surface again.
  dc->clipped = false;
  return SIMPLEREGION;
}

int GetClipBox(HDC hdc, LPRECT lprect) {
  auto dc = Dc(hdc);
  if (!dc || !lprect)
    return RGN_ERROR;
  RECT r = DeviceClip(*dc);
  RECT all = SurfaceRect(*dc);
  r.left = std::max(r.left, all.left);
  r.top = std::max(r.top, all.top);
  // The outer max keeps the box from turning inside out when the clip lies wholly beyond the
  // surface; it becomes empty instead.
  r.right = std::max(r.left, std::min(r.right, all.right));
  r.bottom = std::max(r.top, std::min(r.bottom, all.bottom));
  *lprect = RECT{r.left - dc->viewportOrg.x, r.top - dc->viewportOrg.y, r.right - dc->viewportOrg.x,
                 r.bottom - dc->viewportOrg.y};
  return r.left == r.right || r.top == r.bottom ? NULLREGION : SIMPLEREGION;
}

BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm) {
  auto dc = Dc(hdc);
  if (!dc || !lptm) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const FontObj* font = dc->font ? dc->font.get() : Stocks().font.get();
  cairo_t* cr = Context(*dc);
  PangoContext* context = pango_cairo_create_context(cr);
  PangoFontMetrics* m = pango_context_get_metrics(context, font->desc, nullptr);
  // Rounds Pango units to the nearest pixel. With a PANGO_SCALE of 1024, 12800 units are 12.5
  // pixels and give (12800 + 512) / 1024 = 13.
  auto px = [](int units) { return static_cast<LONG>((units + PANGO_SCALE / 2) / PANGO_SCALE); };
  TEXTMETRICW tm{};
  tm.tmAscent = px(pango_font_metrics_get_ascent(m));
  tm.tmDescent = px(pango_font_metrics_get_descent(m));
  // Added from the rounded parts, so height equals ascent plus descent exactly.
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmAveCharWidth = px(pango_font_metrics_get_approximate_char_width(m));
  tm.tmMaxCharWidth = px(pango_font_metrics_get_approximate_digit_width(m));
  // The digit width stands in for the widest character, so it is raised if the average is larger.
  if (tm.tmMaxCharWidth < tm.tmAveCharWidth)
    tm.tmMaxCharWidth = tm.tmAveCharWidth;
  tm.tmWeight = font->log.lfWeight ? font->log.lfWeight : FW_NORMAL;
  tm.tmItalic = font->log.lfItalic;
  tm.tmUnderlined = font->log.lfUnderline;
  tm.tmStruckOut = font->log.lfStrikeOut;
  tm.tmCharSet = font->log.lfCharSet;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
  pango_font_metrics_unref(m);
  g_object_unref(context);
  cairo_destroy(cr);
  *lptm = tm;
  return TRUE;
}

int SaveDC(HDC hdc) {
  auto dc = Dc(hdc);
  if (!dc)
    return 0;
  // The saved entry holds shared pointers, so a bitmap, font or brush deleted in the meantime can
  // still be restored. The depth returned is the 1-based level that RestoreDC accepts.
  dc->saved.push_back(DcObj::Saved{dc->bitmap, dc->font, dc->brush, dc->bkColor, dc->textColor, dc->bkMode,
                                   dc->viewportOrg, dc->clipped, dc->clip});
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int nSavedDC) {
  auto dc = Dc(hdc);
  if (!dc)
    return FALSE;
  int depth = static_cast<int>(dc->saved.size());
  // Negative numbers count back from the newest entry and positive ones are levels from SaveDC: at
  // depth 3, -1 gives index 2 and 1 gives index 0. Zero gives -1 and is refused.
  int index = nSavedDC < 0 ? depth + nSavedDC : nSavedDC - 1;
  if (index < 0 || index >= depth) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Copied out because the resize on the next line destroys this entry, together with those saved
  // after it.
  const DcObj::Saved s = dc->saved[index];
  dc->saved.resize(index);
  dc->bitmap = s.bitmap;
  dc->font = s.font;
  dc->brush = s.brush;
  dc->bkColor = s.bkColor;
  dc->textColor = s.textColor;
  dc->bkMode = s.bkMode;
  dc->viewportOrg = s.viewportOrg;
  dc->clipped = s.clipped;
  dc->clip = s.clip;
  return TRUE;
}
