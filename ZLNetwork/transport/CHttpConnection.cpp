#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CHelper.h>
#include <ZLNetwork/CHttpConnection.h>
#include <ZLNetwork/CHttpProxy.h>
#include <ZLNetwork/scoped_lock.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string_view>

#include <CantixCommon/Log.h>
#include <win/clock.h>
#include <win/net.h>

namespace ZLNetwork {

namespace {

typedef fund::lock::scoped_lock<> Hold;

std::string Lower(std::string text) {
  for (char& ch : text)
    if (ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch - 'A' + 'a');
  return text;
}


// Equal in ASCII letters of either case.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

std::string Dotted(uint32_t ip) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = ip;
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

// The host's IPv4 address in network byte order, 0 when it has none. Names with or without a dot resolve.
uint32_t ResolveHost(const std::string& host) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1)
    return a.s_addr;
  if (host.empty() || host.size() > 255)
    return 0;
  hostent* found = win::GetHostByName(host.c_str());
  if (!found || found->h_addrtype != AF_INET || !found->h_addr_list || !found->h_addr_list[0])
    return 0;
  uint32_t ip = 0;
  memcpy(&ip, found->h_addr_list[0], 4);
  return ip;
}

const std::string kNoText;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Chunk sizes beyond this are not believed (a CGI body is capped far below).
const uint64_t kMaxChunk = 0x7FFFFFFF;
// A chunk-size line is at most 62 characters before its CRLF.
const size_t kMaxSizeLine = 64;

bool IsControl(char ch) {
  return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
}

bool IsTokenText(std::string_view text) {
  if (text.empty())
    return false;
  for (char ch : text)
    if (IsControl(ch) || ch == ' ' || ch == ':' || ch == '/' || ch == '"' || ch == '\\')
      return false;
  return true;
}

// Header lines, each "name: value" and ending in CRLF; a value may hold tabs but no other control character.
bool AreHeaderLines(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos || end == at)
      return false;
    std::string_view line = text.substr(at, end - at);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsTokenText(line.substr(0, colon)))
      return false;
    for (size_t i = colon + 1; i < line.size(); ++i)
      if (IsControl(line[i]) && line[i] != '\t')
        return false;
    at = end + 2;
  }
  return true;
}

// "host:" anywhere in the extra lines, in any letter case (as the lines were searched before).
bool HasHostLine(std::string_view lines) {
  for (size_t at = lines.find(':'); at != std::string_view::npos; at = lines.find(':', at + 1))
    if (at >= 4 && (lines[at - 4] | 0x20) == 'h' && (lines[at - 3] | 0x20) == 'o' && (lines[at - 2] | 0x20) == 's' &&
        (lines[at - 1] | 0x20) == 't')
      return true;
  return false;
}

// What goes into the request line and the Host line: no control characters (CR and LF among them).
bool IsLineText(const std::string& text) {
  return std::none_of(text.begin(), text.end(), IsControl);
}

// "chunked" among the transfer codings, in any letter case.
bool HasChunkedCoding(const std::string& value) {
  size_t at = 0;
  while (at <= value.size()) {
    size_t comma = value.find(',', at);
    std::string token = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t first = token.find_first_not_of(" \t");
    size_t last = token.find_last_not_of(" \t");
    if (first != std::string::npos && Lower(token.substr(first, last - first + 1)) == "chunked")
      return true;
    if (comma == std::string::npos)
      break;
    at = comma + 1;
  }
  return false;
}

}  // namespace

CHttpConnection::CHttpConnection(CConnectionMgr* owner, const std::string& host, uint16_t port)
    : m_owner(owner), m_host(host), m_port(port) {
  m_timerEntry = m_owner->AddTimerClient(this);
}

CHttpConnection::~CHttpConnection() {
  m_destroyed = true;
  EndStaleLoan();
  if (m_handle)
    m_owner->CloseHandler(m_handle);
  if (!m_owner->Stopped())
    m_owner->RemoveTimerClient(m_timerEntry);
}

void CHttpConnection::SetCallback(IHttpCallback* callback) {
  {
    Hold hold(m_callbackLock);
    m_callback = callback;
    m_attached = callback != nullptr;
  }
  if (!callback) {
    // The owner is done with it: the manager may reuse it (when its response ended cleanly) or drop it.
    Hold hold(m_busyLock);
    m_busy = false;
  }
}

void CHttpConnection::Release() {
  Hold hold(m_mainLock);
}

