#pragma once
// A one-shot or repeating timer on a loop's delayed calls (resolution: the loop's 50 ms tick). Each arming
// carries an id; a firing whose id is no longer current does nothing. The function runs on the loop thread;
// arming and cancelling take a small lock, so a host may call them from any thread.
#include <functional>

#include <orbSocket/IOLoop.h>

namespace orbsocket {

class TimerImpl;

class Timer {
 public:
  explicit Timer(IOLoop* loop = nullptr);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // repeat <= 0: one shot. 0, −1 (empty function, no loop) or the loop's failure code.
  int SetTimeout(int delay, int repeat, std::function<void()> callback);
  bool IsRunning() const;
  void Cancel();

 private:
  TimerImpl* m_impl;
};

}  // namespace orbsocket
