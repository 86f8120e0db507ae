#pragma once
// The one log call of every deliverable. Lines go to the process's log file and to the shared-memory ring; the
// level picks the letter and the outputs. Until the logger runs (and after it is gone) every call returns at once.
#include <win/types.h>

namespace melodex {

enum LogLevel : unsigned long {
  kLogDebug = 1,
  kLogInfo = 2,
  kLogError = 4,
  kLogCritical = 8,
};

// `format` has Windows printf meanings (%s is a wide string).
void WriteLog(unsigned long level, const wchar_t* format, ...);
// Level 1; the first argument plays no part.
void Log(const wchar_t* unused, const wchar_t* format, ...);
void Log2(unsigned int unused, const wchar_t* format, ...);

}  // namespace melodex
