#pragma once
#include <string>
#include <vector>

// Certificates made by a test for a TLS peer: a CA of its own and server certificates it signs, written as PEM
// files into a folder. Nothing here is trusted by the system; a client trusts the CA only when told its file.
//
//   TestCa ca("ca-a", dir);
//   TestCertificate server = ca.Issue("server", {"localhost"}, {"127.0.0.1"});
//   ... the peer serves server.cert_path / server.key_path; the client trusts ca.cert_path() ...
namespace vocora::testing::peers {

struct TestCertificate {
  std::string cert_path;  // PEM certificate
  std::string key_path;   // PEM private key (unencrypted)
};

class TestCa {
 public:
  // A new key and self-signed CA certificate in `dir` ("<name>.crt", "<name>.key"); a failure fails the test.
  TestCa(const std::string& name, const std::string& dir);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& cert_path() const { return cert_path_; }
  // A server certificate for the DNS names and IPv4 addresses given (subject alternative names).
  TestCertificate Issue(const std::string& name, const std::vector<std::string>& dns_names,
                        const std::vector<std::string>& ip_addresses);

 private:
  std::string dir_;
  std::string cert_path_;
  struct Impl;
  Impl* impl_;
};

}  // namespace vocora::testing::peers
