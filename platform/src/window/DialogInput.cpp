// EndDialog and the recorded AttachThreadInput.
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include <win/window.h>

namespace {
std::mutex g_lock;
std::vector<win::AttachThreadInputCall>& Calls() {
  static std::vector<win::AttachThreadInputCall> c;
  return c;
}

// A thread of this process has its entry under /proc/self/task while it runs.
bool IsLiveThread(DWORD tid) {
  if (tid == 0)
    return false;
  std::string task = "/proc/self/task/" + std::to_string(tid);
  struct stat st;
  return stat(task.c_str(), &st) == 0;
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
