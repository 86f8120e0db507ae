#pragma once
#include <functional>
#include <utility>

#include <orbSocket/IOLoop.h>

namespace orbsocket {

// Runs `fn` on the loop: at once on the loop thread, else through SyncCall with the caller waiting.
// −1 when there is no loop or the loop dropped the call. Taken by reference: nothing is copied on the way.
template <class F>
int RunOnLoop(IOLoop* loop, F&& fn) {
  if (!loop)
    return -1;
  if (loop->IsLoopThread()) {
    fn();
    return 0;
  }
  return loop->SyncCall(std::function<void()>(std::ref(fn)));
}

}  // namespace orbsocket
