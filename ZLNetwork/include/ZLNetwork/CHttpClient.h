#pragma once
// The socket handler of every HTTP request of the transport: a CTcpClient that reads an HTTP/1.1 response. It
// parses the head into a ResponseHead and posts it as one event, then hands the body on in batches (with an
// optional read divisor and rate limit). It does not decode chunked bodies or decompress; the connection does.
// A head is bounded (64 KiB, 256 lines), must start with "HTTP/" and, unless chunked, must give a valid length
// or none: anything else ends the connection with the closed event. A new request sent on a kept-alive
// connection resets the reader for its response.
#include <ZLNetwork/CTcpClient.h>
#include <ZLNetwork/DataBuf.h>
#include <ZLNetwork/ResponseHead.h>

#include <string_view>

namespace ZLNetwork {

const uint32_t kMaxHeadBytes = 65536;
const uint32_t kMaxHeadLines = 256;

// Adds one head line (without its line end) to `head`: the first line is the status line, every later line a
// header. False when the line cannot be part of a head (a status line that is not HTTP's).
bool AddHeadLine(ResponseHead* head, std::string* statusLine, std::string_view line);
// Ends a head after its empty line: sets the flag, status, content length and message status.
void FinishHead(ResponseHead* head, std::string* statusLine);

template <class P>
class CHttpClient : public CTcpClient<P> {
 public:
  // Body blocks one readiness may read (each its own event of at most kReadBlock bytes) while the socket keeps
  // filling them: fewer passes of the loop, and fewer wake-ups of the manager, per byte.
  static const int kBlocksPerWake = 8;

  explicit CHttpClient(CCommunication<P>* owner) : CTcpClient<P>(owner) {}

  bool Close() override;
  bool Send(const NetAddress& address, const char* data, uint32_t length) override;
  bool OnRead(SOCKET s) override;
  SOCKET LendableSocket() override {
    return this->m_state == 2 && this->m_backlog.empty() && this->m_readDivisor <= 1 && this->m_rateLimit == 0
               ? this->m_socket
               : INVALID_SOCKET;
  }

  // Takes whole lines off the front of the receive buffer into the head. 1 the head is complete, 0 more bytes
  // are needed, -1 the bytes are not an HTTP head (or exceed its bounds, or give no valid body length).
  int ParseHead();
  void ResetResponse();
  // Posts the buffered body bytes as one data event; false when the queue is full.
  bool Deliver();
  // The whole declared body has been received (always, without a declared length).
  bool BodyReceived() const {
    return m_head.contentLength < 0 || m_bodyCount >= static_cast<uint64_t>(m_head.contentLength);
  }
  uint32_t BodyHeld() {
    char* start = nullptr;
    return m_body.GetData(start);
  }

  ResponseHead m_head;
  // The head of the response before, until the loop thread frees it.
  ResponseHead m_spent;
  // Body bytes received since the head: 64-bit, replies may be longer than 4 GiB.
  uint64_t m_bodyCount = 0;
  // Body bytes not yet delivered. Delivery hands the storage itself to the event slot's packet and takes the
  // slot's old storage in exchange, so the receive is the only copy the loop thread makes.
  fund::DataBuf m_body;
  // "transfer-encoding" holds "chunked" (looked up once per head).
  bool m_chunked = false;
  bool m_headPosted = false;
  std::string m_statusLine;
  uint32_t m_headBytes = 0;
  uint32_t m_headLines = 0;
  uint64_t m_lastBody = 0;
  uint32_t m_readCounter = 0;
  uint32_t m_windowBytes = 0;
  uint64_t m_windowStart = 0;
};

}  // namespace ZLNetwork
