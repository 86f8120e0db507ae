#pragma once
// The drawing objects (textures, solid brushes, fonts) and the pictures they draw.
#include <HB/HB.h>
#include <cairo.h>

#include <memory>
#include <string>
#include <string_view>

namespace hb {

// A decoded picture, shared by every user of its path. Pictures of the UI package are kept for the engine's life;
// others are read again each time they are asked for (files change).
struct Picture {
  HPKTEXTURE texture = 0;
  SIZE size{0, 0};
  ~Picture();
};
std::shared_ptr<Picture> LoadPicture(const std::wstring& path);
std::shared_ptr<Picture> LoadPictureBytes(const BYTE* bytes, DWORD size);
void ResetPictures();

// A background from a layout value: a picture path or a colour (null when it is neither or cannot be read).
CComPtr<IHBDraw> MakeDraw(std::wstring_view value);
CComPtr<IHBTexture> MakeTexture(const std::wstring& path);
CComPtr<IHBSolidBrush> MakeBrush(tagARGB color);
// Draws `draw` on `cr` (its coordinates are the canvas's) when it is one of ours that draws with cairo alone (a
// solid brush), sparing a context of its own; false: draw it through IHBDraw::Draw.
bool DrawWithContext(IHBDraw* draw, cairo_t* cr, const RECT& rect, BYTE alpha);
// The same for a solid brush without a radius, whose fill is a rectangle: `rect` cut to `clip` (both moved by
// `offset` onto `cr`) is filled with no clip set on the context. False: not such a brush.
bool FillPlainWithContext(IHBDraw* draw, cairo_t* cr, const RECT& rect, const RECT& clip, POINT offset,
                          BYTE alpha);
// "family size [bold] [italic] [underline]" (family may be several words; the size is the first number).
CComPtr<IHBFont> MakeFont(std::wstring_view text);
// EHBDrawMode from "stretch", "tile", "center", "normal", "nine"; -1 for anything else.
LONG DrawModeFromText(std::wstring_view text);
// The kit's draw mode for an EHBDrawMode.
int KitDrawMode(LONG mode);

struct FontSpec {
  std::wstring family;
  LONG size = 12;  // element units
  LONG style = 0;  // HBFONTSTYLE_*
};
FontSpec SpecOf(IHBFont* font);
// The spec of one of our fonts, in place (null for any other font).
const FontSpec* OwnSpec(IHBFont* font);
FontSpec ParseFontSpec(std::wstring_view text, bool* ok);

// The creators of the object classes (class table).
HRESULT CreateTextureObject(REFIID iid, void** object);
HRESULT CreateSolidBrushObject(REFIID iid, void** object);
HRESULT CreateFontObject(REFIID iid, void** object);
HRESULT CreateFontStringObject(REFIID iid, void** object);
HRESULT CreateDataObject(REFIID iid, void** object);

}  // namespace hb
