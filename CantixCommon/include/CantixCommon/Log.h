#pragma once
// The one log call of every deliverable. Lines go to the process's log file and to the shared-memory ring; the
// level picks the letter and the outputs. Until the logger runs (and after it is gone) every call returns at once.
// Values of secrets (key=, skey=, Cookie:, Set-Cookie:, Authorization:, passwords) are redacted in every line by
// the logger itself; callers need do nothing.
#include <atomic>

#include <win/text.h>
#include <win/types.h>

namespace melodex {

enum LogLevel : unsigned long {
  kLogDebug = 1,
  kLogInfo = 2,
  kLogError = 4,
  kLogCritical = 8,
};

// The levels some output takes now: all of them until the logger has read its masks, none once it is gone.
extern std::atomic<unsigned long> g_logLevels;
// False when a line of `level` would be dropped: a caller may then skip building the line's arguments.
inline bool LogLevelWanted(unsigned long level) {
  return (level & g_logLevels.load(std::memory_order_relaxed)) != 0;
}

// `format` has Windows printf meanings (%s is a wide string).
void WriteLog(unsigned long level, const wchar_t* format, ...);
// Level 1; the first argument plays no part.
void Log(const wchar_t* unused, const wchar_t* format, ...);
void Log2(unsigned int unused, const wchar_t* format, ...);
// Formats into 512 characters (cut, after sending "Truncation occurred\n") and sends the text to the debugger
// output, which is standard error here. Does not touch the logger.
void OutputDebugLog(const wchar_t* format, ...);
// Mask of both outputs, or of one (1 file, 2 memory), set to 0.
void StopLog();
void StopLog(unsigned long type);
// Makes the watch thread read the masks from the registry again; 0 without a logger, event or watch thread.
BOOL ResetLog();
// Stops the log worker, then the watch thread (3000 ms each).
void StopLogThread();
// Exports the memory ring oldest-first into "<cache>Log/<exe>/<exe>_<pid>_ExportMemoryLog_<time>.log" and
// copies it into "<cache>Log/MemroyLog/"; 1 with `path` set on success, else 0.
int ExportMemLog(CString& path);
// The export step alone.
int SaveMemroyLog(CString& path);

}  // namespace melodex
