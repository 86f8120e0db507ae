#include "AsyncAPI/AsyncThread.h"

#include <CantixCommon/Log.h>
#include <win/sync.h>
#include <win/thread.h>

#include <mutex>
#include <vector>

namespace Util::SystemAPI {

namespace {
struct Started {
  std::mutex lock;
  std::vector<std::shared_ptr<AsyncThread>> threads;
};
Started& StartedThreads() {
  static auto* started = new Started;
  return *started;
}
}  // namespace

AsyncThread::~AsyncThread() {
  if (thread_)
    CloseHandle(thread_);
}

DWORD WINAPI AsyncThread::Proc(void* param) {
  auto* holder = static_cast<std::shared_ptr<AsyncThread>*>(param);
  std::shared_ptr<AsyncThread> self = std::move(*holder);
  delete holder;
  self->Run();
  return 0;
}

bool AsyncThread::Start() {
  auto* holder = new std::shared_ptr<AsyncThread>(shared_from_this());
  HANDLE h = CreateThread(nullptr, 0, &AsyncThread::Proc, holder, CREATE_SUSPENDED, nullptr);
  if (!h) {
    delete holder;
    return false;
  }
  thread_ = h;
  SetThreadPriority(h, THREAD_PRIORITY_BELOW_NORMAL);
  {
    Started& s = StartedThreads();
    std::lock_guard guard(s.lock);
    std::erase_if(s.threads, [](const std::shared_ptr<AsyncThread>& t) { return t->Wait(0); });
    s.threads.push_back(shared_from_this());
  }
  ResumeThread(h);
  return true;
}

bool AsyncThread::Wait(DWORD ms) {
  return !thread_ || WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0;
}

void AsyncThread::Stop(DWORD ms) {
  stop_.store(true);
  if (!Wait(ms))
    melodex::WriteLog(melodex::kLogError, L"<AsyncAPI> worker thread did not end within %u ms, left to end by itself",
                      static_cast<unsigned>(ms));
}

void AsyncThread::WaitForAll(DWORD ms) {
  std::vector<std::shared_ptr<AsyncThread>> threads;
  {
    Started& s = StartedThreads();
    std::lock_guard guard(s.lock);
    threads.swap(s.threads);
  }
  for (auto& t : threads)
    t->Stop(ms);
}

bool AsyncThread::StopRequested() const {
  return stop_.load();
}

}  // namespace Util::SystemAPI
