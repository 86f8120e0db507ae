#include "report/CReportLoginWeb.h"

CReportLoginWeb* CReportLoginWeb::GetInstance() {
  static CReportLoginWeb report;
  return &report;
}

int CReportLoginWeb::ReportStartupTech() {
  return SendTech(1, {});
}
