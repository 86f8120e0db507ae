#pragma once
// The crash catcher. SetExceptionCatcher installs handlers of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (on an
// alternate stack, so a stack overflow is caught too); a fatal signal appends to "<folder><logName>" the signal,
// the process and thread ids, the time, the user id given to SetExceptionMuid and a backtrace, using only
// async-signal-safe calls, then re-raises the signal with its default action. Call it on the main thread at
// start-up; later calls only change the log's path. The setters only store their text (cut at 255 bytes).
#include <win/types.h>

extern "C" {
BOOL SetExceptionCatcher(const wchar_t* folder, const wchar_t* logName, int flag);
void SetExceptionMuid(const wchar_t* muid);
void SetAVSdkLogPath(const wchar_t* path);
// What the setters stored (for the client's own reports), as UTF-8.
const char* GetExceptionMuid();
const char* GetAVSdkLogPath();
}
