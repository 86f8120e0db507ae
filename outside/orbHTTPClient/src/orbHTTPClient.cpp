/*
 * Writes each call into one process-wide record and answers 1 whatever the arguments are. The
 * proxy's texts are copied into the record, so the caller may free them afterwards.
 */
#include <orbCallRecord/CallRecord.h>
#include <orbHTTPClient/orbHTTPClient.h>

namespace {
orbstandin::CallRecord g_record;
}

extern "C" {

int orbHTTPStartup() {
  g_record.Add("orbHTTPStartup");
  return 1;
}

int orbHTTPSetDefaultProxy(const HTTPProxyInfo* p) {
  using orbstandin::Text;
  // A null proxy is recorded as a single "(null)"; otherwise six fields are written, and the field
  // named zero is left out.
  if (!p)
    g_record.Add("orbHTTPSetDefaultProxy", {"(null)"});
  else
    g_record.Add("orbHTTPSetDefaultProxy", {std::to_string(p->kind), Text(p->host), std::to_string(p->port),
                                            Text(p->fourth), Text(p->fifth), Text(p->sixth)});
  return 1;
}

int orbHTTPSetDownloadDirectory(const char* folder) {
  g_record.Add("orbHTTPSetDownloadDirectory", {orbstandin::Text(folder)});
  return 1;
}

}  // extern "C"

const std::vector<std::string>& orbHTTPClientCalls() { return g_record.Calls(); }
void orbHTTPClientClearCalls() { g_record.Clear(); }
