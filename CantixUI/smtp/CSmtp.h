#pragma once
// A blocking SMTP client: one object carries one mail. The caller fills the settings and the recipient,
// attachment and body lists and calls SendMail, which connects when no connection is open, authenticates, sends
// the envelope and the message and leaves the connection open; the destructor says "QUIT" and closes it. Every
// failure is thrown as ECSmtp with its code (SmtpError); the object closes its connection before an error leaves
// it, and keeps its settings and lists.
//
// TLS (implicit or after "STARTTLS") verifies the server: its chain against the system's CA store, or the CA
// file m_strCaFile names, and its name against m_strServer (host name or IPv4 address). A server that fails
// either check ends the handshake with SMTP_E_TLS; nothing is sent. Authentication lines never reach the debugger
// output in the clear.
//
// Every call blocks its thread until the dialogue ends or a time-out expires; one object is used by one thread
// at a time (the log mail runs it on the common worker).
#include <stdint.h>

#include <string>
#include <vector>

#include <win/net.h>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

inline constexpr int SMTP_BUFFER_SIZE = 10240;

enum SmtpPriority { SMTP_PRIORITY_HIGH = 2, SMTP_PRIORITY_NORMAL = 3, SMTP_PRIORITY_LOW = 4 };

enum SmtpSecurity { SMTP_SECURITY_NONE = 0, SMTP_SECURITY_STARTTLS = 1, SMTP_SECURITY_TLS = 2, SMTP_SECURITY_KEEP = 3 };

enum SmtpError {
  SMTP_E_WINSOCK_START = 100,
  SMTP_E_WINSOCK_VERSION = 101,
  SMTP_E_SEND = 102,
  SMTP_E_RECV = 103,
  SMTP_E_CONNECT = 104,
  SMTP_E_RESOLVE = 105,
  SMTP_E_SOCKET = 106,
  SMTP_E_HOST_NAME = 107,
  SMTP_E_NONBLOCKING = 108,
  SMTP_E_SELECT = 109,
  SMTP_E_NO_SENDER = 201,
  SMTP_E_NO_RECIPIENT = 203,
  SMTP_E_NO_USER = 204,
  SMTP_E_NO_PASSWORD = 205,
  SMTP_E_AUTH_COPY = 206,
  SMTP_E_BAD_CHALLENGE = 207,
  SMTP_E_PEER_ADDRESS = 208,
  SMTP_E_MAIL_FROM = 300,
  SMTP_E_EHLO = 301,
  SMTP_E_AUTH_PLAIN = 302,
  SMTP_E_AUTH_LOGIN = 303,
  SMTP_E_AUTH_CRAM_MD5 = 304,
  SMTP_E_AUTH_DIGEST_MD5 = 305,
  SMTP_E_DIGEST_RESPONSE = 306,
  SMTP_E_DATA = 307,
  SMTP_E_QUIT = 308,
  SMTP_E_RCPT_TO = 309,
  SMTP_E_MESSAGE_END = 310,
  SMTP_E_CLOSED = 400,
  SMTP_E_NO_RESPONSE = 402,
  SMTP_E_CONNECT_TIMEOUT = 403,
  SMTP_E_FILE = 404,
  SMTP_E_TOO_BIG = 405,
  SMTP_E_PASSWORD = 406,
  SMTP_E_USER_NAME = 407,
  SMTP_E_MEMORY = 408,
  SMTP_E_TIME = 409,
  SMTP_E_NO_RECV_BUFFER = 410,
  SMTP_E_NO_SEND_BUFFER = 411,
  SMTP_E_LINE_RANGE = 412,
  SMTP_E_STARTTLS = 413,
  SMTP_E_TLS = 414,
  SMTP_E_DATA_BLOCK = 415,
  SMTP_E_NO_STARTTLS = 416,
  SMTP_E_NO_AUTH_METHOD = 417,
};

class ECSmtp {
 public:
  explicit ECSmtp(int code) : m_nCode(code) {}
  int GetErrorNum() const { return m_nCode; }

 private:
  int m_nCode;
};

