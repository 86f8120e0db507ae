#include <ZLNetwork/ResolveHost.h>
#include <stdio.h>
#include <string.h>

#include <win/net.h>

namespace ZLNetwork {

bool IsIPAddressText(const std::string& host) {
  if (host.empty())
    return false;
  for (char c : host)
    if (!((c >= '0' && c <= '9') || c == '.' || c == ' ' || c == '\t'))
      return false;
  return true;
}

uint32_t ResolveHost(const std::string& host, bool isIpLiteral) {
  if (host.empty())
    return 0;
  if (isIpLiteral) {
    int a = 0, b = 0, c = 0, d = 0;
    if (sscanf(host.c_str(), "%03d.%03d.%03d.%03d", &a, &b, &c, &d) == 4) {
      const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                      static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
      uint32_t ip = 0;
      memcpy(&ip, bytes, 4);
      return ip;
    }
  }
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) == 1)
    return parsed.s_addr;
  hostent* h = win::GetHostByName(host.c_str());
  if (!h || !h->h_addr_list || !h->h_addr_list[0])
    return 0;
  uint32_t ip = 0;
  memcpy(&ip, h->h_addr_list[0], 4);
  return ip;
}

std::string AddressText(uint32_t ip) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = ip;
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

}  // namespace ZLNetwork
