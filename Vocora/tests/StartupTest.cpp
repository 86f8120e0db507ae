// The program as a user starts it: each case gets its own HOME and runtime root and runs real Vocora processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>

#include "testing/TestHome.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Waits for `done` up to `limit`, looking again every few milliseconds.
// How long a start that hands over, or a client told to exit, may take to end before the test calls it hung:
// a guard only, wide enough for a loaded machine; how it ended is checked by its code.
constexpr std::chrono::milliseconds kEnds{20000};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The log files are UTF-16LE.
std::string Utf16ToUtf8(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t c = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t low = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A user of their own: HOME, XDG folders and the runtime root under a fresh folder.
class User {
 public:
  explicit User(std::string bin = vocora::testing::ProgramDir()) : bin_(std::move(bin)) {
    home_ = vocora::testing::MakeTempDir("user");
    runtime_ = home_ + "/run";
    mkdir(runtime_.c_str(), 0700);
  }
  ~User() {
    for (pid_t p : started_)
      if (p > 0 && kill(p, 0) == 0) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
      }
  }
  const std::string& Home() const { return home_; }
  const std::string& Runtime() const { return runtime_; }
  std::vector<std::string> Env(const std::string& runtime = "") const {
    std::vector<std::string> env = {"HOME=" + home_,
                                    "XDG_RUNTIME_DIR=" + (runtime.empty() ? runtime_ : runtime),
                                    "XDG_CONFIG_HOME=" + home_ + "/.config",
                                    "XDG_CACHE_HOME=" + home_ + "/.cache",
                                    "XDG_DATA_HOME=" + home_ + "/.local/share",
                                    "VOCORA_PLATFORM_ROOT=" + home_ + "/.platform",
                                    "VOCORA_DISPLAY=headless",
                                    // The login window's page would start a browser with every client; the
                                    // start-up is what these tests are about.
                                    "VOCORA_JRCLIENT=fake",
                                    "TMPDIR=" + home_,
                                    "PATH=/usr/bin:/bin"};
    for (char** e = environ; *e; ++e)  // the sanitizers' settings, when the build has them
      if (std::string(*e).rfind("ASAN_", 0) == 0 || std::string(*e).rfind("TSAN_", 0) == 0 ||
          std::string(*e).rfind("LSAN_", 0) == 0)
        env.push_back(*e);
    return env;
  }
  // Writes the user's hand-over time-out setting (in a child that lives in the user's folders).
  bool SetHandOverTimeOut(int ms) {
    const pid_t child = fork();
    if (child == 0) {
      for (const std::string& e : Env()) {
        const size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
      auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
      if (!store)
        _exit(2);
      store->SetInt(L"Client_", L"HandOverTimeOut", ms);
      _exit(store->Save() ? 0 : 3);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Vocora processes of this user's folders other than `except` (those a test did not start itself included).
  int OtherClients(pid_t except) const {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == except)
        continue;
      std::error_code linkError;
      const fs::path exe = fs::read_symlink(e.path() / "exe", linkError);
      if (linkError || exe.filename() != "Vocora")
        continue;
      std::ifstream in(e.path() / "environ", std::ios::binary);
      std::string entry;
      while (std::getline(in, entry, '\0'))
        if (entry == "HOME=" + home_)
          ++n;
    }
    return n;
  }
  bool Running(pid_t pid) const {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
  }
  std::string& Bin() { return bin_; }

  pid_t Start(const std::vector<std::string>& args, const std::string& runtime = "") {
    std::vector<std::string> argv = {bin_ + "/Vocora"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, runtime);
  }
  // Any program in the user's environment.
  pid_t Spawn(std::vector<std::string> argv, const std::string& runtime = "") {
    std::vector<std::string> env = Env(runtime);
    std::vector<char*> a, e;
    for (auto& s : argv)
      a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env)
      e.push_back(s.data());
    e.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), e.data()) != 0)
      return -1;
    started_.push_back(pid);
    return pid;
  }

  // The exit code, or -1 when the process did not end within `limit` (or ended by a signal).
  int Wait(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended)
      return -1;
    for (auto& p : started_)
      if (p == pid)
        p = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Everything the user's client processes logged so far.
  std::string Logs() const {
    std::string all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (ec)
        break;
      if (it->is_regular_file() && it->path().extension() == ".log" &&
          it->path().string().find("/Log/") != std::string::npos) {
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        all += Utf16ToUtf8(s.str());
      }
    }
    return all;
  }
  bool LogsShow(const std::string& text) const { return Logs().find(text) != std::string::npos; }
  // The running client's bridge window is published under the runtime root.
  bool ClientUp(std::chrono::milliseconds limit = 10000ms, pid_t pid = 0, std::string root = "") const {
    if (root.empty())
      root = runtime_;
    const std::string prefix = pid ? "w-" + std::to_string(pid) + "-" : "w-";
    return WaitFor(
        [&] {
          std::error_code ec;
          for (const auto& e : fs::directory_iterator(root + "/vocora-platform/windows", ec)) {
            if (e.path().extension() != ".rec" || e.path().filename().string().rfind(prefix, 0) != 0)
              continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            if (s.str().find("Cantix_COM_WND") != std::string::npos)
              return true;
          }
          return false;
        },
        limit);
  }
  size_t Count(const std::string& text) const {
    const std::string all = Logs();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
      ++n;
    return n;
  }

 private:
  std::string bin_, home_, runtime_;
  std::vector<pid_t> started_;
};

}  // namespace

