#include <win/window.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/TestHome.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The helper program with a published window; started with posix_spawn, stopped (or killed) by the test.
class Peer {
 public:
  explicit Peer(const std::string& title) : title_(title.begin(), title.end()) {
    std::string path = vocora::testing::ProgramDir() + "/window_peer";
    std::vector<char*> argv{path.data(), const_cast<char*>(title.c_str()), nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    for (int i = 0; i < 1000 && pid_ > 0 && !hwnd_; ++i) {
      hwnd_ = FindWindowW(L"VocoraPeerWindow", title_.c_str());
      if (!hwnd_)
        std::this_thread::sleep_for(10ms);
    }
  }
  ~Peer() {
    if (pid_ <= 0)
      return;
    if (hwnd_)
      PostMessageW(hwnd_, WM_USER + 99, 0, 0);
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_)
        return;
      std::this_thread::sleep_for(10ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  HWND hwnd() const { return hwnd_; }
  pid_t pid() const { return pid_; }
  const std::wstring& title() const { return title_; }

 private:
  std::wstring title_;
  pid_t pid_ = -1;
  HWND hwnd_ = nullptr;
};

TEST(WindowXProcTest, SecondProcessFindsWindowAndGetsWmNullAnswer) {
  Peer peer("peer-null");
  ASSERT_NE(peer.hwnd(), nullptr);
  EXPECT_TRUE(IsWindow(peer.hwnd()));
  EXPECT_GE(reinterpret_cast<uintptr_t>(peer.hwnd()), 0x40000000u) << "remote windows get proxy handles";
  EXPECT_EQ(FindWindowW(L"VocoraPeerWindow", nullptr), peer.hwnd()) << "found by class alone";
  DWORD_PTR r = 1;
  EXPECT_TRUE(SendMessageTimeoutW(peer.hwnd(), WM_NULL, 0, 0, SMTO_NORMAL, 10000, &r));
  EXPECT_EQ(r, 0u);
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(peer.hwnd(), &pid), 0u);
  EXPECT_EQ(pid, DWORD(peer.pid()));
}

TEST(WindowXProcTest, CopyDataBytesArriveExactly) {
  Peer peer("peer-copy");
  ASSERT_NE(peer.hwnd(), nullptr);
  std::string zeros("a\0b\0\0c", 6);
  std::string big(64 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = char(i * 7 + i / 256);
  struct {
    ULONG_PTR id;
    std::string bytes;
  } cases[] = {{1, ""}, {2, "x"}, {3, zeros}, {4, big}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.id);
    COPYDATASTRUCT cds{c.id, DWORD(c.bytes.size()), c.bytes.empty() ? nullptr : c.bytes.data()};
    DWORD_PTR r = 0;
    ASSERT_TRUE(SendMessageTimeoutW(peer.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 10000,
                                    &r));
    EXPECT_EQ(r, c.bytes.size());
    EXPECT_EQ(ReadFile(vocora::testing::TestHome() + "/copydata-" + std::to_string(c.id) + ".bin"), c.bytes);
  }
}

TEST(WindowXProcTest, IntegerMessagesSentAndPosted) {
  Peer peer("peer-int");
  ASSERT_NE(peer.hwnd(), nullptr);
  EXPECT_EQ(SendMessageW(peer.hwnd(), 1144, 40, 2), 42);
  EXPECT_TRUE(PostMessageW(peer.hwnd(), 1145, 7, -3));
  std::string path = vocora::testing::TestHome() + "/peer-messages.txt";
  std::string text;
  for (int i = 0; i < 500 && text.find("1145 ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    text = ReadFile(path);
  }
  EXPECT_NE(text.find("1144 40 2\n"), std::string::npos);
  EXPECT_NE(text.find("1145 7 -3\n"), std::string::npos);
  // Messages whose parameters would be pointers are not carried across.
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(peer.hwnd(), WM_SETTEXT, 0, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(WindowXProcTest, SendToHungRemoteWindowTimesOut) {
  Peer peer("peer-hung");
  ASSERT_NE(peer.hwnd(), nullptr);
  DWORD_PTR r = 5;
  // Its procedure answers at once, then sleeps 1.5 s: our next send finds it busy, however loaded the machine is.
  ASSERT_TRUE(SendMessageTimeoutW(peer.hwnd(), WM_USER + 20, 1500, 0, SMTO_NORMAL, 10000, &r));
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutW(peer.hwnd(), WM_NULL, 0, 0, SMTO_NORMAL, 200, &r), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
  EXPECT_TRUE(SendMessageTimeoutW(peer.hwnd(), WM_NULL, 0, 0, SMTO_NORMAL, 10000, &r)) << "answers once it is back";
}

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_USER + 31)
    return LRESULT(wp * 10);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(WindowXProcTest, PeerSendsBackWhileWeWait) {
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = L"VocoraTestHost";
  RegisterClassExW(&wc);
  HWND host = CreateWindowExW(0, L"VocoraTestHost", L"host", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  Peer peer("peer-back");
  ASSERT_NE(peer.hwnd(), nullptr);
  DWORD_PTR r = 0;
  ASSERT_TRUE(SendMessageTimeoutW(peer.hwnd(), WM_USER + 30, 0, 0, SMTO_NORMAL, 10000, &r));
  EXPECT_EQ(r, 70u) << "the peer's send to our window was served while we waited for its answer";
  DestroyWindow(host);
}

TEST(WindowXProcTest, WindowOfKilledProcessIsNotFound) {
  Peer peer("peer-dead");
  ASSERT_NE(peer.hwnd(), nullptr);
  HWND old = peer.hwnd();
  peer.Kill();
  EXPECT_EQ(FindWindowW(L"VocoraPeerWindow", L"peer-dead"), nullptr);
  EXPECT_FALSE(IsWindow(old));
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(old, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  // The stale socket and record were cleared away.
  std::string folder = std::string(getenv("XDG_RUNTIME_DIR")) + "/vocora-platform/windows";
  int left = 0;
  for (auto& e : std::filesystem::directory_iterator(folder))
    left += e.path().filename().string().find("w-" + std::to_string(getpid()) + "-") != 0;
  EXPECT_EQ(left, 0);
}

TEST(WindowXProcTest, DestroyedRemoteWindowIsGone) {
  Peer peer("peer-gone");
  ASSERT_NE(peer.hwnd(), nullptr);
  HWND h = peer.hwnd();
  PostMessageW(h, WM_USER + 99, 0, 0);  // its loop ends and it destroys the window
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !IsWindow(h);
    if (!gone)
      std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(FindWindowW(L"VocoraPeerWindow", L"peer-gone"), nullptr);
}

TEST(WindowXProcTest, FolderOpenToOthersIsRefused) {
  std::string base = std::string(getenv("XDG_RUNTIME_DIR")) + "/vocora-platform";
  std::filesystem::create_directories(base);
  std::filesystem::permissions(base, std::filesystem::perms::owner_all | std::filesystem::perms::others_all,
                               std::filesystem::perm_options::replace);
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"VocoraOpenFolder";
  RegisterClassExW(&wc);
  HWND h = CreateWindowExW(0, L"VocoraOpenFolder", L"x", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr) << "the window works locally";
  int ours = 0;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(base + "/windows", ec))
    ours += e.path().filename().string().rfind("w-" + std::to_string(getpid()) + "-", 0) == 0;
  EXPECT_EQ(ours, 0) << "nothing is published into an open folder";
  DestroyWindow(h);
  std::filesystem::permissions(base, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

}  // namespace
