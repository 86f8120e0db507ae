/*
 * Tunnels a stream through a SOCKS4 proxy. ConnectVia connects to the proxy and ignores the
 * credentials, the first writable event sends a nine-byte request, and the read handler waits for
 * the reply in state 4. State 2 then leaves reads and writes to Base.
 */
#include <ZLNetwork/CCommunication.h>
#include <ZLNetwork/CHttpClient.h>
#include <ZLNetwork/CSock4Proxy.h>
#include <ZLNetwork/CTcpClient.h>
#include <string.h>

namespace ZLNetwork {

template <class P, class Base>
bool CSock4Proxy<P, Base>::ConnectVia(const NetAddress& target, const NetAddress& proxy, const std::string&,
                                      const std::string&) {
  m_target = target;
  return this->Open(proxy);
}

template <class P, class Base>
void CSock4Proxy<P, Base>::OnWrite(SOCKET s) {
  if (this->m_state != 1)
    return Base::OnWrite(s);
  this->m_state = 4;
  this->m_owner->UnwatchWrite(this->m_socket);
  this->m_owner->WatchRead(this->m_socket, this);
  char request[9] = {4, 1};
  memcpy(request + 2, &m_target.port, 2);
  memcpy(request + 4, &m_target.ip, 4);
  request[8] = 0;
  sock::SendRaw(this->m_socket, request, sizeof(request));
}

template <class P, class Base>
bool CSock4Proxy<P, Base>::OnRead(SOCKET s) {
  if (this->m_state != 4)
    return Base::OnRead(s);
  this->ReadIntoBuffer();
  if (this->m_ended)
    return true;
  int reply = ParseSocks4Reply(this->m_recv.data(), this->m_recv.size());
  if (reply == 0)
    return true;
  if (reply < 0) {
    // Refused: reported at once instead of waiting for the owner's time-out.
    this->m_owner->PostEvent(this, kMsgClosed, true, nullptr);
    this->Close();
    return true;
  }
  // The reply takes eight bytes; what follows is tunnel data and must survive for Base.
  this->m_recv.erase(0, 8);
  this->m_state = 2;
  this->m_owner->PostEvent(this, kMsgConnected, true, nullptr);
  return this->m_recv.empty() ? true : Base::OnRead(s);
}

template class CSock4Proxy<MelodexBinPacket, CTcpClient<MelodexBinPacket>>;
template class CSock4Proxy<MelodexBinPacket, CHttpClient<MelodexBinPacket>>;

}  // namespace ZLNetwork
