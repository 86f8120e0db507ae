#pragma once
// The behaviour report: the callers' product events plus five common fields of the client and its system, sent
// to "/fcgi-bin/fcg_cvdc_report". One per process, made on the report thread on first use; the report thread's
// timer flushes it every five minutes.
#include <CXProtocol/CProtocolCgiBase.h>

class CProtocolBehaviorReport : public CProtocolCgiBase {
 public:
  static CProtocolBehaviorReport* Instance();
  CProtocolBehaviorReport();
  ~CProtocolBehaviorReport() override;

  // The caller's pairs, then the common fields: a caller's field of a common name wins.
  int AddItem(const ReportItem& fields, const CStringW& extraHeaders, const CStringW& extraQuery);
  // "platform", "os_version", "app_version", "device_info", "qua", in this order.
  static ReportItem BuildCommonFields();
};
