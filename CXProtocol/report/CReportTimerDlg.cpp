/*
 * Drives the periodic flush of the behaviour report with a window timer. The message loop of the
 * thread that creates the window delivers WM_TIMER to WndProc, so the flush runs on the queue's
 * own thread and needs no lock.
 */
#include <CXProtocol/CProtocolBehaviorReport.h>
#include <CXProtocol/CReportTimerDlg.h>

#include <CantixCommon/CZLPSharePtr.h>

#include <atomic>

namespace {
CZLPSharePtr<CReportTimerDlg, 0, 0> g_timerDlg;
std::atomic<UINT> g_interval{CReportTimerDlg::kDefaultInterval};
const wchar_t kClassName[] = L"VocoraReportTimerWnd";
}  // namespace

CReportTimerDlg* CReportTimerDlg::Instance() {
  if (!g_timerDlg.IsValid())
    g_timerDlg = new CReportTimerDlg();
  return g_timerDlg.Get();
}

void CReportTimerDlg::SetInterval(UINT ms) {
  g_interval = ms;
}

bool CReportTimerDlg::CreateTimerWindow() {
  if (m_created)
    return m_hWnd != nullptr;
  // Set before the attempt, so a failed creation is not retried; later calls only tell whether a
  // window exists.
  m_created = true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WndProc;
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
  m_hWnd = CreateWindowExW(0x88, kClassName, kClassName, 0x80880000, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!m_hWnd)
    return false;
  // With no callback given, the timer arrives in WndProc as WM_TIMER with kFlushTimer in wParam.
  SetTimer(m_hWnd, kFlushTimer, g_interval, nullptr);
  return true;
}

void CReportTimerDlg::DestroyTimerWindow() {
  if (!m_hWnd)
    return;
  KillTimer(m_hWnd, kFlushTimer);
  DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

LRESULT CALLBACK CReportTimerDlg::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      return 0;
    case WM_TIMER:
      if (wParam == kFlushTimer)
        CProtocolBehaviorReport::Instance()->PostData();
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}
