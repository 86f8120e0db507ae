/*
 * Keeps the process-wide shut-down flag and answers which thread is the launcher's main thread and
 * how hosts are resolved. The test overrides are atomics read on every call, and null or 0 falls
 * through to the real source.
 */
#include "AsyncAPI/AsyncApiRuntime.h"

#include <CantixCommon/Log.h>
#include <CantixCommon/SystemAPI.h>
#include <win/module.h>
#include <win/process.h>
#include <win/thread.h>

#include <atomic>
#include <mutex>
#include <string>

namespace Util::SystemAPI {

namespace {

std::atomic<Resolver> g_resolver{nullptr};
std::atomic<bool> g_shutDown{false};
std::atomic<DWORD> g_testMainThread{0};

struct MainThreadState {
  std::mutex lock;
  bool checkedLauncher = false;
  bool launcher = false;
  DWORD mainThreadId = 0;
};

MainThreadState& MainState() {
  static auto* state = new MainThreadState;  // outlives workers still running at exit
  return *state;
}

}  // namespace

hostent* ResolveHost(const char* name) {
  if (Resolver r = g_resolver.load())
    return r(name);
  return win::GetHostByName(name);
}

void SetResolverForTesting(Resolver resolver) {
  g_resolver.store(resolver);
}

void SetClientMainThreadForTesting(DWORD threadId) {
  g_testMainThread.store(threadId);
}

bool IsShutDown() {
  return g_shutDown.load();
}

bool MarkShutDown() {
  // exchange returns the earlier value, so among racing callers only the one that turned false
  // into true gets true.
  return !g_shutDown.exchange(true);
}

void LogAssert(const wchar_t* operation, int line) {
  melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"AsyncAPI", line,
                    operation);
}

bool IsClientMainThread() {
  if (DWORD test = g_testMainThread.load())
    return GetCurrentThreadId() == test;
  MainThreadState& s = MainState();
  std::lock_guard guard(s.lock);
  // The executable's name cannot change while it runs, so it is compared once and the answer kept
  // under the lock.
  if (!s.checkedLauncher) {
    s.checkedLauncher = true;
    wchar_t path[260] = {};
    GetModuleFileNameW(nullptr, path, 260);
    std::wstring p(path);
    size_t cut = p.find_last_of(L"/\\");
    // Only the part after the last separator is compared; a path with no separator counts as not
    // the launcher.
    s.launcher = cut != std::wstring::npos && win::ProcessNameMatches(p.substr(cut + 1), L"Vocora.exe");
  }
  // The first thread of a process: here its thread id is the process id.
  if (s.mainThreadId == 0)
    s.mainThreadId = GetCurrentProcessId();
  return s.launcher && GetCurrentThreadId() == s.mainThreadId;
}

}  // namespace Util::SystemAPI
