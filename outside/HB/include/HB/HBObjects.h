#pragma once
// The engine's drawing objects: textures (pictures), solid brushes and fonts, created by class id
// (Util::HB::CreateObject with the interface id as class id) and handed to elements as backgrounds, images and
// fonts. Any thread may create them; they are drawn on the UI thread.
#include <HB/HBDefs.h>
#include <win/com.h>

// Something an element can be drawn with.
struct IHBDraw : public IUnknown {
  // Draws into `rect` (canvas coordinates) of the canvas with the extra opacity `alpha` (255: none).
  STDMETHOD(Draw)(HPKCANVAS canvas, const RECT* rect, BYTE alpha) = 0;
  // A parameter of the drawing: for textures, 1 draws the picture greyed (disabled), 0 as it is.
  STDMETHOD(put_DrawParam)(LONG value) = 0;
  STDMETHOD(get_DrawParam)(LONG* value) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBDraw, "{B7F2E0C4-9A13-4D5E-8F6A-1C3B5D7E9F02}")

// A picture, read from a platform path ("platformres:MessageBox\info.png", "OSRoot:/home/u/a.png"; a path with
// the short prefix "res:" reads from "platformres:") or given as a kit texture. Its size answers
// IHBCalcSizeSupporter::CalcSize(-1, -1, &size) (0 x 0 until loaded).
struct IHBTexture : public IHBDraw {
  STDMETHOD(put_Image)(LPCWSTR name) = 0;
  STDMETHOD(get_Image)(BSTR* name) = 0;
  // Reads the picture named by put_Image (S_FALSE and an empty picture when it cannot be read).
  STDMETHOD(Load)() = 0;
  // Uses the kit texture (kept; the object deletes it when replaced or released).
  STDMETHOD(put_Texture)(HPKTEXTURE texture) = 0;
  // The kit texture (owned by the object; 0 when none).
  STDMETHOD(get_Texture)(HPKTEXTURE* texture) = 0;
  // Bilinear scaling (default TRUE).
  STDMETHOD(put_Smooth)(BOOL smooth) = 0;
  // EHBDrawMode (default stretch).
  STDMETHOD(put_DrawMode)(LONG mode) = 0;
  STDMETHOD(get_DrawMode)(LONG* mode) = 0;
  // Nine-grid margins (left, top, right, bottom; null removes them): the corners keep their size.
  STDMETHOD(put_NineGrid)(const RECT* margins) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBTexture, "{40C0A0B4-33E3-4091-AE36-918F9C09E350}")

// One colour over the whole rectangle.
struct IHBSolidBrush : public IHBDraw {
  STDMETHOD(put_Color)(tagARGB color) = 0;
  STDMETHOD(get_Color)(tagARGB* color) = 0;
  // Corner radius in element units (0: square corners).
  STDMETHOD(put_Radius)(LONG radius) = 0;
  STDMETHOD(get_Radius)(LONG* radius) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBSolidBrush, "{02E0D433-A732-417B-9109-4054079CDD74}")

// A font: family, size in element units (pixels at scale 1) and style bits (HBFONTSTYLE_*).
struct IHBFont : public IUnknown {
  STDMETHOD(put_Family)(LPCWSTR family) = 0;
  STDMETHOD(get_Family)(BSTR* family) = 0;
  STDMETHOD(put_Size)(LONG size) = 0;
  STDMETHOD(get_Size)(LONG* size) = 0;
  STDMETHOD(put_Style)(LONG style) = 0;
  STDMETHOD(get_Style)(LONG* style) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBFont, "{208308FE-CD22-4420-BF71-80396E326181}")

// A font as one text: "family size [bold] [italic] [underline]", e.g. "WenQuanYi Micro Hei 12 bold".
struct IHBFontString : public IUnknown {
  STDMETHOD(put_FontString)(LPCWSTR text) = 0;
  STDMETHOD(get_FontString)(BSTR* text) = 0;
  STDMETHOD(get_Font)(IHBFont** font) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBFontString, "{5E1D3C7A-2B4F-4A68-9C0E-7F1A3B5D9E24}")

// The class id of the engine's data object (an INVData, Common/NVData.h).
inline constexpr GUID CLSID_HBData = win::GuidFromLiteral("{2C3F29CA-F983-4897-A545-2221773BC5A6}");
