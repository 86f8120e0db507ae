#pragma once
// Small helpers of the process and shared-memory tests. CloseHandle and WaitForSingleObject belong to the sync
// code; until they are here the tests close and wait through the kernel core directly (same semantics).
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <win/process.h>

#include "kernel/FdObject.h"
#include "kernel/KernelObject.h"
#include "kernel/Utf8.h"
#include "testing/TestHome.h"

namespace proctest {

inline void Close(HANDLE h) {
  win::detail::RemoveHandle(h);
}

inline DWORD Wait(HANDLE h, DWORD ms) {
  win::detail::ObjectPtr obj = win::detail::ReferenceHandle(h);
  return obj ? win::detail::WaitObjects(&obj, 1, false, ms) : WAIT_FAILED;
}

inline int FdOf(HANDLE h) {
  auto obj = std::dynamic_pointer_cast<win::detail::FdObject>(win::detail::ReferenceHandle(h));
  return obj ? obj->Fd() : -1;
}

inline std::wstring ChildPath() {
  return win::detail::Utf8ToWide(vocora::testing::ProgramDir() + "/proc_child");
}

// `"<helper>" ` + args, the helper's path quoted as a caller would.
inline std::wstring ChildLine(const std::wstring& args) {
  return L"\"" + ChildPath() + L"\" " + args;
}

struct ChildRun {
  BOOL started = FALSE;
  DWORD error = 0;
  DWORD exitCode = 0;
  std::string out;
};

// Starts `cmdLine` with its standard output on a pipe, reads it to the end and waits (10 s at most) for the exit.
inline ChildRun RunChild(std::wstring cmdLine,
                         LPCWSTR appName = nullptr,
                         LPVOID env = nullptr,
                         DWORD flags = 0,
                         LPCWSTR dir = nullptr) {
  ChildRun run;
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0))
    return run;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = w;
  PROCESS_INFORMATION pi{};
  run.started = CreateProcessW(appName, cmdLine.data(), nullptr, nullptr, TRUE, flags, env, dir, &si, &pi);
  run.error = GetLastError();
  Close(w);
  if (run.started) {
    char buf[4096];
    ssize_t n;
    while ((n = read(FdOf(r), buf, sizeof(buf))) > 0)
      run.out.append(buf, size_t(n));
    if (Wait(pi.hProcess, 10000) == WAIT_OBJECT_0)
      GetExitCodeProcess(pi.hProcess, &run.exitCode);
    Close(pi.hProcess);
    Close(pi.hThread);
  }
  Close(r);
  return run;
}

}  // namespace proctest
