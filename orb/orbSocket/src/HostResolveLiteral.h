#pragma once
#include <netdb.h>

#include <orbSocket/IPAddress.h>

namespace orbsocket {

// The literal road of host resolution: true (with the address) when `host` is an IPv6 or IPv4 address text,
// so that no lookup is made for it.
bool HostResolveLiteral(const char* host, IPAddress& address);

// The address a lookup reports: its first IPv4 answer (with port 0). False when no answer is IPv4.
bool FirstIPv4Answer(const addrinfo* answers, IPAddress& address);

}  // namespace orbsocket
