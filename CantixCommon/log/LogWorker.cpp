#include "log/LogWorker.h"

#include <chrono>

namespace melodex {

LogWorker::LogWorker(Sink sink, FlushSink flush) : sink_(std::move(sink)), flushSink_(std::move(flush)) {
  queue_.reserve(1024);
  thread_ = std::thread([this] { Run(); });
}

LogWorker::~LogWorker() {
  Stop(3000);
  if (thread_.joinable())
    thread_.detach();
}

bool LogWorker::Post(std::wstring&& line, unsigned long level) {
  std::unique_lock<std::mutex> guard(lock_);
  room_.wait(guard, [&] { return stopping_ || queue_.size() < kMaxQueued; });
  if (stopping_)
    return false;
  queue_.push_back(Job{std::move(line), level});
  ++posted_;
  // Only a sleeping worker is woken: a busy one takes the line with its next batch.
  if (waiting_) {
    waiting_ = false;
    wake_.notify_one();
  }
  return true;
}

bool LogWorker::Flush(DWORD ms) {
  std::unique_lock<std::mutex> guard(lock_);
  if (stopping_)
    return false;
  unsigned long long ticket = ++flushWanted_;
  waiting_ = false;
  wake_.notify_one();
  // Real time: the wait is for another thread's progress, not a time-out of the system's behaviour.
  return done_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return flushed_ >= ticket || ended_; }) &&
         flushed_ >= ticket;
}

void LogWorker::Run() {
  std::vector<Job> batch;
  batch.reserve(1024);
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    if (!stopping_ && queue_.empty() && flushWanted_ <= flushed_) {
      waiting_ = true;
      wake_.wait(guard, [&] { return stopping_ || !queue_.empty() || flushWanted_ > flushed_; });
      waiting_ = false;
      if (!stopping_ && flushWanted_ <= flushed_) {
        // Woken by the first line of a burst: let the burst gather so that it costs one wake-up, not one per line.
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        guard.lock();
      }
    }
    if (stopping_)
      break;
    batch.swap(queue_);
    unsigned long long flushTicket = flushWanted_;
    room_.notify_all();
    guard.unlock();
    if (!batch.empty())
      sink_(batch);
    size_t n = batch.size();
    batch.clear();
    if (flushTicket > flushed_)
      flushSink_();
    guard.lock();
    written_ += n;
    if (flushTicket > flushed_) {
      flushed_ = flushTicket;
      done_.notify_all();
    }
  }
  ended_ = true;
  done_.notify_all();
}

bool LogWorker::Stop(DWORD ms) {
  std::unique_lock<std::mutex> guard(lock_);
  if (!thread_.joinable())
    return true;
  stopping_ = true;
  queue_.clear();
  waiting_ = false;
  wake_.notify_all();
  room_.notify_all();
  bool ended = done_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return ended_; });
  guard.unlock();
  if (ended)
    thread_.join();
  return ended;
}

}  // namespace melodex
