#pragma once
// The job of SendReportFromWeb: one report text.
#include <win/cstring.h>

struct ReportDataFromWeb {
  CStringW text;
};
