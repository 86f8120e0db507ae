/*
 * Runs a real server as a child process for the length of a test. Starting picks a port, has the
 * subclass write its configuration, spawns the program and polls until the child itself listens on
 * the port and answers the subclass's probe; a port lost to another process leads to a new
 * attempt. The child leads its own process group, so stopping it also reaches its helpers. The
 * process id and port are the shared state: an id of zero or below means there is nothing to stop,
 * and a port of zero means none is known.
 */
#include "testing/peers/Peer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/TestHome.h"

extern char** environ;

namespace vocora::testing::peers {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kTermWait = std::chrono::seconds(3);
constexpr auto kKillWait = std::chrono::seconds(2);
// Attempts are repeated only when the port was taken; other failures end the loop at once.
constexpr int kStartAttempts = 5;
constexpr size_t kLogTail = 16 * 1024;

// A port that was free a moment ago. Another process may take it before the server binds it: Start() retries.
uint16_t PickFreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  uint16_t port = 0;
  // Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back. On
  // failure the result stays 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// Inodes of the sockets listening on 127.0.0.1:port (from /proc/net/tcp).
std::vector<std::string> ListeningInodes(uint16_t port) {
  std::vector<std::string> inodes;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char wanted[32];
  snprintf(wanted, sizeof(wanted), "0100007F:%04X", port);
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // State 0A is listening. Accepted connections share the local address and port but have
    // another state.
    if (local == wanted && state == "0A")
      inodes.push_back(inode);
  }
  return inodes;
}

// True when the listening socket on the port belongs to our server, not to another test's server that took the
// same port a moment before.
bool ListensOn(pid_t pid, uint16_t port) {
  std::vector<std::string> inodes = ListeningInodes(port);
  if (inodes.empty())
    return false;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (!dir)
    return false;
  bool found = false;
  // A socket's entry is a link reading like "socket:[12345]", with the inode as its number.
  // Entries that are not links, such as "." and "..", make readlink fail and are skipped.
  while (dirent* entry = readdir(dir)) {
    char target[128];
    std::string link = fds + "/" + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0)
      continue;
    // readlink does not terminate its result, which is why the buffer size passed above leaves one
    // byte free.
    target[n] = 0;
    for (const std::string& inode : inodes)
      found = found || std::string(target) == "socket:[" + inode + "]";
  }
  closedir(dir);
  return found;
}

