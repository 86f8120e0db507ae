// The SMTP client against a real server (aiosmtpd behind TLS with certificates of the test's own CA): the choice
// of authentication method, refused credentials and servers, and the message as the server parsed it.
#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "smtp/CSmtp.h"
#include "smtp/SmtpText.h"
#include "testing/TestHome.h"
#include "testing/peers/SmtpPeer.h"
#include "testing/peers/TestCertificates.h"

namespace {

using vocora::testing::peers::SmtpOptions;
using vocora::testing::peers::SmtpPeer;
using vocora::testing::peers::TestCa;
using vocora::testing::peers::TestCertificate;

struct Certificates {
  std::string dir = vocora::testing::MakeTempDir("smtp-certs");
  TestCa trusted{"trusted-ca", dir};
  TestCa other{"other-ca", dir};
  TestCertificate good = trusted.Issue("good", {"localhost"}, {"127.0.0.1"});
  TestCertificate foreign = other.Issue("foreign", {"localhost"}, {"127.0.0.1"});
  TestCertificate elsewhere = trusted.Issue("elsewhere", {"mail.elsewhere.test"}, {});
};

Certificates& Certs() {
  static Certificates* certs = new Certificates;
  return *certs;
}

SmtpOptions Options(const TestCertificate& cert, std::vector<std::string> mechanisms = {"LOGIN", "PLAIN", "CRAM-MD5",
                                                                                         "DIGEST-MD5"}) {
  SmtpOptions options;
  options.cert_path = cert.cert_path;
  options.key_path = cert.key_path;
  options.mechanisms = std::move(mechanisms);
  return options;
}

void Configure(CSmtp& smtp, const SmtpPeer& peer) {
  smtp.m_strServer = "localhost";
  smtp.m_nPort = peer.port();
  smtp.m_nSecurity = SMTP_SECURITY_TLS;
  smtp.m_strCaFile = Certs().trusted.cert_path();
  smtp.m_strUser = peer.options().user;
  smtp.m_strPassword = peer.options().password;
  smtp.m_strSenderAddr = "sender@vocora.test";
  smtp.m_strSenderName = "Sender";
  smtp.AppendRecipient("support@vocora.test");
  smtp.m_strSubject = "subject";
}

// 0 when the mail went out, else the error code.
int Send(CSmtp& smtp) {
  try {
    smtp.SendMail();
    return 0;
  } catch (const ECSmtp& e) {
    return e.GetErrorNum();
  }
}

Json::Value Parse(const std::string& text) {
  Json::Value value;
  std::istringstream(text) >> value;
  return value;
}

std::string Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>(rng());
  return s;
}

