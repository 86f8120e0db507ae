/*
 * Turns wide strings from the setters into UTF-8 in fixed global buffers, which the signal handler
 * later only reads and writes to the log. SetExceptionCatcher stores the log path before it
 * installs OnFatal, so the handler has a path from its first run. Once g_inHandler is set, a
 * further fatal signal goes straight to the default action without a second report.
 */
#include <FaultTrap/FaultTrap.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <win/text.h>

#include <string>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kText = 256;
// Filled before a crash, read by the handler: fixed buffers, never allocated there.
char g_logPath[4096];
char g_muid[kText];
char g_avLog[kText];
char g_altStack[64 * 1024];
volatile sig_atomic_t g_inHandler = 0;

// Converts in two passes, the first only asking for the byte count. Null text or a failed
// conversion stores an empty string. `size` must be at least 1, as one byte is kept for the
// terminator.
void Store(char* out, size_t size, const wchar_t* text) {
  std::string utf8;
  if (text) {
    const std::wstring w(text);
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    utf8.resize(n > 0 ? n : 0);
    if (n > 0)
      WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), utf8.data(), n, nullptr, nullptr);
  }
  const size_t len = utf8.size() < size - 1 ? utf8.size() : size - 1;
  memcpy(out, utf8.data(), len);
  out[len] = '\0';
}

void Put(int fd, const char* s) {
  size_t len = strlen(s);
  while (len) {
    const ssize_t n = write(fd, s, len);
    if (n <= 0)
      return;
    s += n;
    len -= static_cast<size_t>(n);
  }
}

// Fills the digits from the end of the buffer: 11 puts '1' at index 22, then at 21, and prints
// from there. The do-while makes 0 print as "0".
void PutNumber(int fd, unsigned long long v) {
  char buf[24];
  int i = sizeof buf - 1;
  buf[i] = '\0';
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && i > 0);
  Put(fd, buf + i);
}

void OnFatal(int sig) {
  if (!g_inHandler) {
    g_inHandler = 1;
    const int fd = open(g_logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      Put(fd, "crash: signal ");
      PutNumber(fd, static_cast<unsigned>(sig));
      Put(fd, " pid ");
      PutNumber(fd, static_cast<unsigned long long>(getpid()));
      Put(fd, " tid ");
      PutNumber(fd, static_cast<unsigned long long>(syscall(SYS_gettid)));
      struct timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      Put(fd, " time ");
      PutNumber(fd, static_cast<unsigned long long>(now.tv_sec));
      Put(fd, " muid ");
      Put(fd, g_muid);
      Put(fd, "\n");
      void* frames[64];
      const int n = backtrace(frames, 64);
      backtrace_symbols_fd(frames, n, fd);
      close(fd);
    }
  }
  // The default action ends the process as the signal would have.
  signal(sig, SIG_DFL);
  // The signal is blocked while its own handler runs, so this one stays pending and takes its
  // default action when OnFatal returns.
  raise(sig);
}

}  // namespace

extern "C" BOOL SetExceptionCatcher(const wchar_t* folder, const wchar_t* logName, int) {
  if (!folder || !logName)
    return FALSE;
  std::wstring path(folder);
  // An empty folder gets no slash, which leaves the log name relative instead of placing it in the
  // root.
  if (!path.empty() && path.back() != L'/')
    path += L'/';
  path += logName;
  Store(g_logPath, sizeof g_logPath, path.c_str());
  static bool installed = false;
  if (installed)
    return TRUE;
  void* frames[1];
  backtrace(frames, 1);  // loads the unwinder now, not inside the handler
  stack_t ss{};
  ss.ss_sp = g_altStack;
  ss.ss_size = sizeof g_altStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_handler = OnFatal;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals)
    sigaction(sig, &sa, nullptr);
  installed = true;
  return TRUE;
}

extern "C" void SetExceptionMuid(const wchar_t* muid) {
  Store(g_muid, sizeof g_muid, muid);
}

extern "C" void SetAVSdkLogPath(const wchar_t* path) {
  Store(g_avLog, sizeof g_avLog, path);
}

extern "C" const char* GetExceptionMuid() {
  return g_muid;
}

extern "C" const char* GetAVSdkLogPath() {
  return g_avLog;
}