enum SmtpCommand {
  CMD_GREETING = 0,
  CMD_EHLO,
  CMD_AUTH_PLAIN,
  CMD_AUTH_LOGIN,
  CMD_AUTH_CRAM_MD5,
  CMD_AUTH_DIGEST_MD5,
  CMD_DIGEST_RESPONSE,
  CMD_USER_NAME,
  CMD_PASSWORD,
  CMD_MAIL_FROM,
  CMD_RCPT_TO,
  CMD_DATA,
  CMD_DATA_BLOCK,
  CMD_DATA_END,
  CMD_QUIT,
  CMD_STARTTLS,
};

struct SmtpCommandEntry {
  SmtpCommand command;
  int sendTimeout;  // seconds
  int recvTimeout;  // seconds
  int validReply;
  int error;
};

// The entry of a command (every command has one).
const SmtpCommandEntry* FindSmtpCommand(SmtpCommand command);

struct SmtpRecipient {
  std::string name;
  std::string address;
};

// Whether a server reply offers `keyword`: sought without case past the first character, after a space, "-" or
// "=", and followed by a space, "=" or CR LF.
bool HasSmtpKeyword(const char* text, const char* keyword);

class CSmtp {
 public:
  CSmtp();
  virtual ~CSmtp();
  CSmtp(const CSmtp&) = delete;
  CSmtp& operator=(const CSmtp&) = delete;

  void AppendRecipient(const std::string& address, const std::string& name = "");
  void SendMail();
  bool Connect(uint16_t port, const std::string& server, int security, bool authenticate);
  void Disconnect();
  std::string MessageLine(size_t index) const;
  // The header of the message (everything before the body lines).
  std::string BuildHeader() const;
  // The part header of an attachment and the closing boundary of a mail with attachments.
  static std::string AttachmentHeader(const std::string& path);
  static std::string ClosingBoundary();

  std::string m_strLocalHost;
  std::string m_strSenderAddr;
  std::string m_strSenderName;
  std::string m_strSubject;
  std::string m_strCharset;
  std::string m_strMailer;
  std::string m_strReplyTo;
  bool m_bReceiptWanted = false;
  std::string m_strUser;
  std::string m_strPassword;
  std::string m_strServer;
  uint16_t m_nPort = 0;
  bool m_bUseAuth = true;
  int m_nPriority = SMTP_PRIORITY_NORMAL;
  std::vector<SmtpRecipient> m_vecTo, m_vecCc, m_vecBcc;
  std::vector<std::string> m_vecAttachments;
  std::vector<std::string> m_vecBodyLines;
  bool m_bHtmlBody = false;
  int m_nSecurity = SMTP_SECURITY_NONE;
  // CA certificates (PEM) to verify the server against; empty: the system's store.
  std::string m_strCaFile;

 private:
  void Greet();
  void Quit();
  void UpgradeToTls();
  void Authenticate();
  void AuthLogin();
  void AuthPlain();
  void AuthCramMd5();
  void AuthDigestMd5();
  void SendBody();
  void SendAttachment(const std::string& path, uint64_t* total);

  // Formats a command into the send buffer and writes it; `secret` keeps its text out of the debugger output.
  void Command(SmtpCommand command, const std::string& text, bool secret = false);
  // Writes a text of any length through the send buffer, in pieces that fit.
  void WriteText(const SmtpCommandEntry* entry, const std::string& text);
  void WriteData(const SmtpCommandEntry* entry, bool secret = false);
  void ReadData(const SmtpCommandEntry* entry);
  void ReadReply(const SmtpCommandEntry* entry);
  void WaitSocket(bool read, bool write, int seconds);

  void TlsStart();
  void TlsHandshake();
  void TlsRead(const SmtpCommandEntry* entry);
  void TlsWrite(const SmtpCommandEntry* entry);
  void TlsStop();
  void CloseSocket();

  char* m_pSendBuf = nullptr;
  char* m_pRecvBuf = nullptr;
  SOCKET m_hSocket = INVALID_SOCKET;
  bool m_bGreeted = false;
  SSL_CTX* m_pTlsContext = nullptr;
  SSL* m_pTlsConnection = nullptr;
  bool m_bWinsock = false;
};
