#include <CantixCommon/Log.h>

// The logger itself arrives with the log subsystem; until then the calls return at once, as they do whenever
// no logger is running.
namespace melodex {

void WriteLog(unsigned long, const wchar_t*, ...) {}
void Log(const wchar_t*, const wchar_t*, ...) {}
void Log2(unsigned int, const wchar_t*, ...) {}

}  // namespace melodex
