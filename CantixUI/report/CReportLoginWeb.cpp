/*
 * Times the way from a start to the first completed login. ReportClientStartStage and
 * ReportScanLoginPageStart write the same start tick, so the later call overwrites the earlier
 * one. ReportCantixWebFinished takes the difference and passes it on through ReportPageTime. One
 * flag per stage makes repeated calls return at once.
 */
#include "report/CReportLoginWeb.h"

#include <CantixCommon/Log.h>

#include <win/thread.h>

namespace {

bool g_clientStartReported = false;
bool g_scanLoginStartReported = false;
bool g_loginFinishReported = false;

}  // namespace

CReportLoginWeb* CReportLoginWeb::GetInstance() {
  static CReportLoginWeb report;
  return &report;
}

int CReportLoginWeb::ReportStartupTech() {
  return SendTech(1, {});
}

int CReportLoginWeb::ReportStage(int stage) {
  // The stage number is the technical type; the list holds nothing else.
  return SendTech(stage, {});
}

void CReportLoginWeb::ReportScanLoginPageStart(int stage) {
  if (g_scanLoginStartReported)
    return;
  // Set before the send, so a failed report is not tried again.
  g_scanLoginStartReported = true;
  m_dwStartTick = GetTickCount();
  ReportStage(stage);
}

int CReportLoginWeb::ReportPageTime(int milliseconds) {
  return SendTech(4, {I(milliseconds)});
}

void CReportLoginWeb::ReportCantixWebFinished() {
  if (g_loginFinishReported)
    return;
  g_loginFinishReported = true;
  m_dwFinishTick = GetTickCount();
  // Start 1000 and finish 4500 report 3500; equal ticks report nothing.
  if (static_cast<int32_t>(m_dwFinishTick) > static_cast<int32_t>(m_dwStartTick)) {
    const int loadTime = static_cast<int>(m_dwFinishTick - m_dwStartTick);
    melodex::WriteLog(melodex::kLogInfo, L"CReportLoginWeb::ReportCantixWebFinished(), nTimeWorth = %d", loadTime);
    ReportPageTime(loadTime);
  }
}

void CReportLoginWeb::ReportClientStartStage() {
  if (g_clientStartReported)
    return;
  g_clientStartReported = true;
  m_dwStartTick = GetTickCount();
  ReportStartupTech();
}
