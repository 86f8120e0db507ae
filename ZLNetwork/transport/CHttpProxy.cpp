/*
 * Tunnels a stream through an HTTP proxy by putting one CONNECT exchange between the TCP connect
 * and normal traffic. ConnectVia opens the socket to the proxy, the first writable event sends the
 * request, and the read handler collects the reply. On success m_state runs 1, 3, 2; outside the
 * handshake both handlers pass straight to Base.
 */
#include <ZLNetwork/CCommunication.h>
#include <ZLNetwork/CHttpClient.h>
#include <ZLNetwork/CHttpProxy.h>
#include <ZLNetwork/CTcpClient.h>

namespace ZLNetwork {

template <class P, class Base>
bool CHttpProxy<P, Base>::ConnectVia(const NetAddress& target, const NetAddress& proxy, const std::string& user,
                                     const std::string& password) {
  m_target = target;
  m_user = user;
  m_password = password;
  return this->Open(proxy);
}

template <class P, class Base>
void CHttpProxy<P, Base>::OnWrite(SOCKET s) {
  if (this->m_state != 1)
    return Base::OnWrite(s);
  this->m_state = 3;
  this->m_owner->UnwatchWrite(this->m_socket);
  this->m_owner->WatchRead(this->m_socket, this);
  std::string request = BuildConnectRequest(m_target, m_user, m_password);
  sock::SendRaw(this->m_socket, request.data(), static_cast<int>(request.size()));
}

template <class P, class Base>
bool CHttpProxy<P, Base>::OnRead(SOCKET s) {
  if (this->m_state != 3)
    return Base::OnRead(s);
  this->ReadIntoBuffer();
  if (this->m_ended)
    return true;
  int status = 0;
  int length = ParseConnectReply(this->m_recv.data(), this->m_recv.size(), &status);
  // Zero means wait: the bytes stay in m_recv and the next read appends to them.
  if (length == 0)
    return true;
  if (length < 0 || status != 200) {
    this->m_owner->PostEvent(this, kMsgClosed, true, nullptr);
    this->Close();
    return true;
  }
  // Bytes after the reply's head already belong to the tunnel.
  this->m_recv.erase(0, length);
  this->m_state = 2;
  this->m_owner->PostEvent(this, kMsgConnected, true, nullptr);
  // Tunnel bytes already taken from the socket raise no new readable event, so Base handles them
  // now.
  return this->m_recv.empty() ? true : Base::OnRead(s);
}

template class CHttpProxy<MelodexBinPacket, CTcpClient<MelodexBinPacket>>;
template class CHttpProxy<MelodexBinPacket, CHttpClient<MelodexBinPacket>>;

}  // namespace ZLNetwork
