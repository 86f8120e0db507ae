// The main window's search box and work play page, made over its layout window.
#include <HBHost/CantixStartup.h>

#include "MainSearchBox.h"
#include "MainWorkPage.h"
#include "Record/COutputProgressWnd.h"
#include "Record/CPublishSettingWnd.h"

// Both objects keep the raw m_layout pointer, so the layout window must exist before this call and
// outlive them. The search box set here is null when the layout has no search edit.
void CCantixDlg::CreateSearchAndWorkPage() {
  SetSearchBox(CMainSearchBox::ForMainWindow(this, m_layout, m_hWnd));
  m_pWorkPage = std::make_shared<CMainWorkPage>(this, m_layout, m_hWnd);
}

// After this the work page calls below do nothing, since each tests m_pWorkPage.
void CCantixDlg::DestroyWorkPage() {
  m_pWorkPage.reset();
}

void CCantixDlg::ShowLocalOutput(const CString& pid, const CString& path, int showDetail) {
  if (m_pWorkPage)
    m_pWorkPage->ShowLocalOutput(pid, path, showDetail);
}

void CCantixDlg::ShowOnlineWork(const CString& shareId, int showDetail) {
  if (m_pWorkPage)
    m_pWorkPage->ShowOnlineWork(shareId, showDetail);
}

void CCantixDlg::StopWorkPage() {
  if (m_pWorkPage)
    m_pWorkPage->StopWorkPage();
}

void CCantixDlg::OnBtnShowBigOutputClick() {
  if (m_pWorkPage)
    m_pWorkPage->ShowBigOutput();
}

void CCantixDlg::HideWorkPage() {
  if (m_pWorkPage)
    m_pWorkPage->HideWorkPage();
}

// The settings object is kept between calls and only its window is made again when gone. The text
// is copied out whatever the result, so callers must look at the return value before using the
// description.
bool CCantixDlg::RunPublishSettings(const CString& mid, CString* description) {
  if (!m_pPublishSettingWnd)
    m_pPublishSettingWnd = std::make_shared<CPublishSettingWnd>();
  CPublishSettingWnd& settings = *m_pPublishSettingWnd;
  if (!settings.IsWindow())
    settings.Create(GetLayoutHwnd() ? GetLayoutHwnd() : m_hWnd);
  settings.ShowSettings(mid);
  settings.DoModal(1);
  if (description)
    *description = settings.GetText();
  return settings.m_nResult == 1;
}

// The description and type are set before StartOutput so that they are in place when it begins. A
// window that already exists is only shown; StartOutput is not called for the new pid.
void CCantixDlg::RunPublishOutput(const CString& pid, const CString& description) {
  COutputProgressWnd* output = COutputProgressWnd::GetInstance();
  output->SetDesc(description);
  output->m_nOutputType = 1;
  if (!output->IsWindow())
    output->StartOutput(GetLayoutHwnd() ? GetLayoutHwnd() : m_hWnd, pid);
  output->DoModal(1);
}

// The work and the mode are filled in before Create, so the window is built with them.
void CCantixDlg::ShowShareWindow(const OutputInfo& work) {
  CPublishCompleteWnd& share = COutputProgressWnd::GetInstance()->m_publishCompleteWnd;
  share.m_outputInfo = work;
  share.m_nMode = 1;
  share.Create(GetLayoutHwnd() ? GetLayoutHwnd() : m_hWnd);
  share.DoModal(1);
}
