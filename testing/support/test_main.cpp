/*
 * Gives a test program a private home folder and the helpers that tests use for temporary folders,
 * child runs and environment changes. main creates the folders and points HOME, the XDG variables
 * and TMPDIR at them before gtest starts, then removes them after the run unless
 * VOCORA_KEEP_TEST_HOME is set. Child processes inherit these variables, and
 * VOCORA_TEST_HOME_OWNER tells them to use the same folders and leave them in place. The shared
 * g_home stays empty until main has filled it.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/TestHome.h"

namespace vocora::testing {
namespace {
std::string g_home;

void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

void MakeHome() {
  std::string base = "/tmp/vocora-test-XXXXXX";
  // mkdtemp replaces the X's in place, so base holds the real path afterwards. On failure the
  // program ends, and no test runs against the user's own home.
  if (!mkdtemp(base.data())) {
    perror("mkdtemp");
    exit(2);
  }
  g_home = base;
  namespace fs = std::filesystem;
  for (const char* sub : {".config", ".local/share", ".cache", "tmp", "runtime", "platform", "Desktop"})
    fs::create_directories(fs::path(g_home) / sub);
  // The XDG rules want the runtime folder open to its owner alone, whatever the umask gave it.
  fs::permissions(fs::path(g_home) / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  SetEnv("HOME", g_home);
  SetEnv("XDG_CONFIG_HOME", g_home + "/.config");
  SetEnv("XDG_DATA_HOME", g_home + "/.local/share");
  SetEnv("XDG_CACHE_HOME", g_home + "/.cache");
  SetEnv("XDG_RUNTIME_DIR", g_home + "/runtime");
  SetEnv("XDG_DESKTOP_DIR", g_home + "/Desktop");
  SetEnv("TMPDIR", g_home + "/tmp");
  SetEnv("VOCORA_PLATFORM_ROOT", g_home + "/platform");
}
}  // namespace

const std::string& TestHome() { return g_home; }

// The folder lies below the test home and disappears with it. An empty string means it could not
// be made.
std::string MakeTempDir(const std::string& prefix) {
  std::string path = g_home + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(path.data()))
    return {};
  return path;
}

std::string ProgramDir() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so one byte of the buffer is kept for the zero set below.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0)
    return ".";
  buf[n] = 0;
  return std::filesystem::path(buf).parent_path().string();
}

// Starts this same program again with a filter for one test, so a case that ends or changes its
// process does not touch the caller. Gives the child's exit code, or -1 if it could not start,
// died by a signal or was killed at the deadline.
int RunOwnCase(const std::string& testName, int timeoutSeconds) {
  std::string filter = "--gtest_filter=" + testName;
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0)
    return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0)
      return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child, which would otherwise remain as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Only records the present values; the test makes its changes afterwards. A variable that is not
// set is kept as nullopt, apart from one set to an empty string, so the destructor can unset it
// again.
ScopedEnv::ScopedEnv(std::vector<std::string> names) {
  for (auto& name : names) {
    const char* value = getenv(name.c_str());
    saved_.emplace_back(std::move(name), value ? std::optional<std::string>(value) : std::nullopt);
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

}  // namespace vocora::testing

// The sanitizers' suppressions of outside libraries, built into every test program: ctest hands a discovered test
// one environment entry at most, and a test's own entry must not push them out. Children get them through the
// environment.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) && !defined(__SANITIZE_THREAD__)
#define __SANITIZE_THREAD__ 1
#endif
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VOCORA_SANITIZER_ENV "TSAN_OPTIONS"
#define VOCORA_SANITIZER_OPTIONS "suppressions=" VOCORA_TSAN_SUPPRESSIONS_FILE ":print_suppressions=0"
extern "C" const char* __tsan_default_options() { return VOCORA_SANITIZER_OPTIONS; }
#elif defined(__SANITIZE_ADDRESS__)
#define VOCORA_SANITIZER_ENV "LSAN_OPTIONS"
#define VOCORA_SANITIZER_OPTIONS "suppressions=" VOCORA_LSAN_SUPPRESSIONS_FILE ":print_suppressions=0"
extern "C" const char* __lsan_default_options() { return VOCORA_SANITIZER_OPTIONS; }
#endif

int main(int argc, char** argv) {
#if defined(VOCORA_SANITIZER_ENV)
  // The last argument 0 keeps a value that the caller already set.
  setenv(VOCORA_SANITIZER_ENV, VOCORA_SANITIZER_OPTIONS, 0);
#endif
  // A child started by a test inherits the parent's folders: keep them, and leave their removal to the parent.
  bool inherited = getenv("VOCORA_TEST_HOME_OWNER") != nullptr;
  if (inherited) {
    vocora::testing::g_home = getenv("HOME");
  } else {
    vocora::testing::MakeHome();
    setenv("VOCORA_TEST_HOME_OWNER", std::to_string(getpid()).c_str(), 1);
  }
  // Windows are shown nowhere unless a test program asks for a display (the `desktop` tests do).
  setenv("VOCORA_DISPLAY", "headless", 0);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (!inherited && !getenv("VOCORA_KEEP_TEST_HOME")) {
    // With an error code a failed removal throws nothing, and the result of the tests stands.
    std::error_code ec;
    std::filesystem::remove_all(vocora::testing::g_home, ec);
  }
  return rc;
}