void CHttpConnection::SetProxy(const ProxyInfo& proxy) {
  Hold hold(m_mainLock);
  m_proxy = proxy;
  if (m_proxy.type != 1 && m_proxy.type != 4 && m_proxy.type != 5 && m_proxy.type != 6)
    m_proxy.type = 1;
}

void CHttpConnection::SetTimeout(uint32_t ms) {
  Hold hold(m_mainLock);
  m_timeout = ms;
}

void CHttpConnection::SetMethod(const std::string& method) {
  Hold hold(m_mainLock);
  m_method = method;
}

void CHttpConnection::AddHeader(const std::string& text) {
  if (text.empty())
    return;
  Hold hold(m_mainLock);
  m_extraHeaders += text;
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)
    m_extraHeaders += "\r\n";
}

void CHttpConnection::SetBusy() {
  Hold hold(m_busyLock);
  m_busy = true;
}

bool CHttpConnection::IsBusy() {
  Hold hold(m_busyLock);
  return m_busy;
}

bool CHttpConnection::IsClosed() {
  Hold hold(m_mainLock);
  return m_handle == 0;
}

void CHttpConnection::Close() {
  Hold hold(m_mainLock);
  if (m_handle)
    m_owner->CloseHandler(m_handle);
  m_handle = 0;
  m_connected = false;
}

void CHttpConnection::ResetForReuse(bool alone) {
  {
    Hold hold(m_mainLock);
    m_readHere = std::chrono::microseconds(0);
    m_alone = alone;
    // The settings belong to the owner that is done; the next one gives its own.
    m_extraHeaders.clear();
    m_method = "GET";
    m_timeout = 10000;
    m_connMode = 1;
    m_rate = 0;
    m_pieceIndex = 0;
  }
  SetBusy();
}

void CHttpConnection::SetReadHere(std::chrono::microseconds within) {
  Hold hold(m_mainLock);
  m_readHere = within;
}

bool CHttpConnection::AwaitsReply() {
  if (!m_attached)
    return false;
  Hold hold(m_mainLock);
  return !m_done;
}

void CHttpConnection::EndStaleLoan() {
  if (!m_loan.token)
    return;
  m_owner->EndLoan(m_loan);
}

bool CHttpConnection::ReadReplyHere(std::chrono::microseconds bound) {
  Communication::Loan loan;
  {
    Hold hold(m_mainLock);
    if (!m_loan.token)
      return false;
    std::swap(loan, m_loan);
  }
  m_owner->ServeLoan(loan, this, bound);
  return true;
}

bool CHttpConnection::Idle() {
  if (IsBusy())
    return false;
  Hold hold(m_mainLock);
  return m_handle != 0 && m_connected && m_done && m_keepAlive;
}

bool CHttpConnection::Reusable(const std::string& host, uint16_t port) {
  // A finished response alone does not free it: an owner still attached may yet close it or send on it.
  return !m_attached && Idle() && port == m_port && SameNoCase(host, m_host);
}

bool CHttpConnection::IsConnection(uint32_t handle) {
  Hold hold(m_mainLock);
  return handle != 0 && handle == m_handle;
}

void CHttpConnection::SetTransfer(int32_t connMode, int32_t rate) {
  Hold hold(m_mainLock);
  m_connMode = connMode;
  m_rate = rate;
}

void CHttpConnection::SetPieceIndex(int32_t index) {
  Hold hold(m_mainLock);
  m_pieceIndex = index;
}

int32_t CHttpConnection::PieceIndex() {
  Hold hold(m_mainLock);
  return m_pieceIndex;
}

NetAddress CHttpConnection::Address() {
  Hold hold(m_mainLock);
  return m_address;
}

std::string CHttpConnection::AddressText() {
  Hold hold(m_mainLock);
  return Dotted(m_address.ip) + ":" + std::to_string(ntohs(m_address.port));
}

std::string CHttpConnection::LastRequestHead() {
  Hold hold(m_mainLock);
  return m_lastHead;
}

void CHttpConnection::StopTimer() {
  m_owner->DisarmTimer(m_timerEntry, kRequestTimer);
}

