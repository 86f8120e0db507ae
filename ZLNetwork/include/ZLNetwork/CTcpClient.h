#pragma once
// A TCP client socket (also wraps accepted sockets). State 0 idle, 1 connecting, 2 connected; the proxy handlers
// use 3 to 7 for their handshakes. Every read takes at most 16,384 bytes; each read becomes one data event.
#include <ZLNetwork/CConnHandler.h>

#include <memory>
#include <string>

namespace ZLNetwork {

template <class P>
class CTcpClient : public CConnHandler<P> {
 public:
  static const int kReadBlock = 16384;

  explicit CTcpClient(CCommunication<P>* owner) : CConnHandler<P>(owner) {}
  // Over an accepted socket: connected at once, watched for reading.
  CTcpClient(CCommunication<P>* owner, SOCKET accepted);
  ~CTcpClient() override { CTcpClient::Close(); }

  bool Open(const NetAddress& address) override;
  bool Close() override;
  bool Send(const NetAddress& address, const char* data, uint32_t length) override;
  bool SendPacket(const NetAddress& address, P* packet) override;
  bool OnRead(SOCKET s) override;
  void OnWrite(SOCKET s) override;
  void OnExcept(SOCKET s) override;

  // Appends one receive of up to `max` bytes (16,384 unless given) to the receive buffer. A peer close or an
  // error posts the closed event in state 2 and closes. The result is the number of bytes now buffered.
  int ReadIntoBuffer(int max = kReadBlock);
  // Scratch space for one receive (kReadBlock bytes), made once: receiving into the buffer's own room would
  // clear 16 KiB on every read.
  char* ReadBlock() {
    if (!m_block)
      m_block.reset(new char[kReadBlock]);
    return m_block.get();
  }
  // Posts the current slot after setting its peer address; false when the queue is full.
  bool PostFilledSlot();

  SOCKET m_socket = INVALID_SOCKET;
  int m_state = 0;
  std::string m_backlog;
  std::string m_recv;
  // The last receive hit the end of the stream or an error (the handler is closed).
  bool m_ended = false;
  // The peer of the socket, asked once: a stream's peer does not change.
  NetAddress m_peer;
  bool m_peerKnown = false;
  std::unique_ptr<char[]> m_block;
};

}  // namespace ZLNetwork
