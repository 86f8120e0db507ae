#pragma once
// Kind 7: the page-timing reports of the way to the first login. This part sends the client-start stage, which
// the main window reports when it is created: technical type 1, always.
//
//   CReportLoginWeb::GetInstance()->ReportStartupTech();
#include "report/CReportBase.h"

class CReportLoginWeb : public CReportBase {
 public:
  static CReportLoginWeb* GetInstance();

  int ReportStartupTech();

 private:
  CReportLoginWeb() : CReportBase(7) {}
};
