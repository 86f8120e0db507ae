/*
 * Forwards range, position, visibility and foreground calls to the one progress control in
 * m_pProgress, which has to be created or attached first; until then the forwarding calls return
 * E_FAIL.
 */
#include <CantixHBWrapper/PWHBControls.h>

BOOL CPWHBProgress::CreateProgressCtrl(IHBElement* pParent, wchar_t*) {
  return hbwrapper::CreateElement(m_pProgress, IID_IHBProgressCtrl, pParent, L"progress", L"m_pProgress",
                                  L"PWHBProgress", __LINE__);
}
BOOL CPWHBProgress::AttachToElementByName(IHBElement* pParent, wchar_t* name) {
  return hbwrapper::AttachElement(m_pProgress, pParent, name, L"m_pProgress", L"PWHBProgress", __LINE__);
}
HRESULT CPWHBProgress::SetRange(unsigned long min, unsigned long max) {
  return m_pProgress ? m_pProgress->SetRange(min, max) : E_FAIL;
}
// The out values are written even when the control's call fails; the locals start at 0, so the
// caller gets no uninitialised numbers. With no control or a null pointer nothing is written.
HRESULT CPWHBProgress::GetRange(unsigned long* min, unsigned long* max) {
  if (!m_pProgress || !min || !max)
    return E_FAIL;
  ULONG lo = 0, hi = 0;
  HRESULT hr = m_pProgress->GetRange(&lo, &hi);
  *min = lo;
  *max = hi;
  return hr;
}
HRESULT CPWHBProgress::SetPos(unsigned long pos) {
  return m_pProgress ? m_pProgress->SetPos(static_cast<ULONG>(pos)) : E_FAIL;
}
HRESULT CPWHBProgress::GetPos(unsigned long* pos) {
  if (!m_pProgress || !pos)
    return E_FAIL;
  ULONG p = 0;
  HRESULT hr = m_pProgress->GetPos(&p);
  *pos = p;
  return hr;
}
HRESULT CPWHBProgress::ShowWindow(int command) {
  return m_pProgress ? m_pProgress->ShowWindow(command) : E_FAIL;
}
// A null draw is refused here and never reaches the control.
HRESULT CPWHBProgress::SetForeground(IHBDraw* draw) {
  return m_pProgress && draw ? m_pProgress->put_Foreground(draw) : E_FAIL;
}
