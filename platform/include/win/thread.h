#pragma once
// Threads, thread-local slots, sleeping and time. Every function may be called from any thread.
//
// A thread handle becomes signalled when its thread ends; the thread object lives while the thread runs or a
// handle holds it. Thread ids are the 32-bit kernel thread ids. Every thread (also std::thread and the main
// thread) abandons the mutexes it still owns when it ends.
//
// There is no TerminateThread: a thread cannot be killed safely inside a process. Its owner asks it to stop
// (a flag or an event) and waits for its handle with a bounded time-out; a thread that does not end in time is
// logged and left running.
//
// Time: GetTickCount, GetTickCount64, Sleep and QueryPerformanceCounter follow the injectable clock
// (win/clock.h). The system and local times (FILETIME, SYSTEMTIME) are the wall clock.
#include <win/sync.h>
#include <win/types.h>

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define STILL_ACTIVE 259u
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define TLS_MINIMUM_AVAILABLE 64

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// dwStackSize 0 gives the default stack. With CREATE_SUSPENDED the thread waits for ResumeThread before it runs
// the routine. lpThreadId (may be null) receives the new thread's id.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes,
                    SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter,
                    DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
// The C run-time form: returns the thread handle as an integer, 0 on failure (errno set).
uintptr_t _beginthreadex(void* security,
                         unsigned stack_size,
                         unsigned(__stdcall* start_address)(void*),
                         void* arglist,
                         unsigned initflag,
                         unsigned* thrdaddr);
// Ends the calling thread with an exit code. The stack is unwound (destructors run), so it must not be called
// from below a noexcept function.
[[noreturn]] void ExitThread(DWORD dwExitCode);
[[noreturn]] void _endthreadex(unsigned retval);
// Returns the previous suspend count (0 for a thread that runs), (DWORD)-1 on failure. Only a thread made
// suspended by CreateThread can be resumed; there is no SuspendThread.
DWORD ResumeThread(HANDLE hThread);

// The pseudo-handle (HANDLE)-2 of the calling thread; closing it does nothing.
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
DWORD GetThreadId(HANDLE Thread);
// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// Recorded only: the system's scheduling is not changed.
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);

DWORD TlsAlloc();
LPVOID TlsGetValue(DWORD dwTlsIndex);
BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);
// Clears the slot's value in every thread.
BOOL TlsFree(DWORD dwTlsIndex);

// Sleep(0) yields; Sleep(n) returns when the clock reached its start + n.
void Sleep(DWORD dwMilliseconds);
BOOL SwitchToThread();
// Milliseconds of the clock; GetTickCount is their low 32 bits and wraps after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Counts 100-nanosecond units of the clock (frequency 10 000 000, as common Windows systems report), so that
// callers multiplying the count by 1000 or 10^6 before dividing by the frequency keep far from overflow.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

// FILETIME: 100-nanosecond units since 1601-01-01 00:00 UTC.
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
// Fails with ERROR_INVALID_PARAMETER for a field out of range (wDayOfWeek is ignored).
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
// Local time follows the system's time zone (TZ), with the offset in force at the given moment.
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);
