/*
 * Keeps addresses and endpoints as socket address structures that can be passed to socket calls as
 * they are. Each object owns one heap block large enough for IPv4 or IPv6, and the family field in
 * it tells which layout applies; family 0 means empty. Whatever fills a block clears it first, so
 * no bytes of an earlier address remain. Copies duplicate the block and share nothing.
 */
#include <orbSocket/IPAddress.h>

#include <arpa/inet.h>
#include <string.h>
#include <uv.h>

namespace orbsocket {
namespace {

constexpr size_t kIPv4Bytes = sizeof(sockaddr_in);   // 16
constexpr size_t kIPv6Bytes = sizeof(sockaddr_in6);  // 28

// The braces zero the block, which makes a new object empty.
sockaddr_storage* NewBlock() { return new sockaddr_storage{}; }

bool IsInetFamily(uint16_t family) { return family == AF_INET || family == AF_INET6; }

}  // namespace

// Built when the library loads; the order of the three in this file is their order of construction.
const IPAddress IPAddress::Any("0.0.0.0");
const IPAddress IPAddress::Loopback("127.0.0.1");
const IPAddress IPAddress::None("255.255.255.255");

IPAddress::IPAddress() : m_block(NewBlock()) {}
IPAddress::IPAddress(const char* text) : m_block(NewBlock()) { FromString(text); }
IPAddress::IPAddress(uint32_t networkOrder) : m_block(NewBlock()) {
  in_addr addr;
  addr.s_addr = networkOrder;
  SetAddress(addr);
}
IPAddress::IPAddress(const in_addr& addr) : m_block(NewBlock()) { SetAddress(addr); }
IPAddress::IPAddress(const in6_addr& addr) : m_block(NewBlock()) { SetAddress6(addr); }
IPAddress::IPAddress(const IPAddress& other) : m_block(NewBlock()) { *m_block = *other.m_block; }
IPAddress& IPAddress::operator=(const IPAddress& other) {
  if (this != &other)
    *m_block = *other.m_block;
  return *this;
}
IPAddress::~IPAddress() {
  m_block->ss_family = 0xFFFF;
  delete m_block;
}

bool IPAddress::IsValid() const { return IsInetFamily(m_block->ss_family); }
uint16_t IPAddress::GetFamily() const { return m_block->ss_family; }

// An empty address gives an empty string, as the buffer starts zeroed.
std::string IPAddress::GetString() const {
  char text[64] = {0};
  if (m_block->ss_family == AF_INET)
    uv_ip4_name(GetSockAddr(), text, sizeof(text));
  else if (m_block->ss_family == AF_INET6)
    uv_ip6_name(GetSockAddr6(), text, sizeof(text));
  text[63] = 0;
  return text;
}

// A reference into the block, valid as long as this object. The family is not checked, so look at
// GetFamily first: the IPv4 and IPv6 addresses lie at different offsets.
in_addr& IPAddress::GetAddress() const { return GetSockAddr()->sin_addr; }
in6_addr& IPAddress::GetAddress6() const { return GetSockAddr6()->sin6_addr; }
sockaddr_in* IPAddress::GetSockAddr() const { return reinterpret_cast<sockaddr_in*>(m_block); }
sockaddr_in6* IPAddress::GetSockAddr6() const { return reinterpret_cast<sockaddr_in6*>(m_block); }

void IPAddress::SetAddress(const in_addr& addr) {
  // Clears the port and padding too, since operator== compares the structure byte by byte.
  memset(m_block, 0, sizeof(*m_block));
  sockaddr_in* sa = GetSockAddr();
  sa->sin_family = AF_INET;
  sa->sin_port = 0;
  sa->sin_addr = addr;
}

void IPAddress::SetAddress6(const in6_addr& addr) {
  memset(m_block, 0, sizeof(*m_block));
  sockaddr_in6* sa = GetSockAddr6();
  sa->sin6_family = AF_INET6;
  sa->sin6_addr = addr;
}

// Tries IPv6, then IPv4. On failure the object is left empty; the address it held before is lost.
bool IPAddress::FromString(const char* text) {
  memset(m_block, 0, sizeof(*m_block));
  if (!text)
    return false;
  in6_addr a6;
  if (uv_inet_pton(AF_INET6, text, &a6) == 0) {
    SetAddress6(a6);
    return true;
  }
  in_addr a4;
  if (uv_inet_pton(AF_INET, text, &a4) == 0) {
    SetAddress(a4);
    return true;
  }
  memset(m_block, 0, sizeof(*m_block));
  return false;
}

bool IPAddress::Parse(const char* text) { return FromString(text); }

bool IPAddress::operator==(const IPAddress& other) const {
  uint16_t family = m_block->ss_family;
  if (family == 0 && other.m_block->ss_family == 0)
    return true;
  if (family != other.m_block->ss_family)
    return false;
  if (family == AF_INET)
    return memcmp(m_block, other.m_block, kIPv4Bytes) == 0;
  if (family == AF_INET6)
    return memcmp(m_block, other.m_block, kIPv6Bytes) == 0;
  return false;
}
bool IPAddress::operator!=(const IPAddress& other) const { return !(*this == other); }

IPEndPoint::IPEndPoint() : m_block(NewBlock()) {}
IPEndPoint::IPEndPoint(const sockaddr* addr) : m_block(NewBlock()) { FromSockaddr(addr); }
// Null or unreadable text leaves the endpoint empty. The port is given in host order and libuv
// stores it in network order.
IPEndPoint::IPEndPoint(const char* text, uint16_t port) : m_block(NewBlock()) {
  if (!text)
    return;
  sockaddr_in a4;
  if (uv_ip4_addr(text, port, &a4) == 0) {
    memcpy(m_block, &a4, kIPv4Bytes);
    return;
  }
  sockaddr_in6 a6;
  if (uv_ip6_addr(text, port, &a6) == 0) {
    // The address alone: scope and flow come from no text of ours.
    a6.sin6_flowinfo = 0;
    a6.sin6_scope_id = 0;
    memcpy(m_block, &a6, kIPv6Bytes);
    return;
  }
  memset(m_block, 0, sizeof(*m_block));
}
IPEndPoint::IPEndPoint(const IPAddress& address, uint16_t port) : m_block(NewBlock()) { FromIPPort(address, port); }
IPEndPoint::IPEndPoint(const IPEndPoint& other) : m_block(NewBlock()) { *m_block = *other.m_block; }
IPEndPoint& IPEndPoint::operator=(const IPEndPoint& other) {
  if (this != &other)
    *m_block = *other.m_block;
  return *this;
}
IPEndPoint::~IPEndPoint() { delete m_block; }

bool IPEndPoint::IsValid() const { return IsInetFamily(m_block->ss_family) && GetPort() != 0; }

// Returns host order: port 8080 is stored as the bytes 1F 90. An empty endpoint gives 0.
uint16_t IPEndPoint::GetPort() const {
  if (m_block->ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in*>(m_block)->sin_port);
  if (m_block->ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(m_block)->sin6_port);
  return 0;
}

// Carries over the address bytes only; the port and any IPv6 scope or flow stay behind.
IPAddress IPEndPoint::GetAddress() const {
  if (m_block->ss_family == AF_INET)
    return IPAddress(reinterpret_cast<const sockaddr_in*>(m_block)->sin_addr);
  if (m_block->ss_family == AF_INET6)
    return IPAddress(reinterpret_cast<const sockaddr_in6*>(m_block)->sin6_addr);
  return IPAddress();
}

const sockaddr* IPEndPoint::GetSockAddr() const { return reinterpret_cast<const sockaddr*>(m_block); }
sockaddr* IPEndPoint::GetSockAddr() { return reinterpret_cast<sockaddr*>(m_block); }

// The caller's structure must hold 16 bytes for IPv4 or 28 for IPv6. It must not be this object's
// own block, which is zeroed before addr is read. Scope and flow are kept here, unlike in the text
// constructor.
bool IPEndPoint::FromSockaddr(const sockaddr* addr) {
  memset(m_block, 0, sizeof(*m_block));
  if (!addr)
    return false;
  if (addr->sa_family == AF_INET) {
    memcpy(m_block, addr, kIPv4Bytes);
    return true;
  }
  if (addr->sa_family == AF_INET6) {
    memcpy(m_block, addr, kIPv6Bytes);
    return true;
  }
  return false;
}

// False for an empty address, which leaves the endpoint empty whatever the port.
bool IPEndPoint::FromIPPort(const IPAddress& address, uint16_t port) {
  memset(m_block, 0, sizeof(*m_block));
  if (address.GetFamily() == AF_INET) {
    sockaddr_in* sa = reinterpret_cast<sockaddr_in*>(m_block);
    sa->sin_family = AF_INET;
    sa->sin_addr = address.GetAddress();
    sa->sin_port = htons(port);
    return true;
  }
  if (address.GetFamily() == AF_INET6) {
    sockaddr_in6* sa = reinterpret_cast<sockaddr_in6*>(m_block);
    sa->sin6_family = AF_INET6;
    sa->sin6_addr = address.GetAddress6();
    sa->sin6_port = htons(port);
    return true;
  }
  return false;
}

}  // namespace orbsocket
