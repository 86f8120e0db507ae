#pragma once
// Kind 7: the page-timing reports of the way to the first login. Three stages, each at most once per process:
// the client start (technical type 1, when the main window is created), the scan-login page start (type 5) and
// the first completed login (type 4 with the milliseconds since the later of the two starts before it). Both
// starts set the start tick; a finish tick not above the start tick as signed 32-bit numbers (the tick counter
// crossed 2^31 ms) sends nothing, then or later. UI thread only; no lock.
//
//   CReportLoginWeb::GetInstance()->ReportClientStartStage();      // the main window, when created
//   CReportLoginWeb::GetInstance()->ReportScanLoginPageStart(5);   // the scan-login dialog
//   CReportLoginWeb::GetInstance()->ReportCantixWebFinished();     // each completed login
#include <win/types.h>

#include "report/CReportBase.h"

class CReportLoginWeb : public CReportBase {
 public:
  static CReportLoginWeb* GetInstance();

  // Technical report type 1, always.
  int ReportStartupTech();
  // The list holds only the stage number.
  int ReportStage(int stage);
  void ReportScanLoginPageStart(int stage);
  // Type "4", then the milliseconds.
  int ReportPageTime(int milliseconds);
  void ReportCantixWebFinished();
  // The main window's client-start stage: once per process, start tick = now, then ReportStartupTech.
  void ReportClientStartStage();

 private:
  CReportLoginWeb() : CReportBase(7) {}

  DWORD m_dwStartTick = 0;
  DWORD m_dwFinishTick = 0;
};
