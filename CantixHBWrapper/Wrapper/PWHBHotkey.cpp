/*
 * Wraps a hotkey input element, created or found by name, and forwards calls to it. Without an
 * element, setters do nothing and queries answer 0 or FALSE, except the two-reference GetHotKey,
 * which leaves its outputs unchanged.
 */
#include <CantixHBWrapper/PWHBControls.h>

BOOL CPWHBHotkey::CreateHotkey(IHBElement* pParent, wchar_t*) {
  return hbwrapper::CreateElement(m_pHotkey, IID_IHBHotKey, pParent, L"hotkey", L"m_pHotkey", L"PWHBHotkey",
                                  __LINE__);
}
BOOL CPWHBHotkey::AttachToElementByName(IHBElement* pParent, wchar_t* name) {
  return hbwrapper::AttachElement(m_pHotkey, pParent, name, L"m_pHotkey", L"PWHBHotkey", __LINE__);
}
void CPWHBHotkey::SetHotKey(unsigned short first, unsigned short second) {
  if (m_pHotkey)
    m_pHotkey->SetHotKey(first, second);
}
void CPWHBHotkey::GetHotKey(unsigned short& first, unsigned short& second) {
  if (m_pHotkey)
    m_pHotkey->GetHotKey(&first, &second);
}
unsigned long CPWHBHotkey::GetHotKey() {
  unsigned short first = 0, second = 0;
  if (!m_pHotkey)
    return 0;
  GetHotKey(first, second);
  // The second value fills the high word: first 0x41 and second 2 give 0x20041. The cast comes
  // before the shift so that a large second value cannot overflow a signed int.
  return (static_cast<unsigned long>(second) << 16) | first;
}
BOOL CPWHBHotkey::GetWindowRect(RECT* rect) {
  return m_pHotkey && SUCCEEDED(m_pHotkey->get_ScreenRect(rect));
}
void CPWHBHotkey::Enable(int enable) {
  if (m_pHotkey)
    m_pHotkey->put_Enable(enable);
}
int CPWHBHotkey::IsEnable() {
  BOOL on = FALSE;
  if (m_pHotkey)
    m_pHotkey->get_Enable(&on);
  return on;
}
void CPWHBHotkey::SetFocus() {
  if (m_pHotkey)
    m_pHotkey->SetFocus();
}
