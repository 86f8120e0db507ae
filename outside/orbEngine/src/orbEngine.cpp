/*
 * Notes each call in a record shared by the whole process and returns at once; only the result of
 * orbRunApplication can be chosen by a test.
 */
#include <orbCallRecord/CallRecord.h>
#include <orbEngine/orbEngine.h>

namespace {
orbstandin::CallRecord g_record;
// Stays as set until the next orbEngineSetRunResult; clearing the calls does not reset it.
int g_runResult = 0;
}  // namespace

extern "C" {

int orbSetCoreAppName(const char* name) {
  g_record.Add("orbSetCoreAppName", {orbstandin::Text(name)});
  return 1;
}

int orbRunApplication(const char* configFile) {
  g_record.Add("orbRunApplication", {orbstandin::Text(configFile)});
  return g_runResult;
}

int orbExitApplication() {
  g_record.Add("orbExitApplication");
  return 1;
}

}  // extern "C"

void orbEngineSetRunResult(int result) { g_runResult = result; }
const std::vector<std::string>& orbEngineCalls() { return g_record.Calls(); }
void orbEngineClearCalls() { g_record.Clear(); }
