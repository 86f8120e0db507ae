/*
 * Runs an SMTP dialogue over a non-blocking socket, with select giving each wait a time limit.
 * SendMail opens the session through Connect if needed, then sends the envelope, header, body and
 * attachments. Commands go through one send buffer, and each reply is gathered into one receive
 * buffer, which the next step reads for offered features or a login challenge, so a step that
 * needs a reply must run before the next command. A table gives each step its time-outs, expected
 * reply code and error. The flag m_bGreeted decides whether closing the connection first sends
 * "QUIT".
 */
#include "smtp/CSmtp.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include <CantixCommon/Log.h>

#include "smtp/SmtpReply.h"
#include "smtp/SmtpText.h"

namespace {

// The columns are command, send time-out, receive time-out, expected reply code and the error
// thrown for another code. CMD_GREETING is only read, so its send time-out is 0; CMD_DATA_BLOCK is
// only written, so its receive time-out and reply code are 0.
constexpr SmtpCommandEntry kSmtpCommandTable[] = {
    {CMD_GREETING, 0, 300, 220, SMTP_E_NO_RESPONSE},
    {CMD_EHLO, 300, 300, 250, SMTP_E_EHLO},
    {CMD_AUTH_PLAIN, 300, 300, 235, SMTP_E_AUTH_PLAIN},
    {CMD_AUTH_LOGIN, 300, 300, 334, SMTP_E_AUTH_LOGIN},
    {CMD_AUTH_CRAM_MD5, 300, 300, 334, SMTP_E_AUTH_CRAM_MD5},
    {CMD_AUTH_DIGEST_MD5, 300, 300, 334, SMTP_E_AUTH_DIGEST_MD5},
    {CMD_DIGEST_RESPONSE, 300, 300, 334, SMTP_E_DIGEST_RESPONSE},
    {CMD_USER_NAME, 300, 300, 334, SMTP_E_USER_NAME},
    {CMD_PASSWORD, 300, 300, 235, SMTP_E_PASSWORD},
    {CMD_MAIL_FROM, 300, 300, 250, SMTP_E_MAIL_FROM},
    {CMD_RCPT_TO, 300, 300, 250, SMTP_E_RCPT_TO},
    {CMD_DATA, 300, 120, 354, SMTP_E_DATA},
    {CMD_DATA_BLOCK, 180, 0, 0, SMTP_E_DATA_BLOCK},
    {CMD_DATA_END, 180, 600, 250, SMTP_E_MESSAGE_END},
    {CMD_QUIT, 300, 300, 221, SMTP_E_QUIT},
    {CMD_STARTTLS, 300, 300, 220, SMTP_E_STARTTLS},
};

// Attachments of one mail together, in whole KiB.
constexpr uint64_t kMaxAttachmentKiB = 5120;
// Raw bytes per Base64 line (72 characters) and per batch written.
constexpr size_t kAttachmentPiece = 54;
// Compared with raw bytes plus 2 per line, so 56 for a full piece: the 92nd piece makes 5152 and
// triggers the write. The encoded batch is then 92 * 74 = 6808 bytes, which still fits the send
// buffer in one go.
constexpr size_t kAttachmentBatch = 5119;

// The debugger output takes 512 characters; longer texts (message blocks) show their start.
void DebugOutput(const char* text) {
  char head[400];
  snprintf(head, sizeof(head), "%s", text);
  melodex::OutputDebugLog(L"%S", head);
}

// A body line as message text: every line break in it becomes CR LF, and a line that starts with "." gets a
// second one, so the text can neither end the message early nor leave a bare line feed in it.
std::string BodyText(const std::string& line) {
  std::string out;
  out.reserve(line.size() + 3);
  bool lineStart = true;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // CR LF counts as one break, a lone CR or LF as one each. "a\n.b" leaves as "a\r\n..b\r\n".
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < line.size() && line[i + 1] == '\n')
        ++i;
      out += "\r\n";
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.')
      out += '.';
    out += c;
    lineStart = false;
  }
  return out + "\r\n";
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

