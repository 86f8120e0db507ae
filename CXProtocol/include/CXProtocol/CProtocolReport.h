#pragma once
// The technical report: technical items ("data1" to "data6" common fields, then the caller's "data9", ...) and
// the pages' product items (the caller's fields alone) share one queue sent to "/fcgi-bin/fcg_pctech_report".
// One per process, made on the report thread on first use; no timer flush.
#include <CXProtocol/CProtocolCgiBase.h>

class CProtocolReport : public CProtocolCgiBase {
 public:
  static CProtocolReport* Instance();
  CProtocolReport();
  ~CProtocolReport() override;

  int AddTechItem(const ReportItem& fields, int reportType, const CStringW& extraHeaders,
                  const CStringW& extraQuery);
  int AddPlainItem(const ReportItem& fields, const CStringW& extraHeaders, const CStringW& extraQuery);
  static ReportItem BuildCommonFields(int reportType);
};
