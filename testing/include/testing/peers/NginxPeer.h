#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/peers/Peer.h"

// nginx serving a document root the test fills, single process (master_process off), as the current user.
// Locations besides the static files under "/":
//   /slow/<file>             the same files, sent at `slow_rate` (limit_rate)
//   /r301/<path>, /r302/<path>  301 / 302 to "/<path>" (stack them for a chain: /r302/r302/a.txt)
//   /to/<host>:<port>/<path> 302 to "http://<host>:<port>/<path>" (host 127.0.0.1 or localhost only)
//   /loop                    302 to itself, forever
// Anything missing is nginx's own 404. gzip is on for text types (even for HTTP/1.0 and small bodies),
// keep-alive allows 100000 requests per connection, byte ranges work on static files (not on gzipped replies).
// Every request except the readiness probe is logged to access.log (see AccessEntry).
namespace vocora::testing::peers {

struct NginxOptions {
  std::string slow_rate = "256k";
};

// One line of the access log.
struct AccessEntry {
  std::string request;  // the request line, e.g. "GET /a.bin HTTP/1.1"
  int status = 0;
  uint64_t body_bytes = 0;
  std::string range;        // the Range header, empty when absent
  uint64_t connection = 0;  // nginx's connection serial number: equal for requests on one connection
  uint64_t connection_requests = 0;
};

class NginxPeer : public Peer {
 public:
  explicit NginxPeer(NginxOptions options = {});

  // Puts a file under the document root (before or after Start) and returns its contents.
  std::string AddFile(const std::string& relative_path, const std::string& contents);
  // A file of `size` bytes of a fixed pattern that differs at every offset of a 251-byte cycle.
  std::string AddFile(const std::string& relative_path, size_t size);

  std::string docroot() const { return Path("www"); }
  std::string access_log_path() const { return Path("access.log"); }
  std::string error_log_path() const { return Path("error.log"); }
  // "http://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;

  std::vector<AccessEntry> AccessLog() const;
  // nginx logs a request after its reply is sent, so a client may be ahead of the log: wait for `count` lines.
  std::vector<AccessEntry> WaitAccessLog(size_t count,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 protected:
  bool WriteConfig(std::string* error) override;
  std::vector<std::string> Argv() const override;
  bool Probe(int fd) const override;
  std::vector<std::string> LogFiles() const override;

 private:
  NginxOptions options_;
};

}  // namespace vocora::testing::peers
