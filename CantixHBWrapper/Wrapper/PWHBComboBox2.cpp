/*
 * Wraps an engine combo box that is created or attached by name; calls are forwarded to it and
 * become no-ops or return defaults while there is none. Strings go in as SysText temporaries and
 * come back as BSTRs that TakeText turns into std::wstring.
 */
#include <CantixHBWrapper/PWHBControls.h>

using hbwrapper::SysText;

BOOL CPWHBComboBox2::CreateComboBox2(IHBElement* pParent, wchar_t*) {
  return hbwrapper::CreateElement(m_pCmb2, IID_IHBComboBox2, pParent, L"combobox2", L"m_pCmb2", L"PWHBComboBox2",
                                  __LINE__);
}
BOOL CPWHBComboBox2::AttachToElementByName(IHBElement* pParent, wchar_t* name) {
  return hbwrapper::AttachElement(m_pCmb2, pParent, name, L"m_pCmb2", L"PWHBComboBox2", __LINE__);
}

void CPWHBComboBox2::SetText(const wchar_t* text) {
  if (m_pCmb2)
    m_pCmb2->put_Text(SysText(text));
}
// text stays null without a control, so TakeText is also handed null.
std::wstring CPWHBComboBox2::GetText() {
  BSTR text = nullptr;
  if (m_pCmb2)
    m_pCmb2->get_Text(&text);
  return hbwrapper::TakeText(text);
}
// Returns the item count after adding, not the new index: adding to a list of three gives 4.
// Without a control it gives 0.
int CPWHBComboBox2::AddItem(const wchar_t* text) {
  if (!m_pCmb2)
    return 0;
  m_pCmb2->AddItem(SysText(text));
  return GetItemCount();
}
void CPWHBComboBox2::InsertItem(int index, const wchar_t* text) {
  if (m_pCmb2)
    m_pCmb2->InsertItem(index, SysText(text));
}
void CPWHBComboBox2::DeleteItem(int index) {
  if (m_pCmb2)
    m_pCmb2->DeleteItem(index);
}
void CPWHBComboBox2::Clear() {
  if (m_pCmb2)
    m_pCmb2->Clear();
}
std::wstring CPWHBComboBox2::GetItem(int index) {
  BSTR text = nullptr;
  if (m_pCmb2)
    m_pCmb2->GetItem(index, &text);
  return hbwrapper::TakeText(text);
}
int CPWHBComboBox2::GetItemCount() {
  LONG n = 0;
  if (m_pCmb2)
    m_pCmb2->get_ItemCount(&n);
  return n;
}
// Also returns 0 without a control, which a caller cannot tell from a real selection of 0.
int CPWHBComboBox2::GetCurSel() {
  LONG i = 0;
  if (m_pCmb2)
    m_pCmb2->get_CurSel(&i);
  return i;
}
void CPWHBComboBox2::SetCurSel(int index) {
  if (m_pCmb2)
    m_pCmb2->put_CurSel(index);
}
void CPWHBComboBox2::SetItemHeight(int height) {
  if (m_pCmb2)
    m_pCmb2->put_ItemHeight(height);
}
void CPWHBComboBox2::ShowDropDown(int show) {
  if (m_pCmb2)
    m_pCmb2->ShowDropDown(show);
}
void CPWHBComboBox2::SetStyle(EHBComboBoxStyle2 style) {
  if (m_pCmb2)
    m_pCmb2->put_Style(style);
}
void CPWHBComboBox2::SetToolTip(const wchar_t* tip) {
  if (m_pCmb2)
    m_pCmb2->put_ToolTip(SysText(tip));
}
void CPWHBComboBox2::SetFocus() {
  if (m_pCmb2)
    m_pCmb2->SetFocus();
}
void CPWHBComboBox2::Enable(int enable) {
  if (m_pCmb2)
    m_pCmb2->put_Enable(enable);
}
