/*
 * Runs a request and push connection over two threads. The reader thread turns socket data into
 * queued work, and the callback thread takes that work off the queue and calls the owner's
 * handlers. Request registers a completion under a sequence number, which HandleLine, a deadline,
 * a loss or Close() later takes out of the pending map. lock_ guards the connection state, the map
 * and the queue; handlers run without it, so they may call back into the link.
 */
#include "LiveSignal/SignalLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <win/clock.h>

#include <cerrno>
#include <sstream>

#include "LiveSignal/Messages.h"

namespace livesig {
namespace {

// Connects in non-blocking mode so that poll can bound the wait, then restores the old flags. On
// failure the descriptor stays open and the caller must close it.
bool ConnectWithin(int fd, const sockaddr_in& address, int timeoutMs) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  if (rc != 0 && errno != EINPROGRESS)
    return false;
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, timeoutMs) != 1)
      return false;
    // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      return false;
  }
  fcntl(fd, F_SETFL, flags);
  return true;
}

}  // namespace

SignalLink::SignalLink(PushHandler onPush, LossHandler onLoss)
    : onPush_(std::move(onPush)), onLoss_(std::move(onLoss)) {
  callback_ = std::thread([this] { CallbackLoop(); });
  callbackId_ = callback_.get_id();
}

SignalLink::~SignalLink() {
  Close();
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The callback loop leaves only when this is set and the queue is empty, so work queued
    // earlier still runs.
    quitting_ = true;
    wake_.notify_all();
  }
  if (OnCallbackThread())
    callback_.detach();  // its loop ends after the running handler; the owner must not free it from there
  else
    callback_.join();
}

bool SignalLink::ParseLine(const char* data, size_t size, Json::Value* value) {
  if (size > kMaxLine)
    return false;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = 32;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  return reader->parse(data, data + size, value, &error) && value->isObject();
}

bool SignalLink::Open(const LiveSettings& settings) {
  // Ends an earlier connection first, so one link can be opened again.
  Close();
  if (settings.host != "127.0.0.1" || settings.port == 0)
    return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(settings.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!ConnectWithin(fd, address, 3000)) {
    close(fd);
    return false;
  }
  int one = 1;
  // Requests are short lines, and without this Nagle's algorithm could hold them back.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  {
    // The state must be set before the reader starts, because ReadLoop uses fd_ and stopping_ at
    // once.
    std::lock_guard<std::mutex> hold(lock_);
    fd_ = fd;
    open_ = true;
    stopping_ = false;
    lossReported_ = false;
  }
  reader_ = std::thread([this] { ReadLoop(); });
  return true;
}

bool SignalLink::IsOpen() {
  std::lock_guard<std::mutex> hold(lock_);
  return open_;
}

void SignalLink::Request(const std::string& op, Json::Value args, Completion done, uint64_t timeoutMs) {
  if (!args.isObject())
    args = Json::Value(Json::objectValue);
  int seq = 0;
  int fd = -1;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (open_ && !stopping_) {
      seq = ++nextSeq_;
      // Numbers restart at 1 after 2^30, which keeps them positive and within an int.
      if (nextSeq_ >= (1 << 30))
        nextSeq_ = 0;
      const uint64_t now = win::NowMs();
      // Registered before anything is sent: a quick answer would otherwise find no pending request
      // and end the connection.
      pending_[seq] = Pending{std::move(done), now + timeoutMs, now};
      fd = fd_;
    } else {
      // No link: the answer still comes on the callback thread, never inside the call.
      queue_.push_back([done] { done(kNetworkFailure, Json::Value()); });
      wake_.notify_all();
      return;
    }
  }
  args["op"] = op;
  args["seq"] = seq;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  std::string line = Json::writeString(writer, args) + "\n";
  // Keeps lines from several threads from mixing. It is separate from lock_, so a slow send does
  // not hold up the reader or the callback thread.
  std::lock_guard<std::mutex> hold(writeLock_);
  size_t sent = 0;
  while (sent < line.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the process. A partial send continues from where it stopped.
    ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR)
        continue;
      shutdown(fd, SHUT_RDWR);  // the reader sees the end and reports the loss
      return;
    }
    sent += static_cast<size_t>(n);
  }
}

// Refuses work only once quitting_ is set; after Close() alone the callback thread is still there
// to run it.
void SignalLink::Post(std::function<void()> work) {
  std::lock_guard<std::mutex> hold(lock_);
  if (quitting_)
    return;
  queue_.push_back(std::move(work));
  wake_.notify_all();
}

// Has no quitting_ check, which is why Shutdown clears the queue a second time after joining the
// reader.
void SignalLink::Enqueue(std::function<void()> work) {
  std::lock_guard<std::mutex> hold(lock_);
  queue_.push_back(std::move(work));
  wake_.notify_all();
}

