// Address texts from outside (a host's settings, a server's answer) through every parser of the socket
// library. The first two bytes are the port; the rest, up to a NUL, is the text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <orbSocket/IPAddress.h>

#include "HostResolveLiteral.h"

using namespace orbsocket;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  uint16_t port = static_cast<uint16_t>(data[0] << 8 | data[1]);
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  text.resize(strlen(text.c_str()));

  IPAddress address(text.c_str());
  if (address.IsValid()) {
    // What an address prints parses back to the same address.
    IPAddress again(address.GetString().c_str());
    if (!(again == address))
      abort();
  } else if (address.GetFamily() != 0 || !address.GetString().empty()) {
    abort();
  }

  IPEndPoint endpoint(text.c_str(), port);
  if (endpoint.IsValid() && (endpoint.GetPort() != port || !endpoint.GetAddress().IsValid()))
    abort();
  IPEndPoint copy(endpoint.GetSockAddr());
  if (copy.GetPort() != endpoint.GetPort())
    abort();

  IPAddress literal;
  bool isLiteral = HostResolveLiteral(text.c_str(), literal);
  if (isLiteral != address.IsValid() || (isLiteral && !(literal == address)))
    abort();
  return 0;
}