const SmtpCommandEntry* FindSmtpCommand(SmtpCommand command) {
  for (const SmtpCommandEntry& entry : kSmtpCommandTable)
    if (entry.command == command)
      return &entry;
  return nullptr;
}

bool HasSmtpKeyword(const char* text, const char* keyword) {
  if (!text || !keyword)
    return false;
  const size_t textLength = strlen(text);
  const size_t keywordLength = strlen(keyword);
  if (textLength < keywordLength)
    return false;
  // Starts at 1 because a match needs a character before it. In "250-AUTH LOGIN PLAIN\r\n", AUTH
  // matches after "-", LOGIN between spaces and PLAIN before CR LF.
  for (size_t pos = 1; pos + keywordLength <= textLength; ++pos) {
    if (strncasecmp(text + pos, keyword, keywordLength) != 0)
      continue;
    const char before = text[pos - 1];
    if (before != ' ' && before != '-' && before != '=')
      continue;
    const size_t after = pos + keywordLength;
    if (after >= textLength)
      continue;
    if (text[after] == ' ' || text[after] == '=')
      return true;
    if (text[after] == '\r' && after + 1 < textLength && text[after + 1] == '\n')
      return true;
  }
  return false;
}

// A failure here is not reported: the constructor returns early and leaves one or both buffers
// null. The first read or write then throws SMTP_E_NO_RECV_BUFFER or SMTP_E_NO_SEND_BUFFER.
CSmtp::CSmtp() : m_strCharset("US-ASCII") {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
    return;
  m_bWinsock = true;
  if (data.wVersion != MAKEWORD(2, 2)) {
    WSACleanup();
    m_bWinsock = false;
    return;
  }
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0)
    return;
  m_strLocalHost = host;
  m_pSendBuf = new (std::nothrow) char[SMTP_BUFFER_SIZE];
  if (!m_pSendBuf)
    return;
  m_pRecvBuf = new (std::nothrow) char[SMTP_BUFFER_SIZE];
  if (!m_pRecvBuf)
    return;
  m_pSendBuf[0] = 0;
  m_pRecvBuf[0] = 0;
}

CSmtp::~CSmtp() {
  // Must come first: the "QUIT" it may send still needs both buffers and, over TLS, the TLS
  // connection.
  Disconnect();
  delete[] m_pSendBuf;
  delete[] m_pRecvBuf;
  TlsStop();
  if (m_bWinsock)
    WSACleanup();
}

void CSmtp::AppendRecipient(const std::string& address, const std::string& name) {
  m_vecTo.push_back({name, address});
}

std::string CSmtp::MessageLine(size_t index) const {
  if (index >= m_vecBodyLines.size())
    throw ECSmtp(SMTP_E_LINE_RANGE);
  return m_vecBodyLines[index];
}

