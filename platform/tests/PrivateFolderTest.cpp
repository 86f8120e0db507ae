// Folders outside the home that another local user could try to make first (win/private.h), and the named
// objects, windows and sections that live in them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <win/private.h>
#include <win/process.h>
#include <win/sync.h>
#include <win/window.h>

#include <filesystem>
#include <string>

#include "ProcessTestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUid = 4242;  // a user id nobody on the test machine has

// What another user left where ours would go.
enum class Squat { kOtherUsersFolder, kFolderOpenToAll, kLinkToOurFolder, kPlainFile };

struct SquatCase {
  const char* what;
  Squat squat;
};

// Makes `path` as the other user would have; false when this run cannot play that user (not root).
bool MakeSquat(const std::string& path, Squat squat) {
  switch (squat) {
    case Squat::kOtherUsersFolder:
      if (geteuid() != 0)
        return false;
      return mkdir(path.c_str(), 0700) == 0 && chown(path.c_str(), kOtherUid, kOtherUid) == 0;
    case Squat::kFolderOpenToAll:
      return mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), 0777) == 0;
    case Squat::kLinkToOurFolder: {
      std::string target = path + "-target";
      return mkdir(target.c_str(), 0700) == 0 && symlink(target.c_str(), path.c_str()) == 0;
    }
    case Squat::kPlainFile: {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      return fd >= 0 && close(fd) == 0;
    }
  }
  return false;
}

// Gives each test a runtime and a cache folder of its own; puts the process's ones back afterwards.
class PrivateFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    savedRuntime_ = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    savedCache_ = getenv("XDG_CACHE_HOME") ? getenv("XDG_CACHE_HOME") : "";
    root_ = vocora::testing::MakeTempDir("private");
    ASSERT_FALSE(root_.empty());
    runtime_ = root_ + "/runtime";
    cache_ = root_ + "/cache";
    ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
  }
  void TearDown() override {
    setenv("XDG_RUNTIME_DIR", savedRuntime_.c_str(), 1);
    setenv("XDG_CACHE_HOME", savedCache_.c_str(), 1);
  }

  // Another process of this user opens the event by name and sets it: "set" when it found ours.
  static std::string SetEventInAnotherProcess(const std::wstring& name) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
      return "no pipe";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);  // the helper ends at once
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string program = vocora::testing::ProgramDir() + "/named_holder";
    std::string narrow(name.begin(), name.end());
    char kind[] = "event";
    char* argv[] = {program.data(), kind, narrow.data(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string line;
    char c;
    while (spawned == 0 && read(out[0], &c, 1) == 1 && c != '\n')
      line += c;
    close(out[0]);
    if (pid > 0)
      waitpid(pid, nullptr, 0);
    return line;
  }

  std::string savedRuntime_, savedCache_, root_, runtime_, cache_;
};

TEST_F(PrivateFolders, AFolderSomebodyElseMadeFirstIsRefusedAndAnotherNameTaken) {
  const SquatCase cases[] = {
      {"a folder of another user", Squat::kOtherUsersFolder},
      {"a folder open to everybody", Squat::kFolderOpenToAll},
      {"a symbolic link to a folder of ours", Squat::kLinkToOurFolder},
      {"a plain file", Squat::kPlainFile},
  };
  int n = 0;
  for (const SquatCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case in a runtime folder of its own.
    std::string runtime = runtime_ + "/case" + std::to_string(n++);
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    if (!MakeSquat(runtime + "/vocora-platform", c.squat)) {
      EXPECT_EQ(geteuid() != 0, c.squat == Squat::kOtherUsersFolder) << "only another uid needs root";
      continue;
    }
    const std::string state = win::PlatformStateFolder();
    EXPECT_EQ(state, runtime + "/vocora-platform-1");
    EXPECT_TRUE(win::IsPrivateFolder(state));
    EXPECT_EQ(win::PlatformStateFolder(), state) << "every call (and every process) walks to the same name";

    // Named objects work, across processes too, and the client's single-instance name can be taken.
    const std::wstring name = L"VocoraSquatted" + std::to_wstring(n) + L"-" + std::to_wstring(getpid());
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS)) << "the name was free";
    EXPECT_EQ(SetEventInAnotherProcess(name), "set");
    EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_OBJECT_0));
    CloseHandle(event);

    // So do named sections, and nothing is put into the squatted place.
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    EXPECT_NE(section, nullptr);
    CloseHandle(section);
    if (c.squat != Squat::kPlainFile) {
      std::error_code ec;
      EXPECT_TRUE(fs::is_empty(runtime + "/vocora-platform" + (c.squat == Squat::kLinkToOurFolder ? "-target" : ""),
                               ec))
          << "nothing of ours went into the squatted folder";
    }
  }
}

TEST_F(PrivateFolders, WithoutARuntimeFolderTheUsersCacheHoldsThem) {
  struct Case {
    const char* what;
    bool unset;  // else XDG_RUNTIME_DIR names a folder that is not private
  };
  for (const Case& c : {Case{"XDG_RUNTIME_DIR unset", true}, Case{"XDG_RUNTIME_DIR open to others", false}}) {
    SCOPED_TRACE(c.what);
    if (c.unset) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0);
      setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    const std::string base = win::PrivateBaseFolder();
    EXPECT_EQ(base, cache_ + "/vocora-private");
    EXPECT_TRUE(win::IsPrivateFolder(base));
    EXPECT_EQ(win::PlatformStateFolder(), base + "/vocora-platform");
    EXPECT_EQ(base.rfind("/tmp/vocora-platform", 0), std::string::npos);
    ASSERT_EQ(chmod(runtime_.c_str(), 0700), 0);
  }
  // A cache folder another user made first is not used either.
  unsetenv("XDG_RUNTIME_DIR");
  ASSERT_EQ(rename((cache_ + "/vocora-private").c_str(), (cache_ + "/old").c_str()), 0);
  ASSERT_TRUE(MakeSquat(cache_ + "/vocora-private", Squat::kFolderOpenToAll));
  EXPECT_EQ(win::PrivateBaseFolder(), cache_ + "/vocora-private-1");
}

TEST_F(PrivateFolders, FreshFoldersAreNewPrivateAndUnguessable) {
  const std::string a = win::MakeFreshPrivateFolder("jrclient-");
  const std::string b = win::MakeFreshPrivateFolder("jrclient-");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(runtime_ + "/jrclient-", 0), 0u);
  EXPECT_TRUE(win::IsPrivateFolder(a));
  EXPECT_TRUE(win::IsPrivateFolder(b));
  EXPECT_TRUE(win::MakeFreshPrivateFolder("a/b").empty()) << "a prefix is no path";
}

TEST_F(PrivateFolders, TheNameSecretIsKeptPrivateAndStaysTheSame) {
  const std::string secret = win::PlatformNameSecret();
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_EQ(win::PlatformNameSecret(), secret);
  struct stat st;
  ASSERT_EQ(stat((win::PlatformStateFolder() + "/name-secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another state folder has another secret: nobody can name our sections from outside.
  setenv("XDG_RUNTIME_DIR", (runtime_ + "/other").c_str(), 1);
  ASSERT_EQ(mkdir((runtime_ + "/other").c_str(), 0700), 0);
  EXPECT_NE(win::PlatformNameSecret(), secret);
}

}  // namespace
