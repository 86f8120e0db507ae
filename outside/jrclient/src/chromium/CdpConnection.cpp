#include "CdpConnection.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <win/clock.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <sstream>
#include <utility>

namespace jrclient {

namespace {

constexpr size_t kReadChunk = 1 << 16;

// Appends `v` as compact JSON. One writer per thread: a writer keeps state while it writes.
void AppendJson(std::string* out, const Json::Value& v) {
  thread_local std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  thread_local std::ostringstream text;
  text.str(std::string());
  writer->write(v, &text);
  *out += text.str();
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ParseJson(const char* text, size_t size, Json::Value* out) {
  thread_local std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  return reader->parse(text, text + size, out, nullptr);
}

CdpConnection::CdpConnection(int readFd, int writeFd, EventHandler onEvent, std::function<void()> onClosed)
    : readFd_(readFd), writeFd_(writeFd), onEvent_(std::move(onEvent)), onClosed_(std::move(onClosed)) {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  epoll_event watch{};
  watch.events = EPOLLIN | EPOLLONESHOT;
  watch.data.fd = readFd_;
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, readFd_, &watch);
  reader_ = std::thread([this] { ReadLoop(); });
}

CdpConnection::~CdpConnection() {
  CloseWrite();
  // Ends the wait of whoever reads: the reader thread sees the end of the stream and stops.
  shutdown(readFd_, SHUT_RDWR);
  WatchInput(true);
  if (reader_.joinable())
    reader_.join();
  FailAll();
  if (readFd_ >= 0)
    close(readFd_);
  if (epollFd_ >= 0)
    close(epollFd_);
}

void CdpConnection::CloseWrite() {
  std::lock_guard<std::mutex> guard(writeLock_);
  if (writeFd_ >= 0)
    close(writeFd_);
  writeFd_ = -1;
}

bool CdpConnection::closed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return closed_;
}

bool CdpConnection::Send(const std::string& method,
                         const Json::Value& params,
                         const std::string& sessionId,
                         ReplyHandler onReply) {
  int id;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_)
      return false;
    id = nextId_++;
    pending_[id] = std::move(onReply);
  }
  // The envelope is written by hand around the parameters: no copy of them into a message object.
  std::string text = "{\"id\":" + std::to_string(id) + ",\"method\":" + Json::valueToQuotedString(method.c_str());
  if (!sessionId.empty())
    text += ",\"sessionId\":" + Json::valueToQuotedString(sessionId.c_str());
  text += ",\"params\":";
  if (params.isNull())
    text += "{}";
  else
    AppendJson(&text, params);
  text += '}';
  text.push_back('\0');
  bool written;
  {
    std::lock_guard<std::mutex> guard(writeLock_);
    written = writeFd_ >= 0 && WriteAll(writeFd_, text.data(), text.size());
  }
  if (!written) {
    std::lock_guard<std::mutex> guard(lock_);
    pending_.erase(id);
    return false;
  }
  return true;
}

bool CdpConnection::Call(const std::string& method,
                         const Json::Value& params,
                         const std::string& sessionId,
                         unsigned timeoutMs,
                         Json::Value* result) {
  auto waiter = std::make_shared<Waiter>();
  uint64_t deadline = win::NowMs() + timeoutMs;
  // Counted before sending: from here on the reader thread leaves the reply to this caller.
  std::unique_lock<std::mutex> lock(lock_);
  ++callers_;
  lock.unlock();
  bool sent = Send(method, params, sessionId, [this, waiter](bool ok, Json::Value& value) {
    std::lock_guard<std::mutex> guard(lock_);
    waiter->done = true;
    waiter->ok = ok;
    waiter->result.swap(value);
    replied_.notify_all();
  });
  lock.lock();
  bool timedOut = false;
  if (!sent)
    waiter->done = true;  // nothing to wait for: ok stays false, the result null
  while (!waiter->done && !closed_ && !ended_ && !timedOut) {
    if (turn_ != Turn::kFree) {
      timedOut = !win::WaitUntilMs(replied_, lock, deadline,
                                   [&] { return waiter->done || closed_ || ended_ || turn_ == Turn::kFree; });
      continue;
    }
    // Read the connection ourselves until our reply is in (the handler above runs on this thread then).
    turn_ = Turn::kCaller;
    lock.unlock();
    WatchInput(false);
    lock.lock();
    bool end = false;
    while (!waiter->done) {
      win::Clock& clock = win::GetClock();
      uint64_t now = clock.NowMs();
      if (now >= deadline) {
        timedOut = true;
        break;
      }
      // A manual clock moves without telling anyone: look at it every millisecond.
      int slice = clock.IsReal() ? static_cast<int>(std::min<uint64_t>(deadline - now, INT_MAX)) : 1;
      lock.unlock();
      end = ReadSome(slice) == Read::kEnd;
      lock.lock();
      if (end)
        break;
    }
    turn_ = Turn::kFree;
    if (end)
      ended_ = true;
    replied_.notify_all();  // another caller may take the turn
  }
  // The last caller out hands reading back to the reader thread (which also sees the end of the stream so).
  bool handBack = --callers_ == 0 && turn_ == Turn::kFree;
  bool ok = waiter->done && waiter->ok;
  Json::Value answer;
  if (waiter->done)
    answer.swap(waiter->result);
  lock.unlock();
  if (handBack)
    WatchInput(true);
  if (result)
    result->swap(answer);
  return ok;
}

