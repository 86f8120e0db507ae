// EndDialog and the recorded AttachThreadInput.
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <win/window.h>

namespace {
std::mutex g_lock;
std::vector<win::AttachThreadInputCall>& Calls() {
  static std::vector<win::AttachThreadInputCall> c;
  return c;
}

// A thread of this process has its entry under /proc/self/task while it runs, and for a while after its end
// too (a joined thread not yet reaped; an ended main thread until the whole process ends). The kernel marks it
// exiting (PF_EXITING in the flags, the 9th field of its stat line) before anyone can see it ended.
bool IsLiveThread(DWORD tid) {
  constexpr unsigned long kExiting = 0x4;
  if (tid == 0)
    return false;
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return false;
  // The name in parentheses may hold spaces and ')': the fields start after the last one.
  const size_t name = line.rfind(')');
  if (name == std::string::npos)
    return false;
  std::istringstream fields(line.substr(name + 1));
  std::string field;
  for (int i = 3; i <= 9; ++i)
    if (!(fields >> field))
      return false;
  return (std::strtoul(field.c_str(), nullptr, 10) & kExiting) == 0;
}
}  // namespace

BOOL EndDialog(HWND hDlg, INT_PTR) {
  return DestroyWindow(hDlg);
}

BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL fAttach) {
  if (idAttach == idAttachTo || !IsLiveThread(idAttach) || !IsLiveThread(idAttachTo)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(g_lock);
  Calls().push_back({idAttach, idAttachTo, fAttach});
  return TRUE;
}

namespace win {
std::vector<AttachThreadInputCall> TakeAttachThreadInputCalls() {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<AttachThreadInputCall> out;
  out.swap(Calls());
  return out;
}
}  // namespace win
