#include "testing/peers/TinyproxyPeer.h"

#include <sstream>

#include "peers/ProbeIo.h"

namespace vocora::testing::peers {

TinyproxyPeer::TinyproxyPeer(TinyproxyOptions options)
    : Peer(options.user.empty() ? "tinyproxy" : "tinyproxy-auth"), options_(std::move(options)) {}

bool TinyproxyPeer::WriteConfig(std::string* error) {
  // tinyproxy's configuration has no quoting for these: refuse what would change its meaning.
  for (const std::string* word : {&options_.user, &options_.password}) {
    if (word->find_first_of(" \t\r\n\"#") != std::string::npos) {
      *error = "user and password must not contain blanks, quotes or '#'";
      return false;
    }
  }
  std::ostringstream c;
  c << "Port " << port() << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 64\n"
    << "LogFile \"" << log_path() << "\"\nLogLevel Info\nPidFile \"" << Path("tinyproxy.pid") << "\"\n"
    << "Allow 127.0.0.1\nDisableViaHeader Yes\n";
  if (!options_.user.empty())
    c << "BasicAuth " << options_.user << " " << options_.password << "\n";
  for (uint16_t port : options_.connect_ports)
    c << "ConnectPort " << port << "\n";
  if (!WriteFile(Path("tinyproxy.conf"), c.str())) {
    *error = "cannot write " + Path("tinyproxy.conf");
    return false;
  }
  return true;
}

std::vector<std::string> TinyproxyPeer::Argv() const {
  return {"/usr/bin/tinyproxy", "-d", "-c", Path("tinyproxy.conf")};
}

bool TinyproxyPeer::Probe(int fd) const {
  // A request that is not a proxy request: tinyproxy answers it itself (400, or 407 when it wants a password),
  // without reaching anything.
  return SendAndExpect(fd, "GET / HTTP/1.0\r\n\r\n", "HTTP/1.");
}

std::vector<std::string> TinyproxyPeer::LogFiles() const {
  return {log_path()};
}

}  // namespace vocora::testing::peers
