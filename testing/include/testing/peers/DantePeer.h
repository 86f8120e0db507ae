#pragma once
#include <string>
#include <vector>

#include "testing/peers/Peer.h"

// dante (danted) as a SOCKS server on 127.0.0.1 that connects out to 127.0.0.1 only.
// Without authentication it speaks SOCKS4 and SOCKS5 (method 0). With `auth` it asks SOCKS5 clients for
// username/password (method 2, RFC 1929) and refuses SOCKS4. The one user it knows exists only inside the
// server's processes: a small preloaded library answers getpwnam/getspnam for that name (no system account is
// made, nothing outside the peer's folder changes).
namespace vocora::testing::peers {

struct DanteOptions {
  bool auth = false;
  std::string user = "vocorapeer";
  std::string password = "peer-secret";
};

class DantePeer : public Peer {
 public:
  explicit DantePeer(DanteOptions options = {});

  const std::string& user() const { return options_.user; }
  const std::string& password() const { return options_.password; }
  std::string log_path() const { return Path("danted.log"); }

 protected:
  bool WriteConfig(std::string* error) override;
  std::vector<std::string> Argv() const override;
  std::vector<std::string> ExtraEnv() const override;
  bool Probe(int fd) const override;
  std::vector<std::string> LogFiles() const override;

 private:
  DanteOptions options_;
};

}  // namespace vocora::testing::peers
