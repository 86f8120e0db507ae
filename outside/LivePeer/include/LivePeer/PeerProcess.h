#pragma once
// A live_peer process of the test's own (same HOME, so the same live settings): lines go to its standard input,
// its answers come back line by line from its standard output. Stop() (also the destructor) closes its input,
// which ends it, and reaps it; after a bounded wait it is killed. Used from the test's thread only.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vocora::testing::live {

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool Start(const std::string& program, const std::vector<std::string>& args = {});
  bool Send(const std::string& line);
  // The next line that begins with `prefix` (earlier other lines are kept in seen()); empty on time-out or end.
  std::string WaitLine(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  const std::vector<std::string>& seen() const { return seen_; }
  // Exit code after Stop(); -1 when killed or not started.
  int Stop(std::chrono::milliseconds wait = std::chrono::seconds(20));
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  std::vector<std::string> seen_;
};

}  // namespace vocora::testing::live