bool CSmtp::Connect(uint16_t port, const std::string& server, int security, bool authenticate) {
  try {
    m_hSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_hSocket == INVALID_SOCKET)
      throw ECSmtp(SMTP_E_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (port != 0) {
      address.sin_port = htons(port);
    } else {
      servent* service = getservbyname("mail", nullptr);
      // The service entry holds its port in network byte order already, so only the fallback 25
      // goes through htons.
      address.sin_port = service ? static_cast<uint16_t>(service->s_port) : htons(25);
    }
    address.sin_addr.s_addr = inet_addr(server.c_str());
    // INADDR_NONE means the text is no dotted IPv4 address, so it is looked up as a host name.
    if (address.sin_addr.s_addr == INADDR_NONE) {
      hostent* host = win::GetHostByName(server.c_str());
      if (!host || !host->h_addr_list || !host->h_addr_list[0])
        throw ECSmtp(SMTP_E_RESOLVE);
      memcpy(&address.sin_addr, host->h_addr_list[0], sizeof(address.sin_addr));
    }
    // Non-blocking mode lets select bound the connect and the later sends and receives; a blocking
    // connect would wait as long as the system likes.
    u_long nonBlocking = 1;
    if (ioctlsocket(m_hSocket, FIONBIO, &nonBlocking) == SOCKET_ERROR)
      throw ECSmtp(SMTP_E_NONBLOCKING);
    // WSAEWOULDBLOCK only says that the connect is under way. Its outcome shows below: the socket
    // turns writable on success or lands in the failed set.
    if (connect(m_hSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == SOCKET_ERROR &&
        WSAGetLastError() != WSAEWOULDBLOCK)
      throw ECSmtp(SMTP_E_CONNECT);
    win::SocketSet writable, failed;
    win::SockZero(&writable);
    win::SockZero(&failed);
    win::SockSet(m_hSocket, &writable);
    win::SockSet(m_hSocket, &failed);
    const timeval limit{180, 0};
    const int ready = win::SelectSockets(0, nullptr, &writable, &failed, &limit);
    if (ready == SOCKET_ERROR)
      throw ECSmtp(SMTP_E_SELECT);
    if (ready == 0)
      throw ECSmtp(SMTP_E_CONNECT_TIMEOUT);
    if (win::SockIsSet(m_hSocket, &failed) || !win::SockIsSet(m_hSocket, &writable))
      throw ECSmtp(SMTP_E_SELECT);

    if (security != SMTP_SECURITY_KEEP)
      m_nSecurity = security;
    // Both TLS modes prepare here, but only implicit TLS shakes hands before the greeting. With
    // STARTTLS the greeting and first EHLO are still plain text.
    if (m_nSecurity == SMTP_SECURITY_STARTTLS || m_nSecurity == SMTP_SECURITY_TLS)
      TlsStart();
    if (m_nSecurity == SMTP_SECURITY_TLS)
      TlsHandshake();
    ReadReply(FindSmtpCommand(CMD_GREETING));
    Greet();
    if (m_nSecurity == SMTP_SECURITY_STARTTLS) {
      UpgradeToTls();
      // The second EHLO replaces the feature list in the receive buffer, so the AUTH check below
      // uses what the server offers over TLS.
      Greet();
    }
    if (authenticate && HasSmtpKeyword(m_pRecvBuf, "AUTH"))
      Authenticate();
    return true;
  } catch (const ECSmtp&) {
    // Refused with 530: the server wants no more of this session, not even "QUIT".
    if (m_pRecvBuf && strncmp(m_pRecvBuf, "530", 3) == 0)
      m_bGreeted = false;
    // Disconnect swallows an ECSmtp from its own "QUIT", so the rethrow passes on the error that
    // ended the connect.
    Disconnect();
    throw;
  }
}

void CSmtp::Disconnect() {
  if (m_bGreeted) {
    try {
      Quit();
    } catch (const ECSmtp&) {
      m_bGreeted = false;  // the connection goes anyway
    }
  }
  CloseSocket();
}

void CSmtp::Greet() {
  Command(CMD_EHLO, "EHLO " + m_strLocalHost + "\r\n");
  // Reached only when EHLO was answered with 250; a refused one throws and leaves the flag as it
  // was.
  m_bGreeted = true;
}

void CSmtp::Quit() {
  Command(CMD_QUIT, "QUIT\r\n");
  m_bGreeted = false;
}

void CSmtp::UpgradeToTls() {
  // Reads the EHLO reply still in the receive buffer, so Greet must be the last command before
  // this. A server that does not offer STARTTLS ends the connect; there is no fallback to plain
  // text.
  if (!HasSmtpKeyword(m_pRecvBuf, "STARTTLS"))
    throw ECSmtp(SMTP_E_NO_STARTTLS);
  Command(CMD_STARTTLS, "STARTTLS\r\n");
  // From here on the server speaks TLS only: a failed handshake ends the session at once, with nothing more
  // written in the clear (no "QUIT") and no reply waited for. The greeting over TLS opens it again.
  m_bGreeted = false;
  TlsHandshake();
}

void CSmtp::Authenticate() {
  if (m_strUser.empty())
    throw ECSmtp(SMTP_E_NO_USER);
  if (m_strPassword.empty())
    throw ECSmtp(SMTP_E_NO_PASSWORD);
  // The first method found in the EHLO reply wins, in this order, and a refusal does not move on
  // to the next. The choice is made before any AUTH command overwrites that reply.
  if (HasSmtpKeyword(m_pRecvBuf, "LOGIN"))
    AuthLogin();
  else if (HasSmtpKeyword(m_pRecvBuf, "PLAIN"))
    AuthPlain();
  else if (HasSmtpKeyword(m_pRecvBuf, "CRAM-MD5"))
    AuthCramMd5();
  else if (HasSmtpKeyword(m_pRecvBuf, "DIGEST-MD5"))
    AuthDigestMd5();
  else
    throw ECSmtp(SMTP_E_NO_AUTH_METHOD);
}

// The server answers the command and the user name with 334, a prompt for more, and the password
// with 235. Any other code throws the error of its step.
void CSmtp::AuthLogin() {
  Command(CMD_AUTH_LOGIN, "AUTH LOGIN\r\n");
  Command(CMD_USER_NAME, EncodeBase64Text(m_strUser) + "\r\n", true);
  Command(CMD_PASSWORD, EncodeBase64Text(m_strPassword) + "\r\n", true);
}

void CSmtp::AuthPlain() {
  // The response is NUL, user, NUL, password. The NULs are built as one-character strings because
  // a "\0" literal would add nothing; Base64 then hides them from the strlen that measures the
  // send buffer.
  const std::string response = std::string(1, '\0') + m_strUser + std::string(1, '\0') + m_strPassword;
  Command(CMD_AUTH_PLAIN, "AUTH PLAIN " + EncodeBase64Text(response) + "\r\n", true);
}

void CSmtp::AuthCramMd5() {
  Command(CMD_AUTH_CRAM_MD5, "AUTH CRAM-MD5\r\n");
  // Skips the four characters of "334 " to reach the Base64 challenge; a shorter reply counts as
  // an empty one.
  std::unique_ptr<char[]> reply(CopyToNewBuffer(strlen(m_pRecvBuf) > 4 ? m_pRecvBuf + 4 : ""));
  if (!reply)
    throw ECSmtp(SMTP_E_AUTH_COPY);
  const std::string digest = HmacMd5Hex(m_strPassword, DecodeBase64Text(reply.get()));
  // Sent as CMD_PASSWORD because this line ends the login and so expects 235.
  Command(CMD_PASSWORD, EncodeBase64Text(m_strUser + " " + digest) + "\r\n", true);
}

namespace {

// The quoted value of `name` in a DIGEST-MD5 challenge: from 2 characters past the name (past `="`) to the next
// double quote. False when the name is there but its value has no closing quote.
bool ChallengeValue(const std::string& challenge, const char* name, std::string* value, bool* present) {
  // A missing name returns true with *present false, leaving the caller to decide whether it is
  // required. For `realm="x",nonce="ab"` the nonce is found at 10, its value starts at 10 + 5 + 2
  // = 17 and ends at the quote at 19, giving "ab".
  const size_t at = challenge.find(name);
  *present = at != std::string::npos;
  if (!*present)
    return true;
  const size_t start = at + strlen(name) + 2;
  if (start > challenge.size())
    return false;
  const size_t end = challenge.find('"', start);
  if (end == std::string::npos)
    return false;
  *value = challenge.substr(start, end - start);
  return true;
}

}  // namespace

void CSmtp::AuthDigestMd5() {
  Command(CMD_AUTH_DIGEST_MD5, "AUTH DIGEST-MD5\r\n");
  std::unique_ptr<char[]> reply(CopyToNewBuffer(strlen(m_pRecvBuf) > 4 ? m_pRecvBuf + 4 : ""));
  if (!reply)
    throw ECSmtp(SMTP_E_AUTH_COPY);
  const std::string challenge = DecodeBase64Text(reply.get());
  std::string nonce, realm;
  bool present = false;
  // The nonce is required, while the realm may be absent: it then stays empty in the hash and is
  // left out of the answer.
  if (!ChallengeValue(challenge, "nonce", &nonce, &present) || !present)
    throw ECSmtp(SMTP_E_BAD_CHALLENGE);
  if (!ChallengeValue(challenge, "realm", &realm, &present))
    throw ECSmtp(SMTP_E_BAD_CHALLENGE);

  char cnonce[16];
  snprintf(cnonce, sizeof(cnonce), "%x", static_cast<unsigned>(time(nullptr)));
  char nc[16];
  // The nonce count is eight digits, "00000001", as each challenge is answered once.
  snprintf(nc, sizeof(nc), "%08d", 1);
  const std::string qop = "auth";
  sockaddr_in peer{};
  socklen_t length = sizeof(peer);
  if (getpeername(m_hSocket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
    throw ECSmtp(SMTP_E_PEER_ADDRESS);
  char peerText[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &peer.sin_addr, peerText, sizeof(peerText)))
    throw ECSmtp(SMTP_E_PEER_ADDRESS);
  // The same text goes into the hash and into the answer's digest-uri field; if the two differed,
  // the server would compute another response.
  const std::string uri = std::string("smtp/") + peerText;

  // The inner digest enters as Md5Raw returns it and only the outer one as hex text. The nonce,
  // count, cnonce and qop hashed here must equal those written into the answer below.
  const std::string ha1 = Md5Hex(Md5Raw(m_strUser + ":" + realm + ":" + m_strPassword) + ":" + nonce + ":" + cnonce);
  const std::string ha2 = Md5Hex("AUTHENTICATE:" + uri);
  const std::string response = Md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);

  std::string answer = "charset=utf-8,username=\"" + m_strUser + "\"";
  if (!realm.empty())
    answer += ",realm=\"" + realm + "\"";
  answer += ",nonce=\"" + nonce + "\"";
  answer += std::string(",nc=") + nc;
  answer += std::string(",cnonce=\"") + cnonce + "\"";
  answer += ",digest-uri=\"" + uri + "\"";
  answer += ",response=" + response;
  answer += ",qop=" + qop;
  Command(CMD_DIGEST_RESPONSE, EncodeBase64Text(answer) + "\r\n", true);
  // The digest is accepted with another 334, which an empty line acknowledges; 235 then ends the
  // login.
  Command(CMD_PASSWORD, "\r\n");
}

void CSmtp::SendMail() {
  // Stands outside the try block because Connect closes its own connection on failure. A
  // connection left open by an earlier call is used again.
  if (m_hSocket == INVALID_SOCKET)
    Connect(m_nPort, m_strServer, m_nSecurity, m_bUseAuth);
  // Once the server takes the message text, "QUIT" would only be more text: a failure then just closes.
  bool inData = false;
  try {
    if (m_strSenderAddr.empty())
      throw ECSmtp(SMTP_E_NO_SENDER);
    Command(CMD_MAIL_FROM, "MAIL FROM:<" + m_strSenderAddr + ">\r\n");
    // Tests m_vecTo alone, so a mail with only Cc or Bcc entries is turned down too.
    if (m_vecTo.empty())
      throw ECSmtp(SMTP_E_NO_RECIPIENT);
    // All three lists become envelope recipients in the same way. One refused address throws and
    // ends the whole mail before any text is sent.
    for (const auto* list : {&m_vecTo, &m_vecCc, &m_vecBcc})
      for (const SmtpRecipient& recipient : *list)
        Command(CMD_RCPT_TO, "RCPT TO:<" + recipient.address + ">\r\n");
    Command(CMD_DATA, "DATA\r\n");
    // Set only after the server's 354; until then a failure can still end the session with "QUIT".
    inData = true;
    const SmtpCommandEntry* block = FindSmtpCommand(CMD_DATA_BLOCK);
    WriteText(block, BuildHeader());
    SendBody();
    // Carried through all attachments, so the size limit holds for their sum.
    uint64_t total = 0;
    for (const std::string& path : m_vecAttachments)
      SendAttachment(path, &total);
    if (!m_vecAttachments.empty())
      WriteText(block, ClosingBoundary());
    Command(CMD_DATA_END, "\r\n.\r\n");
  } catch (const ECSmtp&) {
    if (inData)
      m_bGreeted = false;
    Disconnect();
    throw;
  }
}

void CSmtp::SendBody() {
  const SmtpCommandEntry* block = FindSmtpCommand(CMD_DATA_BLOCK);
  if (m_vecBodyLines.empty()) {
    // A mail without body lines gets one line holding a space.
    WriteText(block, " \r\n");
    return;
  }
  for (size_t i = 0; i < m_vecBodyLines.size(); ++i)
    WriteText(block, BodyText(MessageLine(i)));
}

void CSmtp::SendAttachment(const std::string& path, uint64_t* total) {
  const SmtpCommandEntry* block = FindSmtpCommand(CMD_DATA_BLOCK);
  WriteText(block, AttachmentHeader(path));
  std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
  if (!file)
    throw ECSmtp(SMTP_E_FILE);
  unsigned char piece[kAttachmentPiece];
  uint64_t size = 0;
  // The first pass only counts, so a file over the limit is stopped before any of its content is
  // sent. Its part header is already out by then, and SendMail drops the connection.
  for (size_t n; (n = fread(piece, 1, sizeof(piece), file.get())) > 0;)
    size += n;
  *total += size;
  // Whole KiB are compared, so a total of 5243903 bytes still passes and 5243904 (5121 KiB)
  // throws.
  if (*total / 1024 > kMaxAttachmentKiB)
    throw ECSmtp(SMTP_E_TOO_BIG);
  rewind(file.get());
  std::string batch;
  size_t counter = 0;
  // 100 bytes make 2 pieces, of 54 and 46; 108 bytes make 3, the last reading nothing. An empty
  // file thus still gets one line.
  const uint64_t pieces = size / kAttachmentPiece + 1;
  for (uint64_t i = 0; i < pieces; ++i) {
    const size_t n = fread(piece, 1, sizeof(piece), file.get());
    // 54 is a multiple of 3, so full pieces encode without padding and "=" can appear only at the
    // end of the file.
    batch += EncodeBase64Text(piece, n) + "\r\n";
    counter += n + 2;
    if (counter > kAttachmentBatch) {
      WriteText(block, batch);
      batch.clear();
      counter = 0;
    }
  }
  if (!batch.empty())
    WriteText(block, batch);
}

void CSmtp::Command(SmtpCommand command, const std::string& text, bool secret) {
  const SmtpCommandEntry* entry = FindSmtpCommand(command);
  if (!m_pSendBuf)
    throw ECSmtp(SMTP_E_NO_SEND_BUFFER);
  // Leaves room for the closing NUL, which WriteData needs to find the length. A command is never
  // split: 10239 characters pass, 10240 throw.
  if (text.size() > SMTP_BUFFER_SIZE - 1)
    throw ECSmtp(SMTP_E_MEMORY);
  memcpy(m_pSendBuf, text.c_str(), text.size() + 1);
  WriteData(entry, secret);
  ReadReply(entry);
}

void CSmtp::WriteText(const SmtpCommandEntry* entry, const std::string& text) {
  if (!m_pSendBuf)
    throw ECSmtp(SMTP_E_NO_SEND_BUFFER);
  for (size_t done = 0; done < text.size();) {
    // A text of 25000 bytes goes out as 10239, 10239 and 4522. No reply is read between pieces,
    // since the server answers only after the end of the message.
    const size_t n = std::min(text.size() - done, static_cast<size_t>(SMTP_BUFFER_SIZE - 1));
    memcpy(m_pSendBuf, text.data() + done, n);
    m_pSendBuf[n] = 0;
    WriteData(entry);
    done += n;
  }
}

void CSmtp::WaitSocket(bool read, bool write, int seconds) {
  win::SocketSet readable, writable;
  win::SockZero(&readable);
  win::SockZero(&writable);
  if (read)
    win::SockSet(m_hSocket, &readable);
  if (write)
    win::SockSet(m_hSocket, &writable);
  const timeval limit{seconds, 0};
  const int ready = win::SelectSockets(0, read ? &readable : nullptr, write ? &writable : nullptr, nullptr, &limit);
  if (ready == SOCKET_ERROR)
    throw ECSmtp(SMTP_E_SELECT);
  // The limit covers one wait, not the whole command: each partial send or further read starts it
  // anew.
  if (ready == 0)
    throw ECSmtp(SMTP_E_NO_RESPONSE);
}

void CSmtp::WriteData(const SmtpCommandEntry* entry, bool secret) {
  if (!m_pSendBuf)
    throw ECSmtp(SMTP_E_NO_SEND_BUFFER);
  if (m_pTlsConnection) {
    TlsWrite(entry);
  } else {
    const size_t length = strlen(m_pSendBuf);
    for (size_t sent = 0; sent < length;) {
      WaitSocket(false, true, entry->sendTimeout);
      const int n = win::Send(m_hSocket, m_pSendBuf + sent, static_cast<int>(length - sent), 0);
      // The socket may refuse data even after select reported it writable; the loop then waits
      // again from the same offset.
      if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
        continue;
      if (n <= 0)
        throw ECSmtp(SMTP_E_SEND);
      sent += static_cast<size_t>(n);
    }
  }
  // The note gives only the length, so user names, passwords and digests stay out of the debug
  // log.
  if (secret) {
    char note[64];
    snprintf(note, sizeof(note), "(authentication line, %zu bytes)\r\n", strlen(m_pSendBuf));
    DebugOutput(note);
  } else {
    DebugOutput(m_pSendBuf);
  }
}

void CSmtp::ReadData(const SmtpCommandEntry* entry) {
  if (!m_pRecvBuf)
    throw ECSmtp(SMTP_E_NO_RECV_BUFFER);
  if (m_pTlsConnection) {
    TlsRead(entry);
    return;
  }
  WaitSocket(true, false, entry->recvTimeout);
  const ssize_t n = recv(m_hSocket, m_pRecvBuf, SMTP_BUFFER_SIZE - 1, 0);
  if (n < 0)
    throw ECSmtp(SMTP_E_RECV);
  // Terminated before the check for a closed connection, so that error leaves an empty text and
  // not the previous reply in the buffer.
  m_pRecvBuf[n] = 0;
  if (n == 0)
    throw ECSmtp(SMTP_E_CLOSED);
}

void CSmtp::ReadReply(const SmtpCommandEntry* entry) {
  std::string reply;
  SmtpReplyScan scan;
  // A reply can arrive in several reads, so the pieces are joined and scanned again from the start
  // until the scan reports an end.
  while (scan.state == SmtpReplyState::kIncomplete) {
    ReadData(entry);
    reply.append(m_pRecvBuf, strlen(m_pRecvBuf));
    scan = ScanSmtpReply(reply);
  }
  if (scan.state == SmtpReplyState::kTooLong) {
    m_pRecvBuf[0] = 0;
    throw ECSmtp(SMTP_E_MEMORY);
  }
  // Puts the joined reply back where the feature checks, the login challenges and Connect's test
  // for 530 look for it, cut to 10239 characters if longer. This happens before the code is
  // checked, so a refusal can be read there as well.
  const size_t n = std::min(reply.size(), static_cast<size_t>(SMTP_BUFFER_SIZE - 1));
  memcpy(m_pRecvBuf, reply.data(), n);
  m_pRecvBuf[n] = 0;
  DebugOutput(m_pRecvBuf);
  if (scan.code != entry->validReply)
    throw ECSmtp(entry->error);
}
