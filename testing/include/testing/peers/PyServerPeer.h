#pragma once
#include <string>
#include <vector>

#include "testing/peers/Peer.h"

// The Python test server (testing/peers/pyserver.py, standard library only) for what no real server does on
// request; the request path picks the behaviour (the script's head lists them): /chunked/<body> (a chunk per
// byte), /short/<length>/<body> (cut short), /eof/<body> (no length: ends with the close), /norange/<size> (the
// whole file whatever Range asks), /silence, /close (closed before any byte), /reply?status=&header=&body= (a
// reply made to order). It binds port 0 and prints the port, so there is no race for a free port.
// Every request (but the readiness probe) is captured before it is answered, so a client that got its reply
// finds its request in Captures().
namespace vocora::testing::peers {

class PyServerPeer : public Peer {
 public:
  PyServerPeer();

  // Raw bytes of each request received, in arrival order.
  std::vector<std::string> Captures() const;
  std::string capture_dir() const { return Path("captures"); }

 protected:
  bool WriteConfig(std::string* error) override { return true; }
  std::vector<std::string> Argv() const override;
  bool Probe(int fd) const override;
  bool ReportsOwnPort() const override { return true; }
};

}  // namespace vocora::testing::peers
