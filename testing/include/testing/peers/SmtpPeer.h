#pragma once
#include <string>
#include <vector>

#include "testing/peers/Peer.h"

// An SMTP server with TLS from the first byte (as on port 465) on 127.0.0.1: Debian's aiosmtpd driven by
// testing/peers/smtppeer.py, serving the certificate and key the test gives (see TestCertificates.h). It asks for
// authentication with the user and password given, offering the mechanisms listed (LOGIN, PLAIN, CRAM-MD5,
// DIGEST-MD5; XOAUTH2 is offered but never accepted). Each mail it accepts becomes one JSON record (Messages()):
// "mail_from", "rcpt_tos", "mechanism", "login", "raw" (Base64 of the message), "crlf_only", "headers" (pairs)
// and "parts" (each with "content_type", "encoding", "filename", "payload_lines" as sent, "data" decoded, in
// Base64), as Python's email package parsed the message.
namespace vocora::testing::peers {

struct SmtpOptions {
  std::string cert_path;
  std::string key_path;
  std::string user = "mailer@vocora.test";
  std::string password = "qzvkmrtwplxbnhja";
  std::string realm = "vocora.test";
  std::vector<std::string> mechanisms = {"LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5"};
  // "implicit" (TLS from the first byte), "starttls" (plain, then STARTTLS; AUTH only after it) or "none".
  std::string tls = "implicit";
};

class SmtpPeer : public Peer {
 public:
  explicit SmtpPeer(SmtpOptions options);

  const SmtpOptions& options() const { return options_; }
  // The records of the mails accepted so far, in arrival order.
  std::vector<std::string> Messages() const;
  // How many "QUIT" commands the server was sent. The user "refuse530" is refused with 530 (LOGIN, PLAIN).
  int Quits() const;

 protected:
  bool WriteConfig(std::string* error) override { return true; }
  std::vector<std::string> Argv() const override;
  bool Probe(int fd) const override;
  bool ReportsOwnPort() const override { return true; }

 private:
  std::string capture_dir() const { return Path("mails"); }
  SmtpOptions options_;
};

}  // namespace vocora::testing::peers