TEST(Startup, SecondStartsHandOverTheirCommandLineAndExitPutsTheClientDown) {
  User user;
  const pid_t a = user.Start({});
  ASSERT_TRUE(user.ClientUp());

  const pid_t add = user.Start({"/add", "mid=001", "name=Foo"});
  EXPECT_EQ(user.Wait(add, kEnds), 0);
  const pid_t bare = user.Start({});
  EXPECT_EQ(user.Wait(bare, kEnds), 0);
  const pid_t link = user.Start({"vocora://Vocora/?cmd_0=joinliveshow&roomid=42"});
  EXPECT_EQ(user.Wait(link, kEnds), 0);
  const pid_t exitStart = user.Start({"/exit"});
  EXPECT_EQ(user.Wait(exitStart, kEnds), 0);
  EXPECT_EQ(user.Wait(a, kEnds), 0);

  // The client writes its log out as it ends.
  const std::string logs = user.Logs();
  const size_t request = logs.find("CCantixDlg::HandleUserMsg(), uMsg = 10079");
  ASSERT_NE(request, std::string::npos) << logs;
  EXPECT_NE(logs.find("User not login, can not be invoked", request), std::string::npos);
  EXPECT_NE(logs.find("CCantixDlg::HandleUserMsg(), uMsg = 26025", request), std::string::npos);
  EXPECT_NE(logs.find("mid=001"), std::string::npos) << "the handed-over line, as the second start gave it";
  EXPECT_NE(logs.find("CCantixDlg::HandleUserMsg(), uMsg = 10105", request), std::string::npos);

  // The shutdown ran in its order, and the report thread took the exit report.
  const char* order[] = {"windows hidden",
                         "exit report",
                         "report thread stopped",
                         "statistics reporter stopped",
                         "downloads and network stopped",
                         "destroy timer armed",
                         "worker and pool stopped",
                         "main window destroyed",
                         "loop ended",
                         "command line released",
                         "global classes uninitialised",
                         "engine shut down",
                         "threads left"};
  size_t at = 0;
  for (const char* step : order) {
    const size_t found = logs.find(std::string("Vocora step: ") + step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << logs;
    at = found;
  }
  EXPECT_NE(logs.find("退出程序", at), std::string::npos);
  EXPECT_EQ(logs.find("exit report refused"), std::string::npos);
  // As DllCantixMain returns, what runs besides the main thread is the log's worker and watch (the launcher
  // stops them next), the platform's registry watcher and window listener, and the three threads of the
  // audio/video engine's process-wide objects, which live until the process ends (the preview graph, the device
  // monitor and its sound library's hot-plug thread): no network, report, worker or pool thread of the client.
  const std::string left = "Vocora step: threads left: ";
  const size_t count = logs.find(left);
  ASSERT_NE(count, std::string::npos);
#if defined(__SANITIZE_THREAD__)
  const int sanitizer = 1;  // ThreadSanitizer's own background thread
#else
  const int sanitizer = 0;
#endif
  EXPECT_LE(std::stoi(logs.substr(count + left.size())), 4 + 3 + sanitizer) << logs.substr(count, 200);
}

// Another local user who made the client's folders first gets nothing: the client takes other names, starts,
// takes hand-overs and ends as usual, and nothing it wrote can be read by anybody else.
TEST(Startup, FoldersAnotherUserMadeFirstAreRefusedAndNothingWrittenIsOpenToOthers) {
  struct Case {
    const char* what;
    bool otherUid;       // the squatted state folder belongs to another uid (needs root), else it is open to all
    bool runtimeIsOpen;  // XDG_RUNTIME_DIR names a folder others may enter: the user's cache is used instead
  };
  const Case cases[] = {
      {"a state folder of another uid", true, false},
      {"a state folder open to all", false, false},
      {"a runtime folder open to all", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherUid && geteuid() != 0)
      continue;  // playing another uid needs root; the open folder plays the other user then
    User user;
    std::set<std::string> premade = {user.Home(), user.Runtime()};
    std::string root = user.Runtime();
    if (c.runtimeIsOpen) {
      ASSERT_EQ(chmod(user.Runtime().c_str(), 0755), 0);
      root = user.Home() + "/.cache/vocora-private";
    } else {
      const std::string squat = user.Runtime() + "/vocora-platform";
      ASSERT_EQ(mkdir(squat.c_str(), 0777), 0);
      ASSERT_EQ(chmod(squat.c_str(), 0777), 0);
      if (c.otherUid) {
        ASSERT_EQ(chown(squat.c_str(), 4242, 4242), 0);
      }
      premade.insert(squat);
    }
    const pid_t a = user.Start({});
    if (c.runtimeIsOpen) {
      EXPECT_TRUE(user.ClientUp(10000ms, a, root)) << "the state went to the user's cache";
    } else {
      EXPECT_FALSE(user.ClientUp(0ms, a, root)) << "nothing in the squatted folder";
      root += "/vocora-platform-1";
      // ClientUp looks in <root>/vocora-platform/windows: give it the folder the client took.
      fs::create_directories(user.Home() + "/look");
      ASSERT_EQ(symlink(root.c_str(), (user.Home() + "/look/vocora-platform").c_str()), 0);
      EXPECT_TRUE(user.ClientUp(10000ms, a, user.Home() + "/look"));
      premade.insert({user.Home() + "/look", user.Home() + "/look/vocora-platform"});
    }
    const pid_t bare = user.Start({});
    EXPECT_EQ(user.Wait(bare, kEnds), 0) << "the second start found the first and handed over";
    const pid_t exitStart = user.Start({"/exit"});
    EXPECT_EQ(user.Wait(exitStart, kEnds), 0);
    EXPECT_EQ(user.Wait(a, kEnds), 0);

    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(user.Home(), fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string path = it->path().string();
      if (premade.count(path) || path.rfind(user.Runtime() + "/vocora-platform/", 0) == 0)
        continue;
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISSOCK(st.st_mode))
        continue;
      EXPECT_EQ(st.st_mode & 077, 0u) << path << " is open to other users";
    }
  }
}

