// SpawnOpenFile: the checked descriptor is placed in the child at its own number and run through /proc/self/fd,
// so the kernel opens the same file (a script's interpreter too: the descriptor stays open for it).
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <win/process.h>

namespace win {

BOOL SpawnOpenFile(int fd, const std::vector<std::wstring>& argv, LPPROCESS_INFORMATION lpProcessInformation) {
  if (fd < 0 || argv.empty() || fcntl(fd, F_GETFD) < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A number the child may receive; the copy is ours until the spawn is done.
  int placed = fd >= 3 && fd < kMaxChildFd ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (placed < 0 || placed >= kMaxChildFd) {
    if (placed >= 0)
      close(placed);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return FALSE;
  }
  const std::wstring program = L"/proc/self/fd/" + std::to_wstring(placed);
  std::wstring line = ArgvToCommandLine(argv);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  const ChildFd fds[] = {{placed, placed}};
  const BOOL ok = SpawnWithFds(program.c_str(), line.data(), FALSE, 0, nullptr, nullptr, &si, fds, 1,
                               lpProcessInformation);
  const DWORD err = GetLastError();
  if (placed != fd)
    close(placed);
  SetLastError(err);
  return ok;
}

}  // namespace win