bool CHttpConnection::Request(const std::string& path, const std::vector<char>& body, int contentKind) {
  uint32_t interval;
  bool sent;
  {
    Hold hold(m_mainLock);
    // Outside text must not end a line or the head early: such a request never reaches the wire.
    if (!IsTokenText(m_method) || !IsLineText(m_host) || m_host.find(' ') != std::string::npos ||
        !IsLineText(path) || !AreHeaderLines(m_extraHeaders)) {
      melodex::WriteLog(4, L"ZLDL: bad request head [%S]", m_host.c_str());
      return false;
    }
    melodex::WriteLog(2, L"ZLDL: resolving name [%S][%S]", (m_host).c_str(), (path).c_str());
    // A kept-alive handle that carries this request already has its address: no name lookup per request.
    bool reuse = m_handle && m_handleProxy == m_proxy && m_keepAlive && m_done && m_address.ip;
    EndStaleLoan();
    // Only a direct, kept-alive handle with nothing else in flight: the requesting thread then waits for this
    // reply alone. A retry or redirect (made while delivering) and a request of the task manager's worker leave
    // it to the loop.
    const bool lend = m_readHere.count() > 0 && m_alone && reuse && m_connected && m_lateReplies < 2 &&
                      m_proxy.type == 1 && m_connMode <= 1 && m_rate == 0 && CConnectionMgr::MayReadHere();
    uint32_t ip = reuse ? m_address.ip : ResolveHost(m_host);
    if (ip)
      m_address.ip = ip;
    // The address text serves only these two lines; it is made again only for another address.
    if (melodex::LogLevelWanted(2) && (m_dottedIp != m_address.ip || m_dotted.empty())) {
      m_dotted = Dotted(m_address.ip);
      m_dottedIp = m_address.ip;
    }
    const std::string& dotted = melodex::LogLevelWanted(2) ? m_dotted : kNoText;
    melodex::WriteLog(2, L"ZLDL: resolved ip [%S] ==> [%S]", (m_host).c_str(), dotted.c_str());
    m_address.port = htons(m_port);
    melodex::WriteLog(2, L"ZLDL: connecting  [%S]", dotted.c_str());
    // A handle made for another proxy (or one the last response asked to close) is not reused.
    if (m_handle && (!(m_handleProxy == m_proxy) || !m_keepAlive || !m_done)) {
      m_owner->CloseHandler(m_handle);
      m_handle = 0;
      m_connected = false;
    }
    if (m_address.ip && !m_handle) {
      NetAddress proxy{m_proxy.ip, m_proxy.port};
      if (m_proxy.type == 4)
        m_handle = m_owner->CreateHandler(NetAddress(), kHttpClient, proxy, std::string(), std::string());
      else
        m_handle = m_owner->CreateHandler(proxy, m_proxy.type, m_address, m_proxy.user, m_proxy.password);
      m_handleProxy = m_proxy;
      m_connected = false;
    }
    if (!m_handle) {
      melodex::WriteLog(4, L"ZLDL: connected error  [%S]", (m_host).c_str());
      return false;
    }
    m_owner->SetSpeed(m_handle, m_connMode, m_rate);
    m_sendBuffer.clear();
    m_chunkBuffer.clear();
    m_chunkLeft = 0;
    m_chunkTail = false;
    m_received = 0;
    m_chunked = false;
    m_readToClose = false;
    m_contentLength = -1;
    m_done = false;
    m_keepAlive = false;
    m_activity = win::NowMs();

    UserAgentInputs ua = GetUserAgentInputs();
    // Built in place in the send buffer: pieces appended, no temporary strings.
    std::string& head = m_sendBuffer;
    head.reserve(256 + path.size() + m_extraHeaders.size() + ua.qua.size() + ua.udid.size() + body.size());
    head.append(m_method).append(" ");
    if (m_proxy.type == 4) {
      head.append("http://").append(m_host);  // the port unless 80: or the proxy uses 80
      if (m_port != 80)
        head.append(":").append(std::to_string(m_port));
    }
    head.append(path).append(" HTTP/1.1\r\n");
    head.append("Accept: */*\r\n");
    head.append("Accept-Language: zh-CN\r\n");
    head.append("User-Agent: ZLDL;Windows NT;qua=").append(ua.qua).append(";ver=").append(ua.version);
    head.append(";udid=").append(ua.udid).append("\r\n");
    if (m_proxy.type == 4 && !m_proxy.user.empty()) {
      head.append("Proxy-Authorization: Basic ").append(BasicCredentials(m_proxy.user, m_proxy.password));
      head.append("\r\n");
    }
    if (!HasHostLine(m_extraHeaders))
      head.append("Host: ").append(m_host).append("\r\n");
    head.append(m_extraHeaders);
    if (contentKind == 1)
      head.append("Content-Type: application/x-www-form-urlencoded\r\n");
    else if (contentKind == 2)
      head.append("Content-Type: application/octet-stream\r\n");
    if (!body.empty())
      head.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    head.append("Connection: Keep-Alive\r\n\r\n");
    m_lastHead.assign(head);
    m_sendBuffer.append(body.data(), body.size());
    interval = std::min<uint32_t>(1000, std::max<uint32_t>(m_timeout, 10));
    m_requestNs = SteadyNs();
    sent = SendPending(lend ? &m_loan : nullptr);
  }
  // Timers and the owner are never reached with the main lock held (the tick takes them the other way round).
  m_owner->ArmTimer(m_timerEntry, kRequestTimer, interval);
  if (!sent) {
    // In the order a delivery takes the locks: the owner's retry makes a connection under the list lock, while the
    // loop may be delivering this connection's close under it.
    m_owner->AsDelivery([this] {
      Hold hold(m_callbackLock);
      if (m_callback)
        m_callback->OnHttpClose(m_handle, kCloseSendFailed);
    });
  }
  return true;
}

