#pragma once
// Stand-in of the framework's HTTP client: it fetches nothing, it records its calls with their arguments.
#include <stdint.h>

#include <string>
#include <vector>

// The default proxy as the shell hands it over: kind 1 HTTP, 2 SOCKS5; the texts are zero-terminated.
struct HTTPProxyInfo {
  int32_t kind;
  char* host;
  uint16_t port;
  uint16_t zero;
  char* fourth;
  char* fifth;
  char* sixth;
};

extern "C" {
int orbHTTPStartup();
// Null: no proxy.
int orbHTTPSetDefaultProxy(const HTTPProxyInfo* proxy);
int orbHTTPSetDownloadDirectory(const char* folder);
}

// For the tests.
const std::vector<std::string>& orbHTTPClientCalls();
void orbHTTPClientClearCalls();
