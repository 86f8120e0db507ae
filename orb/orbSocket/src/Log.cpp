/*
 * Formats log lines and hands them to the installed callback, or to standard output when there is
 * none. It also holds two small atomic helpers, for cookies and for counters.
 */
#include "Log.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>

namespace orbsocket {
namespace {

// Atomic, so it can be changed while other threads log; setting null brings back standard output.
std::atomic<LogCallback> g_callback{nullptr};
constexpr int kLineBytes = 2048;

// A line is cut at 2047 bytes; it is built on the writing thread's stack, as lines come from every thread.
void Deliver(LOG_LEVEL level, const char* tag, const char* line) {
  if (LogCallback callback = g_callback.load())
    callback(level, tag, line);
  else
    printf("%s\n", line);
}

void Write(LOG_LEVEL level, const char* tag, const char* format, va_list args) {
  char line[kLineBytes];
  vsnprintf(line, kLineBytes, format, args);
  line[kLineBytes - 1] = 0;
  Deliver(level, tag, line);
}

}  // namespace

void SetLogCallback(LogCallback callback) { g_callback.store(callback); }

void LogLine::Write(LOG_LEVEL level, const char* tag) {
  // Ends the text at its current length; it is delivered as it stands, so a percent sign in it is
  // harmless.
  m_text[m_length] = 0;
  Deliver(level, tag, m_text);
}

#define ORBSOCKET_WRITER(name, level)                  \
  void name(const char* tag, const char* format, ...) { \
    va_list args;                                       \
    va_start(args, format);                             \
    Write(level, tag, format, args);                    \
    va_end(args);                                       \
  }
ORBSOCKET_WRITER(LogError, LOG_LEVEL_ERROR)
ORBSOCKET_WRITER(LogInfo, LOG_LEVEL_INFO)
ORBSOCKET_WRITER(LogDebug, LOG_LEVEL_DEBUG)

uint32_t CookieMgr::GetCookie() {
  // Zero is skipped on wrap-around: a counter at 0xFFFFFFFF gives 0, so the second step returns 1.
  uint32_t cookie = m_counter.fetch_add(1) + 1;
  if (cookie == 0)
    cookie = m_counter.fetch_add(1) + 1;
  return cookie;
}

// Returns the new value: 5 with -2 added gives 3.
int AtomicAdd(int volatile* target, int value) {
  return __atomic_add_fetch(target, value, __ATOMIC_SEQ_CST);
}

}  // namespace orbsocket
