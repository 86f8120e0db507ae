#pragma once
#include <orbSocket/IOLoop.h>

namespace orbsocket {

// Runs `fn` on the loop: at once on the loop thread, else through SyncCall with the caller waiting.
// −1 when there is no loop or the loop dropped the call.
inline int RunOnLoop(IOLoop* loop, const std::function<void()>& fn) {
  if (!loop)
    return -1;
  if (loop->IsLoopThread()) {
    fn();
    return 0;
  }
  return loop->SyncCall(fn);
}

}  // namespace orbsocket
