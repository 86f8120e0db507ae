/*
 * Runs a program with posix_spawnp, collects its output through a pipe if asked, and waits for it
 * under one deadline. The result is the exit code, or -1 for empty args, a failed pipe or start,
 * an end by signal, or a time-out. Output is read to its end before the wait begins, so a child
 * that writes more than the pipe holds cannot block for ever.
 */
#include "testing/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace vocora::testing {

int RunProgram(const std::vector<std::string>& args, std::string* out, int timeoutSeconds, bool withStderr) {
  if (args.empty())
    return -1;
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out) {
    if (pipe2(fds, O_CLOEXEC) != 0)
      return -1;
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (withStderr)
      posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go, or read would never see the end of the output.
  if (fds[1] >= 0)
    close(fds[1]);
  if (spawned != 0) {
    if (fds[0] >= 0)
      close(fds[0]);
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool timedOut = false;
  if (out) {
    char buf[65536];
    for (;;) {
      // Worked out anew each round, so reads and interrupted polls do not extend the deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timedOut = true;
        break;
      }
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
        continue;
      const ssize_t n = read(fds[0], buf, sizeof(buf));
      if (n <= 0)
        break;
      out->append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (timedOut)
      kill(pid, SIGKILL);
  }
  int status = 0;
  for (;;) {
    // After a kill the wait may block, as the child is sure to end; before that it only polls.
    const pid_t done = waitpid(pid, &status, timedOut ? 0 : WNOHANG);
    if (done == pid)
      break;
    if (done < 0)
      return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      timedOut = true;
      continue;
    }
    usleep(2000);
  }
  if (timedOut)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vocora::testing
