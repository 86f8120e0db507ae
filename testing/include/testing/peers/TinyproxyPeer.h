#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "testing/peers/Peer.h"

// tinyproxy as an HTTP proxy (CONNECT and plain proxy requests) on 127.0.0.1, for clients on 127.0.0.1.
// With a user set it asks for Basic authentication (BasicAuth): a request without Proxy-Authorization gets 407;
// one with refused credentials gets 401 (tinyproxy's own choice). Neither opens a tunnel.
// CONNECT is allowed to `connect_ports` only (tinyproxy allows every port when the list is empty).
namespace vocora::testing::peers {

struct TinyproxyOptions {
  std::string user;  // empty: no authentication
  std::string password;
  std::vector<uint16_t> connect_ports;
};

class TinyproxyPeer : public Peer {
 public:
  explicit TinyproxyPeer(TinyproxyOptions options = {});

  const std::string& user() const { return options_.user; }
  const std::string& password() const { return options_.password; }
  std::string log_path() const { return Path("tinyproxy.log"); }

 protected:
  bool WriteConfig(std::string* error) override;
  std::vector<std::string> Argv() const override;
  bool Probe(int fd) const override;
  std::vector<std::string> LogFiles() const override;

 private:
  TinyproxyOptions options_;
};

}  // namespace vocora::testing::peers
