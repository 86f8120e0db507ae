/*
 * Drives one non-blocking TCP stream for its owner, which watches the socket and calls the
 * handlers when it is readable, writable or in error. Open enters state 1, the first writable
 * event moves it to 2, and Close returns it to 0. OnRead turns the bytes in m_recv into packets
 * and hands them over through the owner's current slot. Outgoing bytes the socket does not take at
 * once wait in m_backlog for OnWrite.
 */
#include <ZLNetwork/CCommunication.h>
#include <ZLNetwork/CTcpClient.h>

namespace ZLNetwork {

template <class P>
CTcpClient<P>::CTcpClient(CCommunication<P>* owner, SOCKET accepted) : CConnHandler<P>(owner) {
  m_socket = accepted;
  m_state = 2;
  sock::NonBlocking(m_socket);
  // An accepted stream keeps the system's buffer sizes, as the ones we open do (see sock::Make).
  this->m_owner->WatchRead(m_socket, this);
}

template <class P>
bool CTcpClient<P>::Open(const NetAddress& address) {
  m_socket = sock::Make(false);
  if (m_socket == INVALID_SOCKET)
    return false;
  if (!sock::NonBlocking(m_socket)) {
    sock::Close(m_socket);
    return false;
  }
  sockaddr_in sa = sock::ToSockaddr(address);
  // The socket is non-blocking, so the handshake normally finishes after this call returns; its
  // outcome arrives through the watched events.
  connect(m_socket, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  m_state = 1;
  m_ended = false;
  this->m_owner->WatchWrite(m_socket, this);
  this->m_owner->WatchExcept(m_socket, this);
  return true;
}

template <class P>
bool CTcpClient<P>::Close() {
  if (m_socket != INVALID_SOCKET) {
    this->m_owner->UnwatchRead(m_socket);
    this->m_owner->UnwatchWrite(m_socket);
    this->m_owner->UnwatchExcept(m_socket);
  }
  sock::Close(m_socket);
  // Unsent and unparsed bytes are dropped. m_ended keeps its value, because callers of
  // ReadIntoBuffer test it after that method has closed the socket; Open resets it.
  m_backlog.clear();
  m_recv.clear();
  m_state = 0;
  m_peerKnown = false;
  return true;
}

template <class P>
bool CTcpClient<P>::Send(const NetAddress&, const char* data, uint32_t length) {
  // One unfinished send at a time: with 600 of 1000 bytes taken, 400 are queued and the call
  // succeeds, but further calls fail until OnWrite empties the backlog. This keeps the bytes of
  // two sends from mixing.
  if (m_state != 2 || !m_backlog.empty())
    return false;
  int sent = sock::SendRaw(m_socket, data, static_cast<int>(length));
  if (sent < 0 || static_cast<uint32_t>(sent) > length)
    return false;
  if (static_cast<uint32_t>(sent) < length) {
    m_backlog.append(data + sent, length - sent);
    this->m_owner->WatchWrite(m_socket, this);
  }
  return true;
}

template <class P>
bool CTcpClient<P>::SendPacket(const NetAddress& address, P* packet) {
  uint32_t n = packet->header->SendLength();
  // Encode comes before the copy, so the body's start receives the encoded header.
  packet->header->Encode();
  char* start = nullptr;
  packet->body.GetData(start);
  uint32_t h = packet->header->HeaderSize();
  if (h)
    memcpy(start, packet->header->HeaderBytes(), h);
  return Send(address, start, n);
}

// Returns the total now buffered, not the amount just read. A would-block result changes nothing;
// end of stream or another error closes the socket and leaves zero.
template <class P>
int CTcpClient<P>::ReadIntoBuffer(int max) {
  if (max > kReadBlock)
    max = kReadBlock;
  char* block = ReadBlock();
  int got = sock::Recv(m_socket, block, max);
  int error = got < 0 ? WSAGetLastError() : 0;
  if (got > 0) {
    m_recv.append(block, got);
  } else {
    if (got < 0 && error == WSAEWOULDBLOCK)
      return static_cast<int>(m_recv.size());
    // The peer closed or the socket failed: the closed event for any state but idle (a failed handshake too).
    m_ended = true;
    if (m_state != 0)
      this->m_owner->PostEvent(this, kMsgClosed, true, nullptr);
    Close();
  }
  return static_cast<int>(m_recv.size());
}

template <class P>
bool CTcpClient<P>::PostFilledSlot() {
  MsgObjImp<P>* slot = this->m_owner->Current();
  // The peer address is looked up once and kept until Close; a failed lookup posts zeros and is
  // tried again next time.
  if (!m_peerKnown)
    m_peerKnown = sock::PeerOf(m_socket, &m_peer);
  slot->ip = m_peerKnown ? m_peer.ip : 0;
  slot->port = m_peerKnown ? m_peer.port : 0;
  return this->m_owner->PostSlot(this);
}

template <class P>
bool CTcpClient<P>::OnRead(SOCKET s) {
  // Bytes left by an earlier pass whose post failed are delivered before anything more is read.
  if (m_recv.empty())
    ReadIntoBuffer();
  while (!m_recv.empty()) {
    bool plausible = false;
    P* packet = MakePacket(static_cast<uint32_t>(m_recv.size()), m_recv.data(), &plausible);
    if (packet) {
      packet->header->Decode();
      MsgObjImp<P>* slot = this->m_owner->Current();
      slot->kind = kMsgData;
      slot->stream = 1;
      AssignPacket(packet, &slot->packet);
      delete packet;
      // A failed post leaves m_recv whole, so the next pass can rebuild the packet.
      if (!PostFilledSlot())
        return false;
      m_recv.clear();
    } else if (plausible) {
      break;
    } else {
      // Framed protocols: drop up to the next frame start (0x02).
      size_t from = m_recv[0] == 0x02 ? 1 : 0;
      // A rejected frame start is skipped, or it would be found again forever: 02 41 02 42 is
      // searched from 1, matches at 2 and leaves 02 42.
      size_t next = m_recv.find('\x02', from);
      m_recv.erase(0, next == std::string::npos ? m_recv.size() : next);
    }
  }
  return true;
}

template <class P>
void CTcpClient<P>::OnWrite(SOCKET s) {
  if (m_state == 2) {
    if (m_backlog.empty()) {
      this->m_owner->UnwatchWrite(m_socket);
      return;
    }
    int sent = sock::SendRaw(m_socket, m_backlog.data(), static_cast<int>(m_backlog.size()));
    if (sent >= static_cast<int>(m_backlog.size())) {
      m_backlog.clear();
      this->m_owner->UnwatchWrite(m_socket);
    } else if (sent > 0) {
      m_backlog.erase(0, sent);
    }
  } else if (m_state == 1) {
    m_state = 2;
    this->m_owner->UnwatchWrite(m_socket);
    this->m_owner->WatchRead(m_socket, this);
    this->m_owner->PostEvent(this, kMsgConnected, true, nullptr);
  }
}

template <class P>
void CTcpClient<P>::OnExcept(SOCKET s) {
  this->m_owner->UnwatchExcept(m_socket);
  if (m_state != 0) {
    this->m_owner->PostEvent(this, kMsgClosed, true, nullptr);
    m_state = 0;
  }
}

template class CTcpClient<MelodexBinPacket>;

}  // namespace ZLNetwork
