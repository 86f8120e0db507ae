#pragma once
// What CGI tasks deliver, collected as the task manager would hand it on: each result with the thread it came
// on, and the number of heads announced (a 200's size notification).
#include <ZLNetwork/ITaskNotifier.h>
#include <ZLNetwork/StreamParam.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cgitest {

struct Outcome {
  int result = -1;
  int status = -1;
  std::string body;
  std::thread::id thread;
};

class Notifier : public ZLNetwork::ITaskNotifier {
 public:
  void NotifyTask(uint32_t, StreamParam& notification) override {
    StreamParam n(notification);
    uint32_t task = 0;
    int32_t type = 0;
    n >> task >> type;
    std::lock_guard<std::mutex> hold(lock_);
    if (type == 1)
      ++heads_;
    if (type == 3) {
      int32_t result = 0, status = 0;
      std::vector<char> body;
      n >> result >> status >> body;
      results_.push_back({result, status, std::string(body.begin(), body.end()), std::this_thread::get_id()});
    }
    cv_.notify_all();
  }
  // True once `count` results in all have come, false after `bound` without.
  bool Wait(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> hold(lock_);
    return cv_.wait_for(hold, bound, [&] { return results_.size() >= count; });
  }
  bool WaitHeads(int count, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> hold(lock_);
    return cv_.wait_for(hold, bound, [&] { return heads_ >= count; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return results_.size();
  }
  int Heads() {
    std::lock_guard<std::mutex> hold(lock_);
    return heads_;
  }
  Outcome Last() {
    std::lock_guard<std::mutex> hold(lock_);
    return results_.empty() ? Outcome() : results_.back();
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Outcome> results_;
  int heads_ = 0;
};

}  // namespace cgitest
