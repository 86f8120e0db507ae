/*
 * Exchanges one request and the start of its answer over a connected socket, as a readiness check
 * for servers.
 */
#include "peers/ProbeIo.h"

#include <sys/socket.h>

namespace vocora::testing::peers {

bool SendAndExpect(int fd, const std::string& request, const std::string& expected) {
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL makes a closed connection an error here instead of a SIGPIPE that would end the
    // test.
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    sent += static_cast<size_t>(n);
  }
  std::string got;
  char buf[512];
  while (got.size() < expected.size()) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0)
      break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got.compare(0, expected.size(), expected) == 0 && got.size() >= expected.size();
}

}  // namespace vocora::testing::peers
