#pragma once
// STAND-IN for the log instance of BoostAsyncThread (thread kit, not on this branch yet): one worker thread that
// runs the logger's jobs in the order they were posted. The owner stops it with a bounded wait; jobs still queued
// then are dropped, and jobs posted afterwards are discarded at once. Post blocks while kMaxQueued lines wait, so
// a burst slows its writers down instead of losing lines or growing without bound.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <win/types.h>

namespace melodex {

class LogWorker {
 public:
  struct Job {
    std::wstring line;
    unsigned long level = 0;
  };
  using Sink = std::function<void(std::vector<Job>& batch)>;
  using FlushSink = std::function<void()>;

  static constexpr size_t kMaxQueued = 65536;

  LogWorker(Sink sink, FlushSink flush);
  ~LogWorker();
  // False when the worker has stopped (the job is discarded).
  bool Post(std::wstring&& line, unsigned long level);
  // Waits until every job posted so far has been handed to the sink, then runs the flush sink on the worker.
  // False when the worker stopped first or `ms` ran out.
  bool Flush(DWORD ms);
  // Asks the thread to end and waits up to `ms`; a thread that does not end in time is left (and reported false).
  bool Stop(DWORD ms);

 private:
  void Run();

  Sink sink_;
  FlushSink flushSink_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable room_;
  std::condition_variable done_;
  std::vector<Job> queue_;
  unsigned long long posted_ = 0;
  unsigned long long written_ = 0;
  unsigned long long flushWanted_ = 0;
  unsigned long long flushed_ = 0;
  bool waiting_ = false;  // the worker sleeps until told
  bool stopping_ = false;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace melodex
