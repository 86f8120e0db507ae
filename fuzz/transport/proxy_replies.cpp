// What a SOCKS4, SOCKS5 or HTTP CONNECT proxy answers, and datagrams from a SOCKS5 relay.
#include <ZLNetwork/CHttpProxy.h>
#include <ZLNetwork/CSock4Proxy.h>
#include <ZLNetwork/CSock5Proxy.h>
#include <stddef.h>
#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  ZLNetwork::ParseSocks4Reply(bytes, size);
  NetAddress bound;
  int length = ZLNetwork::ParseSocks5Reply(bytes, size, &bound);
  if (length > static_cast<int>(size))
    __builtin_trap();
  ZLNetwork::ParseSocks5Datagram(bytes, size, &bound);
  int status = 0;
  length = ZLNetwork::ParseConnectReply(bytes, size, &status);
  if (length > static_cast<int>(size))
    __builtin_trap();
  return 0;
}
