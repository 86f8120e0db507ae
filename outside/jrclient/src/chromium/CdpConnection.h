#pragma once
// One DevTools protocol connection over a pair of sockets: messages are JSON texts, each ended by a NUL byte (what
// chromium's --remote-debugging-pipe speaks on its descriptors 3 and 4).
//
// One thread at a time holds the read turn: it reads, parses, and hands replies to their waiters and events to the
// event handler, in the order they came. A thread waiting in Call() takes the turn while it waits, so its reply
// reaches it with no hand-off from another thread. The connection's own reader thread sleeps in epoll without the
// turn and takes it only when input comes while nobody waits: a caller disarms the reader's one-shot watch while
// it reads and arms it again as it leaves, so neither has to wake the other. Handlers therefore run on the reader
// thread or on a waiting caller, and must not wait for a reply (they may Send). Send and Call may be used from any
// thread.
#include <json/json.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace jrclient {

// Parses one JSON text with this thread's reader (made once per thread: making one costs more than a small parse).
bool ParseJson(const char* text, size_t size, Json::Value* out);

class CdpConnection {
 public:
  using EventHandler =
      std::function<void(const std::string& method, const Json::Value& params, const std::string& sessionId)>;
  // The result may be taken (swapped out) by the handler.
  using ReplyHandler = std::function<void(bool ok, Json::Value& result)>;

  // Takes both descriptors. `onClosed` runs once on the reader thread when the other side went away.
  CdpConnection(int readFd, int writeFd, EventHandler onEvent, std::function<void()> onClosed);
  // Stops the reader thread (bounded: the descriptors are closed first) and fails every waiting Call.
  ~CdpConnection();
  CdpConnection(const CdpConnection&) = delete;
  CdpConnection& operator=(const CdpConnection&) = delete;

  // Sends a command; `onReply` (may be empty) runs with the result, or with ok false and the error object, on
  // whichever thread holds the read turn. Returns false when the connection is closed.
  bool Send(const std::string& method,
            const Json::Value& params,
            const std::string& sessionId = "",
            ReplyHandler onReply = {});
  // Sends and waits up to `timeoutMs` on the platform's clock, reading the connection itself meanwhile. True with
  // the result; false with the error object (or null on a time-out or a closed connection) in *result.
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
  enum class Turn { kFree, kReader, kCaller };
  enum class Read { kData, kNone, kEnd };

  void ReadLoop();
  // Holder of the read turn: waits up to `timeoutMs` (0: not at all) for input, then reads what is there and
  // dispatches every whole message.
  Read ReadSome(int timeoutMs);
  // The reader thread's watch on the socket: armed, it wakes once for input (or the end of the stream).
  void WatchInput(bool armed);
  void Dispatch(const char* text, size_t size);
  void FailAll();

  int readFd_;
  int writeFd_;
  int epollFd_ = -1;  // the reader thread's wait
  EventHandler onEvent_;
  std::function<void()> onClosed_;
  std::mutex writeLock_;
  mutable std::mutex lock_;
  std::condition_variable replied_;  // callers: a reply came, the turn came free, or the stream ended
  std::map<int, ReplyHandler> pending_;
  int nextId_ = 1;
  bool closed_ = false;
  Turn turn_ = Turn::kFree;
  int callers_ = 0;     // threads waiting in Call()
  bool ended_ = false;  // the holder of the turn saw the end of the stream

  // What was read and not yet dispatched: only the holder of the read turn touches it.
  std::vector<char> inbox_;
  size_t filled_ = 0;
  size_t scanned_ = 0;

  std::thread reader_;
};

}  // namespace jrclient
