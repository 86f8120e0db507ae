/*
 * Talks to a port on the loopback address in JSON, one object per line. Call() numbers its request
 * and reads lines until one carries the same number, setting the others aside as pushes; Connect()
 * has to come first.
 */
#include "LivePeer/RawSignal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace vocora::testing::live {

RawSignal::~RawSignal() {
  if (fd_ >= 0)
    close(fd_);
}

bool RawSignal::Connect(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

Json::Value RawSignal::ReadLine(int timeoutMs) {
  for (;;) {
    size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      Json::Value value;
      Json::CharReaderBuilder builder;
      std::istringstream in(line);
      std::string error;
      // A line that does not parse becomes null, which ends Call() just as a time-out does.
      return Json::parseFromStream(builder, in, &value, &error) ? value : Json::Value();
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1)
      return Json::Value();
    char chunk[4096];
    ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0)
      return Json::Value();
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

Json::Value RawSignal::Call(const std::string& op, Json::Value args) {
  args["op"] = op;
  args["seq"] = ++seq_;
  Json::StreamWriterBuilder writer;
  // No indentation keeps the request on one line, since the line break ends it.
  writer["indentation"] = "";
  std::string line = Json::writeString(writer, args) + "\n";
  if (fd_ < 0 || send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return Json::Value();
  for (;;) {
    Json::Value value = ReadLine(15000);
    // A missing "seq" reads as 0 and numbering starts at 1, so such a line counts as a push.
    if (value.isNull() || value["seq"].asInt() == seq_)
      return value;
    pushes_.push_back(value);
  }
}

}  // namespace vocora::testing::live
