/*
 * Wraps an image element that is created, found by name or built from markup, and forwards
 * texture, visibility, cursor and tooltip calls to it. Strings go in as temporary SysText copies.
 */
#include <CantixHBWrapper/CreateHBObjectByXtml.h>
#include <CantixHBWrapper/PWHBControls.h>

using hbwrapper::SysText;

BOOL CPWHBImageStatic::CreateImage(IHBElement* pParent, wchar_t*) {
  return hbwrapper::CreateElement(m_pImage, IID_IHBImageStatic, pParent, nullptr, L"m_pImage", L"PWHBImageStatic",
                                  __LINE__);
}
BOOL CPWHBImageStatic::AttachToElementByName(IHBElement* pParent, wchar_t* name) {
  return hbwrapper::AttachElement(m_pImage, pParent, name, L"m_pImage", L"PWHBImageStatic", __LINE__);
}
BOOL CPWHBImageStatic::AttachToElementByXml(IHBElement* pParent, wchar_t* xtml) {
  if (!pParent) {
    hbwrapper::Assert(L"pParent", L"PWHBImageStatic", __LINE__);
    return FALSE;
  }
  IHBImageStatic* made = nullptr;
  melodex::CreateHBObjectByXtml(CStringW(xtml), &typeid(IHBImageStatic), reinterpret_cast<void**>(&made), pParent,
                                nullptr);
  if (!made) {
    hbwrapper::Assert(L"m_pImage", L"PWHBImageStatic", __LINE__);
    return FALSE;
  }
  // Takes over the reference in made; an earlier image is replaced only after the new one exists.
  m_pImage.Attach(made);
  return TRUE;
}

BOOL CPWHBImageStatic::SetTexture(const wchar_t* name) {
  // Only S_OK counts as success here, so S_FALSE is reported as FALSE.
  return m_pImage && m_pImage->put_TexturePath(SysText(name)) == S_OK;
}
std::wstring CPWHBImageStatic::GetTexture() {
  BSTR name = nullptr;
  if (m_pImage && FAILED(m_pImage->get_TexturePath(&name)))
    name = nullptr;
  return hbwrapper::TakeText(name);
}
BOOL CPWHBImageStatic::Reload() {
  return m_pImage && m_pImage->Reload() == S_OK;
}
// Leaves hidden unchanged when there is no image or the query fails, so the caller should set it
// beforehand.
void CPWHBImageStatic::GetHidden(int& hidden) {
  BOOL h = FALSE;
  if (m_pImage && SUCCEEDED(m_pImage->get_Hidden(&h)))
    hidden = h;
}
void CPWHBImageStatic::Hidden(int hidden) {
  if (m_pImage)
    m_pImage->put_Hidden(hidden);
}
void CPWHBImageStatic::SetSmooth(EHBSmoothMode mode) {
  if (m_pImage)
    m_pImage->put_Smooth(mode);
}
void CPWHBImageStatic::SetCache(int cache) {
  if (m_pImage)
    m_pImage->put_Cache(cache);
}
void CPWHBImageStatic::SetCursor(const wchar_t* cursor) {
  if (m_pImage)
    m_pImage->put_Cursor(SysText(cursor));
}
void CPWHBImageStatic::SetToolTip(const wchar_t* tip) {
  if (m_pImage)
    m_pImage->put_ToolTip(SysText(tip));
}
// The caller receives a BSTR despite the wchar_t** type, so it is freed with SysFreeString.
void CPWHBImageStatic::GetToolTip(wchar_t** tip) {
  if (m_pImage && tip)
    m_pImage->get_ToolTip(reinterpret_cast<BSTR*>(tip));
}
void CPWHBImageStatic::GetScreenRect(RECT* rect) {
  if (m_pImage)
    m_pImage->get_ScreenRect(rect);
}
void CPWHBImageStatic::SetPos(int x, int y) {
  if (m_pImage)
    m_pImage->put_Location(x, y);
}