int ConnectLoopback(uint16_t port, std::chrono::milliseconds timeout) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  // Splits the time-out into seconds and microseconds: 1500 ms becomes 1 and 500000. It bounds
  // each blocking send and receive of a probe, so a silent server cannot hang the start.
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Exited but not yet reaped: the pid (and so the process group id) cannot be reused while we look at it.
bool HasExited(pid_t pid) {
  siginfo_t info{};
  // With WNOHANG the call also returns 0 while the child is running, leaving si_pid at 0, so the
  // comparison decides. WNOWAIT leaves the child for ReapIfExited() to collect.
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool WaitExited(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!HasExited(pid)) {
    if (Clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

// Keeps the end of a long log: of 20000 bytes the first 3616 are dropped and "..." marks the cut.
std::string Tail(const std::string& text) {
  return text.size() <= kLogTail ? text : "...\n" + text.substr(text.size() - kLogTail);
}

}  // namespace

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteFile(const std::string& path, const std::string& contents) {
  std::error_code ec;
  // An error here is not examined, because opening the file then fails and the result reports it.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  // Closing first flushes the buffer, so a late write error such as a full disk shows in the state
  // returned below.
  out.close();
  return static_cast<bool>(out);
}

Peer::Peer(std::string name) : name_(std::move(name)), dir_(vocora::testing::MakeTempDir(name_)) {}

Peer::~Peer() {
  // The derived part is already destroyed at this point, so Stop() must not rely on a subclass's
  // overrides such as LogFiles().
  Stop();
}

bool Peer::Start() {
  if (running())
    return true;
  if (dir_.empty()) {
    ADD_FAILURE() << name_ << ": no temporary folder";
    return false;
  }
  std::string reason;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // The port must be settled before WriteConfig() puts it in the file. A server that reports its
    // own port starts from 0, and WaitReady() fills it in.
    port_ = ReportsOwnPort() ? 0 : PickFreePort();
    std::error_code ec;
    // Old logs have to go: an "Address already in use" left by an earlier attempt would be taken
    // for the cause of the next failure.
    for (const std::string& file : LogFiles())
      std::filesystem::remove(file, ec);
    if (!WriteConfig(&reason) || !Spawn(&reason))
      break;
    Outcome outcome = WaitReady(Clock::now() + start_timeout_);
    if (outcome == Outcome::kReady)
      return true;
    std::string logs = Logs();
    // Ends a server that runs but did not answer. After kExited the process is already reaped and
    // this returns at once.
    Stop();
    if (outcome == Outcome::kTimedOut) {
      reason = "no answer within " + std::to_string(start_timeout_.count()) + " ms";
      break;
    }
    reason = "exited with status " + std::to_string(exit_status_);
    // The port was taken between picking and binding it: pick another.
    bool port_taken = logs.find("Address already in use") != std::string::npos ||
                      logs.find("Could not create listening sockets") != std::string::npos;  // tinyproxy
    if (!port_taken)
      break;
  }
  ADD_FAILURE() << name_ << " did not start on 127.0.0.1:" << port_ << " (" << reason << ")\n" << Logs();
  // Cleared after the message above, which still prints the port that was tried.
  port_ = 0;
  return false;
}

bool Peer::Spawn(std::string* error) {
  std::vector<std::string> args = Argv();
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay alive and unchanged until
  // posix_spawn returns.
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (access(argv[0], X_OK) != 0) {
    *error = std::string(argv[0]) + " is not installed (scripts/install-deps installs it)";
    return false;
  }
  std::vector<std::string> extra = ExtraEnv();
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // The key keeps its "=", so "PATH=/bin" is replaced by an extra "PATH=..." but not by
    // "PATH_INFO=...".
    std::string key = entry.substr(0, entry.find('=') + 1);
    bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) { return x.rfind(key, 0) == 0; });
    if (!replaced)
      env_strings.push_back(entry);
  }
  env_strings.insert(env_strings.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (std::string& e : env_strings)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string out = Path("stdout.log"), err = Path("stderr.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The server must not keep the test's own sockets (another peer's port) open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An exec keeps blocked and ignored signals. The empty mask and default actions stop the test's
  // own settings from making the server deaf to SIGTERM.
  sigset_t mask, defaults;
  sigemptyset(&mask);
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 makes the child the leader of a new group whose id is its pid. kill(-pid_, ...)
  // therefore reaches the server and its helpers, but not the test.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so strerror takes rc rather than errno.
  if (rc != 0) {
    *error = std::string("posix_spawn ") + argv[0] + ": " + strerror(rc);
    return false;
  }
  pid_ = pid;
  return true;
}

// Each round looks for an exit first, so a dead server ends the wait without using up the
// deadline. The deadline is tested last, so at least one full check takes place.
Peer::Outcome Peer::WaitReady(Clock::time_point deadline) {
  for (;;) {
    if (ReapIfExited())
      return Outcome::kExited;
    // The line may not be written yet; the port then stays 0 and the next round reads again.
    if (ReportsOwnPort() && port_ == 0)
      ReadReportedPort();
    // Ownership is checked before connecting, as another test's server on the same port could
    // answer the probe just as well.
    if (port_ != 0 && ListensOn(pid_, port_)) {
      int fd = ConnectLoopback(port_, std::chrono::milliseconds(1000));
      if (fd >= 0) {
        bool ok = Probe(fd);
        close(fd);
        if (ok)
          return Outcome::kReady;
      }
    }
    if (Clock::now() >= deadline)
      return Outcome::kTimedOut;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool Peer::ReapIfExited() {
  if (pid_ <= 0 || !HasExited(pid_))
    return false;
  // Must come before waitpid: until the leader is reaped its pid, and so the group id, cannot be
  // reused by strangers.
  kill(-pid_, SIGKILL);  // helpers the server forked
  int status = 0;
  waitpid(pid_, &status, 0);
  // Follows the shell's convention for signals: a server killed by SIGKILL (9) gets status 137.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  return true;
}

bool Peer::ReadReportedPort() {
  std::string out = ReadFile(Path("stdout.log"));
  size_t eol = out.find('\n');
  // Without its newline the number may be incomplete: "4312" could be the start of "43125".
  if (eol == std::string::npos)
    return false;
  int port = atoi(out.substr(0, eol).c_str());
  // The range is checked before narrowing, since 70000 would wrap to 4464.
  if (port <= 0 || port > 65535)
    return false;
  port_ = static_cast<uint16_t>(port);
  return true;
}

// Asks first and then forces. The waits add up to about 7 seconds at worst: 3 after SIGTERM, 2
// after SIGKILL and 2 for the port to be released.
void Peer::Stop() {
  if (pid_ <= 0)
    return;
  kill(-pid_, SIGTERM);
  if (!WaitExited(pid_, kTermWait)) {
    kill(-pid_, SIGKILL);
    WaitExited(pid_, kKillWait);
  }
  // WaitExited() merely observes the exit; this collects the child, records its status and resets
  // pid_.
  ReapIfExited();
  if (pid_ > 0) {
    // Still not gone after SIGKILL (stuck in the kernel): leave it rather than hang the test.
    ADD_FAILURE() << name_ << " (pid " << pid_ << ") did not stop";
    pid_ = -1;
  }
  // Helpers killed with the group may hold the listening socket a moment longer.
  auto deadline = Clock::now() + kKillWait;
  while (port_ != 0 && !ListeningInodes(port_).empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(kPollInterval);
}

std::string Peer::Logs() const {
  std::string text;
  std::vector<std::string> files = LogFiles();
  files.push_back(Path("stderr.log"));
  files.push_back(Path("stdout.log"));
  for (const std::string& file : files) {
    std::string contents = ReadFile(file);
    if (!contents.empty())
      text += "--- " + file + " ---\n" + Tail(contents) + "\n";
  }
  return text;
}

}  // namespace vocora::testing::peers