bool CHttpConnection::SendPending(Communication::Loan* loan) {
  if (!m_connected || m_sendBuffer.empty())
    return true;
  return m_owner->SendTo(m_handle, m_address, m_sendBuffer.data(), static_cast<uint32_t>(m_sendBuffer.size()),
                         loan);
}

void CHttpConnection::OnConnected() {
  uint32_t handle;
  {
    Hold hold(m_mainLock);
    handle = m_handle;
  }
  melodex::WriteLog(2, L"ZLDL: connected ok  [%S] [%u]", (m_host).c_str(), handle);
  {
    Hold hold(m_callbackLock);
    if (m_callback)
      m_callback->OnHttpConnected(handle);
  }
  bool sent;
  {
    Hold hold(m_mainLock);
    m_connected = true;
    m_activity = win::NowMs();
    sent = SendPending();
  }
  if (!sent) {
    Hold hold(m_callbackLock);
    if (m_callback)
      m_callback->OnHttpClose(handle, kCloseSendFailed);
  }
}

void CHttpConnection::EndResponse(int error, uint32_t handle) {
  {
    Hold hold(m_mainLock);
    if (m_done)
      return;
    m_done = true;
    if (error == 0)
      m_lateReplies =
          SteadyNs() - m_requestNs > std::chrono::nanoseconds(m_readHere).count() ? std::min(m_lateReplies + 1, 2) : 0;
    if (!m_keepAlive || error != 0 || m_readToClose) {
      if (m_handle)
        m_owner->CloseHandler(m_handle);
      m_handle = 0;
      m_connected = false;
    }
  }
  StopTimer();
  {
    Hold hold(m_callbackLock);
    if (m_callback)
      m_callback->OnHttpEnd(handle, error);
  }
  Hold hold(m_busyLock);
  m_busy = false;
}

void CHttpConnection::OnResponseHead(const ResponseHead& head) {
  if (m_destroyed)
    return;
  {
    Hold hold(m_callbackLock);
    if (!m_callback)
      return;
  }
  uint32_t handle;
  bool endNow = false;
  {
    Hold hold(m_mainLock);
    handle = m_handle;
    m_activity = win::NowMs();
    const std::string* coding = head.Find("transfer-encoding");
    m_chunked = coding && HasChunkedCoding(*coding);
    m_contentLength = head.contentLength;
    m_readToClose = !m_chunked && head.contentLength < 0;
    const std::string* connection = head.Find("connection");
    bool http11 = head.raw.compare(0, 8, "HTTP/1.1") == 0;
    m_keepAlive = connection ? Lower(*connection).find("close") == std::string::npos && (http11 ||
                                   Lower(*connection).find("keep-alive") != std::string::npos)
                             : http11;
    endNow = !m_chunked && head.contentLength == 0;
  }
  {
    Hold hold(m_callbackLock);
    if (m_callback)
      m_callback->OnHttpHeader(handle, head);
  }
  if (endNow)
    EndResponse(0, handle);
}

void CHttpConnection::OnData(const ResponseHead& head, const char* data, uint32_t length) {
  if (m_destroyed)
    return;
  uint32_t handle;
  bool chunked, ends = false;
  {
    Hold hold(m_mainLock);
    if (m_done)
      return;  // bytes after the end of the response (or of an abandoned one) are not passed on
    m_activity = win::NowMs();
    handle = m_handle;
    chunked = m_chunked;
    if (chunked) {
    } else if (!m_readToClose) {
      // Never more than the declared length.
      uint64_t left = static_cast<uint64_t>(m_contentLength) - m_received;
      length = static_cast<uint32_t>(std::min<uint64_t>(length, left));
      m_received += length;
      ends = m_received >= static_cast<uint64_t>(m_contentLength);
    }
  }
  if (chunked) {
    DecodeChunks(head, data, length);
    return;
  }
  {
    Hold hold(m_callbackLock);
    if (m_callback && length)
      m_callback->OnHttpData(handle, head, data, length);
  }
  if (ends)
    EndResponse(0, handle);
  (void)head;
}