// A program folder of its own for `user`: the program copied (its folder is where it really lives), the rest
// linked, except `left` (left out, or linked to `instead` when that is given).
void MakeProgramFolder(User& user, const std::string& left, const std::string& instead = "") {
  const fs::path real = vocora::testing::ProgramDir();
  for (const auto& entry : fs::directory_iterator(real)) {
    const std::string name = entry.path().filename().string();
    if (name == left) {
      if (!instead.empty())
        fs::create_symlink(real / instead, fs::path(user.Bin()) / name);
      continue;
    }
    if (name == "Vocora")
      fs::copy_file(entry.path(), fs::path(user.Bin()) / name);
    else
      fs::create_symlink(entry.path(), fs::path(user.Bin()) / name);
  }
}

TEST(Startup, WithoutTheUiPackageTheStartFailsAndLeavesTheNameFree) {
  User user(vocora::testing::MakeTempDir("bin"));
  MakeProgramFolder(user, "Vocora.tpc");
  const pid_t a = user.Start({});
  const int code = user.Wait(a, 10000ms);
  EXPECT_EQ(static_cast<unsigned>(code), static_cast<unsigned>(0x80004005u) & 0xff) << "E_FAIL's low byte";
  EXPECT_TRUE(user.LogsShow("皮肤引擎初始化失败。")) << user.Logs();
  EXPECT_TRUE(user.LogsShow("InitPlatform faild!"));

  // The name is free again: a new start runs as the first instance (and fails the same way) instead of looking
  // for a client to hand over to.
  const pid_t b = user.Start({});  // same user, same runtime root, still without the package: fails again
  EXPECT_EQ(user.Wait(b, 10000ms), code);
  EXPECT_EQ(user.Logs().find("command line handed over"), std::string::npos) << "it found no running client";
}

// A client library without the start-up export: the launcher says so and ends with 1.
TEST(Startup, AClientLibraryWithoutItsEntryPointIsLoggedAndEndsTheStart) {
  User user(vocora::testing::MakeTempDir("bin"));
  MakeProgramFolder(user, "libCantixUI.so", "libCantixLyric.so");
  const pid_t a = user.Start({});
  EXPECT_EQ(user.Wait(a, kEnds), 1);
  EXPECT_TRUE(user.LogsShow("Vocora: CantixUI has no entry point DllCantixMain")) << user.Logs();
}

