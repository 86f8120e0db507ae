#include "CdpConnection.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <win/clock.h>

#include <memory>
#include <sstream>
#include <vector>

namespace jrclient {

namespace {

std::string Serialize(const Json::Value& v) {
  static const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream out;
  static std::mutex lock;  // the writer keeps state while it writes
  std::lock_guard<std::mutex> guard(lock);
  writer->write(v, &out);
  return out.str();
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

CdpConnection::CdpConnection(int readFd, int writeFd, EventHandler onEvent, std::function<void()> onClosed)
    : readFd_(readFd), writeFd_(writeFd), onEvent_(std::move(onEvent)), onClosed_(std::move(onClosed)) {
  reader_ = std::thread([this] { ReadLoop(); });
}

CdpConnection::~CdpConnection() {
  CloseWrite();
  shutdown(readFd_, SHUT_RDWR);
  if (reader_.joinable())
    reader_.join();
  FailAll();
  if (readFd_ >= 0)
    close(readFd_);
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
  Json::Value message(Json::objectValue);
  message["id"] = id;
  message["method"] = method;
  message["params"] = params.isNull() ? Json::Value(Json::objectValue) : params;
  if (!sessionId.empty())
    message["sessionId"] = sessionId;
  std::string text = Serialize(message);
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
  bool sent = Send(method, params, sessionId, [this, waiter](bool ok, const Json::Value& value) {
    std::lock_guard<std::mutex> guard(lock_);
    waiter->done = true;
    waiter->ok = ok;
    waiter->result = value;
    replied_.notify_all();
  });
  if (!sent) {
    if (result)
      *result = Json::Value();
    return false;
  }
  std::unique_lock<std::mutex> lock(lock_);
  win::WaitUntilMs(replied_, lock, win::NowMs() + timeoutMs, [&] { return waiter->done || closed_; });
  if (result)
    *result = waiter->done ? waiter->result : Json::Value();
  return waiter->done && waiter->ok;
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
    if (handler)
      handler(false, Json::Value());
  }
}

void CdpConnection::ReadLoop() {
  std::vector<char> buffer;
  std::vector<char> chunk(1 << 16);
  size_t scanned = 0;
  for (;;) {
    // A plain blocking read: one system call per wake-up. The destructor ends it by shutting the socket down.
    ssize_t got = read(readFd_, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    buffer.insert(buffer.end(), chunk.data(), chunk.data() + got);
    size_t start = 0;
    for (size_t i = scanned; i < buffer.size(); ++i) {
      if (buffer[i] == '\0') {
        Dispatch(buffer.data() + start, i - start);
        start = i + 1;
      }
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
    scanned = buffer.size();
  }
  FailAll();
  if (onClosed_)
    onClosed_();
}

void CdpConnection::Dispatch(const char* text, size_t size) {
  static thread_local std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  Json::Value parsed;
  if (!reader->parse(text, text + size, &parsed, nullptr) || !parsed.isObject())
    return;
  const Json::Value& message = parsed;
  const Json::Value& id = message["id"];
  if (id.isInt()) {
    ReplyHandler handler;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = pending_.find(id.asInt());
      if (it == pending_.end())
        return;
      handler = std::move(it->second);
      pending_.erase(it);
    }
    if (handler) {
      bool ok = !message.isMember("error");
      handler(ok, ok ? message["result"] : message["error"]);
    }
    return;
  }
  const Json::Value& method = message["method"];
  if (method.isString() && onEvent_)
    onEvent_(method.asString(), message["params"], message["sessionId"].asString());
}

}  // namespace jrclient
