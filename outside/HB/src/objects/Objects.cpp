// Textures, solid brushes, fonts and the picture cache.
#include "objects/Objects.h"

#include <Common/NVObject.h>
#include <PaintKit32/CanvasCairo.h>

#include <cmath>
#include <map>

#include "core/Attr.h"
#include "core/Units.h"

namespace hb {
namespace {

// The map is allocated once and never deleted, so no static destructor frees textures while the
// process ends. ResetPictures empties it when the engine stops.
std::map<std::wstring, std::shared_ptr<Picture>>& Cache() {
  static auto* c = new std::map<std::wstring, std::shared_ptr<Picture>>();
  return *c;
}

// True when the path begins with one of the two package prefixes, ignoring case. Only such paths
// are cached by LoadPicture.
bool FromPackage(const std::wstring& path) {
  for (const wchar_t* prefix : {L"platformres:", L"platformxtml:"})
    if (path.size() >= wcslen(prefix) && EqualsNoCase(std::wstring_view(path).substr(0, wcslen(prefix)), prefix))
      return true;
  return false;
}

// Takes ownership of the handle: the Picture deletes it with its last user. A zero handle gives
// null rather than an empty Picture, so callers need to test only the pointer.
std::shared_ptr<Picture> Wrap(HPKTEXTURE t) {
  if (!t)
    return nullptr;
  auto p = std::make_shared<Picture>();
  p->texture = t;
  int bits = 0;
  GetTextureInfo(t, &p->size, &bits);
  return p;
}

// A texture has two possible sources: a picture read by Load and shared through picture_, or a
// handle given to put_Texture and owned alone. Handle() chooses between them, and drawing and
// measuring both go through it.
class TextureObject : public Util::Com::TObject<IHBTexture, IHBCalcSizeSupporter> {
 public:
  ~TextureObject() override {
    // Only the handle from put_Texture is deleted here. The loaded picture's handle belongs to its
    // Picture, which other texture objects may still be drawing.
    if (own_)
      DeleteTexture(own_);
  }
  STDMETHODIMP Draw(HPKCANVAS canvas, const RECT* rect, BYTE alpha) override {
    if (!rect)
      return E_POINTER;
    // Having nothing to draw is reported as S_FALSE, which still counts as success, and not as an
    // error.
    HPKTEXTURE t = Handle();
    if (!t)
      return S_FALSE;
    // A draw parameter of 1 halves the opacity, rounding down: 255 becomes 127. Other values leave
    // it as it is.
    if (param_ == 1)
      alpha = BYTE(alpha / 2);
    // The margins are set on the texture before each nine-grid draw, because a cached handle can
    // be shared by several texture objects that each have their own margins.
    if (mode_ == HBDM_NINEGRID)
      SetTextureNineGrid(t, hasGrid_ ? &grid_ : nullptr);
    return DrawTextureEx(canvas, rect, t, nullptr, KitDrawMode(mode_), alpha) ? S_OK : E_FAIL;
  }
  STDMETHODIMP put_DrawParam(LONG value) override {
    param_ = value;
    return S_OK;
  }
  STDMETHODIMP get_DrawParam(LONG* value) override {
    if (!value)
      return E_POINTER;
    *value = param_;
    return S_OK;
  }
  // Only the name is stored. The picture drawn so far stays until Load is called.
  STDMETHODIMP put_Image(LPCWSTR name) override {
    name_ = name ? name : L"";
    return S_OK;
  }
  STDMETHODIMP get_Image(BSTR* name) override {
    if (!name)
      return E_POINTER;
    *name = SysAllocStringLen(name_.data(), UINT(name_.size()));
    return S_OK;
  }
  // Reads the named picture again and drops the former one, also when reading fails. The result is
  // S_FALSE when there is no picture. A handle set by put_Texture still goes before whatever is
  // loaded here.
  STDMETHODIMP Load() override {
    picture_ = name_.empty() ? nullptr : LoadPicture(PicturePath(name_));
    return picture_ ? S_OK : S_FALSE;
  }
  // The object takes over the handle and deletes the one it had, unless the same handle is given
  // again. The loaded picture is dropped too, so after a zero handle nothing is drawn until the
  // next Load.
  STDMETHODIMP put_Texture(HPKTEXTURE texture) override {
    if (own_ && own_ != texture)
      DeleteTexture(own_);
    own_ = texture;
    picture_.reset();
    return S_OK;
  }
  STDMETHODIMP get_Texture(HPKTEXTURE* texture) override {
    if (!texture)
      return E_POINTER;
    *texture = Handle();
    return S_OK;
  }
  STDMETHODIMP put_Smooth(BOOL smooth) override {
    smooth_ = smooth != FALSE;
    return S_OK;
  }
  STDMETHODIMP put_DrawMode(LONG mode) override {
    if (mode < HBDM_STRETCH || mode > HBDM_NINEGRID)
      return E_INVALIDARG;
    mode_ = mode;
    return S_OK;
  }
  STDMETHODIMP get_DrawMode(LONG* mode) override {
    if (!mode)
      return E_POINTER;
    *mode = mode_;
    return S_OK;
  }
  // Null margins only clear the flag. The old values stay in grid_, but Draw then passes null to
  // the kit.
  STDMETHODIMP put_NineGrid(const RECT* margins) override {
    hasGrid_ = margins != nullptr;
    if (margins)
      grid_ = *margins;
    return S_OK;
  }
  // The picture's own size (pixels); (0, 0) until loaded.
  STDMETHODIMP CalcSize(LONG, LONG, SIZE* size) override {
    if (!size)
      return E_POINTER;
    *size = SIZE{0, 0};
    if (HPKTEXTURE t = Handle()) {
      int bits = 0;
      GetTextureInfo(t, size, &bits);
    }
    return S_OK;
  }

