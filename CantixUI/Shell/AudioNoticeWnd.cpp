// The device test's notices: a layout, its two ways out.
#include "HBHost/AudioNoticeWnd.h"

#include <CantixHBWrapper/UtilHB.h>

// Builds the notice from its layout, hooks both buttons to one handler that closes it, and centres
// it on the parent; a call while the window is up, or a layout that fails, ends early.
void CAudioNoticeWnd::Create(HWND parent) {
  if (IsWindow())
    return;
  CreateByXtml(parent, m_layout);
  if (!IsWindow())
    return;
  InitializeListaner();
  CenterWindow(GetHMainWindow(), parent);
}

void CAudioNoticeWnd::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  for (const wchar_t* name : {L"okBtn", L"CloseButton"}) {
    // A name the layout lacks is skipped, and the other button still closes the notice.
    CComPtr<IHBElement> button;
    if (Util::HB::GetElementByName<IHBElement>(m_pWnd, name, button) && button)
      m_eventHelper.AddListener(button, HBEVT_CLICK, &CAudioNoticeWnd::OnHBEvent_Button);
  }
}

HRESULT CAudioNoticeWnd::OnHBEvent_Button(INVData*) {
  CloseWindow();
  return S_OK;
}
