#pragma once
// Host text to an IPv4 address for the engine's connections and proxies.
#include <stdint.h>

#include <string>

namespace ZLNetwork {

// Non-empty text of digits, dots, blanks and tabs only.
bool IsIPAddressText(const std::string& host);
// The address in network byte order, 0 when it cannot be resolved. An IP literal (isIpLiteral) is read as four
// decimal numbers, leading zeros included ("010.001.002.003" is 10.1.2.3); any other text is a dotted address or
// a name, resolved whether or not it holds a dot ("localhost" works).
uint32_t ResolveHost(const std::string& host, bool isIpLiteral);
// Dotted text of an address in network byte order.
std::string AddressText(uint32_t ip);

}  // namespace ZLNetwork
