/*
 * Runs a loopback SOCKS server for tests, with or without username authentication. The auth option
 * steers the peer's name, the method in the configuration, the environment of the process and the
 * reply that counts as ready, so these four have to change together. The configuration has to be
 * on disk before the process starts, because the command line names it.
 */
#include "testing/peers/DantePeer.h"

#include <unistd.h>

#include <sstream>

#include "peers/ProbeIo.h"

namespace vocora::testing::peers {

DantePeer::DantePeer(DanteOptions options)
    : Peer(options.auth ? "dante-auth" : "dante"), options_(std::move(options)) {}

bool DantePeer::WriteConfig(std::string* error) {
  std::ostringstream c;
  c << "logoutput: " << log_path() << "\n"
    << "errorlog: " << Path("danted.err") << "\n"
    << "internal: 127.0.0.1 port = " << port() << "\n"
    << "external: 127.0.0.1\n"
    << "clientmethod: none\n"
    << "socksmethod: " << (options_.auth ? "username" : "none") << "\n";
  // As root, stay root: the peer's folder is readable by its owner only.
  if (geteuid() == 0)
    c << "user.privileged: root\nuser.unprivileged: root\n";
  c << "client pass {\n  from: 127.0.0.1/32 to: 0.0.0.0/0\n}\n"
    << "socks pass {\n  from: 127.0.0.1/32 to: 127.0.0.1/32\n  command: connect\n  protocol: tcp\n"
    << "  log: connect disconnect error\n}\n"
    << "socks block {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n  log: connect error\n}\n";
  if (!WriteFile(Path("danted.conf"), c.str())) {
    *error = "cannot write " + Path("danted.conf");
    return false;
  }
  return true;
}

std::vector<std::string> DantePeer::Argv() const {
  return {"/usr/sbin/danted", "-f", Path("danted.conf"), "-p", Path("danted.pid"), "-N", "1"};
}

std::vector<std::string> DantePeer::ExtraEnv() const {
  if (!options_.auth)
    return {};
  return {std::string("LD_PRELOAD=") + VOCORA_PEERS_USERDB, "VOCORA_PEER_USER=" + options_.user,
          "VOCORA_PEER_PASSWORD=" + options_.password};
}

bool DantePeer::Probe(int fd) const {
  // A SOCKS5 greeting offering no-auth and username: the server picks the method it is configured for.
  std::string greeting("\x05\x02\x00\x02", 4);
  // The explicit lengths keep the zero bytes, which would otherwise end the literal. The second
  // byte is the chosen method, so a server running with the other setting fails the probe.
  std::string reply = options_.auth ? std::string("\x05\x02", 2) : std::string("\x05\x00", 2);
  return SendAndExpect(fd, greeting, reply);
}

std::vector<std::string> DantePeer::LogFiles() const {
  return {log_path(), Path("danted.err")};
}

}  // namespace vocora::testing::peers
