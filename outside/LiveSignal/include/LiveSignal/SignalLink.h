#pragma once
// One connection of a live-room SDK stand-in to the service's signalling: JSON lines over TCP (see
// testing/service/vocora_live.py). Requests go out with a sequence number and their answer is handed to the
// request's completion; pushes and the loss of the connection go to the handlers given at construction.
//
// Threads: a reader thread (while open) reads and checks the lines; a callback thread (for the link's whole life)
// runs every completion, push and loss handler, one at a time, in order. Close() ends the reader (bounded by its
// 100 ms poll), completes every pending request with kNetworkFailure and returns once the callback thread has
// run everything queued (called on the callback thread itself, it does not wait). The link is destroyed by its
// owner, never on its own callback thread.
//
// Lines from the service are outside input: a line past kMaxLine bytes, no JSON object, an answer to no pending
// request or a push without an "event" text ends the connection (as a loss).
#include <json/json.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "LiveSignal/LiveSettings.h"

namespace livesig {

constexpr size_t kMaxLine = 64 * 1024;
constexpr int kNetworkFailure = -1;  // the owner maps it onto its own code
constexpr int kBadReply = -2;

class SignalLink {
 public:
  using Completion = std::function<void(int code, const Json::Value& reply)>;
  using PushHandler = std::function<void(const Json::Value& push)>;
  using LossHandler = std::function<void()>;

  SignalLink(PushHandler onPush, LossHandler onLoss);
  ~SignalLink();
  SignalLink(const SignalLink&) = delete;
  SignalLink& operator=(const SignalLink&) = delete;

  // Connects (bounded wait) and starts the threads. False when the settings name nothing reachable.
  bool Open(const LiveSettings& settings);
  bool IsOpen();
  // Sends {"op": op, "seq": n, ...args}; `done` gets the answer's "code" (kNetworkFailure when the link is not
  // open, breaks or the answer takes longer than timeoutMs on the platform clock).
  void Request(const std::string& op, Json::Value args, Completion done, uint64_t timeoutMs = 15000);
  // Runs `work` on the callback thread (after everything queued before it); dropped when the link is closed.
  void Post(std::function<void()> work);
  void Close();
  // At the end of the process: ends the threads and drops whatever is queued or pending without calling it
  // (their owners may be gone); waits for a handler that is running. Nothing is called afterwards.
  void Shutdown();
  bool OnCallbackThread() const { return std::this_thread::get_id() == callbackId_; }
  // The round trip of the last answered request, in ms on the platform clock (0 before the first).
  uint64_t RoundTripMs() const { return roundTrip_.load(); }

  // The reading of one line, as the reader does it: false when the line is no JSON object.
  static bool ParseLine(const char* data, size_t size, Json::Value* value);

 private:
  struct Pending {
    Completion done;
    uint64_t deadline;
    uint64_t sent;
  };
  void ReadLoop();
  void CallbackLoop();
  bool HandleLine(const std::string& line);
  void FailPending();
  void Enqueue(std::function<void()> work);

  PushHandler onPush_;
  LossHandler onLoss_;
  std::mutex lock_;
  std::condition_variable wake_;
  int fd_ = -1;
  bool open_ = false;
  bool stopping_ = false;
  bool lossReported_ = false;
  bool quitting_ = false;
  bool running_ = false;
  int nextSeq_ = 0;
  std::map<int, Pending> pending_;
  std::deque<std::function<void()>> queue_;
  std::thread reader_;
  std::thread callback_;
  std::thread::id callbackId_;
  std::mutex writeLock_;
  std::atomic<uint64_t> roundTrip_{0};
};

}  // namespace livesig
