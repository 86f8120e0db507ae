/*
 * Wraps a static text element, created with its text and position or found by name under a parent.
 * Later calls forward to the element and are skipped while there is none; getters with a return
 * value then give a zero point, and those with a status report it through their result.
 */
#include <CantixHBWrapper/PWHBControls.h>

using hbwrapper::SysText;

// Text and position are applied only after the element exists, so a failed creation returns before
// m_pStatic is dereferenced.
BOOL CPWHBStatic::CreateStatic(IHBElement* pParent, const wchar_t* text, POINT pos) {
  if (!hbwrapper::CreateElement(m_pStatic, IID_IHBStatic, pParent, nullptr, L"m_pStatic", L"PWHBStatic", __LINE__))
    return FALSE;
  m_pStatic->put_Text(SysText(text));
  m_pStatic->put_Location(pos.x, pos.y);
  m_pStatic->put_AutoWidth(1);
  return TRUE;
}
BOOL CPWHBStatic::AttachToElementByName(IHBElement* pParent, wchar_t* name) {
  return hbwrapper::AttachElement(m_pStatic, pParent, name, L"m_pStatic", L"PWHBStatic", __LINE__);
}
void CPWHBStatic::SetText(const wchar_t* text) {
  if (m_pStatic)
    m_pStatic->put_Text(SysText(text));
}
void CPWHBStatic::SetToolTip(const wchar_t* tip) {
  if (m_pStatic)
    m_pStatic->put_ToolTip(SysText(tip));
}
void CPWHBStatic::SetPos(POINT pos) {
  if (m_pStatic)
    m_pStatic->put_Location(pos.x, pos.y);
}
POINT CPWHBStatic::GetPos() {
  POINT pos{0, 0};
  if (m_pStatic)
    m_pStatic->get_Location(&pos);
  return pos;
}
void CPWHBStatic::GetClientRect(RECT* rect) {
  if (m_pStatic)
    m_pStatic->get_ClientRect(rect);
}
void CPWHBStatic::SetMargin(RECT margin) {
  if (m_pStatic)
    m_pStatic->put_Margin(margin);
}
void CPWHBStatic::SetMaxAutoWidth(int width) {
  if (m_pStatic)
    m_pStatic->put_MaxAutoWidth(width);
}
void CPWHBStatic::SetOleDrop(int on) {
  if (m_pStatic)
    m_pStatic->put_OleDrop(on);
}
void CPWHBStatic::SetHidden(int hidden) {
  if (m_pStatic)
    m_pStatic->put_Hidden(hidden);
}
BOOL CPWHBStatic::ShowWindow(int command) {
  return m_pStatic && SUCCEEDED(m_pStatic->ShowWindow(command));
}
// Without an element the result is 1, which equals S_FALSE. SUCCEEDED accepts that value, so
// compare with S_OK to learn whether the setting was really passed on.
HRESULT CPWHBStatic::SetOnlyShowTipOnText(int on) {
  return m_pStatic ? m_pStatic->put_OnlyShowTipOnText(on) : 1;
}
HRESULT CPWHBStatic::SetClrSelText(tagARGB color) {
  return m_pStatic ? m_pStatic->put_SelTextColor(color) : 1;
}
