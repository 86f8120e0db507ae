#pragma once
// The proxy records of the download engine. ProxyInfo is what every task and connection copies; ProxySetting is
// what the caller configured with the SetProxy command.
#include <stdint.h>

#include <string>

namespace ZLNetwork {

enum ProxyType : int32_t {
  kProxyDirect = 1,
  kProxyHttp = 4,
  kProxySocks4 = 5,
  kProxySocks5 = 6,
};

struct ProxyInfo {
  int32_t type = kProxyDirect;
  // Both in network byte order.
  uint32_t ip = 0;
  uint16_t port = 0;
  std::string user;
  std::string password;
};

// mode: 0 none, 1 SOCKS5, 2 SOCKS4, 3 HTTP, 4 none, 5 the system's settings.
struct ProxySetting {
  int32_t mode = 0;
  std::string host;
  int32_t port = 0;
  std::string user;
  std::string password;
};

}  // namespace ZLNetwork