std::string WriteFile(const std::string& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(SmtpPeer, TakesTheFirstOfferedMethodInOrderAndRefusesAWrongPassword) {
  const struct {
    std::vector<std::string> offered;
    std::string chosen;
    int wrongPassword;
  } cases[] = {
      {{"LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5"}, "LOGIN", SMTP_E_PASSWORD},
      {{"PLAIN", "CRAM-MD5", "DIGEST-MD5"}, "PLAIN", SMTP_E_AUTH_PLAIN},
      {{"CRAM-MD5", "DIGEST-MD5"}, "CRAM-MD5", SMTP_E_PASSWORD},
      {{"DIGEST-MD5"}, "DIGEST-MD5", SMTP_E_DIGEST_RESPONSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    SmtpPeer peer(Options(Certs().good, c.offered));
    ASSERT_TRUE(peer.Start());
    {
      CSmtp smtp;
      Configure(smtp, peer);
      EXPECT_EQ(Send(smtp), 0);
    }
    {
      CSmtp smtp;
      Configure(smtp, peer);
      smtp.m_strPassword = "wrongwrongwrong";
      EXPECT_EQ(Send(smtp), c.wrongPassword);
    }
    const std::vector<std::string> mails = peer.Messages();
    ASSERT_EQ(mails.size(), 1u) << peer.Logs();
    const Json::Value mail = Parse(mails[0]);
    EXPECT_EQ(mail["mechanism"].asString(), c.chosen);
    EXPECT_EQ(mail["login"].asString(), peer.options().user);
    EXPECT_EQ(mail["mail_from"].asString(), "sender@vocora.test");
    EXPECT_EQ(mail["rcpt_tos"][0].asString(), "support@vocora.test");
  }
}

TEST(SmtpPeer, RefusesAServerItCannotVerify) {
  // Signed by a CA the client does not trust; signed by the trusted CA for another host.
  for (const TestCertificate* cert : {&Certs().foreign, &Certs().elsewhere}) {
    SCOPED_TRACE(cert->cert_path);
    SmtpPeer peer(Options(*cert));
    ASSERT_TRUE(peer.Start());
    CSmtp smtp;
    Configure(smtp, peer);
    EXPECT_EQ(Send(smtp), SMTP_E_TLS);
    EXPECT_TRUE(peer.Messages().empty());
  }
  // The host is checked by address as well: the good certificate names 127.0.0.1, not 127.0.0.2.
  SmtpPeer peer(Options(Certs().good));
  ASSERT_TRUE(peer.Start());
  CSmtp byAddress;
  Configure(byAddress, peer);
  byAddress.m_strServer = "127.0.0.1";
  EXPECT_EQ(Send(byAddress), 0);
  CSmtp noCaFile;
  Configure(noCaFile, peer);
  noCaFile.m_strCaFile.clear();  // the system's store knows nothing of the test CA
  EXPECT_EQ(Send(noCaFile), SMTP_E_TLS);
  EXPECT_EQ(peer.Messages().size(), 1u);
}

TEST(SmtpPeer, MissingCredentialsAndUnknownMethods) {
  SmtpPeer peer(Options(Certs().good, {"XOAUTH2"}));
  ASSERT_TRUE(peer.Start());
  const struct {
    bool user, password;
    int error;
  } cases[] = {{false, true, SMTP_E_NO_USER}, {true, false, SMTP_E_NO_PASSWORD}, {true, true, SMTP_E_NO_AUTH_METHOD}};
  for (const auto& c : cases) {
    CSmtp smtp;
    Configure(smtp, peer);
    if (!c.user)
      smtp.m_strUser.clear();
    if (!c.password)
      smtp.m_strPassword.clear();
    EXPECT_EQ(Send(smtp), c.error);
  }
  EXPECT_TRUE(peer.Messages().empty());
}

TEST(SmtpPeer, ARefusalWith530EndsWithoutQuit) {
  SmtpPeer peer(Options(Certs().good, {"LOGIN"}));
  ASSERT_TRUE(peer.Start());
  {
    CSmtp smtp;
    Configure(smtp, peer);
    smtp.m_strPassword = "wrongwrongwrong";  // 535: the session goes on, so it ends with "QUIT"
    EXPECT_EQ(Send(smtp), SMTP_E_PASSWORD);
  }
  EXPECT_EQ(peer.Quits(), 1);
  {
    CSmtp smtp;
    Configure(smtp, peer);
    smtp.m_strUser = "refuse530";
    EXPECT_EQ(Send(smtp), SMTP_E_PASSWORD);
  }
  EXPECT_EQ(peer.Quits(), 1);
  {
    CSmtp smtp;  // a mail sent leaves the connection open; the destructor says "QUIT"
    Configure(smtp, peer);
    EXPECT_EQ(Send(smtp), 0);
    EXPECT_EQ(peer.Quits(), 1);
  }
  EXPECT_EQ(peer.Quits(), 2);  // the server notes it before it answers 221, which the destructor waits for
}

TEST(SmtpPeer, StartTlsUpgradesAPlainConnectionOnlyWhereOffered) {
  // A server with STARTTLS takes the mail over the upgraded connection; one without it gets none.
  for (const auto& [tls, error] : {std::pair<std::string, int>{"starttls", 0}, {"none", SMTP_E_NO_STARTTLS}}) {
    SCOPED_TRACE(tls);
    SmtpOptions options = Options(Certs().good);
    options.tls = tls;
    SmtpPeer peer(options);
    ASSERT_TRUE(peer.Start());
    CSmtp smtp;
    Configure(smtp, peer);
    smtp.m_nSecurity = SMTP_SECURITY_STARTTLS;
    EXPECT_EQ(Send(smtp), error);
    const std::vector<std::string> mails = peer.Messages();
    ASSERT_EQ(mails.size(), error ? 0u : 1u) << peer.Logs();
    if (!mails.empty()) {
      EXPECT_EQ(Parse(mails[0])["mechanism"].asString(), "LOGIN");
    }
  }
}

// A peer that speaks SMTP up to the TLS handshake and then answers it with garbage; it keeps what the client
// sends after its handshake began, and closes as soon as that is anything at all (so no client waits on it).
class GarbageTlsPeer {
 public:
  explicit GarbageTlsPeer(bool startTls) : startTls_(startTls) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ok_ = bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(listen_, 1) == 0 &&
          getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
    if (ok_)
      thread_ = std::thread([this] { Serve(); });
  }
  ~GarbageTlsPeer() {
    shutdown(listen_, SHUT_RDWR);
    if (thread_.joinable())
      thread_.join();
    close(listen_);
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  // What came after the handshake's first record (the client's hello); valid once the client is gone.
  std::string After() {
    if (thread_.joinable())
      thread_.join();
    return after_;
  }

 private:
  std::string ReadSome(int fd) {
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  void Serve() {
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      return;
    auto say = [fd](const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); };
    if (startTls_) {
      say("220 garbage.test ready\r\n");
      ReadSome(fd);  // EHLO
      say("250-garbage.test\r\n250 STARTTLS\r\n");
      ReadSome(fd);  // STARTTLS
      say("220 go ahead\r\n");
    }
    const std::string hello = ReadSome(fd);
    if (!hello.empty() && hello[0] == 0x16)  // a TLS handshake record
      say("this is no TLS at all\r\n");
    // Anything more, within a bound the client never needs, is what it must not have sent.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) == 1)
      after_ = ReadSome(fd);
    close(fd);
  }

  bool startTls_;
  int listen_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string after_;
};

// A server that answers the TLS handshake with garbage: the error comes back at once, the connection is closed
// and not a byte follows the handshake's start ("QUIT" in the clear would give the session away and wait on a
// peer that speaks no SMTP any more).
TEST(SmtpPeer, AFailedTlsHandshakeClosesAtOnceAndWritesNothingMore) {
  for (const auto& [security, what] :
       {std::pair<int, const char*>{SMTP_SECURITY_STARTTLS, "STARTTLS"}, {SMTP_SECURITY_TLS, "implicit TLS"}}) {
    SCOPED_TRACE(what);
    GarbageTlsPeer peer(security == SMTP_SECURITY_STARTTLS);
    ASSERT_TRUE(peer.ok());
    CSmtp smtp;
    smtp.m_strServer = "127.0.0.1";
    smtp.m_nPort = peer.port();
    smtp.m_nSecurity = security;
    smtp.m_strCaFile = Certs().trusted.cert_path();
    smtp.m_strUser = "user";
    smtp.m_strPassword = "password";
    smtp.m_strSenderAddr = "sender@vocora.test";
    smtp.AppendRecipient("support@vocora.test");
    EXPECT_EQ(Send(smtp), SMTP_E_TLS);
    // The client closed without a further byte: it wrote no command, so it waited for no reply either.
    EXPECT_EQ(peer.After(), "");
  }
}

TEST(SmtpPeer, MessageAsTheServerParsedIt) {
  SmtpPeer peer(Options(Certs().good));
  ASSERT_TRUE(peer.Start());
  const std::string dir = vocora::testing::MakeTempDir("smtp-files");
  const std::string a54 = Random(54, 1), a55 = Random(55, 2), big = Random(54 * 300 + 7, 3);
  {
    CSmtp smtp;
    Configure(smtp, peer);
    smtp.m_strMailer = "VocoraMail";
    smtp.m_strReplyTo = "support@vocora.test";
    smtp.m_vecAttachments = {WriteFile(dir, "a54.bin", a54), WriteFile(dir, "a55.bin", a55),
                             WriteFile(dir, "big.bin", big)};
    ASSERT_EQ(Send(smtp), 0);
  }
  {
    CSmtp smtp;
    Configure(smtp, peer);
    smtp.m_vecBodyLines = {".hidden", "two\nlines", "."};
    ASSERT_EQ(Send(smtp), 0);
  }
  const std::vector<std::string> mails = peer.Messages();
  ASSERT_EQ(mails.size(), 2u) << peer.Logs();

  const Json::Value mail = Parse(mails[0]);
  EXPECT_TRUE(mail["crlf_only"].asBool());
  std::map<std::string, std::string> headers;
  for (const Json::Value& pair : mail["headers"])
    headers[pair[0].asString()] = pair[1].asString();
  EXPECT_EQ(headers["From"], "Sender <sender@vocora.test>");
  EXPECT_EQ(headers["To"], "<support@vocora.test>");
  EXPECT_EQ(headers["Reply-To"], "support@vocora.test");
  EXPECT_EQ(headers["X-Mailer"], "VocoraMail");
  EXPECT_EQ(headers["Subject"], "subject");
  const Json::Value& parts = mail["parts"];
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0]["content_type"].asString(), "text/plain; charset=US-ASCII");
  EXPECT_EQ(parts[0]["payload_lines"][0].asString(), " ");  // no body lines: one space
  const std::pair<std::string, const std::string*> files[] = {{"a54.bin", &a54}, {"a55.bin", &a55}, {"big.bin", &big}};
  for (int i = 0; i < 3; ++i) {
    const Json::Value& part = parts[i + 1];
    EXPECT_EQ(part["content_type"].asString(), "application/x-msdownload; name=\"" + files[i].first + "\"");
    EXPECT_EQ(part["encoding"].asString(), "base64");
    EXPECT_EQ(part["filename"].asString(), files[i].first);
    EXPECT_EQ(DecodeBase64Text(part["data"].asString()), *files[i].second) << files[i].first;
  }
  // Lines of 72 characters (54 bytes); a size that is a multiple of 54 ends with an empty line.
  const std::string raw = DecodeBase64Text(mail["raw"].asString());
  const std::string b64_54 = EncodeBase64Text(a54);
  EXPECT_NE(raw.find("filename=\"a54.bin\"\r\n\r\n" + b64_54 + "\r\n\r\n--__MESSAGE__ID__"), std::string::npos);
  EXPECT_NE(raw.find("filename=\"a55.bin\"\r\n\r\n" + EncodeBase64Text(a55.substr(0, 54)) + "\r\n" +
                     EncodeBase64Text(a55.substr(54)) + "\r\n--__MESSAGE__ID__"),
            std::string::npos);
  EXPECT_EQ(EncodeBase64Text(a55.substr(54)).size(), 4u);
  for (const Json::Value& line : parts[3]["payload_lines"]) {
    const size_t n = line.asString().size();
    EXPECT_TRUE(n == 72 || n == 12 || n == 0) << n;
  }
  EXPECT_NE(raw.find("\r\n--__MESSAGE__ID__54yg6f6h6y456345--\r\n"), std::string::npos);

  // Body lines keep their text: a leading dot is doubled on the wire (and undone by the server), a line break
  // inside a line is sent as CR LF.
  const Json::Value second = Parse(mails[1]);
  EXPECT_TRUE(second["crlf_only"].asBool());
  const std::string text = DecodeBase64Text(second["raw"].asString());
  EXPECT_NE(text.find("Content-Transfer-Encoding: 7bit\r\n\r\n.hidden\r\ntwo\r\nlines\r\n.\r\n"), std::string::npos)
      << text;
}

TEST(SmtpPeer, AttachmentsTogetherStayWithinTheLimit) {
  SmtpPeer peer(Options(Certs().good));
  ASSERT_TRUE(peer.Start());
  const std::string dir = vocora::testing::MakeTempDir("smtp-big");
  const std::string first = WriteFile(dir, "first.bin", Random(5 * 1024 * 1024, 4));
  for (const auto& [rest, error] : {std::pair<size_t, int>{1023, 0}, {1024, SMTP_E_TOO_BIG}}) {
    CSmtp smtp;
    Configure(smtp, peer);
    smtp.m_vecAttachments = {first, WriteFile(dir, "rest.bin", Random(rest, 5))};
    EXPECT_EQ(Send(smtp), error) << rest;
  }
  EXPECT_EQ(peer.Messages().size(), 1u);
}

}  // namespace
