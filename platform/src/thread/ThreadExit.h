#pragma once
// Internal: work to do when a thread ends, for every thread of the process (CreateThread, std::thread, the
// main thread at exit). The hooks run on the ending thread, last registered first.
#include <functional>

namespace win::detail {

void AtThreadExit(std::function<void()> hook);
// Runs (and forgets) the calling thread's hooks now; CreateThread's threads call it before their handle is
// signalled, so that a waiter on the handle sees the thread's mutexes already abandoned.
void RunThreadExitHooks();

}  // namespace win::detail
