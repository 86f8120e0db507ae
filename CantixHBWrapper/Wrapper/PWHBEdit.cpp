/*
 * Wraps an engine edit field that is created or attached by name, with text access as strings or
 * as decimal numbers. The number methods go through GetText and SetText, so they share their
 * handling of a missing field.
 */
#include <CantixHBWrapper/PWHBControls.h>

#include <cwchar>

using hbwrapper::SysText;

BOOL CPWHBEdit::CreateEdit(IHBElement* pParent, wchar_t*) {
  return hbwrapper::CreateElement(m_pEdit, IID_IHBEdit, pParent, L"edit", L"m_pEdit", L"PWHBEdit", __LINE__);
}
BOOL CPWHBEdit::AttachToElementByName(IHBElement* pParent, wchar_t* name) {
  return hbwrapper::AttachElement(m_pEdit, pParent, name, L"m_pEdit", L"PWHBEdit", __LINE__);
}

void CPWHBEdit::SetText(const wchar_t* text) {
  if (!m_pEdit)
    return;
  m_pEdit->put_Text(SysText(text));
  // Puts the caret at the start with nothing selected, so a long text shows its beginning.
  m_pEdit->SetSel(0, 0);
}
std::wstring CPWHBEdit::GetText() {
  BSTR text = nullptr;
  if (m_pEdit)
    m_pEdit->get_Text(&text);
  return hbwrapper::TakeText(text);
}
int CPWHBEdit::GetTextNum() {
  // wtoi: the leading number, 0 when there is none (out-of-range values are cut to int like the C library's).
  return static_cast<int>(wcstol(GetText().c_str(), nullptr, 10));
}
void CPWHBEdit::SetTextNum(int value) {
  // Large enough for a 32-bit int: -2147483648 takes 11 characters plus the terminator.
  wchar_t text[16];
  swprintf(text, 16, L"%d", value);
  SetText(text);
}
void CPWHBEdit::SetDefaultText(const wchar_t* text) {
  if (m_pEdit)
    m_pEdit->put_DefaultText(SysText(text));
}
void CPWHBEdit::ReadOnly(int readOnly) {
  if (m_pEdit)
    m_pEdit->put_ReadOnly(readOnly);
}
void CPWHBEdit::Enable(int enable) {
  if (m_pEdit)
    m_pEdit->put_Enable(enable);
}
void CPWHBEdit::SetFocus() {
  if (m_pEdit)
    m_pEdit->SetFocus();
}
int CPWHBEdit::IsEnable() {
  BOOL on = FALSE;
  if (m_pEdit)
    m_pEdit->get_Enable(&on);
  return on;
}
// Returns FALSE without a field or when the query fails, so check the result before using rect.
BOOL CPWHBEdit::GetPaintRect(RECT* rect) {
  return m_pEdit && SUCCEEDED(m_pEdit->get_PaintRect(rect));
}
BOOL CPWHBEdit::GetWindowRect(RECT* rect) {
  return m_pEdit && SUCCEEDED(m_pEdit->get_ScreenRect(rect));
}
