/*
 * Gives a test a blocking UDP socket that does not go through the library, so that it can check
 * what the library really sends and receives. The constructor binds to a port the system picks and
 * reads the address back; a test checks Ok(), passes Local() to the library, then trades datagrams
 * through SendTo and Recv. The object owns its descriptor and cannot be copied, so the descriptor
 * is closed once.
 */
#pragma once
// Plain system sockets on the loopback for the tests' own peers: what the library's sockets talk to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <orbSocket/IPAddress.h>

namespace orbtest {

class PlainUdp {
 public:
  explicit PlainUdp(int family = AF_INET) {
    m_fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof(*a);
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(*a);
    }
    // The port in addr is still 0, which lets the system choose a free one; getsockname below
    // finds out which.
    m_ok = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    len = sizeof(m_local);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_local), &len);
  }
  ~PlainUdp() {
    if (m_fd >= 0)
      close(m_fd);
  }
  PlainUdp(const PlainUdp&) = delete;
  PlainUdp& operator=(const PlainUdp&) = delete;

  bool Ok() const { return m_ok; }
  int Fd() const { return m_fd; }
  orbsocket::IPEndPoint Local() const { return orbsocket::IPEndPoint(reinterpret_cast<const sockaddr*>(&m_local)); }

  bool SendTo(const std::string& bytes, const orbsocket::IPEndPoint& to) {
    socklen_t len = to.GetSockAddr()->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    return sendto(m_fd, bytes.data(), bytes.size(), 0, to.GetSockAddr(), len) == static_cast<ssize_t>(bytes.size());
  }
  // One datagram within `ms` of real time; false when none came.
  bool Recv(std::string& bytes, orbsocket::IPEndPoint* from = nullptr, int ms = 5000) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
      return false;
    // Larger than any UDP payload, so no datagram is cut short. The string is shrunk to the
    // received length afterwards; an empty datagram still returns true.
    bytes.resize(65536);
    sockaddr_storage src{};
    socklen_t len = sizeof(src);
    ssize_t n = recvfrom(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&src), &len);
    if (n < 0)
      return false;
    bytes.resize(static_cast<size_t>(n));
    if (from)
      from->FromSockaddr(reinterpret_cast<sockaddr*>(&src));
    return true;
  }

 private:
  int m_fd = -1;
  bool m_ok = false;
  sockaddr_storage m_local{};
};

}  // namespace orbtest