void CdpConnection::FailAll() {
  std::map<int, ReplyHandler> pending;
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    pending.swap(pending_);
    replied_.notify_all();
  }
  for (auto& [id, handler] : pending) {
    Json::Value none;
    if (handler)
      handler(false, none);
  }
}

void CdpConnection::WatchInput(bool armed) {
  // Disarmed, the watch still holds its one shot for a hang-up, so the reader thread wakes at most once more.
  epoll_event watch{};
  watch.events = armed ? EPOLLIN | EPOLLONESHOT : EPOLLONESHOT;
  watch.data.fd = readFd_;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, readFd_, &watch);
}

void CdpConnection::ReadLoop() {
  for (;;) {
    epoll_event fired;
    int n = epoll_wait(epollFd_, &fired, 1, -1);
    if (n < 0 && errno != EINTR)
      break;
    std::unique_lock<std::mutex> lock(lock_);
    if (ended_)
      break;
    // A caller reads now, or is about to: it arms the watch again as it leaves.
    if (n <= 0 || turn_ != Turn::kFree || callers_ > 0)
      continue;
    turn_ = Turn::kReader;
    lock.unlock();
    bool end = ReadSome(0) == Read::kEnd;
    lock.lock();
    turn_ = Turn::kFree;
    if (end)
      ended_ = true;
    if (ended_)
      break;
    bool rearm = callers_ == 0;
    replied_.notify_all();  // a caller may be waiting for the turn
    lock.unlock();
    if (rearm)
      WatchInput(true);
  }
  FailAll();
  if (onClosed_)
    onClosed_();
}

CdpConnection::Read CdpConnection::ReadSome(int timeoutMs) {
  if (timeoutMs != 0) {
    pollfd input = {readFd_, POLLIN, 0};
    int n = poll(&input, 1, timeoutMs);
    if (n < 0)
      return errno == EINTR ? Read::kNone : Read::kEnd;
    if (n == 0)
      return Read::kNone;
  }
  Read outcome = Read::kNone;
  for (;;) {
    if (inbox_.size() - filled_ < kReadChunk)
      inbox_.resize(filled_ + kReadChunk);
    size_t room = inbox_.size() - filled_;
    ssize_t got = recv(readFd_, inbox_.data() + filled_, room, MSG_DONTWAIT);
    if (got < 0)
      return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? outcome : Read::kEnd;
    if (got == 0)
      return Read::kEnd;
    filled_ += static_cast<size_t>(got);
    // Messages are dispatched straight from the buffer; only an unfinished tail moves to its front.
    size_t start = 0;
    while (const void* nul = memchr(inbox_.data() + scanned_, '\0', filled_ - scanned_)) {
      size_t end = static_cast<size_t>(static_cast<const char*>(nul) - inbox_.data());
      Dispatch(inbox_.data() + start, end - start);
      start = scanned_ = end + 1;
    }
    if (start > 0)
      memmove(inbox_.data(), inbox_.data() + start, filled_ - start);
    filled_ -= start;
    scanned_ = filled_;
    outcome = Read::kData;
    // A full buffer may have left more behind (a big frame): read on without waiting again.
    if (static_cast<size_t>(got) < room)
      return outcome;
  }
}

void CdpConnection::Dispatch(const char* text, size_t size) {
  Json::Value message;
  if (!ParseJson(text, size, &message) || !message.isObject())
    return;
  const Json::Value* id = message.find("id", "id" + 2);
  if (id && id->isInt()) {
    ReplyHandler handler;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = pending_.find(id->asInt());
      if (it == pending_.end())
        return;
      handler = std::move(it->second);
      pending_.erase(it);
    }
    if (handler) {
      bool ok = !message.isMember("error");
      handler(ok, message[ok ? "result" : "error"]);
    }
    return;
  }
  const Json::Value& method = std::as_const(message)["method"];
  if (method.isString() && onEvent_)
    onEvent_(method.asString(), std::as_const(message)["params"], std::as_const(message)["sessionId"].asString());
}

}  // namespace jrclient
