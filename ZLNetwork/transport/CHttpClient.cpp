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

// The length a "content-length" value gives: a list of decimal members that all agree ("42" or "42, 42"), capped at
// INT64_MAX. -1 when it is anything else (empty, signed, not digits, members that differ).
int64_t ContentLength(const std::string& value) {
  int64_t length = -1;
  size_t at = 0;
  for (;;) {
    at = value.find_first_not_of(" \t", at);
    if (at == std::string::npos || value[at] < '0' || value[at] > '9')
      return -1;
    int64_t member = 0;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at)
      member = member > (INT64_MAX - 9) / 10 ? INT64_MAX : member * 10 + (value[at] - '0');
    if (length >= 0 && member != length)
      return -1;
    length = member;
    at = value.find_first_not_of(" \t", at);
    if (at == std::string::npos)
      return length;
    if (value[at] != ',')
      return -1;
    ++at;
  }
}

}  // namespace

bool AddHeadLine(ResponseHead* head, std::string* statusLine, std::string_view line) {
  if (statusLine->empty()) {
    if (line.compare(0, 5, "HTTP/") != 0)
      return false;
    statusLine->assign(line);
    head->raw.reserve(512);  // room for a usual head at once, not a growth per line
  } else {
    size_t colon = line.find(':');
    std::string_view raw = line.substr(0, colon);
    // Lower-cased on the stack for the usual names; a longer one in a string of its own.
    char small[64];
    std::string large;
    char* lower = small;
    if (raw.size() > sizeof small) {
      large.resize(raw.size());
      lower = large.data();
    }
    for (size_t i = 0; i < raw.size(); ++i) {
      const char ch = raw[i];
      lower[i] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    const std::string_view name(lower, raw.size());
    std::string_view value;
    if (colon != std::string_view::npos) {
      size_t first = line.find_first_not_of(" \t", colon + 1);
      if (first != std::string_view::npos)
        value = line.substr(first);
    }
    auto [at, fresh] = head->headers.try_emplace(name);
    // Every length line counts (RFC 9112 6.3): a later one joins the earlier ones as a list member.
    if (!fresh && name == "content-length")
      at->second.append(", ").append(value);
    else
      at->second.assign(value);
  }
  head->raw.append(line);
  head->raw += "\r\n";
  return true;
}

void FinishHead(ResponseHead* head, std::string* statusLine) {
  head->complete = true;
  head->status = CHelper::GetHttpStatusCode(*statusLine);
  const std::string* length = head->Find("content-length");
  head->contentLength = length ? ContentLength(*length) : -1;
  head->lengthInvalid = length && head->contentLength < 0;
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
        // A body whose length cannot be told is no response to read (RFC 9112 6.3): given up like a bad head.
        const std::string* coding = m_head.Find("transfer-encoding");
        const bool chunked = coding && Lower(*coding).find("chunked") != std::string::npos;
        result = m_head.lengthInvalid && !chunked ? -1 : 1;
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
  m_chunked = false;
  m_statusLine.clear();
  m_headBytes = 0;
  m_headLines = 0;
  this->m_recv.clear();
  m_body.Rewind();
}

template <class P>
bool CHttpClient<P>::Close() {
  m_body.Rewind();
  return CTcpClient<P>::Close();
}

template <class P>
bool CHttpClient<P>::Send(const NetAddress& address, const char* data, uint32_t length) {
  // A new request on a kept-alive connection: its response starts a new head. The reset comes after the bytes
  // are out (the loop cannot read the response before the caller lets go of the handler lock), so the request
  // leaves sooner.
  bool fresh = this->m_state == 2 && (m_head.complete || !this->m_recv.empty() || BodyHeld() > 0);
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
  P& packet = slot->packet;
  char* start = nullptr;
  const uint32_t length = m_body.GetData(start);
  const uint32_t h = packet.header->HeaderSize();
  if (h && length >= h)
    memcpy(packet.header->HeaderBytes(), start, h);
  packet.header->Decode();
  packet.body.Swap(m_body);
  packet.length = length;
  if (!this->PostFilledSlot()) {
    packet.body.Swap(m_body);  // the bytes stay buffered for the next try
    return false;
  }
  // The slot's old storage is ours now; a slot always owns at least a block.
  m_body.Rewind();
  if (m_body.Capacity() < static_cast<uint32_t>(CTcpClient<P>::kReadBlock))
    m_body.Reserve(CTcpClient<P>::kReadBlock);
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
    const std::string* coding = m_head.Find("transfer-encoding");
    m_chunked = coding && Lower(*coding).find("chunked") != std::string::npos;
    // Body bytes that came with the head count as received; they go out with the body's first block.
    m_bodyCount = this->m_recv.size();
    m_windowBytes = 0;
    const uint32_t leftover = static_cast<uint32_t>(this->m_recv.size());
    const uint32_t need = std::max<uint32_t>(CTcpClient<P>::kReadBlock, leftover);
    m_body.Rewind();
    if (m_body.Capacity() < need)
      m_body.Reserve(need);
    if (leftover) {
      uint32_t room = 0;
      memcpy(m_body.Tail(&room), this->m_recv.data(), leftover);
      m_body.Commit(leftover);
      this->m_recv.clear();
    }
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
  const uint32_t block = static_cast<uint32_t>(CTcpClient<P>::kReadBlock);
  // Under a rate limit every block is measured on its own readiness.
  const int blocks = this->m_rateLimit > 0 ? 1 : kBlocksPerWake;
  for (int i = 0; i < blocks; ++i) {
    const uint32_t held = BodyHeld();
    uint32_t room = held < block ? block - held : 0;
    // Bytes that came with the head and go out at once anyway are not followed by a receive that would only say
    // "would block": more bytes are read on the next pass. An empty buffer always reads, so a close is still seen.
    if (held > 0 && (m_chunked || BodyReceived()))
      room = 0;
    int result = static_cast<int>(held);
    bool filled = false;
    if (room > 0 && !this->m_ended) {
      uint32_t free = 0;
      char* tail = m_body.Tail(&free);
      int got = sock::Recv(this->m_socket, tail, static_cast<int>(std::min(room, free)));
      int error = got < 0 ? WSAGetLastError() : 0;
      if (got > 0) {
        m_body.Commit(static_cast<uint32_t>(got));
        m_bodyCount += got;
        m_windowBytes += got;
        result = static_cast<int>(held) + got;
        filled = static_cast<uint32_t>(got) == room;
      } else if (got == 0) {
        result = -1;
      } else {
        result = error == WSAEWOULDBLOCK ? -2 : -3;
      }
    } else if (this->m_ended) {
      result = -1;
    }
    if (result >= 0 || result == -2) {
      if (BodyHeld() == 0)
        return true;
      const bool now = BodyHeld() >= block || m_chunked || BodyReceived();
      if (!now && win::NowMs() - m_lastBody <= 3000)
        return true;
      if (!Deliver())
        return false;
      // A receive that filled its whole room may have left more behind: read on while the blocks come full.
      if (!filled || BodyReceived())
        return true;
      continue;
    }
    // The peer closed or the socket failed: what is buffered goes first, then the closed event.
    if (BodyHeld() > 0) {
      this->m_ended = true;
      if (!Deliver())
        return false;
    }
    if (this->m_state == 2)
      this->m_owner->PostEvent(this, kMsgClosed, true, nullptr);
    this->Close();
    return true;
  }
  return true;
}

template class CHttpClient<MelodexBinPacket>;

}  // namespace ZLNetwork
