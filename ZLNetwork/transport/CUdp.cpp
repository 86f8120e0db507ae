/*
 * Sends and receives packets as UDP datagrams on one bound socket. Open registers the socket with
 * the owner for reading and writing; OnWrite reports it ready once, and OnRead moves datagrams
 * through the owner's current message slot.
 */
#include <ZLNetwork/CCommunication.h>
#include <ZLNetwork/CUdp.h>

namespace ZLNetwork {

template <class P>
bool CUdp<P>::Open(const NetAddress& address) {
  if (m_socket != INVALID_SOCKET)
    Close();
  m_socket = sock::MakeBoundUdp(address);
  if (m_socket == INVALID_SOCKET)
    return false;
  this->m_owner->WatchRead(m_socket, this);
  // Wanted for one report only: OnWrite answers it with kMsgConnected and ends the watch.
  this->m_owner->WatchWrite(m_socket, this);
  return true;
}

template <class P>
bool CUdp<P>::Close() {
  if (m_socket != INVALID_SOCKET) {
    this->m_owner->UnwatchRead(m_socket);
    this->m_owner->UnwatchWrite(m_socket);
  }
  sock::Close(m_socket);
  return true;
}

template <class P>
bool CUdp<P>::Send(const NetAddress& address, const char* data, uint32_t length) {
  if (m_socket == INVALID_SOCKET)
    return false;
  sockaddr_in sa = sock::ToSockaddr(address);
  ssize_t sent = sendto(m_socket, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  return sent == static_cast<ssize_t>(length);
}

template <class P>
bool CUdp<P>::SendPacket(const NetAddress& address, P* packet) {
  uint32_t n = packet->header->SendLength();
  packet->header->Encode();
  char* start = nullptr;
  packet->body.GetData(start);
  uint32_t h = packet->header->HeaderSize();
  // The header goes to the pointer GetData gave, so the first h bytes there must be kept free for
  // it.
  if (h)
    memcpy(start, packet->header->HeaderBytes(), h);
  return Send(address, start, n);
}

template <class P>
bool CUdp<P>::OnRead(SOCKET s) {
  // Drains the socket: each round fetches the owner's current slot afresh, because PostSlot may
  // have handed the last one on.
  for (;;) {
    MsgObjImp<P>* slot = this->m_owner->Current();
    slot->packet.body.Rewind();
    char* start = nullptr;
    slot->packet.body.GetData(start);
    socklen_t n = sizeof(m_lastSource);
    ssize_t got = recvfrom(m_socket, start, slot->packet.body.Capacity(), 0,
                           reinterpret_cast<sockaddr*>(&m_lastSource), &n);
    if (got < 1)
      return true;
    // A datagram that fails the check is dropped by itself, and the loop goes on with the next.
    if (!CheckPacket(nullptr, &slot->packet, static_cast<uint32_t>(got)))
      continue;
    slot->packet.header->Decode();
    // Address and port stay in network byte order, as recvfrom stored them.
    slot->ip = m_lastSource.sin_addr.s_addr;
    slot->port = m_lastSource.sin_port;
    slot->kind = kMsgData;
    slot->stream = 0;
    slot->packet.length = static_cast<uint32_t>(got);
    this->m_owner->PostSlot(this);  // a refused datagram is lost; the next one overwrites the slot
  }
}

template <class P>
void CUdp<P>::OnWrite(SOCKET s) {
  this->m_owner->UnwatchWrite(m_socket);
  this->m_owner->PostEvent(this, kMsgConnected, false, nullptr);
}

template class CUdp<MelodexBinPacket>;

}  // namespace ZLNetwork
