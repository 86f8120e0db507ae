#pragma once
// The system's proxy settings of this platform: the http_proxy, https_proxy, all_proxy and no_proxy environment
// variables (lower case first, then upper case). A small stand-in until the library's asynchronous proxy
// detection is on this branch; the task manager calls only these two functions.
#include <stdint.h>

#include <string>

namespace ZLNetwork {

struct SystemProxy {
  // 3 an HTTP proxy, 2 a SOCKS proxy, 0 none.
  int kind = 0;
  std::string host;
  uint16_t port = 0;
};

// The settings as a proxy list ("http=host:port;socks=host:port"). perUrl is true when the answer depends on the
// URL (a no_proxy list is set), so the proxy must be detected per task. False when no proxy is configured.
bool ReadSystemProxyList(std::string* list, bool* perUrl);
// The proxy for one URL; kind 0 for a host that no_proxy exempts or when none is configured.
bool DetectSystemProxy(const std::string& url, SystemProxy* out);

}  // namespace ZLNetwork
