#pragma once
// The report library's exports. InitReport starts the report thread (its queue exists when InitReport returns),
// UninitReport stops it (a bounded wait; the queued items are flushed first); there is no restart. The senders
// only wrap a report into a job and post it to that thread: any thread, no lock, nonzero when posted, 0 when
// the thread is not running (the report is then lost). Lists and maps are only read.
#include <list>
#include <map>
#include <utility>

#include <win/cstring.h>

typedef std::list<std::pair<CStringW, CStringW>> ReportFieldList;
typedef std::list<CStringW> ReportValueList;
typedef std::map<CStringW, CStringW> ReportFieldMap;

extern "C" {
int InitReport();
int UninitReport();
// A behaviour report. `extraHeaders`: header lines each ended by CR LF ("Cookie: ..."); `extraQuery`: name=value
// pairs joined by "&", appended to the body.
int SendReportNew(const ReportFieldList* fields, CStringW extraHeaders, CStringW extraQuery);
// A technical report: the values become "data9", "data10", ... after the common fields.
int SendReportTechNew(int reportType, const ReportValueList* values, CStringW extraHeaders, CStringW extraQuery);
// A product report of the client's pages: the map's fields alone, in key order, to the technical address.
int SendReportCantixNew(int reportType, const ReportFieldMap* fields, CStringW extraHeaders, CStringW extraQuery);
// Reaches the report thread and is discarded there.
int SendReportFromWeb(CStringW text);
}
