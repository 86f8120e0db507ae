// The main window's search box and work play page, made over its layout window.
#include <HBHost/CantixStartup.h>

#include "MainSearchBox.h"
#include "MainWorkPage.h"

void CCantixDlg::CreateSearchAndWorkPage() {
  SetSearchBox(CMainSearchBox::ForMainWindow(this, m_layout, m_hWnd));
  m_pWorkPage = std::make_shared<CMainWorkPage>(this, m_layout, m_hWnd);
}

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
