/*
 * Wraps an engine check button: it is created or attached by name, and then state changes go to
 * the element followed by a repaint, while queries fall back to unchecked or disabled when there
 * is no element.
 */
#include <CantixHBWrapper/PWHBControls.h>

// The name parameter is ignored; use AttachToElementByName to look up an existing element.
BOOL CPWHBCheckBox::CreateCheckBox(IHBElement* pParent, wchar_t*) {
  return hbwrapper::CreateElement(m_pCheckBtn, IID_IHBCheckButton, pParent, L"checkbox", L"m_pCheckBtn",
                                  L"PWHBCheckBox", __LINE__);
}
BOOL CPWHBCheckBox::AttachToElementByName(IHBElement* pParent, wchar_t* name) {
  return hbwrapper::AttachElement(m_pCheckBtn, pParent, name, L"m_pCheckBtn", L"PWHBCheckBox", __LINE__);
}

int CPWHBCheckBox::IsChecked() {
  BOOL checked = FALSE;
  if (m_pCheckBtn)
    m_pCheckBtn->get_Checked(&checked);
  return checked;
}
EHBCheckButtonState CPWHBCheckBox::GetState() {
  EHBCheckButtonState state = HBCBS_UNCHECKED;
  if (m_pCheckBtn)
    m_pCheckBtn->get_State(&state);
  return state;
}
// Invalidates the whole client area. It does not test m_pCheckBtn, so callers have to do that
// first, as Check and SetState do.
void CPWHBCheckBox::Redraw() {
  RECT client{};
  m_pCheckBtn->get_ClientRect(&client);
  m_pCheckBtn->Invalidate(&client);
}
void CPWHBCheckBox::Check(int check) {
  if (!m_pCheckBtn)
    return;
  m_pCheckBtn->put_Checked(check);
  Redraw();
}
void CPWHBCheckBox::SetState(EHBCheckButtonState state) {
  if (!m_pCheckBtn)
    return;
  // The state is stored before the repaint, so the new look is what gets drawn.
  m_pCheckBtn->put_State(state);
  Redraw();
}
void CPWHBCheckBox::SetText(const wchar_t* text) {
  if (m_pCheckBtn)
    m_pCheckBtn->SetText(hbwrapper::SysText(text), 1);
}
void CPWHBCheckBox::Enable(int enable) {
  if (m_pCheckBtn)
    m_pCheckBtn->put_Enable(enable);
}
void CPWHBCheckBox::SetHidden(int hidden) {
  if (m_pCheckBtn)
    m_pCheckBtn->put_Hidden(hidden);
}
int CPWHBCheckBox::IsEnable() {
  BOOL on = FALSE;
  if (m_pCheckBtn)
    m_pCheckBtn->get_Enable(&on);
  return on;
}
