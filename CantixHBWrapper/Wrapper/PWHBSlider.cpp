/*
 * Wraps a slider element that is created under a parent or found by name, after which the other
 * methods forward to it. Before that, setters do nothing and getters return their preset values.
 */
#include <CantixHBWrapper/PWHBControls.h>

BOOL CPWHBSlider::CreateSlider(IHBElement* pParent, wchar_t*) {
  return hbwrapper::CreateElement(m_pSlider, IID_IHBSlider, pParent, nullptr, L"m_pSlider", L"PWHBSlider",
                                  __LINE__);
}
BOOL CPWHBSlider::AttachToElementByName(IHBElement* pParent, wchar_t* name) {
  return hbwrapper::AttachElement(m_pSlider, pParent, name, L"m_pSlider", L"PWHBSlider", __LINE__);
}
void CPWHBSlider::SetRange(int min, int max) {
  if (m_pSlider)
    m_pSlider->SetRange(min, max);
}
// Writes min and max together and only when the slider reports success; otherwise both keep the
// caller's values, so preset them.
void CPWHBSlider::GetRange(int& min, int& max) {
  LONG lo = 0, hi = 0;
  if (m_pSlider && SUCCEEDED(m_pSlider->GetRange(&lo, &hi))) {
    min = lo;
    max = hi;
  }
}
void CPWHBSlider::SetPos(int pos) {
  if (m_pSlider)
    m_pSlider->put_Pos(pos);
}
// Without a slider the result is -1, whereas GetDragPos starts from 0 in the same situation.
int CPWHBSlider::GetPos() {
  LONG pos = -1;
  if (m_pSlider)
    m_pSlider->get_Pos(&pos);
  return pos;
}
void CPWHBSlider::SetDragPos(int pos) {
  if (m_pSlider)
    m_pSlider->put_DragPos(pos);
}
int CPWHBSlider::GetDragPos() {
  LONG pos = 0;
  if (m_pSlider)
    m_pSlider->get_DragPos(&pos);
  return pos;
}
void CPWHBSlider::SetToolTip(const wchar_t* tip) {
  if (m_pSlider)
    m_pSlider->put_ToolTip(hbwrapper::SysText(tip));
}
void CPWHBSlider::Enable(int enable) {
  if (m_pSlider)
    m_pSlider->put_Enable(enable);
}
int CPWHBSlider::IsEnable() {
  BOOL on = FALSE;
  if (m_pSlider)
    m_pSlider->get_Enable(&on);
  return on;
}
