#pragma once
// A listening TCP socket: each accepted connection becomes a CTcpClient with an id of its own, announced by the
// accepted event.
#include <ZLNetwork/CConnHandler.h>

namespace ZLNetwork {

template <class P>
class CTcpServer : public CConnHandler<P> {
 public:
  explicit CTcpServer(CCommunication<P>* owner) : CConnHandler<P>(owner) {}
  ~CTcpServer() override { CTcpServer::Close(); }

  bool Open(const NetAddress& address) override;
  bool Close() override;
  bool OnRead(SOCKET s) override;

  SOCKET m_socket = INVALID_SOCKET;
  sockaddr_in m_lastPeer{};
};

}  // namespace ZLNetwork
