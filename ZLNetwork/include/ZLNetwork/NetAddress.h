#pragma once
// An IPv4 endpoint of the socket layer: address and port, both in network byte order.
#include <stdint.h>

struct NetAddress {
  uint32_t ip = 0;
  uint16_t port = 0;
  bool operator==(const NetAddress& o) const { return ip == o.ip && port == o.port; }
  bool operator!=(const NetAddress& o) const { return !(*this == o); }
};
