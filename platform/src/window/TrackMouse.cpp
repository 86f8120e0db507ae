/*
 * Queues accepted TrackMouseEvent requests in call order under a lock, until
 * TakeMouseTrackRequests hands over the whole batch and leaves the queue empty, so each request is
 * delivered once.
 */
#include <mutex>
#include <vector>

#include <win/window.h>

namespace {
std::mutex g_lock;
std::vector<TRACKMOUSEEVENT>& Requests() {
  static std::vector<TRACKMOUSEEVENT> r;
  return r;
}
}  // namespace

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT e) {
  if (e == nullptr || e->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(e->dwFlags & TME_QUERY) && !IsWindow(e->hwndTrack)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(g_lock);
  Requests().push_back(*e);
  return TRUE;
}

namespace win {
std::vector<TRACKMOUSEEVENT> TakeMouseTrackRequests() {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<TRACKMOUSEEVENT> out;
  // Swapping with an empty vector avoids copying under the lock.
  out.swap(Requests());
  return out;
}
}  // namespace win
