// The proxies' reply parsers: plain functions over received bytes, so they can be tested and fuzzed alone.
#include <ZLNetwork/CHelper.h>
#include <ZLNetwork/CHttpClient.h>
#include <ZLNetwork/CHttpProxy.h>
#include <ZLNetwork/CSock4Proxy.h>
#include <ZLNetwork/CSock5Proxy.h>
#include <string.h>

#include <CantixCommon/Base64.h>

namespace ZLNetwork {

int ParseSocks4Reply(const char* data, size_t size) {
  // The reply is 8 bytes (version 0, code, port, address); anything after it is the tunnel's.
  if (size < 8)
    return 0;
  return data[0] == 0 && static_cast<unsigned char>(data[1]) == 0x5A ? 1 : -1;
}

// Returns 0 while more bytes are needed, -1 for a refusal or an unknown address type, otherwise
// the length of the reply, so that the caller can tell where the tunnel's own bytes begin.
int ParseSocks5Reply(const char* data, size_t size, NetAddress* bound) {
  if (size < 2)
    return 0;
  if (data[0] != 5 || data[1] != 0)
    return -1;
  // The fifth byte is the length of a name (type 3), so it must be there before the switch reads
  // it.
  if (size < 5)
    return 0;
  size_t length;
  switch (static_cast<unsigned char>(data[3])) {
    case 1:
      length = 4 + 4 + 2;
      break;
    case 3:
      // A 9-character name makes 4 + 1 + 9 + 2 = 16 bytes.
      length = 4 + 1 + static_cast<unsigned char>(data[4]) + 2;
      break;
    case 4:
      length = 4 + 16 + 2;
      break;
    default:
      return -1;
  }
  if (size < length)
    return 0;
  if (data[3] == 1) {
    memcpy(&bound->ip, data + 4, 4);
    memcpy(&bound->port, data + 8, 2);
  } else {
    // A name or an IPv6 address cannot be relayed to over IPv4: keep the proxy's own address.
    memcpy(&bound->port, data + length - 2, 2);
  }
  return static_cast<int>(length);
}

// Returns the offset of the payload, or -1 for a fragment, an address that is not IPv4, or a
// datagram with nothing after its 10-byte header.
int ParseSocks5Datagram(const char* data, size_t size, NetAddress* from) {
  if (size <= 10 || data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 1)
    return -1;
  memcpy(&from->ip, data + 4, 4);
  memcpy(&from->port, data + 8, 2);
  return 10;
}

std::string BasicCredentials(const std::string& user, const std::string& password) {
  std::string pair = user + ":" + password;
  // Four characters for every three bytes begun: a pair of 10 bytes gets 12 / 3 * 4 = 16. The
  // resize then keeps the count the encoder returns.
  std::string encoded((pair.size() + 2) / 3 * 4, '\0');
  encoded.resize(melodex::Base64EncodeRaw(&encoded[0], pair.data(), pair.size()));
  return encoded;
}

std::string BuildConnectRequest(const NetAddress& target, const std::string& user, const std::string& password) {
  char ip[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = target.ip;
  inet_ntop(AF_INET, &a, ip, sizeof(ip));
  std::string hostPort = std::string(ip) + ":" + std::to_string(ntohs(target.port));
  std::string text = "CONNECT " + hostPort + " HTTP/1.1\r\n";
  if (!user.empty())
    text += "Proxy-Authorization: Basic " + BasicCredentials(user, password) + "\r\n";
  text += "Accept: */*\r\nContent-Type: text/html\r\nProxy-Connection: Keep-Alive\r\n";
  text += "Host: " + std::string(ip) + "\r\n";
  text += "Content-length: 0\r\n\r\n";
  return text;
}

// A positive result says only that the head is complete; whether the proxy agreed is in *status,
// which stays unwritten on 0 and -1.
int ParseConnectReply(const char* data, size_t size, int* status) {
  // Bounded by size, so the received bytes need no terminator.
  const char* end = static_cast<const char*>(memmem(data, size, "\r\n\r\n", 4));
  if (!end)
    return size > kMaxHeadBytes ? -1 : 0;
  size_t length = end + 4 - data;
  if (length > kMaxHeadBytes)
    return -1;
  const char* eol = static_cast<const char*>(memchr(data, '\n', length));
  *status = CHelper::GetHttpStatusCode(std::string(data, eol ? eol - data : length));
  return static_cast<int>(length);
}

}  // namespace ZLNetwork
