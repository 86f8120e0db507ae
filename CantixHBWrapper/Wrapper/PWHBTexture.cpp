/*
 * Loads an image by name into a texture object, records its natural size and draws it onto a
 * canvas, optionally inside a clip rectangle.
 */
#include <CantixHBWrapper/PWHBControls.h>
#include <PaintKit32/PaintKit.h>

namespace {
constexpr GUID kTexture = win::GuidFromLiteral("{40C0A0B4-33E3-4091-AE36-918F9C09E350}");
}  // namespace

BOOL CPWHBTexture::Load(const wchar_t* name) {
  if (!m_pTexture) {
    IHBTexture* made = nullptr;
    if (Util::HB::CreateObject(kTexture, IID_IHBTexture, reinterpret_cast<void**>(&made)) && made)
      m_pTexture.Attach(made);
  }
  // The old size is cleared first, so a failed load or measurement leaves 0 by 0 instead of the
  // previous image's size.
  m_width = m_height = 0;
  if (!m_pTexture)
    return TRUE;
  m_pTexture->put_Image(hbwrapper::SysText(name));
  m_pTexture->Load();
  CComQIPtr<IHBCalcSizeSupporter> sizer(m_pTexture.get());
  SIZE size{0, 0};
  if (sizer && SUCCEEDED(sizer->CalcSize(-1, -1, &size))) {
    m_width = size.cx;
    m_height = size.cy;
  }
  return TRUE;
}

// The current clip box is saved before it is narrowed. There is room for one saved box, so pair
// each call with ResetClip before the next.
BOOL CPWHBTexture::SetClip(HDC dc, RECT* rect) {
  GetClipBox(dc, &m_savedClip);
  m_hadClip = true;
  if (!rect)
    return FALSE;
  return IntersectClipRect(dc, rect->left, rect->top, rect->right, rect->bottom) == SIMPLEREGION;
}

// Intersecting can only shrink a clip, so the narrowed region is dropped first and the saved box
// applied afterwards.
void CPWHBTexture::ResetClip(HDC dc) {
  SelectClipRgn(dc, nullptr);
  if (m_hadClip)
    IntersectClipRect(dc, m_savedClip.left, m_savedClip.top, m_savedClip.right, m_savedClip.bottom);
  m_hadClip = false;
}

BOOL CPWHBTexture::Paint(HPKCANVAS canvas, RECT* dst, RECT*, RECT*, RECT* clip, int value) {
  if (!m_pTexture)
    return FALSE;
  m_pTexture->put_DrawParam(value);
  HDC dc = GetCanvasHandle(canvas);
  if (clip && dc) {
    // The clip is in the canvas's logical coordinates, as the DC's clip rectangle is.
    SetClip(dc, clip);
    m_pTexture->Draw(canvas, dst, 255);
    ResetClip(dc);
  } else {
    m_pTexture->Draw(canvas, dst, 255);
  }
  return TRUE;
}
