// CreateProcessW: a Windows command line split by the Windows rules and started with posix_spawn.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <win/process.h>

#include "kernel/FdObject.h"
#include "kernel/Utf8.h"
#include "process/ProcessObject.h"

extern char** environ;

namespace {

// Compares the last four bytes without regard to case, so "Tool.EXE" matches.
bool EndsWithExe(const std::string& s) {
  if (s.size() < 4)
    return false;
  std::string tail = s.substr(s.size() - 4);
  for (char& c : tail)
    c = char(tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

// Folder of the running executable, without the final slash; empty when the link cannot be read.
// readlink writes no terminating zero, so the string is built from the returned length.
std::string ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0)
    return {};
  std::string path(buf, size_t(n));
  return path.substr(0, path.rfind('/'));
}

// The file to run for `name`, or empty with `*err` set. See CreateProcessW in win/process.h for the search.
std::string ResolveProgram(const std::wstring& name, DWORD* err) {
  std::string p = win::detail::WideToUtf8(name);
  for (char& c : p)
    if (c == '\\')
      c = '/';
  if (p.empty()) {
    *err = ERROR_FILE_NOT_FOUND;
    return {};
  }
  std::vector<std::string> candidates;
  // The name as written comes first, then the same name without its ending: "/opt/tool.exe" also
  // tries "/opt/tool", the usual form of a native program.
  auto addBoth = [&](const std::string& path) {
    candidates.push_back(path);
    if (EndsWithExe(path))
      candidates.push_back(path.substr(0, path.size() - 4));
  };
  // A slash anywhere makes the name a path, and then neither the program's own folder nor PATH is
  // searched.
  if (p.find('/') != std::string::npos) {
    if (p[0] != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof(cwd)))
        p = std::string(cwd) + "/" + p;  // absolute, so the child's own folder does not change its meaning
    }
    addBoth(p);
  } else {
    std::string own = ProgramFolder();
    if (!own.empty())
      addBoth(own + "/" + p);
    const char* path = getenv("PATH");
    std::string list = path ? path : "";
    size_t start = 0;
    // With "<=" the step past the last entry ends the loop: for "/bin", end is 4 and start becomes
    // 5. An unset PATH gives one pass with an empty entry, which is skipped.
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos)
        end = list.size();
      std::string dir = list.substr(start, end - start);
      if (!dir.empty() && dir[0] == '/')  // empty or relative entries would mean the current folder
        addBoth(dir + "/" + p);
      start = end + 1;
    }
  }
  *err = ERROR_FILE_NOT_FOUND;
  // The first regular file that may be executed wins. One that may not be executed does not stop
  // the search, but it changes the error reported if nothing better follows from "not found" to
  // "access denied".
  for (const auto& c : candidates) {
    struct stat st;
    if (stat(c.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (access(c.c_str(), X_OK) == 0)
      return c;
    *err = ERROR_ACCESS_DENIED;
  }
  return {};
}

// The block is a run of zero-terminated strings closed by an empty one: "A=1", "B=2", "" gives two
// entries. The caller must pass a block that ends this way, since no length limits the walk.
std::vector<std::string> EnvironmentBlock(const void* block, bool wide) {
  std::vector<std::string> env;
  if (wide) {
    for (auto* p = static_cast<const wchar_t*>(block); *p; p += wcslen(p) + 1)
      env.push_back(win::detail::WideToUtf8(p));
  } else {
    for (auto* p = static_cast<const char*>(block); *p; p += strlen(p) + 1)
      env.emplace_back(p);
  }
  return env;
}

// Takes the error number that posix_spawn returns; that function reports failure by its result,
// not through errno.
DWORD SpawnError(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN:
      return ERROR_NOT_ENOUGH_MEMORY;
    case E2BIG:
      return ERROR_BAD_LENGTH;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// The pointers borrow the strings' own buffers, so the vector passed in must outlive the result
// and stay unchanged while it is used. The null at the end is how exec finds the end of argv and
// envp.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Descriptors that stay open until the spawn is done.
struct TempFds {
  std::vector<int> fds;
  ~TempFds() {
    for (int fd : fds)
      close(fd);
  }
};

// Checks the extra descriptors: open, each placed at its own number from 3 on.
bool ValidExtraFds(const win::ChildFd* fds, size_t count) {
  if (count && !fds)
    return false;
  // F_GETFD fails on a descriptor that is not open, which makes it a cheap test. Two entries with
  // the same target are refused, because the later dup2 would silently replace the earlier one.
  for (size_t i = 0; i < count; ++i) {
    if (fds[i].childFd < 3 || fds[i].childFd >= win::kMaxChildFd || fcntl(fds[i].fd, F_GETFD) < 0)
      return false;
    for (size_t j = 0; j < i; ++j)
      if (fds[j].childFd == fds[i].childFd)
        return false;
  }
  return true;
}

// Shared body of CreateProcessW and SpawnWithFds. It resolves the program, converts arguments,
// environment and folder, lists the descriptor changes for the child, spawns it and hands it to
// ChildWatcher. Failures set the last error and return FALSE before the output structure is
// written.
BOOL Spawn(LPCWSTR lpApplicationName,
           LPWSTR lpCommandLine,
           BOOL bInheritHandles,
           DWORD dwCreationFlags,
           LPVOID lpEnvironment,
           LPCWSTR lpCurrentDirectory,
           LPSTARTUPINFOW lpStartupInfo,
           const win::ChildFd* extraFds,
           size_t extraCount,
           LPPROCESS_INFORMATION lpProcessInformation) {
  if (!lpProcessInformation || (!lpApplicationName && !lpCommandLine) || !ValidExtraFds(extraFds, extraCount)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::wstring> wargs;
  if (lpCommandLine)
    wargs = win::CommandLineToArgv(lpCommandLine);
  // A null or empty command line leaves no arguments, so the application name serves as argv[0].
  if (wargs.empty()) {
    if (!lpApplicationName) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    wargs.push_back(lpApplicationName);
  }
  DWORD err = 0;
  // When both names are given, the application name picks the file to run while argv[0] still
  // comes from the command line.
  std::string program = ResolveProgram(lpApplicationName ? std::wstring(lpApplicationName) : wargs[0], &err);
  if (program.empty()) {
    SetLastError(err);
    return FALSE;
  }
  std::vector<std::string> args;
  for (const auto& a : wargs)
    args.push_back(win::detail::WideToUtf8(a));

  std::vector<std::string> env;
  if (lpEnvironment)
    env = EnvironmentBlock(lpEnvironment, (dwCreationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
  std::string dir;
  if (lpCurrentDirectory) {
    dir = win::detail::WideToUtf8(lpCurrentDirectory);
    for (char& c : dir)
      if (c == '\\')
        c = '/';
    // Checked here so that a bad folder gets its own error; a failed chdir in the child would come
    // back as a plain spawn error such as "file not found".
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  TempFds temp;
  std::vector<win::detail::ObjectPtr> keep;  // the std handle objects live until the spawn is done
  // Without this flag and inheritance no action touches 0, 1 and 2, and the child shares this
  // process's standard streams.
  if (bInheritHandles && lpStartupInfo && (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES)) {
    HANDLE stdHandles[3] = {lpStartupInfo->hStdInput, lpStartupInfo->hStdOutput, lpStartupInfo->hStdError};
    for (int slot = 0; slot < 3; ++slot) {
      if (stdHandles[slot] == nullptr || stdHandles[slot] == INVALID_HANDLE_VALUE) {
        posix_spawn_file_actions_addopen(&actions, slot, "/dev/null", slot == 0 ? O_RDONLY : O_WRONLY, 0);
        continue;
      }
      auto obj = std::dynamic_pointer_cast<win::detail::FdObject>(win::detail::ReferenceHandle(stdHandles[slot]));
      if (!obj) {
        posix_spawn_file_actions_destroy(&actions);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
      }
      int fd = obj->Fd();
      // For example, if hStdOutput is on descriptor 0, the action for slot 0 has already replaced
      // it by the time slot 1 is filled. The copy at 3 or above is not touched by these three
      // actions.
      if (fd < 3) {  // would be overwritten by an earlier dup of this list: move it out of the way
        fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
          posix_spawn_file_actions_destroy(&actions);
          SetLastError(ERROR_TOO_MANY_OPEN_FILES);
          return FALSE;
        }
        temp.fds.push_back(fd);
      }
      posix_spawn_file_actions_adddup2(&actions, fd, slot);
      keep.push_back(obj);
    }
  }
  // Extra descriptors: first copied above every target number (so one dup2 cannot overwrite the source of a
  // later one, and a copy never equals its target, which would keep close-on-exec), then put in place.
  int firstFree = 3;
  // With targets 3 and 7, firstFree becomes 8: copies are made at 8 or above, and the gaps 4, 5
  // and 6 are closed below. The standard slots were queued earlier, so a target that equals one of
  // their source numbers does no harm.
  for (size_t i = 0; i < extraCount; ++i)
    firstFree = std::max(firstFree, extraFds[i].childFd + 1);
  for (size_t i = 0; i < extraCount; ++i) {
    int copy = fcntl(extraFds[i].fd, F_DUPFD_CLOEXEC, firstFree);
    if (copy < 0) {
      posix_spawn_file_actions_destroy(&actions);
      SetLastError(ERROR_TOO_MANY_OPEN_FILES);
      return FALSE;
    }
    temp.fds.push_back(copy);
    posix_spawn_file_actions_adddup2(&actions, copy, extraFds[i].childFd);
  }
  // Nothing but 0, 1, 2 and the extra descriptors reaches the child, whatever other code left without
  // close-on-exec.
  for (int n = 3; n < firstFree; ++n) {
    bool placed = false;
    for (size_t i = 0; i < extraCount; ++i)
      placed = placed || extraFds[i].childFd == n;
    if (!placed)
      posix_spawn_file_actions_addclose(&actions, n);
  }
  // Must follow the dup2 actions, since it also closes the temporary copies they read from.
  // Without extra descriptors it starts at 3.
  posix_spawn_file_actions_addclosefrom_np(&actions, firstFree);
  if (!dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive exec, so without this the child would start with whatever
  // the calling thread had blocked and this process ignores.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  pid_t pid = 0;
  // The choice depends on lpEnvironment, not on whether env has entries: an empty block gives the
  // child an empty environment, a null pointer gives it this process's own.
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), lpEnvironment ? envp.data() : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetLastError(SpawnError(rc));
    return FALSE;
  }
  int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Saved first, because kill and waitpid may overwrite errno.
    int e = errno;
    kill(pid, SIGKILL);  // a child we could not watch would end up a zombie nobody reaps
    waitpid(pid, nullptr, 0);
    SetLastError(e == EMFILE || e == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_GEN_FAILURE);
    return FALSE;
  }
  // One state is shared by the watcher, the process handle and the thread handle, so a single
  // recorded exit reaches both handles. The watcher holds its own reference, and the child is
  // still reaped if the caller closes both handles at once.
  auto state = std::make_shared<win::detail::ProcessState>(pid, pidfd, true);
  win::detail::ChildWatcher::Get().Add(state);
  lpProcessInformation->hProcess =
      win::detail::InsertHandle(std::make_shared<win::detail::ProcessObject>(state, PROCESS_ALL_ACCESS));
  lpProcessInformation->hThread = win::detail::InsertHandle(std::make_shared<win::detail::ProcessThreadObject>(state));
  lpProcessInformation->dwProcessId = DWORD(pid);
  // On Linux the main thread's id equals the process id.
  lpProcessInformation->dwThreadId = DWORD(pid);
  return TRUE;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR lpApplicationName,
                    LPWSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes,
                    BOOL bInheritHandles,
                    DWORD dwCreationFlags,
                    LPVOID lpEnvironment,
                    LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
  return Spawn(lpApplicationName, lpCommandLine, bInheritHandles, dwCreationFlags, lpEnvironment, lpCurrentDirectory,
               lpStartupInfo, nullptr, 0, lpProcessInformation);
}

namespace win {

// The extra descriptors are passed whatever bInheritHandles says; that flag only governs the
// standard handles. Spawn works on duplicates, so the caller's own descriptors stay open and
// remain the caller's to close.
BOOL SpawnWithFds(LPCWSTR lpApplicationName,
                  LPWSTR lpCommandLine,
                  BOOL bInheritHandles,
                  DWORD dwCreationFlags,
                  LPVOID lpEnvironment,
                  LPCWSTR lpCurrentDirectory,
                  LPSTARTUPINFOW lpStartupInfo,
                  const ChildFd* fds,
                  size_t fdCount,
                  LPPROCESS_INFORMATION lpProcessInformation) {
  return Spawn(lpApplicationName, lpCommandLine, bInheritHandles, dwCreationFlags, lpEnvironment, lpCurrentDirectory,
               lpStartupInfo, fds, fdCount, lpProcessInformation);
}

}  // namespace win