 protected:
  // Answers for IHBDraw, which is not among the interfaces listed for TObject above. The added
  // reference belongs to the caller.
  HRESULT QueryOther(REFIID riid, void** ppv) override {
    if (riid == IID_IHBDraw) {
      *ppv = static_cast<IHBDraw*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 private:
  HPKTEXTURE Handle() const { return own_ ? own_ : picture_ ? picture_->texture : 0; }
  std::wstring name_;
  std::shared_ptr<Picture> picture_;
  HPKTEXTURE own_ = 0;
  LONG param_ = 0;
  LONG mode_ = HBDM_STRETCH;
  bool smooth_ = true;
  bool hasGrid_ = false;
  RECT grid_{0, 0, 0, 0};
};

// Draw makes a cairo context of its own for each call, while DrawWithContext and
// FillPlainWithContext hand theirs straight to Fill. The painting itself is in Fill for all three.
class SolidBrushObject : public Util::Com::TObject<IHBSolidBrush> {
 public:
  STDMETHODIMP Draw(HPKCANVAS canvas, const RECT* rect, BYTE alpha) override {
    if (!rect)
      return E_POINTER;
    if (IsEmpty(*rect))
      return S_OK;
    cairo_t* cr = CreateCanvasContext(canvas);
    if (!cr)
      return E_FAIL;
    Fill(cr, *rect, alpha);
    ReleaseCanvasContext(canvas, cr);
    return S_OK;
  }
  void Fill(cairo_t* cr, const RECT& rect, BYTE alpha) {
    // The colour's own alpha and the caller's are multiplied: 0x80 in the colour with an alpha of
    // 128 gives about 0.25.
    double a = double(color_ >> 24) / 255.0 * alpha / 255.0;
    cairo_set_source_rgba(cr, ((color_ >> 16) & 0xFF) / 255.0, ((color_ >> 8) & 0xFF) / 255.0,
                          (color_ & 0xFF) / 255.0, a);
    double x = rect.left, y = rect.top, w = Width(rect), h = Height(rect);
    // The radius is held to half the shorter side so that the corner arcs cannot overlap: 20
    // pixels on a 30 by 100 rectangle becomes 15.
    double r = std::min<double>(ToPx(radius_), std::min(w, h) / 2);
    if (r > 0) {
      // Starting a new sub-path keeps cairo from drawing a line from an earlier current point to
      // the first arc. The arcs run from the top right corner clockwise, and cairo joins them with
      // the straight sides.
      cairo_new_sub_path(cr);
      cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
      cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
      cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
      cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
      cairo_close_path(cr);
    } else {
      cairo_rectangle(cr, x, y, w, h);
    }
    cairo_fill(cr);
  }
  // Tells FillPlainWithContext that the shape may be cut to a smaller rectangle. With a radius,
  // the cut piece would get round corners in the wrong places.
  bool Plain() const { return radius_ == 0; }
  STDMETHODIMP put_DrawParam(LONG value) override {
    param_ = value;
    return S_OK;
  }
  STDMETHODIMP get_DrawParam(LONG* value) override {
    if (!value)
      return E_POINTER;
    *value = param_;
    return S_OK;
  }
  STDMETHODIMP put_Color(tagARGB color) override {
    color_ = color;
    return S_OK;
  }
  STDMETHODIMP get_Color(tagARGB* color) override {
    if (!color)
      return E_POINTER;
    *color = color_;
    return S_OK;
  }
  // The radius is in element units and becomes pixels in Fill. Zero means square corners.
  STDMETHODIMP put_Radius(LONG radius) override {
    if (radius < 0)
      return E_INVALIDARG;
    radius_ = radius;
    return S_OK;
  }
  STDMETHODIMP get_Radius(LONG* radius) override {
    if (!radius)
      return E_POINTER;
    *radius = radius_;
    return S_OK;
  }

 protected:
  HRESULT QueryOther(REFIID riid, void** ppv) override {
    if (riid == IID_IHBDraw) {
      *ppv = static_cast<IHBDraw*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 private:
  tagARGB color_ = 0xFF000000u;
  LONG radius_ = 0;
  LONG param_ = 0;
};

// A FontSpec behind the COM interface. The spec is public so that the functions of this file can
// fill and read it without copying strings through the getters.
class FontObject : public Util::Com::TObject<IHBFont> {
 public:
  STDMETHODIMP put_Family(LPCWSTR family) override {
    spec_.family = family ? family : L"";
    return S_OK;
  }
  STDMETHODIMP get_Family(BSTR* family) override {
    if (!family)
      return E_POINTER;
    *family = SysAllocStringLen(spec_.family.data(), UINT(spec_.family.size()));
    return S_OK;
  }
  // Accepts the same range, 1 to 1000, as ParseFontSpec.
  STDMETHODIMP put_Size(LONG size) override {
    if (size <= 0 || size > 1000)
      return E_INVALIDARG;
    spec_.size = size;
    return S_OK;
  }
  STDMETHODIMP get_Size(LONG* size) override {
    if (!size)
      return E_POINTER;
    *size = spec_.size;
    return S_OK;
  }
  STDMETHODIMP put_Style(LONG style) override {
    spec_.style = style;
    return S_OK;
  }
  STDMETHODIMP get_Style(LONG* style) override {
    if (!style)
      return E_POINTER;
    *style = spec_.style;
    return S_OK;
  }
  FontSpec spec_;
};

// Keeps the text and the spec parsed from it. They change together, and a text that cannot be
// parsed leaves both as they were.
class FontStringObject : public Util::Com::TObject<IHBFontString> {
 public:
  STDMETHODIMP put_FontString(LPCWSTR text) override {
    bool ok = false;
    // Null is parsed as an empty text, which fails, so the assignment to text_ below is reached
    // only with a real pointer.
    FontSpec s = ParseFontSpec(text ? text : L"", &ok);
    if (!ok)
      return E_INVALIDARG;
    text_ = text;
    spec_ = s;
    return S_OK;
  }
  STDMETHODIMP get_FontString(BSTR* text) override {
    if (!text)
      return E_POINTER;
    *text = SysAllocStringLen(text_.data(), UINT(text_.size()));
    return S_OK;
  }
  STDMETHODIMP get_Font(IHBFont** font) override {
    if (!font)
      return E_POINTER;
    // Each call makes a separate font with a copy of the spec, so changing that font does not
    // change this object. The caller owns the new reference.
    auto* f = new FontObject();
    f->spec_ = spec_;
    *font = f;
    return S_OK;
  }

 private:
  std::wstring text_;
  FontSpec spec_;
};

}  // namespace

Picture::~Picture() {
  if (texture)
    DeleteTexture(texture);
}

// Package pictures are looked up in the cache first, others are read on every call. Failed reads
// are not stored, so the next call tries again.
std::shared_ptr<Picture> LoadPicture(const std::wstring& path) {
  if (path.empty())
    return nullptr;
  bool keep = FromPackage(path);
  if (keep) {
    // The key is the path exactly as written. Two spellings that differ in case both count as
    // package paths but get separate entries.
    auto it = Cache().find(path);
    if (it != Cache().end())
      return it->second;
  }
  auto p = Wrap(CreateTextureFromFile(path.c_str()));
  if (p && keep)
    Cache()[path] = p;
  return p;
}

std::shared_ptr<Picture> LoadPictureBytes(const BYTE* bytes, DWORD size) {
  return bytes && size ? Wrap(CreateTextureFromMemory(bytes, size)) : nullptr;
}

// Only the cache's references go. A picture still held by a texture object lives until that object
// lets go of it.
void ResetPictures() {
  Cache().clear();
}

LONG DrawModeFromText(std::wstring_view text) {
  if (EqualsNoCase(text, L"stretch"))
    return HBDM_STRETCH;
  if (EqualsNoCase(text, L"tile"))
    return HBDM_TILE;
  if (EqualsNoCase(text, L"center"))
    return HBDM_CENTER;
  if (EqualsNoCase(text, L"normal"))
    return HBDM_NORMAL;
  if (EqualsNoCase(text, L"nine"))
    return HBDM_NINEGRID;
  return -1;
}

int KitDrawMode(LONG mode) {
  switch (mode) {
    case HBDM_TILE:
      return PK_DRAW_TILE;
    case HBDM_CENTER:
      return PK_DRAW_CENTER;
    case HBDM_NORMAL:
      return PK_DRAW_NORMAL;
    case HBDM_NINEGRID:
      return PK_DRAW_NINEGRID;
    // Every other value is drawn stretched, including the -1 that DrawModeFromText gives for
    // unknown text.
    default:
      return PK_DRAW_STRETCH;
  }
}

CComPtr<IHBTexture> MakeTexture(const std::wstring& path) {
  CComPtr<IHBTexture> t;
  // Attach takes over the reference the object is created with. An ordinary assignment would add a
  // second one that nobody releases.
  t.Attach(new TextureObject());
  t->put_Image(path.c_str());
  // Load reports a missing picture as S_FALSE, a success code, so the test must be against S_OK
  // and not FAILED.
  if (t->Load() != S_OK)
    return nullptr;
  return t;
}

CComPtr<IHBSolidBrush> MakeBrush(tagARGB color) {
  CComPtr<IHBSolidBrush> b;
  b.Attach(new SolidBrushObject());
  b->put_Color(color);
  return b;
}

// The value is tried as a colour first and as a picture path only when that fails.
CComPtr<IHBDraw> MakeDraw(std::wstring_view value) {
  tagARGB color = 0;
  if (ParseColor(value, &color))
    return CComPtr<IHBDraw>(MakeBrush(color).p);
  std::wstring path = PicturePath(value);
  if (path.empty())
    return nullptr;
  // A failed MakeTexture passes on as null. Otherwise the new pointer adds its own reference
  // before the temporary one releases its own.
  return CComPtr<IHBDraw>(MakeTexture(path).p);
}

// Words before the size form the family, and style words are taken out wherever they stand: "Sans
// Serif 14 bold" gives the family "Sans Serif", size 14 and the bold style. After the size only
// style words may follow, so "Sans 14 20" fails. On failure the returned spec can be half filled,
// so look at ok first.
FontSpec ParseFontSpec(std::wstring_view text, bool* ok) {
  FontSpec spec;
  *ok = false;
  std::wstring family;
  bool sized = false;
  // Words between single spaces, each trimmed (as Split gives them), read without copying.
  size_t start = 0;
  for (;;) {
    size_t end = text.find(L' ', start);
    std::wstring_view word = TrimView(text.substr(start, end == std::wstring_view::npos ? end : end - start));
    // Double, leading and trailing spaces give empty words, which are skipped. After a trailing
    // space start equals the text's length, which substr still accepts.
    if (!word.empty()) {
      LONG n = 0;
      if (!sized && ParseInt(word, &n)) {
        // A size outside 1 to 1000 rejects the whole text instead of being taken as part of the
        // family.
        if (n <= 0 || n > 1000)
          return spec;
        spec.size = n;
        sized = true;
      } else if (EqualsNoCase(word, L"bold")) {
        spec.style |= HBFONTSTYLE_BOLD;
      } else if (EqualsNoCase(word, L"italic")) {
        spec.style |= HBFONTSTYLE_ITALIC;
      } else if (EqualsNoCase(word, L"underline")) {
        spec.style |= HBFONTSTYLE_UNDERLINE;
      } else if (!sized) {
        if (!family.empty())
          family += L' ';
        family += word;
      } else {
        return spec;
      }
    }
    if (end == std::wstring_view::npos)
      break;
    start = end + 1;
  }
  *ok = sized || !family.empty();
  // The family is moved only after ok has been worked out, since that test reads it. A size or a
  // family alone is enough, but "bold" alone is not.
  spec.family = std::move(family);
  return spec;
}

CComPtr<IHBFont> MakeFont(std::wstring_view text) {
  bool ok = false;
  FontSpec spec = ParseFontSpec(text, &ok);
  if (!ok)
    return nullptr;
  auto* f = new FontObject();
  f->spec_ = std::move(spec);
  CComPtr<IHBFont> font;
  font.Attach(f);
  return font;
}

// The pointer leads into the font object: it is good only while the font lives, and later setter
// calls show through it.
const FontSpec* OwnSpec(IHBFont* font) {
  auto* own = dynamic_cast<FontObject*>(font);
  return own ? &own->spec_ : nullptr;
}

// A null font gives the default spec. For a foreign font each getter that fails, or a size that is
// not positive, leaves the default in place, such as size 12.
FontSpec SpecOf(IHBFont* font) {
  FontSpec spec;
  if (!font)
    return spec;
  // Our own fonts (every layout font) are read directly; what the members would give is the same.
  if (auto* own = dynamic_cast<FontObject*>(font))
    return own->spec_;
  CComBSTR family;
  if (SUCCEEDED(font->get_Family(&family)) && family.m_str)
    spec.family = family.m_str;
  LONG size = 0, style = 0;
  if (SUCCEEDED(font->get_Size(&size)) && size > 0)
    spec.size = size;
  if (SUCCEEDED(font->get_Style(&style)))
    spec.style = style;
  return spec;
}

namespace {
// The new object starts with one reference and QueryInterface adds the caller's. Releasing the
// first leaves the caller as sole owner, or deletes the object when the interface is not
// supported.
template <class T, class I>
HRESULT Make(REFIID iid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  T* made = new T();
  HRESULT hr = made->QueryInterface(iid, object);
  made->Release();
  return hr;
}
}  // namespace

HRESULT CreateTextureObject(REFIID iid, void** object) {
  return Make<TextureObject, IHBTexture>(iid, object);
}
// True means that nothing is left to draw, which includes an empty rectangle. On false the caller
// has to go through IHBDraw::Draw.
bool DrawWithContext(IHBDraw* draw, cairo_t* cr, const RECT& rect, BYTE alpha) {
  auto* brush = dynamic_cast<SolidBrushObject*>(draw);
  if (!brush || !cr)
    return false;
  if (!IsEmpty(rect))
    brush->Fill(cr, rect, alpha);
  return true;
}

bool FillPlainWithContext(IHBDraw* draw, cairo_t* cr, const RECT& rect, const RECT& clip, POINT offset,
                          BYTE alpha) {
  auto* brush = dynamic_cast<SolidBrushObject*>(draw);
  if (!brush || !cr || !brush->Plain())
    return false;
  // A rectangle of whole pixels cut to a rectangle of whole pixels: the same pixels as a fill under that clip.
  RECT part = Intersect(rect, clip);
  // The cut comes before the move because rect and clip share the same coordinates. With rect (0,
  // 0, 100, 50), clip (20, 10, 60, 200) and offset (5, 5), the part is (20, 10, 60, 50) and the
  // fill covers (25, 15, 65, 55).
  if (!IsEmpty(part))
    brush->Fill(cr, Offset(part, offset.x, offset.y), alpha);
  return true;
}

HRESULT CreateSolidBrushObject(REFIID iid, void** object) {
  return Make<SolidBrushObject, IHBSolidBrush>(iid, object);
}
HRESULT CreateFontObject(REFIID iid, void** object) {
  return Make<FontObject, IHBFont>(iid, object);
}
HRESULT CreateFontStringObject(REFIID iid, void** object) {
  return Make<FontStringObject, IHBFontString>(iid, object);
}
HRESULT CreateDataObject(REFIID iid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  CComPtr<INVData> data;
  if (!Util::Data::CreateNVData(&data))
    return E_OUTOFMEMORY;
  // The caller gets a reference of its own; the one in data is released on return, which frees the
  // object if the interface is refused.
  return data->QueryInterface(iid, object);
}

}  // namespace hb
