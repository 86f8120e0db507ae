/*
 * Builds the three outputs that the report kinds share and decides which may leave. A kind's
 * builder calls ReportByRule, which hands the statistics record to CTalloReport and the technical
 * report to SendTech, each if the channel allows it. Builders that call SendTech or SendWeb
 * directly bypass the channel check, because neither tests it.
 */
#include "report/CReportBase.h"

#include <CantixCommon/LogRedaction.h>
#include <CantixCommon/ServiceNames.h>
#include <HBHost/ReportCommandNameMap.h>

#include "report/CTalloReport.h"
#include "report/CTechReport.h"
#include "report/CVXReport.h"

bool CReportBase::TalloWanted() {
  const CString channel = CTalloReport::GetInstance()->GetReportChannel();
  return channel == L"all" || channel == L"tallo";
}

bool CReportBase::TechWanted() {
  const CString channel = CTalloReport::GetInstance()->GetReportChannel();
  return channel == L"all" || channel == L"tech";
}

CString CReportBase::I(int value) {
  CString text;
  text.Format(L"%d", value);
  return text;
}

CString CReportBase::U(unsigned value) {
  CString text;
  text.Format(L"%u", value);
  return text;
}

CString CReportBase::U64(uint64_t value) {
  CString text;
  text.Format(L"%llu", static_cast<unsigned long long>(value));
  return text;
}

CString CReportBase::FormatWebText(const CString& commandId, int resultCode, int timeCost) {
  CString text;
  text.Format(L"{\"commandid\":\"%s\", \"resultcode\":\"%d\", \"tmcost\":\"%d\"}", commandId.GetString(), resultCode,
              timeCost);
  return text;
}

// Empty when the map has no entry 1.
CString CReportBase::UploadHostName() {
  const auto& names = ReportCommandNameMap();
  const auto found = names.find(1);
  return found == names.end() ? CString() : CString(found->second.c_str());
}

CString CReportBase::WebServiceHostName() {
  std::wstring base = vocora::service::GetServerSetting(vocora::service::kCgiBase);
  const size_t scheme = base.find(L"://");
  if (scheme != std::wstring::npos)
    base.erase(0, scheme + 3);
  const size_t end = base.find_first_of(L":/?#");
  if (end != std::wstring::npos)
    base.erase(end);
  return base.c_str();
}

void CReportBase::AddTallo(int commandId, int resultCode, int timeCost, const CString& detail) {
  if (TalloWanted())
    CTalloReport::GetInstance()->AddReport(commandId, resultCode, timeCost, detail);
}

// The list is positional: type 53 with a mid and code 0 is sent as 53, mid, 0. Redaction works on
// a copy, so the caller's values stay as they were.
int CReportBase::SendTech(int techType, const std::vector<CString>& values) const {
  ReportValueList list;
  list.push_back(I(techType));
  for (const CString& value : values) {
    std::wstring safe = value.GetString();
    melodex::RedactSecrets(safe);
    list.push_back(safe.c_str());
  }
  CTechReport* tech = CTechReport::GetInstance();
  return SendReportTechNew(m_nKind, &list, tech->GetCookieHeader(), CVXReport::GetTokenQuery());
}

// TRUE only means that the builder ran: SendTech's result is dropped, and the channel may have
// suppressed either half.
BOOL CReportBase::ReportByRule(int commandId, int resultCode, int timeCost, const CString& detail, int techType,
                               const std::vector<CString>& values) const {
  AddTallo(commandId, resultCode, timeCost, detail);
  if (TechWanted())
    SendTech(techType, values);
  return TRUE;
}

int CReportBase::SendWeb(const CString& commandId, int resultCode, int timeCost) {
  return SendReportFromWeb(FormatWebText(commandId, resultCode, timeCost));
}
