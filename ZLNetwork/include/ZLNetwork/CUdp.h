#pragma once
// A bound UDP socket: each datagram, received straight into the current event slot, is one data event.
#include <ZLNetwork/CConnHandler.h>

namespace ZLNetwork {

template <class P>
class CUdp : public CConnHandler<P> {
 public:
  explicit CUdp(CCommunication<P>* owner) : CConnHandler<P>(owner) {}
  ~CUdp() override { CUdp::Close(); }

  bool Open(const NetAddress& address) override;
  bool Close() override;
  bool Send(const NetAddress& address, const char* data, uint32_t length) override;
  bool SendPacket(const NetAddress& address, P* packet) override;
  bool OnRead(SOCKET s) override;
  // The first writability after Open is the connected event.
  void OnWrite(SOCKET s) override;

  SOCKET m_socket = INVALID_SOCKET;
  sockaddr_in m_lastSource{};
};

}  // namespace ZLNetwork