void CHttpConnection::DecodeChunks(const ResponseHead& head, const char* data, uint32_t length) {
  while (length > 0) {
    const char* piece = nullptr;
    uint32_t pieceLength = 0;
    int end = -1;
    uint32_t handle;
    {
      Hold hold(m_mainLock);
      if (m_done)
        return;
      handle = m_handle;
      if (m_chunkLeft > 0) {
        pieceLength = static_cast<uint32_t>(std::min<uint64_t>(length, m_chunkLeft));
        piece = data;
        m_chunkLeft -= pieceLength;
        m_chunkTail = m_chunkLeft == 0;
        data += pieceLength;
        length -= pieceLength;
      } else if (m_chunkTail) {
        size_t take = std::min<size_t>(length, 2 - m_chunkBuffer.size());
        m_chunkBuffer.append(data, take);
        data += take;
        length -= static_cast<uint32_t>(take);
        if (m_chunkBuffer.size() == 2) {
          end = m_chunkBuffer == "\r\n" ? -1 : 1;
          m_chunkBuffer.clear();
          m_chunkTail = false;
        }
      } else {
        const char* lf = static_cast<const char*>(memchr(data, '\n', length));
        size_t take = lf ? static_cast<size_t>(lf - data) + 1 : length;
        take = std::min(take, kMaxSizeLine + 1 - m_chunkBuffer.size());
        m_chunkBuffer.append(data, take);
        data += take;
        length -= static_cast<uint32_t>(take);
        size_t size = m_chunkBuffer.size();
        bool lineDone = m_chunkBuffer[size - 1] == '\n';
        if ((lineDone && size - 1 >= kMaxSizeLine) || (!lineDone && size >= kMaxSizeLine)) {
          end = 1;  // a size line of 63 characters or more
        } else if (lineDone) {
          const char* text = m_chunkBuffer.c_str();
          char* stop = nullptr;
          unsigned long long chunk = strtoull(text, &stop, 16);
          if (size < 2 || m_chunkBuffer[size - 2] != '\r' || stop == text || chunk > kMaxChunk ||
              (*stop != '\r' && *stop != ';' && *stop != ' ' && *stop != '\t'))
            end = 1;
          else if (chunk == 0)
            end = 0;  // trailers are not read
          else
            m_chunkLeft = chunk;
          m_chunkBuffer.clear();
        }
      }
      if (end >= 0)
        m_chunkBuffer.clear();
    }
    if (end >= 0) {
      EndResponse(end, handle);
      return;
    }
    if (pieceLength) {
      Hold hold(m_callbackLock);
      if (m_callback)
        m_callback->OnHttpData(handle, head, piece, pieceLength);
    }
  }
}

void CHttpConnection::OnClosed() {
  if (m_destroyed)
    return;
  StopTimer();
  bool connected, readToClose, done;
  uint32_t handle;
  {
    Hold hold(m_mainLock);
    connected = m_connected;
    readToClose = m_readToClose;
    done = m_done;
    handle = m_handle;
    if (m_handle)
      m_owner->CloseHandler(m_handle);
    m_handle = 0;
    m_connected = false;
  }
  bool busy = IsBusy();
  if (busy && !done && readToClose && connected) {
    EndResponse(0, handle);
    return;
  }
  {
    Hold hold(m_mainLock);
    m_done = true;
  }
  int reason = !busy ? kCloseIdle : !connected ? kCloseNotConnected : kCloseInResponse;
  if (busy && done)
    reason = kCloseIdle;  // the request was over already
  {
    Hold hold(m_callbackLock);
    if (m_callback)
      m_callback->OnHttpClose(handle, reason);
  }
  if (reason == kCloseNotConnected) {
    Hold hold(m_busyLock);
    m_busy = false;
  }
}

void CHttpConnection::OnTimer(uint32_t number) {
  if (m_destroyed || number != kRequestTimer)
    return;
  uint32_t handle;
  {
    Hold hold(m_mainLock);
    if (m_done || win::NowMs() - m_activity <= m_timeout)
      return;
    handle = m_handle;
    // A response abandoned for silence cannot carry another request.
    m_keepAlive = false;
  }
  Hold hold(m_callbackLock);
  if (m_callback)
    m_callback->OnHttpClose(handle, kCloseTimeout);
}

}  // namespace ZLNetwork
