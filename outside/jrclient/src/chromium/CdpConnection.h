#pragma once
// One DevTools protocol connection over a pair of sockets: messages are JSON texts, each ended by a NUL byte (what
// chromium's --remote-debugging-pipe speaks on its descriptors 3 and 4). One reader thread, owned here, parses
// what comes and hands replies to their waiters and events to the event handler; handlers run on the reader
// thread and must not wait for a reply (they may Send). Send and Call may be used from any thread.
#include <json/json.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace jrclient {

class CdpConnection {
 public:
  using EventHandler =
      std::function<void(const std::string& method, const Json::Value& params, const std::string& sessionId)>;
  using ReplyHandler = std::function<void(bool ok, const Json::Value& result)>;

  // Takes both descriptors. `onClosed` runs once on the reader thread when the other side went away.
  CdpConnection(int readFd, int writeFd, EventHandler onEvent, std::function<void()> onClosed);
  // Stops the reader thread (bounded: the descriptors are closed first) and fails every waiting Call.
  ~CdpConnection();
  CdpConnection(const CdpConnection&) = delete;
  CdpConnection& operator=(const CdpConnection&) = delete;

  // Sends a command; `onReply` (may be empty) runs on the reader thread with the result, or with ok false and
  // the error object. Returns false when the connection is closed.
  bool Send(const std::string& method,
            const Json::Value& params,
            const std::string& sessionId = "",
            ReplyHandler onReply = {});
  // Sends and waits up to `timeoutMs` on the platform's clock. True with the result; false with the error
  // object (or null on a time-out or a closed connection) in *result.
  bool Call(const std::string& method,
            const Json::Value& params,
            const std::string& sessionId,
            unsigned timeoutMs,
            Json::Value* result);
  // Closes the sending side: the peer sees the end of its input.
  void CloseWrite();
  bool closed() const;

 private:
  struct Waiter {
    bool done = false;
    bool ok = false;
    Json::Value result;
  };
  void ReadLoop();
  void Dispatch(const char* text, size_t size);
  void FailAll();

  int readFd_;
  int writeFd_;
  EventHandler onEvent_;
  std::function<void()> onClosed_;
  std::mutex writeLock_;
  mutable std::mutex lock_;
  std::condition_variable replied_;
  std::map<int, ReplyHandler> pending_;
  int nextId_ = 1;
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace jrclient
