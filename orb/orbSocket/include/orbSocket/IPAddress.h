#pragma once
// Addresses as the sockets hand them to the system: each object owns a zeroed 128-byte block holding a
// sockaddr_storage (AF_INET or AF_INET6, Linux layout), copied on copy.
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

#include <string>

#include <orbSocket/RefCount.h>

namespace orbsocket {

class IPAddress {
 public:
  IPAddress();
  explicit IPAddress(const char* text);
  explicit IPAddress(uint32_t networkOrder);
  explicit IPAddress(const in_addr& addr);
  explicit IPAddress(const in6_addr& addr);
  IPAddress(const IPAddress& other);
  IPAddress& operator=(const IPAddress& other);
  ~IPAddress();

  bool IsValid() const;
  uint16_t GetFamily() const;
  std::string GetString() const;
  in_addr& GetAddress() const;
  in6_addr& GetAddress6() const;
  sockaddr_in* GetSockAddr() const;
  sockaddr_in6* GetSockAddr6() const;
  void SetAddress(const in_addr& addr);
  void SetAddress6(const in6_addr& addr);
  // IPv6 first, then IPv4; on failure the block is zeroed.
  bool FromString(const char* text);
  bool Parse(const char* text);

  bool operator==(const IPAddress& other) const;
  bool operator!=(const IPAddress& other) const;

  static const IPAddress Any;
  static const IPAddress Loopback;
  static const IPAddress None;

 private:
  sockaddr_storage* m_block;
};

class IPEndPoint {
 public:
  IPEndPoint();
  explicit IPEndPoint(const sockaddr* addr);
  // IPv4 first, then IPv6; empty when neither parses.
  IPEndPoint(const char* text, uint16_t port);
  IPEndPoint(const IPAddress& address, uint16_t port);
  IPEndPoint(const IPEndPoint& other);
  IPEndPoint& operator=(const IPEndPoint& other);
  ~IPEndPoint();

  // A family of AF_INET or AF_INET6 and a port that is not 0.
  bool IsValid() const;
  uint16_t GetPort() const;
  IPAddress GetAddress() const;
  const sockaddr* GetSockAddr() const;
  sockaddr* GetSockAddr();
  bool FromSockaddr(const sockaddr* addr);
  bool FromIPPort(const IPAddress& address, uint16_t port);

 private:
  sockaddr_storage* m_block;
};

class IHostResolveSink : public IRefCount {
 public:
  virtual void OnHostResolve(int result, const char* host, const IPAddress& address, void* user) = 0;
};

// Resolves `host` to an IPv4 address on the caller's loop (the default loop for other threads). True when
// under way: the sink is then called exactly once on that loop's thread, with 0 and the address or with −1
// and an empty address. The sink is held by plain pointer and must live until it has been called.
bool HostResolve(const char* host, IHostResolveSink* sink, void* user);

}  // namespace orbsocket
