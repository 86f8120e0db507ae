#include <ZLNetwork/CCommunication.h>
#include <ZLNetwork/CHelper.h>
#include <ZLNetwork/CHttpClient.h>
#include <stdlib.h>

#include <algorithm>

#include <win/clock.h>

namespace ZLNetwork {

namespace {

std::string Lower(std::string text) {
  for (char& ch : text)
    if (ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch - 'A' + 'a');
  return text;
}

// A decimal header value; `absent` for a missing, empty, negative or unreadable one; capped at INT64_MAX.
int64_t HeaderNumber(const ResponseHead& head, const char* name, int64_t absent) {
  const std::string* value = head.Find(name);
  if (!value)
    return absent;
  const char* text = value->c_str();
  char* end = nullptr;
  errno = 0;
  long long n = strtoll(text, &end, 10);
  if (end == text || n < 0)
    return absent;
  if (errno == ERANGE)
    return INT64_MAX;
  return n;
}

}  // namespace

bool AddHeadLine(ResponseHead* head, std::string* statusLine, std::string_view line) {
  if (statusLine->empty()) {
    if (line.compare(0, 5, "HTTP/") != 0)
      return false;
    statusLine->assign(line);
  } else {
    size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
    for (char& ch : name)
      if (ch >= 'A' && ch <= 'Z')
        ch = static_cast<char>(ch - 'A' + 'a');
    std::string_view value;
    if (colon != std::string_view::npos) {
      size_t first = line.find_first_not_of(" \t", colon + 1);
      if (first != std::string_view::npos)
        value = line.substr(first);
    }
    head->headers[std::move(name)].assign(value);
  }
  head->raw.append(line);
  head->raw += "\r\n";
  return true;
}

void FinishHead(ResponseHead* head, std::string* statusLine) {
  head->complete = true;
  head->status = CHelper::GetHttpStatusCode(*statusLine);
  head->contentLength = HeaderNumber(*head, "content-length", -1);
  head->messageStatus = static_cast<int32_t>(std::min<int64_t>(HeaderNumber(*head, "x-dfolder-message-status", 0), INT32_MAX));
  statusLine->clear();
}

template <class P>
int CHttpClient<P>::ParseHead() {
  std::string& buf = this->m_recv;
  size_t at = 0;
  int result = 0;
  while (result == 0) {
    size_t nl = buf.find('\n', at);
    if (nl == std::string::npos) {
      if (m_headBytes + (buf.size() - at) > kMaxHeadBytes)
        result = -1;
      break;
    }
    m_headBytes += static_cast<uint32_t>(nl + 1 - at);
    size_t end = nl > at && buf[nl - 1] == '\r' ? nl - 1 : nl;
    // A view into the buffer, which is only cut after the loop.
    std::string_view line(buf.data() + at, end - at);
    at = nl + 1;
    if (m_headBytes > kMaxHeadBytes) {
      result = -1;
    } else if (line.empty()) {
      // Blank lines before the status line (a stray line end of an earlier reply) are skipped.
      if (!m_statusLine.empty()) {
        FinishHead(&m_head, &m_statusLine);
        result = 1;
      }
    } else if (++m_headLines > kMaxHeadLines || !AddHeadLine(&m_head, &m_statusLine, line)) {
      result = -1;
    }
  }
  buf.erase(0, at);
  return result;
}

template <class P>
void CHttpClient<P>::ResetResponse() {
  // Freed by the loop thread when it reads next (see OnRead), not here on the sending thread.
  m_spent = std::move(m_head);
  m_head = ResponseHead();
  m_bodyCount = 0;
  m_headPosted = false;
  m_statusLine.clear();
  m_headBytes = 0;
  m_headLines = 0;
  this->m_recv.clear();
}

template <class P>
bool CHttpClient<P>::Send(const NetAddress& address, const char* data, uint32_t length) {
  // A new request on a kept-alive connection: its response starts a new head. The reset comes after the bytes
  // are out (the loop cannot read the response before the caller lets go of the handler lock), so the request
  // leaves sooner.
  bool fresh = this->m_state == 2 && (m_head.complete || !this->m_recv.empty());
  bool sent = CTcpClient<P>::Send(address, data, length);
  if (fresh)
    ResetResponse();
  return sent;
}

template <class P>
bool CHttpClient<P>::Deliver() {
  MsgObjImp<P>* slot = this->m_owner->Current();
  slot->kind = kMsgData;
  slot->stream = 1;
  slot->head = m_head;
  P* packet = MakePacket(static_cast<uint32_t>(this->m_recv.size()), this->m_recv.data(), nullptr);
  if (packet) {
    packet->header->Decode();
    AssignPacket(packet, &slot->packet);
    delete packet;
  }
  if (!this->PostFilledSlot())
    return false;
  this->m_recv.clear();
  m_lastBody = win::NowMs();
  return true;
}

template <class P>
bool CHttpClient<P>::OnRead(SOCKET s) {
  // The last head's memory goes back on the thread that builds the next one: a head made on one thread and
  // freed on another sends both through the allocator's slow path on every response.
  if (!m_spent.headers.empty() || !m_spent.raw.empty())
    m_spent = ResponseHead();
  if (!m_head.complete) {
    if (this->m_state != 2 && this->m_state != 3)
      return true;
    this->ReadIntoBuffer();
    if (this->m_ended)
      return true;  // closed before the head ended: the closed event, no head event
    int parsed = ParseHead();
    if (parsed < 0) {
      // Not an HTTP head, or beyond its bounds: the connection is given up.
      this->m_owner->PostEvent(this, kMsgClosed, true, nullptr);
      this->Close();
      return true;
    }
    if (parsed == 0)
      return true;
  }
  if (!m_headPosted) {
    MsgObjImp<P>* slot = this->m_owner->Current();
    slot->kind = kMsgHead;
    slot->stream = 1;
    slot->head = m_head;
    if (!this->PostFilledSlot())
      return false;
    m_headPosted = true;
    m_lastBody = m_windowStart = win::NowMs();
    // Body bytes that came with the head count as received.
    m_bodyCount = this->m_recv.size();
    m_windowBytes = 0;
  }
  // The divisor skips readiness passes without reading: the next pass comes at once, so at most divisor - 1
  // empty passes go by per read. Pausing the socket on the clock here instead would cut a download with divisor 3
  // to one 16 KiB read every 20 ms.
  if (this->m_readDivisor > 1) {
    if (m_readCounter++ % this->m_readDivisor != 0)
      return true;
  }
  // A read over the rate limit pauses the socket's reading on the clock: returning without reading would leave it
  // readable and the loop would call again at once, for as long as the limit holds.
  if (this->m_rateLimit > 0) {
    uint64_t now = win::NowMs();
    uint64_t elapsed = now - m_windowStart;
    if (elapsed > 100) {
      uint64_t rate = m_windowBytes / elapsed;
      uint64_t start = m_windowStart, bytes = m_windowBytes;
      if (elapsed > 5000) {
        m_windowBytes = 0;
        m_windowStart = now;
      }
      if (rate > this->m_rateLimit) {
        // Until the bytes of the window are within the limit again.
        uint64_t until = start + bytes / this->m_rateLimit + 1;
        this->m_owner->PauseRead(this->m_socket, this, std::max(until, now + 1));
        return true;
      }
    }
  }
  std::string& buf = this->m_recv;
  int result = static_cast<int>(buf.size());
  const std::string* coding = m_head.Find("transfer-encoding");
  bool chunked = coding && Lower(*coding).find("chunked") != std::string::npos;
  size_t room = buf.size() < static_cast<size_t>(CTcpClient<P>::kReadBlock) ? CTcpClient<P>::kReadBlock - buf.size() : 0;
  // Bytes that came with the head and go out at once anyway are not followed by a receive that would only say
  // "would block": more bytes are read on the next pass. An empty buffer always reads, so a close is still seen.
  if (!buf.empty() && (chunked || m_head.contentLength < 0 || m_bodyCount >= static_cast<uint32_t>(m_head.contentLength)))
    room = 0;
  if (room > 0 && !this->m_ended) {
    char* block = this->ReadBlock();
    int got = sock::Recv(this->m_socket, block, static_cast<int>(room));
    int error = got < 0 ? WSAGetLastError() : 0;
    if (got > 0)
      buf.append(block, got);
    if (got > 0) {
      m_bodyCount += got;
      m_windowBytes += got;
      result = static_cast<int>(buf.size());
    } else if (got == 0) {
      result = -1;
    } else {
      result = error == WSAEWOULDBLOCK ? -2 : -3;
    }
  } else if (this->m_ended) {
    result = -1;
  }
  if (result >= 0 || result == -2) {
    if (buf.empty())
      return true;
    bool now = buf.size() >= static_cast<size_t>(CTcpClient<P>::kReadBlock) || chunked ||
               m_head.contentLength < 0 || m_bodyCount >= static_cast<uint64_t>(m_head.contentLength);
    if (!now && win::NowMs() - m_lastBody <= 3000)
      return true;
    return Deliver();
  }
  // The peer closed or the socket failed: what is buffered goes first, then the closed event.
  if (!buf.empty()) {
    this->m_ended = true;
    if (!Deliver())
      return false;
  }
  if (this->m_state == 2)
    this->m_owner->PostEvent(this, kMsgClosed, true, nullptr);
  this->Close();
  return true;
}

template class CHttpClient<MelodexBinPacket>;

}  // namespace ZLNetwork
