#pragma once
// SOCKS5 (RFC 1928, user/password by RFC 1929) over a base handler: CONNECT over CTcpClient or CHttpClient, UDP
// ASSOCIATE over CTcpClient. States: 1 connecting, 5 greeting sent, 6 user and password, 7 request, 2 tunnel up.
// The reply is parsed by its address type; bytes after it belong to the tunnel. A refusal at any step ends the
// attempt at once with the closed event. Users or passwords over 255 bytes are refused by ConnectVia.
#include <ZLNetwork/CConnHandler.h>

namespace ZLNetwork {

template <class P, class Base>
class CSock5Proxy : public Base {
 public:
  static const uint32_t kMaxDatagram = 16386;

  CSock5Proxy(CCommunication<P>* owner, uint8_t command) : Base(owner), m_command(command) {
    m_datagram[0] = m_datagram[1] = m_datagram[2] = 0;
    m_datagram[3] = 1;
  }
  ~CSock5Proxy() override { CSock5Proxy::Close(); }

  bool ConnectVia(const NetAddress& target, const NetAddress& proxy, const std::string& user,
                  const std::string& password) override;
  bool Close() override;
  bool Send(const NetAddress& address, const char* data, uint32_t length) override;
  bool SendPacket(const NetAddress& address, P* packet) override;
  bool OnRead(SOCKET s) override;
  void OnWrite(SOCKET s) override;
  void OnExcept(SOCKET s) override;

  SOCKET m_udp = INVALID_SOCKET;
  uint8_t m_command;
  NetAddress m_target;
  NetAddress m_relay;
  std::string m_user;
  std::string m_password;
  char m_datagram[10 + kMaxDatagram];
};

// The reply to a SOCKS5 request: its length when it is complete and granted (bound address in *bound), 0 when
// more bytes are needed, -1 when refused or malformed.
int ParseSocks5Reply(const char* data, size_t size, NetAddress* bound);
// A relayed datagram: the payload offset (sender in *from) when it is an unfragmented IPv4 datagram, else -1.
int ParseSocks5Datagram(const char* data, size_t size, NetAddress* from);

}  // namespace ZLNetwork
