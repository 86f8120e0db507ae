#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// One real server process that a test starts on 127.0.0.1 and owns. The server runs in its own process group
// with a generated configuration in a folder of its own (under vocora::testing::MakeTempDir), started by
// posix_spawn with an argument vector. Start() returns once the server listens on its port and has answered a
// real request; if it cannot start within the time-out it fails the running test (ADD_FAILURE) with the
// server's own logs and returns false. Stop() (also run by the destructor) sends SIGTERM to the group, waits a
// bounded time, then SIGKILL. Used from the test's thread only. A test program links vocora_test_peers:
//
//   NginxPeer nginx;
//   std::string body = nginx.AddFile("big.bin", 1 << 20);
//   ASSERT_TRUE(nginx.Start());
//   DantePeer socks(DanteOptions{.auth = true});
//   ASSERT_TRUE(socks.Start());
//   ... connect to socks.port() with socks.user()/socks.password(), then GET nginx.Url("/big.bin") ...
//   EXPECT_EQ(nginx.WaitAccessLog(1)[0].range, "bytes=0-99");
namespace vocora::testing::peers {

class Peer {
 public:
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  virtual ~Peer();

  bool Start();
  void Stop();

  bool running() const { return pid_ > 0; }
  // 0 until Start() succeeded.
  uint16_t port() const { return port_; }
  // The peer's own folder: configuration, logs, pid file.
  const std::string& dir() const { return dir_; }
  // Everything the server wrote to its own logs and to stdout/stderr, for a failure message.
  std::string Logs() const;

  void set_start_timeout(std::chrono::milliseconds timeout) { start_timeout_ = timeout; }

 protected:
  explicit Peer(std::string name);

  // Writes the configuration for port() (0 when the server reports its own port).
  virtual bool WriteConfig(std::string* error) = 0;
  virtual std::vector<std::string> Argv() const = 0;
  virtual std::vector<std::string> ExtraEnv() const { return {}; }
  // Sends a real request over a connected socket (receive time-out set) and says whether the answer is right.
  virtual bool Probe(int fd) const = 0;
  // Files whose contents Logs() shows.
  virtual std::vector<std::string> LogFiles() const { return {}; }
  // True when the server learns its port by binding port 0 and prints it on stdout.
  virtual bool ReportsOwnPort() const { return false; }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& name() const { return name_; }

 private:
  enum class Outcome { kReady, kExited, kTimedOut };
  bool Spawn(std::string* error);
  Outcome WaitReady(std::chrono::steady_clock::time_point deadline);
  bool ReapIfExited();
  bool ReadReportedPort();

  std::string name_;
  std::string dir_;
  pid_t pid_ = -1;
  int exit_status_ = 0;
  uint16_t port_ = 0;
  std::chrono::milliseconds start_timeout_{10000};
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes a whole file, creating parent folders; false on failure.
bool WriteFile(const std::string& path, const std::string& contents);

}  // namespace vocora::testing::peers
