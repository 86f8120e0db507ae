/*
 * Runs the host program as a child process with its three standard streams on pipes, so that tests
 * can talk to it as a browser would. Send and ReadFrame exchange bytes with it; Finish closes its
 * input, waits for the exit and then collects whatever output was left. Waits for output and for
 * the exit are bounded, so a hanging host fails a test instead of blocking it.
 */
#include "tests/HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <testing/TestHome.h>

extern char** environ;

namespace nmtest {

// Lowest byte first: 300 gives 2C 01 00 00. Taking the length separately from any text lets a test
// announce a length that does not match what follows.
std::string LengthPrefix(uint32_t length) {
  std::string prefix;
  for (int i = 0; i < 4; ++i)
    prefix.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return prefix;
}

std::string Frame(const std::string& text) {
  return LengthPrefix(static_cast<uint32_t>(text.size())) + text;
}

HostProcess::HostProcess() {
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // All ends close on exec, and only the copies made by dup2 survive in the child. If the child
  // kept the writing end of its own input, it would never see that input end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::string program = vocora::testing::ProgramDir() + "/nmVocoraBS";
  char* argv[] = {program.data(), nullptr};
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here so that reading its output can reach an end once it exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

HostProcess::~HostProcess() {
  if (pid_ > 0)
    Finish();
  for (int fd : {in_, out_, err_})
    if (fd >= 0)
      close(fd);
}

bool HostProcess::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool HostProcess::SendFrame(const std::string& text) {
  return Send(Frame(text));
}

bool HostProcess::ReadExactly(char* buffer, size_t size) {
  // One deadline for the whole read, not 30 seconds for each piece.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (size > 0) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    pollfd p = {out_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0)
      return false;
    ssize_t n = read(out_, buffer, size);
    if (n <= 0)
      return false;
    buffer += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Failures come back as marker texts, so a comparison in a test shows which step went wrong.
// length is optional and is set even when the text is then refused or cut.
std::string HostProcess::ReadFrame(uint32_t* length) {
  unsigned char prefix[4];
  if (!ReadExactly(reinterpret_cast<char*>(prefix), 4))
    return "<none>";
  uint32_t n = uint32_t(prefix[0]) | uint32_t(prefix[1]) << 8 | uint32_t(prefix[2]) << 16 | uint32_t(prefix[3]) << 24;
  if (length)
    *length = n;
  if (n > 1 << 20)
    return "<too long>";
  std::string text(n, '\0');
  if (!ReadExactly(text.data(), n))
    return "<cut>";
  return text;
}

int HostProcess::Finish() {
  if (pid_ <= 0)
    return -1;
  // The end of its input is what makes the host leave its loop.
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  int status = 0;
  rusage usage{};
  pid_t r = 0;
  // Polls up to 3000 times at 10 ms, about 30 seconds, before the child is killed.
  for (int i = 0; i < 3000 && (r = wait4(pid_, &status, WNOHANG, &usage)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (r == 0) {
    kill(pid_, SIGKILL);
    wait4(pid_, &status, 0, &usage);
    // Marks the killed child, so that -1 is returned below.
    status = -1;
  }
  // A second call, such as the destructor's, then returns at once.
  pid_ = -1;
  peakKiB_ = usage.ru_maxrss;
  char buffer[4096];
  ssize_t n;
  // With the child gone, its pipe ends are closed and these reads stop at the end of the data.
  while ((n = read(out_, buffer, sizeof(buffer))) > 0)
    rest_.append(buffer, static_cast<size_t>(n));
  while ((n = read(err_, buffer, sizeof(buffer))) > 0)
    errors_.append(buffer, static_cast<size_t>(n));
  if (status == -1 || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

}  // namespace nmtest
