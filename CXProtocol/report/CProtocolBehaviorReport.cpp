/*
 * Builds the behaviour report's items, the caller's pairs followed by five client and system
 * fields, and pushes them into the inherited queue with the headers and query of the add.
 */
#include <CXProtocol/CProtocolBehaviorReport.h>

#include <CantixCommon/CSeqIDGenerator.h>
#include <CantixCommon/CUtil.h>
#include <CantixCommon/CZLPSharePtr.h>
#include <CantixCommon/MelodexVersion.h>

namespace {
CZLPSharePtr<CProtocolBehaviorReport, 0, 0> g_behaviorReport;
}

CProtocolBehaviorReport* CProtocolBehaviorReport::Instance() {
  if (!g_behaviorReport.IsValid())
    g_behaviorReport = new CProtocolBehaviorReport();
  return g_behaviorReport.Get();
}

CProtocolBehaviorReport::CProtocolBehaviorReport()
    : CProtocolCgiBase(L"/fcgi-bin/fcg_cvdc_report", L"CProtocolBehaviorReport", L"ProtocolBehaviorReport", 53) {}

CProtocolBehaviorReport::~CProtocolBehaviorReport() = default;

ReportItem CProtocolBehaviorReport::BuildCommonFields() {
  return {
      {L"platform", L"21"},
      {L"os_version", melodex::GetOSVersion().c_str()},
      {L"app_version", melodex::GetVersionValue().c_str()},
      {L"device_info", Cantix::VXGetGUID().c_str()},
      {L"qua", CUtil::GetQua().c_str()},
  };
}

int CProtocolBehaviorReport::AddItem(const ReportItem& fields, const CStringW& extraHeaders,
                                     const CStringW& extraQuery) {
  ReportItem item = fields;
  ReportItem common = BuildCommonFields();
  // Appending matters: PostData keeps the first value of a repeated key, so a caller's "platform"
  // beats the "21" added here.
  item.splice(item.end(), common);
  // Stored before the push, because PushItem may send at once and the post reads these strings.
  StoreStrings(extraHeaders, extraQuery);
  PushItem(item);
  return 1;
}
