/*
 * Starts worker threads and keeps a reference to each in one process-wide list, so that shut-down
 * can wait for them. Ended threads are dropped from the list at the next Start.
 */
#include "AsyncAPI/AsyncThread.h"

#include <CantixCommon/Log.h>
#include <win/sync.h>

#include <mutex>
#include <vector>

namespace Util::SystemAPI {

namespace {
struct Started {
  std::mutex lock;  // also held while a thread starts, so a listed thread's handle is always set
  std::vector<std::shared_ptr<AsyncThread>> threads;
};
Started& StartedThreads() {
  static auto* started = new Started;
  return *started;
}
}  // namespace

bool AsyncThread::Start() {
  Started& s = StartedThreads();
  std::lock_guard guard(s.lock);
  // Wait(0) only polls, so this removes ended threads without blocking.
  std::erase_if(s.threads, [](const std::shared_ptr<AsyncThread>& t) { return t->Wait(0); });
  if (!StartThread() || !m_hThread)
    return false;
  s.threads.push_back(shared_from_this());
  return true;
}

bool AsyncThread::Wait(DWORD ms) {
  return !m_hThread || WaitForSingleObject(m_hThread, ms) == WAIT_OBJECT_0;
}

void AsyncThread::Stop(DWORD ms) {
  stop_.store(true);
  if (!Wait(ms))
    melodex::WriteLog(melodex::kLogError, L"<AsyncAPI> worker thread did not end within %u ms, left to end by itself",
                      static_cast<unsigned>(ms));
}

void AsyncThread::WaitForAll(DWORD ms) {
  std::vector<std::shared_ptr<AsyncThread>> threads;
  Started& s = StartedThreads();
  {
    std::lock_guard guard(s.lock);
    // Takes the list out so that the waits below run without the lock and Start is not held up.
    threads.swap(s.threads);
  }
  std::vector<std::shared_ptr<AsyncThread>> running;
  for (auto& t : threads) {
    t->Stop(ms);
    if (!t->Wait(0))
      running.push_back(std::move(t));
  }
  // Adds to the list instead of replacing it, since Start may have listed new threads during the
  // waits.
  std::lock_guard guard(s.lock);
  s.threads.insert(s.threads.end(), running.begin(), running.end());
}

bool AsyncThread::StopRequested() const {
  return stop_.load();
}

}  // namespace Util::SystemAPI
