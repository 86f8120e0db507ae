#pragma once
// The proxy records of the network library.
#include <stdint.h>

#include <string>

namespace ZLNetwork {

enum ProxyType : int32_t {
  kProxyDirect = 1,
  kProxyHttp = 4,
  kProxySocks4 = 5,
  kProxySocks5 = 6,
};

// The proxy copied into every task and connection: type 1 direct, 4 HTTP, 5 SOCKS4, 6 SOCKS5; address and port in
// network byte order.
struct ProxyInfo {
  int32_t type = 1;
  uint32_t ip = 0;
  uint16_t port = 0;
  std::string user;
  std::string password;
  bool operator==(const ProxyInfo& o) const {
    return type == o.type && ip == o.ip && port == o.port && user == o.user && password == o.password;
  }
};

// What the caller configured: mode 0 none, 1 SOCKS5, 2 SOCKS4, 3 HTTP, 4 none, 5 the system's settings.
struct ProxySetting {
  int32_t mode = 0;
  std::string host;
  int32_t port = 0;
  std::string user;
  std::string password;
};

}  // namespace ZLNetwork

// The transport's name for the per-task record (not the caller's ZLNetwork::ProxySetting).
typedef ZLNetwork::ProxyInfo ProxySetting;
