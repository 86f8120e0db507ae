// The engine's small parts: which switches reach chromium, error numbers, cookie arguments.
#include <gtest/gtest.h>
#include <jrclient/Switches.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Cookies.h"
#include "chromium/NetErrors.h"
#include "testing/TestHome.h"
#include "testing/peers/Peer.h"

namespace {

// The table walks every outcome of ClassifySwitch: passed on, used by the engine, only logged, or
// dropped. A near miss must not pass: "--proxy-auto-detect" is kPass, but
// "--proxy-auto-detect-now" is kDrop, so a matching beginning is not enough.
TEST(JrclientSwitches, OnlyProxySwitchesReachChromiumAndTheRestIsKnownOrDropped) {
  using jrclient::SwitchUse;
  struct Case {
    const char* sw;
    SwitchUse use;
  } cases[] = {
      {"--proxy-server=\"127.0.0.1:3128\"", SwitchUse::kPass},
      {"--proxy-pac-url=http://127.0.0.1/proxy.pac", SwitchUse::kPass},
      {"--proxy-auto-detect", SwitchUse::kPass},
      {"--no-proxy-server", SwitchUse::kPass},
      {"--cache_path=C:\\cache\\WebkitCache\\0\\", SwitchUse::kEngine},
      {"--off-screen-frame-rate=5", SwitchUse::kEngine},
      {"--disable-direct-write", SwitchUse::kLogOnly},
      {"--melodex-guard", SwitchUse::kLogOnly},
      {"--client-id=vocora", SwitchUse::kLogOnly},
      {"--remote-debugging-port=9222", SwitchUse::kDrop},
      {"--user-data-dir=/tmp/x", SwitchUse::kDrop},
      {"--proxy-auto-detect-now", SwitchUse::kDrop},
      {"--no-sandbox", SwitchUse::kDrop},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jrclient::ClassifySwitch(c.sw), c.use) << c.sw;
  // ChromiumForm takes the quotes off the value, since no shell stands between the helper and
  // chromium to do it.
  EXPECT_EQ(jrclient::ChromiumForm("--proxy-server=\"127.0.0.1:3128\""), "--proxy-server=127.0.0.1:3128");
  // A value with a space in it gives an empty text instead of a switch.
  EXPECT_EQ(jrclient::ChromiumForm("--proxy-server=a b"), "");
  EXPECT_EQ(jrclient::ChromiumForm("--proxy-auto-detect"), "--proxy-auto-detect");
}

TEST(JrclientSwitches, TheEngineRunsHeadlessOverThePipeWithoutBackgroundTraffic) {
  // The order of the arguments is left open; the test asks only that each one is present and that
  // the folder given here comes back in --user-data-dir.
  std::vector<std::string> args = jrclient::BaseChromiumArgs("/tmp/profile");
  for (const char* wanted :
       {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--remote-debugging-pipe", "--user-data-dir=/tmp/profile"})
    EXPECT_NE(std::find(args.begin(), args.end(), wanted), args.end()) << wanted;
  // Chromium does not start as root with its sandbox on, so the switch must be there for root and
  // must be absent for everyone else.
  bool sandboxOff = std::find(args.begin(), args.end(), "--no-sandbox") != args.end();
  EXPECT_EQ(sandboxOff, geteuid() == 0);
  // The search is for the bare name anywhere in the argument, so a debugging port with whatever
  // value fails the test; the pipe takes its place.
  for (const std::string& a : args)
    EXPECT_EQ(a.find("--remote-debugging-port"), std::string::npos);
}

// With C linkage this names the C library's own variable even inside the unnamed namespace.
// Handing it to posix_spawn is what carries VOCORA_CHROMIUM, set by setenv, into the child.
extern "C" char** environ;

// The helper program started with a chromium that only writes down its arguments.
TEST(JrclientHelper, PassesOnlyAllowedSwitchesToChromium) {
  std::string dir = vocora::testing::MakeTempDir("helper");
  std::string fake = dir + "/chromium";
  // The quoted "$@" keeps each argument whole, so one line of args.txt is one argument.
  vocora::testing::peers::WriteFile(fake, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + dir + "/args.txt\n");
  chmod(fake.c_str(), 0700);
  setenv("VOCORA_CHROMIUM", fake.c_str(), 1);
  std::string helper = vocora::testing::ProgramDir() + "/jrclient/jrclient";
  std::vector<std::string> args = {helper,
                                   "--jr-user-data-dir=" + dir + "/profile",
                                   "--proxy-server=\"127.0.0.1:3128\"",
                                   "--remote-debugging-port=9222",
                                   "--melodex-guard",
                                   "--cache_path=/x/",
                                   "--proxy-auto-detect"};
  // The pointers lead into the strings of args, so args must stay unchanged until posix_spawn has
  // returned. The null at the end closes the list.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // The helper exits with 2 when descriptors 3 and 4 are missing, so both get /dev/null, opened
  // for reading and writing to serve either direction. It is opened without close-on-exec, so this
  // also works when open itself returns 3 or 4.
  int devnull = open("/dev/null", O_RDWR);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, devnull, 3);
  posix_spawn_file_actions_adddup2(&fa, devnull, 4);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, helper.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The file actions are destroyed before this check because a failed ASSERT leaves the test at
  // once; waiting on a pid that was never set would make no sense either.
  ASSERT_EQ(spawned, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  close(devnull);
  unsetenv("VOCORA_CHROMIUM");
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a helper
  // killed by a signal fails here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string passed = vocora::testing::peers::ReadFile(dir + "/args.txt");
  std::vector<std::string> lines;
  // Cuts the text at each newline: "a\nbc\n" gives "a" (start 0, end 1) and "bc" (start 2, end 4),
  // then the search from 5 finds nothing and the loop ends.
  for (size_t start = 0, end; (end = passed.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(passed.substr(start, end - start));
  // Compares whole lines, so a proxy switch that kept its quotes would not count as found.
  auto has = [&](const std::string& a) { return std::find(lines.begin(), lines.end(), a) != lines.end(); };
  EXPECT_TRUE(has("--remote-debugging-pipe"));
  EXPECT_TRUE(has("--user-data-dir=" + dir + "/profile"));
  EXPECT_TRUE(has("--proxy-server=127.0.0.1:3128"));
  EXPECT_TRUE(has("--proxy-auto-detect"));
  // One switch of each kind that must stay behind: dropped, only logged, and used by the engine
  // itself.
  EXPECT_FALSE(has("--remote-debugging-port=9222"));
  EXPECT_FALSE(has("--melodex-guard"));
  EXPECT_FALSE(has("--cache_path=/x/"));
}

// A profile folder another user made first (or one that others can enter) is never handed to chromium.
TEST(JrclientHelper, RefusesAProfileFolderThatIsNotPrivate) {
  // make builds the unsuitable folder at the given path and returns false when it could not.
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> make;
  };
  const Case cases[] = {
      {"another user's folder",
       [](const std::string& p) {
         // Giving a folder to another uid needs root, so for other users this stops before it
         // creates anything. The mode is 0700, which leaves the owner as the only thing wrong.
         return geteuid() == 0 && mkdir(p.c_str(), 0700) == 0 && chown(p.c_str(), 4242, 4242) == 0;
       }},
      {"a folder open to all (with a world-writable cookie file)",
       [](const std::string& p) {
         // mkdir's mode is cut by the umask (0777 under umask 022 becomes 0755), so chmod sets the
         // full mode afterwards.
         return mkdir(p.c_str(), 0777) == 0 && chmod(p.c_str(), 0777) == 0 &&
                mkdir((p + "/Default").c_str(), 0777) == 0 &&
                vocora::testing::peers::WriteFile(p + "/Default/Cookies", "");
       }},
      {"a link to a private folder",
       [](const std::string& p) { return mkdir((p + "-t").c_str(), 0700) == 0 && symlink((p + "-t").c_str(), p.c_str()) == 0; }},
  };
  std::string dir = vocora::testing::MakeTempDir("squat");
  std::string fake = dir + "/chromium";
  // The fake chromium leaves a file named "ran" as proof that it was started.
  vocora::testing::peers::WriteFile(fake, "#!/bin/sh\ntouch " + dir + "/ran\n");
  chmod(fake.c_str(), 0700);
  setenv("VOCORA_CHROMIUM", fake.c_str(), 1);
  std::string helper = vocora::testing::ProgramDir() + "/jrclient/jrclient";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a path of its own (profile0, profile1, profile2), and the number moves on
    // even when a case is skipped.
    std::string profile = dir + "/profile" + std::to_string(n++);
    // Root must manage every setup, so a failure there is reported; for other users the case is
    // skipped.
    if (!c.make(profile)) {
      EXPECT_NE(geteuid(), 0u) << "only another uid needs root";
      continue;
    }
    std::string arg = "--jr-user-data-dir=" + profile;
    char* argv[] = {helper.data(), arg.data(), nullptr};
    int devnull = open("/dev/null", O_RDWR);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptors 3 and 4 are supplied here so that exit status 2 cannot come from a missing pipe,
    // which ends with the same status.
    posix_spawn_file_actions_adddup2(&fa, devnull, 3);
    posix_spawn_file_actions_adddup2(&fa, devnull, 4);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, helper.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    close(devnull);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    // The marker is shared by all cases and not removed between them, so a start in one case also
    // fails the cases after it.
    EXPECT_FALSE(std::filesystem::exists(dir + "/ran")) << "chromium never started";
  }
  unsetenv("VOCORA_CHROMIUM");
}

TEST(JrclientHelper, RefusesToRunWithoutThePipe) {
  std::string helper = vocora::testing::ProgramDir() + "/jrclient/jrclient";
  std::string dirArg = "--jr-user-data-dir=/tmp/none";
  char* argv[] = {helper.data(), dirArg.data(), nullptr};
  pid_t pid = -1;
  // Descriptors 3 and 4 closed in the child.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Without these two, descriptors the test process happens to have open as 3 and 4 would be
  // inherited and could be taken for the pipe.
  posix_spawn_file_actions_addclose(&fa, 3);
  posix_spawn_file_actions_addclose(&fa, 4);
  const int spawned = posix_spawn(&pid, helper.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

// The "net::" prefix is optional, an unknown name becomes the general failure -2, and an empty
// text means no error, 0.
TEST(JrclientNetErrors, ChromiumErrorNamesBecomeTheirNumbers) {
  struct Case {
    const char* text;
    long number;
  } cases[] = {
      {"net::ERR_NAME_NOT_RESOLVED", -105},
      {"net::ERR_CONNECTION_REFUSED", -102},
      {"net::ERR_PROXY_CONNECTION_FAILED", -130},
      {"net::ERR_CERT_AUTHORITY_INVALID", -202},
      {"net::ERR_TIMED_OUT", -7},
      {"ERR_ABORTED", -3},
      {"net::ERR_SOMETHING_NEW", -2},
      {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jrclient::NetErrorNumber(c.text), c.number) << c.text;
  EXPECT_TRUE(jrclient::IsCertificateError("net::ERR_CERT_DATE_INVALID"));
  EXPECT_FALSE(jrclient::IsCertificateError("net::ERR_NAME_NOT_RESOLVED"));
}

TEST(JrclientCookies, CookieArgumentsAreReadLikeACookieLine) {
  jrclient::CookieSpec spec;
  // The spaces around 42 are trimmed and the port is left out of the domain. With no domain in the
  // cookie or the last argument, the URL's host is used and the cookie is host-only.
  ASSERT_TRUE(jrclient::ParseCookie(L"http://a.pages.example:8080/x", L"uin",
                                    L" 42 ; Path=/x; Max-Age=60; Secure; HttpOnly", L"", &spec));
  EXPECT_EQ(spec.value, L"42");
  EXPECT_EQ(spec.domain, L"a.pages.example");
  EXPECT_TRUE(spec.hostOnly);
  EXPECT_EQ(spec.path, L"/x");
  EXPECT_EQ(spec.maxAge, 60);
  EXPECT_TRUE(spec.secure);
  EXPECT_TRUE(spec.httpOnly);
  // The domain loses its leading dot and is lower-cased. The same spec is used again, so hostOnly
  // going from true to false shows that ParseCookie writes it anew.
  ASSERT_TRUE(jrclient::ParseCookie(L"http://a.pages.example/", L"n", L"v; domain=.Pages.Example", L"", &spec));
  EXPECT_EQ(spec.domain, L"pages.example");
  EXPECT_FALSE(spec.hostOnly);
  // A line break in the value is refused, as it would begin a second header line.
  EXPECT_FALSE(jrclient::ParseCookie(L"http://a.pages.example/", L"n", L"v\r\nSet-Cookie: x=1", L"", &spec));
  // The domain may also come as an argument of its own, and one that does not cover the URL's host
  // is refused.
  EXPECT_FALSE(jrclient::ParseCookie(L"http://a.pages.example/", L"n", L"v", L"example.org", &spec));
  EXPECT_TRUE(jrclient::CookieDomainMatches(L"pages.example", false, L"www.pages.example"));
  // The match has to begin at a dot: "evilpages.example" ends in "pages.example" but is not a
  // subdomain of it.
  EXPECT_FALSE(jrclient::CookieDomainMatches(L"pages.example", false, L"evilpages.example"));
  EXPECT_FALSE(jrclient::CookieDomainMatches(L"pages.example", true, L"www.pages.example"));
}

}  // namespace
