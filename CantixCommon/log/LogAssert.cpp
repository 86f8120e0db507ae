/*
 * Turns a failed check into an error-level log line; the caller then carries on.
 */
#include "log/LogAssert.h"

#include <CantixCommon/Log.h>

namespace melodex {

void LogAssert(const wchar_t* source, int line, const wchar_t* expression) {
  WriteLog(kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", source, line, expression);
}

}  // namespace melodex
