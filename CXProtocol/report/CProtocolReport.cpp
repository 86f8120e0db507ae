/*
 * Feeds two kinds of item into one inherited queue: technical items, which start with the six
 * common fields, and plain items, which carry the caller's fields alone. Either kind counts
 * towards the two that trigger a send, so one post can hold both.
 */
#include <CXProtocol/CProtocolReport.h>

#include <CantixCommon/CSeqIDGenerator.h>
#include <CantixCommon/CUtil.h>
#include <CantixCommon/CZLPSharePtr.h>
#include <CantixCommon/MelodexVersion.h>

#include <win/text.h>

namespace {
CZLPSharePtr<CProtocolReport, 0, 0> g_report;
}

CProtocolReport* CProtocolReport::Instance() {
  // The check takes no lock, so calls must come from the report thread alone.
  if (!g_report.IsValid())
    g_report = new CProtocolReport();
  return g_report.Get();
}

CProtocolReport::CProtocolReport()
    : CProtocolCgiBase(L"/fcgi-bin/fcg_pctech_report", L"CProtocolReport", L"ProtocolReport", 49) {}

CProtocolReport::~CProtocolReport() = default;

ReportItem CProtocolReport::BuildCommonFields(int reportType) {
  return {
      {L"data1", win::FormatW(L"%d", reportType).c_str()},
      {L"data2", L"21"},
      {L"data3", melodex::GetOSVersion().c_str()},
      {L"data4", melodex::GetVersionValue().c_str()},
      {L"data5", Cantix::VXGetGUID().c_str()},
      {L"data6", CUtil::GetQua().c_str()},
  };
}

int CProtocolReport::AddTechItem(const ReportItem& fields, int reportType, const CStringW& extraHeaders,
                                 const CStringW& extraQuery) {
  ReportItem item = BuildCommonFields(reportType);
  // The caller's fields follow the common ones, so a caller's "data1" would lose to the report
  // type when PostData keeps the first value.
  item.insert(item.end(), fields.begin(), fields.end());
  StoreStrings(extraHeaders, extraQuery);
  PushItem(item);
  return 1;
}

int CProtocolReport::AddPlainItem(const ReportItem& fields, const CStringW& extraHeaders,
                                  const CStringW& extraQuery) {
  StoreStrings(extraHeaders, extraQuery);
  PushItem(fields);
  return 1;
}
