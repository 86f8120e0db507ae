#pragma once
#include <optional>
#include <string>
#include <vector>

// Every test program runs in a folder of its own: the shared test main points HOME, the XDG folders, TMPDIR and
// VOCORA_PLATFORM_ROOT into a fresh temporary folder before any test starts, and removes it at exit. Tests never
// see the developer's home.
namespace vocora::testing {

// The temporary folder that stands in for HOME in this test process.
const std::string& TestHome();

// A new empty folder under TestHome(), for a test that wants one of its own.
std::string MakeTempDir(const std::string& prefix = "t");

// Folder of the running test program (where helper programs built beside it are found).
std::string ProgramDir();

// Runs one case of this very test program in a child process (it inherits the environment, the test folders
// included) and returns its exit code; -1 when it could not start, ended by a signal or ran past the time-out
// (it is then killed).
int RunOwnCase(const std::string& testName, int timeoutSeconds = 60);

// Puts environment variables back as they were when it was made, so a test that changes HOME or the XDG folders
// does not move the folders of the tests after it (or of the helper programs they start).
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::string> names);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vocora::testing
