/*
 * Listens for TCP connections and turns each accepted one into a client handler. Open registers
 * the listening socket with the owner, OnRead accepts one connection per call, and the new client
 * travels to the owner inside a kMsgAccepted event.
 */
#include <ZLNetwork/CCommunication.h>
#include <ZLNetwork/CTcpClient.h>
#include <ZLNetwork/CTcpServer.h>

#include <new>

namespace ZLNetwork {

template <class P>
bool CTcpServer<P>::Open(const NetAddress& address) {
  m_socket = sock::Make(false);
  if (m_socket == INVALID_SOCKET)
    return false;
  int on = 1;
  setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in sa = sock::ToSockaddr(address);
  // Non-blocking, so that accept in OnRead returns instead of stalling its caller when the waiting
  // connection has already gone.
  if (!sock::NonBlocking(m_socket) || bind(m_socket, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
      listen(m_socket, 5) != 0) {
    Close();
    return false;
  }
  this->m_owner->WatchRead(m_socket, this);
  return true;
}

template <class P>
bool CTcpServer<P>::Close() {
  if (m_socket != INVALID_SOCKET)
    this->m_owner->UnwatchRead(m_socket);
  sock::Close(m_socket);
  return true;
}

template <class P>
bool CTcpServer<P>::OnRead(SOCKET s) {
  socklen_t n = sizeof(m_lastPeer);
  SOCKET accepted = accept(m_socket, reinterpret_cast<sockaddr*>(&m_lastPeer), &n);
  if (accepted == INVALID_SOCKET)
    return true;
  CTcpClient<P>* client = new (std::nothrow) CTcpClient<P>(this->m_owner, accepted);
  if (!client) {
    // No client object exists to take the descriptor over, so it is closed here.
    closesocket(accepted);
    return true;
  }
  client->m_id = this->m_owner->NewHandlerId();
  // A refused event removes the client again (the loop closes it within one cycle).
  this->m_owner->PostEvent(this, kMsgAccepted, true, client);
  return true;
}

template class CTcpServer<MelodexBinPacket>;

}  // namespace ZLNetwork
