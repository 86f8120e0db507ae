/*
 * Runs a child program with pipes on its standard input and output and exchanges text lines with
 * it. WaitLine() splits what it reads into lines and queues them, so a line that one call passes
 * over can still satisfy a later one. Stop() closes the input first, giving the child its end of
 * file, and then collects the exit code.
 */
#include "LivePeer/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace vocora::testing::live {

PeerProcess::~PeerProcess() {
  Stop();
}

bool PeerProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  int toChild[2];
  int fromChild[2];
  // Close-on-exec keeps the child from inheriting these ends; the copies made by dup2 on 0 and 1
  // lack the flag. A child holding the write end of its own input would never see it end.
  if (pipe2(toChild, O_CLOEXEC) != 0)
    return false;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& arg : argv)
    raw.push_back(arg.data());
  raw.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the child's output end still open, read() would never report the
  // end.
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  if (rc != 0) {
    pid_ = -1;
    Stop();
    return false;
  }
  return true;
}

bool PeerProcess::Send(const std::string& line) {
  if (in_ < 0)
    return false;
  std::string data = line + "\n";
  return write(in_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

std::string PeerProcess::WaitLine(const std::string& prefix, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The queue is searched before the deadline and the closed pipe are considered, so lines that
    // have already arrived are still found.
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      if (it->rfind(prefix, 0) == 0) {
        std::string found = *it;
        lines_.erase(it);
        return found;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (out_ < 0 || left.count() <= 0)
      return std::string();
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof(chunk));
    if (n <= 0) {
      close(out_);
      out_ = -1;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    // A chunk may stop in mid-line: "ab\ncd" queues "ab" and leaves "cd" in the buffer for the
    // next read.
    for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
      lines_.push_back(buffer_.substr(0, end));
      seen_.push_back(lines_.back());
      buffer_.erase(0, end + 1);
    }
  }
}

int PeerProcess::Stop(std::chrono::milliseconds wait) {
  if (in_ >= 0)
    close(in_);
  in_ = -1;
  int result = -1;
  if (pid_ > 0) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    int status = 0;
    pid_t done = 0;
    // Zero means the child is still running.
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      usleep(10000);
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    } else if (done == pid_ && WIFEXITED(status)) {
      result = WEXITSTATUS(status);
    }
    pid_ = -1;
  }
  if (out_ >= 0)
    close(out_);
  out_ = -1;
  return result;
}

}  // namespace vocora::testing::live