TEST(Startup, TwoStartsAtOnceLeaveOneClient) {
  User user;
  const pid_t a = user.Start({});
  const pid_t b = user.Start({});
  // One of them hands over and ends with 0; the other stays.
  pid_t ended = 0, left = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!user.Running(a)) {
          ended = a;
          left = b;
        } else if (!user.Running(b)) {
          ended = b;
          left = a;
        }
        return ended != 0;
      },
      10000ms));
  EXPECT_TRUE(user.ClientUp(10000ms, left));
  EXPECT_TRUE(user.Running(left));
  const pid_t exitStart = user.Start({"/exit"});
  EXPECT_EQ(user.Wait(exitStart, kEnds), 0);
  EXPECT_EQ(user.Wait(left, kEnds), 0);
}

TEST(Startup, AHungClientOfThisRuntimeRootIsReplacedAndOneOfAnotherIsLeft) {
  User user;
  ASSERT_TRUE(user.SetHandOverTimeOut(500));
  const std::string otherRoot = user.Home() + "/other-run";
  mkdir(otherRoot.c_str(), 0700);
  const pid_t other = user.Start({}, otherRoot);
  const pid_t a = user.Start({});
  ASSERT_TRUE(user.ClientUp(10000ms, a));
  ASSERT_TRUE(user.ClientUp(10000ms, other, otherRoot));
  ASSERT_EQ(kill(a, SIGSTOP), 0);

  const pid_t b = user.Start({});
  EXPECT_EQ(user.Wait(a, 8000ms), -1) << "ended by a signal";
  EXPECT_FALSE(user.Running(a));
  EXPECT_TRUE(user.ClientUp(10000ms, b)) << "the new start became the client";
  EXPECT_TRUE(user.Running(other)) << "the client under another runtime root is not touched";
  // The short time-out was for the hung client. The exits below go to clients that a loaded machine may keep busy
  // past it, and a busy client taken for hung would be ended by its own exit start.
  ASSERT_TRUE(user.SetHandOverTimeOut(10000));

  const pid_t exitB = user.Start({"/exit"});
  EXPECT_EQ(user.Wait(exitB, kEnds), 0);
  EXPECT_EQ(user.Wait(b, kEnds), 0);
  EXPECT_EQ(user.Count("the running client " + std::to_string(a) + " did not answer, ended: 1"), 1u) << user.Logs();
  const pid_t exitOther = user.Start({"/exit"}, otherRoot);
  EXPECT_EQ(user.Wait(exitOther, kEnds), 0);
  EXPECT_EQ(user.Wait(other, kEnds), 0);
}

TEST(Startup, ChangeUserWaitsForTheOldClientThenRunsAsTheFirst) {
  User user;
  const pid_t a = user.Start({});
  ASSERT_TRUE(user.ClientUp(10000ms, a));
  const pid_t next = user.Start({"/changeUser"});
  // It does not hand over: the old client gets no line and the new start keeps waiting.
  EXPECT_EQ(user.Wait(next, 300ms), -1);
  const pid_t exitStart = user.Start({"/exit"});
  EXPECT_EQ(user.Wait(exitStart, kEnds), 0);
  EXPECT_EQ(user.Wait(a, kEnds), 0);
  EXPECT_TRUE(user.ClientUp(10000ms, next)) << "it runs as the first instance now";
  const pid_t exitNext = user.Start({"/exit"});
  EXPECT_EQ(user.Wait(exitNext, kEnds), 0);
  EXPECT_EQ(user.Wait(next, kEnds), 0);
}

TEST(Startup, ARegisteredLinkHandlerTakesVocoraLinksToTheRunningClient) {
  User user;
  const pid_t reg = user.Spawn({VOCORA_SOURCE_DIR "/scripts/register-url-handler", user.Bin() + "/Vocora"});
  ASSERT_EQ(user.Wait(reg, 20000ms), 0);
  const std::string entry = user.Home() + "/.local/share/applications/vocora-url.desktop";
  ASSERT_TRUE(fs::exists(entry));
  const pid_t check = user.Spawn({"desktop-file-validate", entry});
  EXPECT_EQ(user.Wait(check, 20000ms), 0);

  const pid_t a = user.Start({});
  ASSERT_TRUE(user.ClientUp(10000ms, a));
  const pid_t open = user.Spawn({"gio", "open", "vocora://Vocora/?cmd_0=joinliveshow&roomid=42"});
  EXPECT_EQ(user.Wait(open, 20000ms), 0);
  // gio does not wait for the handler it starts: wait until that start has handed over and ended.
  EXPECT_TRUE(WaitFor([&] { return user.OtherClients(a) == 0; }, 5000ms));
  const pid_t exitStart = user.Start({"/exit"});
  EXPECT_EQ(user.Wait(exitStart, kEnds), 0);
  EXPECT_EQ(user.Wait(a, kEnds), 0);
  const std::string logs = user.Logs();
  EXPECT_NE(logs.find("CCantixDlg::HandleUserMsg(), uMsg = 10105"), std::string::npos) << logs;
  EXPECT_NE(logs.find("roomid=42"), std::string::npos);
}
