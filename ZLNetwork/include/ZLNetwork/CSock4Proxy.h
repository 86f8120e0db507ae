#pragma once
// SOCKS4 CONNECT over a base handler (CTcpClient or CHttpClient). States: 1 connecting to the proxy, 4 request
// sent, 2 tunnel up (then the handler is its base). A refusal ends the attempt at once with the closed event.
#include <ZLNetwork/CConnHandler.h>

namespace ZLNetwork {

template <class P, class Base>
class CSock4Proxy : public Base {
 public:
  explicit CSock4Proxy(CCommunication<P>* owner) : Base(owner) {}

  bool ConnectVia(const NetAddress& target, const NetAddress& proxy, const std::string& user,
                  const std::string& password) override;
  bool OnRead(SOCKET s) override;
  void OnWrite(SOCKET s) override;

  NetAddress m_target;
};

// The reply to a SOCKS4 request: 1 granted (8 bytes taken), 0 more bytes needed, -1 refused.
int ParseSocks4Reply(const char* data, size_t size);

}  // namespace ZLNetwork
