/*
 * Records startup and cleanup in one process-wide list; neither depends on the other, so any order
 * of calls is accepted.
 */
#include <orbCallRecord/CallRecord.h>
#include <orbIPC/orbIPC.h>

namespace {
orbstandin::CallRecord g_record;
}

extern "C" {

int IPCStartup(const char* name) {
  g_record.Add("IPCStartup", {orbstandin::Text(name)});
  return 1;
}

void IPCCleanup() { g_record.Add("IPCCleanup"); }

}  // extern "C"

const std::vector<std::string>& orbIPCCalls() { return g_record.Calls(); }
void orbIPCClearCalls() { g_record.Clear(); }
