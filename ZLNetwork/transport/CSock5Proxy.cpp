/*
 * Reaches a target through a SOCKS5 proxy, either as a TCP tunnel or, when m_command is 3, as a
 * UDP relay. The TCP socket steps through m_state 5 (method choice), 6 (password, if the proxy
 * asks), 7 (request) and 2 (ready): OnRead checks each answer and asks for a writable event, and
 * OnWrite sends the next message. In UDP mode that socket carries the handshake while m_udp
 * carries the data, with m_relay as destination.
 */
#include <ZLNetwork/CCommunication.h>
#include <ZLNetwork/CHttpClient.h>
#include <ZLNetwork/CSock5Proxy.h>
#include <ZLNetwork/CTcpClient.h>
#include <string.h>

namespace ZLNetwork {

template <class P, class Base>
bool CSock5Proxy<P, Base>::ConnectVia(const NetAddress& target, const NetAddress& proxy, const std::string& user,
                                      const std::string& password) {
  // RFC 1929 carries each in one length byte.
  if (user.size() > 255 || password.size() > 255)
    return false;
  m_target = target;
  m_relay = proxy;
  m_user = user;
  m_password = password;
  // The UDP socket is made before the proxy is contacted, so a failure here leaves no connection
  // to undo.
  if (m_command == 3) {
    m_udp = sock::MakeBoundUdp(target);
    if (m_udp == INVALID_SOCKET)
      return false;
  }
  if (!this->Open(proxy)) {
    sock::Close(m_udp);
    return false;
  }
  return true;
}

template <class P, class Base>
bool CSock5Proxy<P, Base>::Close() {
  // The watch on m_udp goes before the socket itself, since the system may reuse a closed
  // descriptor's number.
  if (m_udp != INVALID_SOCKET)
    this->m_owner->UnwatchRead(m_udp);
  sock::Close(m_udp);
  return Base::Close();
}

template <class P, class Base>
void CSock5Proxy<P, Base>::OnWrite(SOCKET s) {
  switch (this->m_state) {
    case 1: {
      this->m_state = 5;
      this->m_owner->UnwatchWrite(this->m_socket);
      this->m_owner->WatchRead(this->m_socket, this);
      const char greeting[4] = {5, 2, 0, 2};
      sock::SendRaw(this->m_socket, greeting, 4);
      break;
    }
    case 6: {
      this->m_owner->UnwatchWrite(this->m_socket);
      // Version 1, then each string behind its length: user ab and password xyz give 01 02 61 62
      // 03 78 79 7A. The 255 limit in ConnectVia keeps each length within its byte.
      std::string auth(1, '\x01');
      auth += static_cast<char>(m_user.size());
      auth += m_user;
      auth += static_cast<char>(m_password.size());
      auth += m_password;
      sock::SendRaw(this->m_socket, auth.data(), static_cast<int>(auth.size()));
      break;
    }
    case 7: {
      this->m_owner->UnwatchWrite(this->m_socket);
      // Version, command, reserved zero and address type 1 (IPv4), then four address and two port
      // bytes in network order.
      char request[10] = {5, static_cast<char>(m_command), 0, 1};
      memcpy(request + 4, &m_target.ip, 4);
      memcpy(request + 8, &m_target.port, 2);
      sock::SendRaw(this->m_socket, request, sizeof(request));
      break;
    }
    default:
      Base::OnWrite(s);
  }
}

template <class P, class Base>
bool CSock5Proxy<P, Base>::OnRead(SOCKET s) {
  int state = this->m_state;
  if (state == 2 && s == m_udp && m_udp != INVALID_SOCKET) {
    const uint32_t room = sizeof(m_datagram) - 1;
    for (;;) {
      ssize_t got = recv(m_udp, m_datagram, room, 0);
      if (got < 1)
        return true;
      NetAddress from;
      // A positive offset is where the payload starts; with the ten-byte IPv4 header, 110 received
      // bytes leave 100 for the packet. Zero or less skips the datagram.
      int offset = ParseSocks5Datagram(m_datagram, static_cast<size_t>(got), &from);
      if (offset > 0) {
        P* packet = MakePacket(static_cast<uint32_t>(got - offset), m_datagram + offset, nullptr);
        if (packet) {
          packet->header->Decode();
          MsgObjImp<P>* slot = this->m_owner->Current();
          slot->ip = from.ip;
          slot->port = from.port;
          slot->kind = kMsgData;
          slot->stream = 0;
          AssignPacket(packet, &slot->packet);
          delete packet;
          this->m_owner->PostSlot(this);  // a refused datagram is dropped
        }
      }
      if (static_cast<uint32_t>(got) < room)
        return true;
    }
  }
  if (state != 5 && state != 6 && state != 7)
    return Base::OnRead(s);
  this->ReadIntoBuffer();
  if (this->m_ended)
    return true;
  std::string& buf = this->m_recv;
  // The method and password answers are two bytes each; the longer request reply gets its own
  // completeness test below.
  if (buf.size() < 2)
    return true;
  bool refused = false;
  if (state == 5) {
    // Method 2 needs credentials to send; without them the proxy's choice cannot be met.
    if (buf[0] == 5 && buf[1] == 0) {
      this->m_state = 7;
    } else if (buf[0] == 5 && buf[1] == 2 && !m_user.empty()) {
      this->m_state = 6;
    } else {
      refused = true;
    }
    buf.erase(0, 2);
    if (!refused)
      this->m_owner->WatchWrite(this->m_socket, this);
  } else if (state == 6) {
    refused = buf[1] != 0;
    buf.erase(0, 2);
    if (!refused) {
      this->m_state = 7;
      this->m_owner->WatchWrite(this->m_socket, this);
    }
  } else {
    NetAddress bound = m_relay;
    int length = ParseSocks5Reply(buf.data(), buf.size(), &bound);
    if (length == 0)
      return true;
    if (length < 0) {
      refused = true;
    } else {
      buf.erase(0, length);
      // A bound address of 0.0.0.0 means the proxy's own address.
      if (bound.ip == 0)
        bound.ip = m_relay.ip;
      // From here m_relay is the address the proxy bound, which is where Send directs its
      // datagrams.
      m_relay = bound;
      if (m_command == 3)
        this->m_owner->WatchRead(m_udp, this);
      this->m_state = 2;
      this->m_owner->PostEvent(this, kMsgConnected, m_command != 3, nullptr);
      return buf.empty() || m_command == 3 ? true : Base::OnRead(s);
    }
  }
  if (refused) {
    // Refused: reported at once instead of waiting for the owner's time-out.
    this->m_owner->PostEvent(this, kMsgClosed, m_command != 3, nullptr);
    // This class's Close also releases m_udp, which Base::Close does not touch.
    Close();
  }
  return true;
}

template <class P, class Base>
bool CSock5Proxy<P, Base>::Send(const NetAddress& address, const char* data, uint32_t length) {
  // Only a ready UDP relay wraps data here; TCP mode and unfinished handshakes go to Base.
  if (this->m_state != 2 || m_command != 3)
    return Base::Send(address, data, length);
  if (length > kMaxDatagram)
    return false;
  memcpy(m_datagram + 4, &address.ip, 4);
  memcpy(m_datagram + 8, &address.port, 2);
  // The payload follows the ten-byte header, so 100 bytes of data make a 110-byte datagram, and
  // only a complete send counts as success.
  memcpy(m_datagram + 10, data, length);
  sockaddr_in sa = sock::ToSockaddr(m_relay);
  ssize_t sent = sendto(m_udp, m_datagram, length + 10, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  return sent == static_cast<ssize_t>(length + 10);
}

template <class P, class Base>
bool CSock5Proxy<P, Base>::SendPacket(const NetAddress& address, P* packet) {
  uint32_t n = packet->header->SendLength();
  packet->header->Encode();
  char* start = nullptr;
  packet->body.GetData(start);
  uint32_t h = packet->header->HeaderSize();
  if (h)
    memcpy(start, packet->header->HeaderBytes(), h);
  return Send(address, start, n);
}

template <class P, class Base>
void CSock5Proxy<P, Base>::OnExcept(SOCKET s) {
  this->m_owner->UnwatchExcept(this->m_socket);
  if (this->m_state != 0) {
    this->m_owner->PostEvent(this, kMsgClosed, m_command != 3, nullptr);
    // State 0 keeps a later read failure from posting a second closed event.
    this->m_state = 0;
  }
}

template class CSock5Proxy<MelodexBinPacket, CTcpClient<MelodexBinPacket>>;
template class CSock5Proxy<MelodexBinPacket, CHttpClient<MelodexBinPacket>>;

}  // namespace ZLNetwork
