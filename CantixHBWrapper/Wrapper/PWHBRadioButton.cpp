/*
 * Wraps a radio-button group that is either created under a parent element or looked up by name;
 * the selection is then set and read by name, and without a group setting it does nothing.
 */
#include <CantixHBWrapper/PWHBControls.h>

BOOL CPWHBRadioButtonGroup::CreateRGB(IHBElement* pParent, wchar_t*) {
  return hbwrapper::CreateElement(m_pRbg, IID_IHBRadioButtonGroup, pParent, nullptr, L"m_pRbg", L"PWHBRadioButton",
                                  __LINE__);
}
BOOL CPWHBRadioButtonGroup::AttachToElementByName(IHBElement* pParent, wchar_t* name) {
  return hbwrapper::AttachElement(m_pRbg, pParent, name, L"m_pRbg", L"PWHBRadioButton", __LINE__);
}
void CPWHBRadioButtonGroup::SetSel(const wchar_t* name) {
  if (m_pRbg)
    m_pRbg->SetSel(hbwrapper::SysText(name));
}
std::wstring CPWHBRadioButtonGroup::GetCurSel() {
  BSTR name = nullptr;
  if (m_pRbg)
    m_pRbg->GetCurSel(&name);
  return hbwrapper::TakeText(name);
}
