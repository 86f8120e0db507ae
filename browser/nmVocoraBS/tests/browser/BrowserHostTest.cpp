// The host started by a real chromium for the test extension, registered by scripts/register-browser-host: the
// extension's service worker asks the three questions and posts each reply to the test's server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <testing/RunProgram.h>
#include <testing/TestHome.h>
#include <testing/peers/PyServerPeer.h>

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives chromium the
// test's environment, XDG_CONFIG_HOME included.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using vocora::testing::ProgramDir;

const char* kHostId = "gaihkgialmigbnflcfjnbcnhjnnjifbk";  // the "key" of testing/browser-extension/host

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Chromium in a process group of its own, so that it and every process it made are ended with it.
class Chromium {
 public:
  Chromium(const std::string& userData, const std::string& extension) {
    std::vector<std::string> args = {"/usr/bin/chromium",
                                     "--headless",
                                     "--user-data-dir=" + userData,
                                     "--load-extension=" + extension,
                                     "--disable-extensions-except=" + extension,
                                     "--disable-features=DisableLoadExtensionCommandLineSwitch",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-gpu",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync"};
    // Chromium refuses to start as root with its sandbox on.
    if (geteuid() == 0)
      args.push_back("--no-sandbox");
    args.push_back("about:blank");
    // The pointers refer to the strings in args, so args must be complete before this loop and
    // outlive the spawn. The null ends the list.
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's own pid, which is what lets the
    // destructor signal -pid_. It takes effect only with the flag set above.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns its error instead of setting errno, and pid_ is not reliable after a
    // failure, so it is set back to -1 for started() and the destructor.
    if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~Chromium() {
    // Without this check a pid_ of -1 would turn the calls below into signals to process 1.
    if (pid_ <= 0)
      return;
    kill(-pid_, SIGTERM);
    int status;
    // waitpid returns 0 while the browser is still running, so it gets up to 500 * 10 ms = 5 s to
    // end by itself.
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Ends whatever remains of the group, helpers included. The wait that follows reaps the
    // browser if the loop gave up, and fails at once if it was already reaped.
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class BrowserHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to run first, because its port is written into each extension's
    // configuration.
    ASSERT_TRUE(server_.Start()) << server_.Logs();
    // The program folder: the host, the control and the tools as built, and a launcher that records its start.
    folder_ = vocora::testing::MakeTempDir("program");
    // Links make the folder look like an installed one while its launcher can be the recording
    // script, leaving the real program folder untouched.
    for (const char* name : {"nmVocoraBS", "VocoraBS.so", "reg", "regsvr32"})
      fs::create_symlink(ProgramDir() + "/" + name, folder_ + "/" + name);
    record_ = folder_ + "/record.txt";
    std::ofstream(folder_ + "/Vocora") << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \""
                                       << record_ << ".part\"\nmv \"" << record_ << ".part\" \"" << record_ << "\"\n";
    chmod((folder_ + "/Vocora").c_str(), 0755);
    std::string out;
    ASSERT_EQ(vocora::testing::RunProgram(
                  {std::string(VOCORA_SOURCE_DIR) + "/scripts/register-browser-host", folder_, kHostId}, &out, 60, true),
              0)
        << out;
  }
  void TearDown() override {
    vocora::testing::RunProgram({ProgramDir() + "/regsvr32", "/u", "/s", ProgramDir() + "/VocoraBS.so"});
  }

  // A copy of one test extension that posts to our server.
  std::string Extension(const char* which) {
    std::string dir = vocora::testing::MakeTempDir(which);
    // The copy keeps the generated config.json out of the source tree. Without options fs::copy
    // takes the files directly in the folder but not its subfolders, so a test extension has to
    // stay flat.
    fs::copy(std::string(VOCORA_SOURCE_DIR) + "/testing/browser-extension/" + which, dir);
    std::ofstream(dir + "/config.json") << "{\"server\":\"http://127.0.0.1:" << server_.port() << "\"}";
    return dir;
  }

  // The posted replies by step, once the worker posted "done" (60 s at most).
  std::map<std::string, std::string> Replies() {
    std::map<std::string, std::string> replies;
    for (int i = 0; i < 6000 && !replies.count("done"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // The map is rebuilt from all captured requests on each round, so a later post for a step
      // replaces an earlier one. After a timeout the result lacks "done", which the tests assert
      // on.
      replies.clear();
      for (const std::string& request : server_.Captures()) {
        size_t step = request.find("step=");
        size_t body = request.find("\r\n\r\n");
        if (step == std::string::npos || body == std::string::npos)
          continue;
        size_t end = request.find_first_of(" &", step);
        // The name starts 5 characters after "step=" begins and ends before the next space or &.
        // For "step=connect " the end lies 12 after the start, so 12 - 5 = 7 characters are taken.
        // The body starts after the 4 characters of the blank line.
        replies[request.substr(step + 5, end - step - 5)] = request.substr(body + 4);
      }
    }
    return replies;
  }

  vocora::testing::peers::PyServerPeer server_;
  std::string folder_, record_;
};

TEST_F(BrowserHostTest, TheExtensionGetsTheExactRepliesAndStartsTheClient) {
  std::string config = getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(fs::exists(config + "/chromium/NativeMessagingHosts/com.norvane.vocorabs.json"));
  // The profile is the folder in which the script put NativeMessagingHosts, so the browser finds
  // the manifest there.
  Chromium chromium(config + "/chromium", Extension("host"));
  ASSERT_TRUE(chromium.started());
  std::map<std::string, std::string> replies = Replies();
  ASSERT_TRUE(replies.count("done")) << server_.Logs();
  // The browser passes the worker a parsed message, so the line feed that ends the host's reply is
  // absent here.
  EXPECT_EQ(replies["connect"],
            R"({"param":{"cmd":"connect_result","param":{"message":"connect succ","result":0}},"type":0})");
  EXPECT_EQ(replies["IsVocoraInstall"],
            R"({"param":{"cmd":"IsVocoraInstall_result","param":{"message":"1","result":0}},"type":1})");
  EXPECT_EQ(replies["RunVocora"],
            R"({"param":{"cmd":"RunVocora_result","param":{"message":"RunVocora succ","result":0}},"type":1})");
  // The reply may overtake the launcher, so its record gets up to 10 s to appear.
  for (int i = 0; i < 1000 && !fs::exists(record_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The registration records the canonical folder, and that is what pwd prints.
  EXPECT_EQ(ReadText(record_), fs::canonical(folder_).string() + "\n[/add]\n[mid=001]\n");
}

TEST_F(BrowserHostTest, AnotherExtensionIsRefusedByTheBrowser) {
  std::string config = getenv("XDG_CONFIG_HOME");
  Chromium chromium(config + "/chromium", Extension("other"));
  ASSERT_TRUE(chromium.started());
  // The worker still posts "done" after being refused, so the errors below are the browser's
  // answers and not the result of a timeout.
  std::map<std::string, std::string> replies = Replies();
  ASSERT_TRUE(replies.count("done")) << server_.Logs();
  for (const char* step : {"connect", "IsVocoraInstall", "RunVocora"}) {
    EXPECT_EQ(replies[step].rfind("error: ", 0), 0u) << step << ": " << replies[step];
    EXPECT_NE(replies[step].find("forbidden"), std::string::npos) << step << ": " << replies[step];
  }
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
