#pragma once
// One proxy answer of the system's proxy detection: what the network library needs to pick a proxy for a URL.
#include <string>

namespace Util {

struct Proxy_Util {
  enum : int { kNone = 0, kSocks = 2, kHttp = 3 };

  Proxy_Util() = default;

  int type = kNone;  // 0 connect directly, 2 SOCKS proxy, 3 HTTP proxy
  std::wstring server;
  int port = 0;  // holds a 16-bit port
  // Not touched by the detection.
  std::wstring text1;
  std::wstring text2;
  std::wstring text3;
};

}  // namespace Util
