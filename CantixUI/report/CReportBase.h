#pragma once
// What every report kind of the builders shares: the kind number that its technical reports carry, the channel
// rule, and the three things a builder can produce (a statistics record, a technical report, a web text).
//
// The channel rule (the setting CTalloReport read at Start, compared as a whole, with case): statistics records
// when it is "all" or "tallo", technical reports and web texts when it is "all" or "tech". Builders that the
// tables mark "always" send their technical report and web text whatever it says.
//
// Kind objects are process singletons without state of their own (the kind number never changes), so builders
// take no lock and run on their caller's thread. Values of technical reports pass through the logger's redaction
// rule first (a CGI address may carry the login key or its token); the report header block and the token query
// travel only to the report service.
#include <CXProtocol/CXProtocol.h>
#include <stdint.h>

#include <vector>

#include <win/cstring.h>

class CReportBase {
 public:
  int GetKind() const { return m_nKind; }

  // The channel rule.
  static bool TalloWanted();
  static bool TechWanted();

  // Number texts of the lists: "%d", "%u" and "%llu" (the value widened without sign).
  static CString I(int value);
  static CString U(unsigned value);
  static CString U64(uint64_t value);
  // The web text {"commandid":"%s", "resultcode":"%d", "tmcost":"%d"}.
  static CString FormatWebText(const CString& commandId, int resultCode, int timeCost);
  // The upload service's host name (statistics command 1) and the web service's host name (the host of the
  // "SERVER_"/"CgiBase" setting, without scheme, port or path).
  static CString UploadHostName();
  static CString WebServiceHostName();

 protected:
  explicit CReportBase(int kind) : m_nKind(kind) {}
  CReportBase(const CReportBase&) = delete;
  CReportBase& operator=(const CReportBase&) = delete;

  // The statistics record, when the channel rule allows it.
  static void AddTallo(int commandId, int resultCode, int timeCost, const CString& detail);
  // The technical report of this kind: the type, then the values, with the header block and the token query.
  int SendTech(int techType, const std::vector<CString>& values) const;
  // A builder under the channel rule: the statistics record, then the technical report. TRUE.
  BOOL ReportByRule(int commandId, int resultCode, int timeCost, const CString& detail, int techType,
                    const std::vector<CString>& values) const;
  // The web text, handed to the report library.
  static int SendWeb(const CString& commandId, int resultCode, int timeCost);

 private:
  const int m_nKind;
};
