#pragma once
// Base of every socket handler of the library's own transport. A handler owns one non-blocking socket and turns
// its readiness into events for its owner, the communication loop, which made it, keeps it in its handler table
// and calls OnRead/OnWrite/OnExcept from its loop thread under its handler lock. Open and ConnectVia run on the
// caller's thread before the handler is registered. Callers hold handler ids, never handlers.
#include <ZLNetwork/NetAddress.h>
#include <stdint.h>

#include <string>

#include <win/net.h>

namespace ZLNetwork {

template <class P>
class CCommunication;

template <class P>
class CConnHandler {
 public:
  explicit CConnHandler(CCommunication<P>* owner) : m_owner(owner) {}
  virtual ~CConnHandler() = default;
  CConnHandler(const CConnHandler&) = delete;
  CConnHandler& operator=(const CConnHandler&) = delete;

  virtual bool ConnectVia(const NetAddress& target, const NetAddress& proxy, const std::string& user,
                          const std::string& password) {
    return false;
  }
  virtual bool Open(const NetAddress& address) { return false; }
  virtual bool Close() { return false; }
  virtual bool Send(const NetAddress& address, const char* data, uint32_t length) { return false; }
  virtual bool SendPacket(const NetAddress& address, P* packet) { return false; }
  virtual bool SendReserved(void*, void*, void*) { return false; }
  // False asks the loop to call again 30 ms later (the event queue was full).
  virtual bool OnRead(SOCKET s) { return true; }
  virtual void OnWrite(SOCKET s) {}
  virtual void OnExcept(SOCKET s) {}
  // The socket a waiting caller may read the reply on itself (a connected reader with nothing else pending), else
  // INVALID_SOCKET. Under the loop's handler lock.
  virtual SOCKET LendableSocket() { return INVALID_SOCKET; }

  CCommunication<P>* m_owner;
  uint32_t m_id = 0;
  uint32_t m_readDivisor = 1;
  // Bytes a millisecond, 0 = none; applied by the HTTP reader only.
  uint32_t m_rateLimit = 0;
  // Non-zero while a caller reads this handler's socket itself (the loan's token): the loop neither watches nor
  // reads it meanwhile. Under the handler lock.
  uint64_t m_lent = 0;
};

// Socket operations shared by the handlers.
namespace sock {

inline SOCKET Make(bool udp) {
  SOCKET s = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, udp ? IPPROTO_UDP : IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    return s;
  if (udp) {
    int size = 8192;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  } else {
    // Stream sockets keep the system's buffer sizes: a fixed 8 KiB buffer here turns off the kernel's window
    // tuning and caps a connection at 8 KiB per round trip (about 400 KB/s at 20 ms).
    // Requests go out in one send; waiting for an ACK first (Nagle) only adds latency.
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  return s;
}

inline bool NonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

inline void Close(SOCKET& s) {
  if (s != INVALID_SOCKET)
    closesocket(s);
  s = INVALID_SOCKET;
}

inline sockaddr_in ToSockaddr(const NetAddress& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = a.ip;
  sa.sin_port = a.port;
  return sa;
}

inline SOCKET MakeBoundUdp(const NetAddress& a) {
  SOCKET s = Make(true);
  if (s == INVALID_SOCKET)
    return s;
  sockaddr_in sa = ToSockaddr(a);
  if (!NonBlocking(s) || bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)
    Close(s);
  return s;
}

inline int Recv(SOCKET s, char* buf, int len) {
  return s == INVALID_SOCKET ? -1 : static_cast<int>(recv(s, buf, len, 0));
}

inline int SendRaw(SOCKET s, const char* buf, int len) {
  return s == INVALID_SOCKET ? -1 : win::Send(s, buf, len, 0);
}

inline bool PeerOf(SOCKET s, NetAddress* out) {
  sockaddr_in sa{};
  socklen_t n = sizeof(sa);
  if (s == INVALID_SOCKET || getpeername(s, reinterpret_cast<sockaddr*>(&sa), &n) != 0)
    return false;
  out->ip = sa.sin_addr.s_addr;
  out->port = sa.sin_port;
  return true;
}

}  // namespace sock
}  // namespace ZLNetwork