void SignalLink::FailPending() {
  // The map is emptied under the lock and the completions run outside it, so one of them may issue
  // a new Request without deadlock.
  std::map<int, Pending> failed;
  {
    std::lock_guard<std::mutex> hold(lock_);
    failed.swap(pending_);
  }
  for (auto& [seq, pending] : failed)
    pending.done(kNetworkFailure, Json::Value());
}

bool SignalLink::HandleLine(const std::string& line) {
  Json::Value value;
  if (!ParseLine(line.data(), line.size(), &value))
    return false;
  // An "event" member makes the line a push, even if it also carries "seq" and "code".
  if (value.isMember("event")) {
    if (!value["event"].isString())
      return false;
    Enqueue([this, value] { onPush_(value); });
    return true;
  }
  if (!value["seq"].isInt() || !value["code"].isInt())
    return false;
  Completion done;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = pending_.find(value["seq"].asInt());
    // An answer arriving after its request has timed out lands here too, since the deadline pass
    // has already removed the entry.
    if (found == pending_.end())
      return false;
    // Moved out and erased under one lock, so an answer and a deadline cannot both complete the
    // same request.
    done = std::move(found->second.done);
    roundTrip_.store(win::NowMs() - found->second.sent);
    pending_.erase(found);
  }
  int code = value["code"].asInt();
  Enqueue([done, code, value] { done(code, value); });
  return true;
}

void SignalLink::ReadLoop() {
  std::string buffer;
  char chunk[16384];
  bool lost = false;
  while (!lost) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopping_)
        break;
    }
    pollfd p{fd_, POLLIN, 0};
    // The 100 ms limit also sets how often deadlines are checked on a quiet connection: a 15000 ms
    // request made at 1000 fails on the first pass at or after 16000.
    int rc = poll(&p, 1, 100);
    // Answers that take too long fail as a network failure, by the platform's clock.
    std::vector<Completion> late;
    {
      std::lock_guard<std::mutex> hold(lock_);
      uint64_t now = win::NowMs();
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.deadline <= now) {
          late.push_back(std::move(it->second.done));
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Queued after the lock is released, because Enqueue takes the same non-recursive mutex.
    for (auto& done : late)
      Enqueue([done] { done(kNetworkFailure, Json::Value()); });
    if (rc < 0 && errno == EINTR)
      continue;
    if (rc <= 0) {
      lost = rc < 0;
      continue;
    }
    ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR)
        continue;
      lost = true;
      break;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    if (!SplitLines(&buffer, [this](const std::string& line) { return HandleLine(line); }))
      lost = true;
  }
  bool report = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = false;
    // An end asked for by Close() or Shutdown() sets stopping_ first and so is not reported as a
    // loss.
    if (!stopping_ && !lossReported_) {
      lossReported_ = true;
      report = true;
    }
  }
  if (report)
    Enqueue([this] {
      // Pending requests fail before the loss handler runs, and both come after answers already
      // queued.
      FailPending();
      onLoss_();
    });
}

void SignalLink::CallbackLoop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return quitting_ || !queue_.empty(); });
      if (queue_.empty())
        return;
      work = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop; otherwise Close() could see an empty queue and return
      // while this work was about to run.
      running_ = true;
    }
    work();
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
    wake_.notify_all();
  }
}

void SignalLink::Shutdown() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    quitting_ = true;
    stopping_ = true;
    queue_.clear();
    pending_.clear();
    // Wakes the reader from poll at once; the descriptor itself stays open while the reader may
    // still use it.
    if (fd_ >= 0)
      shutdown(fd_, SHUT_RDWR);
    wake_.notify_all();
  }
  if (reader_.joinable())
    reader_.join();
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.clear();  // what the reader queued meanwhile
  }
  // A thread cannot join itself, so a call from a handler returns here and the loop ends after
  // that handler.
  if (OnCallbackThread())
    return;
  if (callback_.joinable())
    callback_.join();
}

void SignalLink::Close() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!reader_.joinable())
      return;
    // From here Request refuses new entries, so none can slip into the map after it is cleared
    // below.
    stopping_ = true;
    if (fd_ >= 0)
      shutdown(fd_, SHUT_RDWR);
  }
  reader_.join();
  std::unique_lock<std::mutex> hold(lock_);
  // Pending requests end now, on the callback thread, after what was already read.
  for (auto& [seq, pending] : pending_) {
    Completion done = std::move(pending.done);
    queue_.push_back([done] { done(kNetworkFailure, Json::Value()); });
  }
  pending_.clear();
  wake_.notify_all();
  // On the callback thread running_ is true for the very handler making this call, so waiting
  // would never end.
  if (!OnCallbackThread())
    wake_.wait(hold, [this] { return queue_.empty() && !running_; });
  // Closed only after the reader has been joined, so it cannot read from a reused descriptor
  // number.
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  open_ = false;
  stopping_ = false;
}

}  // namespace livesig
