/*
 * Keeps one hidden window with a blank page frame. Create makes the window first, as the frame
 * attaches to one of its elements; teardown runs the other way, frame before window, from Shutdown
 * or the destroy event.
 */
#include "report/CReportDataFromWeb.h"

#include <CantixCommon/Log.h>
#include <CantixHBWrapper/Browser/BrowserFrameWb.h>

CReportDataFromWeb* CReportDataFromWeb::GetInstance() {
  static CReportDataFromWeb* page = new CReportDataFromWeb;  // lives until exit, like the client's other pages
  return page;
}

CReportDataFromWeb::~CReportDataFromWeb() {
  DestroyPageFrame();
}

void CReportDataFromWeb::Create() {
  if (m_pWnd)
    return;
  CreateByXtml(nullptr, L"platformxtml:Cantix.xml|ReportDataWebPage", true, true);
  if (!m_pWnd) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"Report\\ReportFromWeb",
                      46, L"m_pWnd");
    return;
  }
  if (!m_pBrowserFrame) {
    m_pBrowserFrame = new CBrowserFrameWb(this);
    m_pBrowserFrame->AttachToElementByName(m_pWnd, L"BrowserFrame");
    m_pBrowserFrame->OpenUrl(L"about:blank", m_pWnd, 0);
    m_strCurrentUrl = L"about:blank";
  }
}

// Clearing the pointer turns a repeated call into a no-op, so Shutdown, the destroy event and the
// destructor can each call this.
void CReportDataFromWeb::DestroyPageFrame() {
  if (!m_pBrowserFrame)
    return;
  m_pBrowserFrame->Destroy();
  delete m_pBrowserFrame;
  m_pBrowserFrame = nullptr;
}

HRESULT CReportDataFromWeb::OnHBEvent_Destroy(INVData* data) {
  DestroyPageFrame();
  return CPWHBWindow::OnHBEvent_Destroy(data);
}

void CReportDataFromWeb::Shutdown() {
  if (!m_pBrowserFrame && !m_pWnd)
    return;
  DestroyPageFrame();
  Destroy();
}
