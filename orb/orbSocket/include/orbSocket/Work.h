#pragma once
// Blocking work off the loop: the work function runs on libuv's thread pool, the after-work function then on
// the loop thread with libuv's status. Work lets items run in parallel; SequenceWork runs them one after
// another in queue order. Both cancel everything queued so far.
#include <functional>

#include <orbSocket/IOLoop.h>

namespace orbsocket {

class WorkImpl;
class SequenceWorkImpl;

class Work {
 public:
  explicit Work(IOLoop* loop = nullptr);
  ~Work();
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  int QueueWork(std::function<void()> work, std::function<void(int)> afterWork);
  void Cancel();

 private:
  WorkImpl* m_impl;
};

class SequenceWork {
 public:
  explicit SequenceWork(IOLoop* loop = nullptr);
  ~SequenceWork();
  SequenceWork(const SequenceWork&) = delete;
  SequenceWork& operator=(const SequenceWork&) = delete;
  int QueueWork(std::function<void()> work, std::function<void(int)> afterWork);
  void Cancel();

 private:
  SequenceWorkImpl* m_impl;
};

}  // namespace orbsocket
