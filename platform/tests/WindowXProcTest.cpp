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

// The receiver of a host's reports: records the WM_COPYDATA blocks it gets.
struct CopyLog {
  static inline std::vector<std::pair<ULONG_PTR, std::string>> got;
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COPYDATA) {
      auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
      got.emplace_back(cds->dwData, std::string(static_cast<const char*>(cds->lpData), cds->cbData));
      return 77;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
};

HWND MakeWindow(const wchar_t* cls, WNDPROC proc, HWND parent = nullptr) {
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = cls;
  RegisterClassExW(&wc);
  return CreateWindowExW(0, cls, nullptr, parent == HWND_MESSAGE ? 0 : WS_POPUP, 0, 0, 1, 1, parent, nullptr, nullptr,
                         nullptr);
}

TEST(WindowXProcTest, WindowOfProcessOpensTheWindowAHandleValueNames) {
  Peer peer("peer-value");
  ASSERT_NE(peer.hwnd(), nullptr);
  auto value = uintptr_t(SendMessageW(peer.hwnd(), WM_USER + 40, 0, 0));
  ASSERT_NE(value, 0u);
  DWORD pid = DWORD(peer.pid());
  HWND opened = win::WindowOfProcess(pid, value);
  EXPECT_EQ(opened, peer.hwnd()) << "the same window gives the same proxy";
  EXPECT_EQ(win::WindowOfProcess(pid, value), opened);
  DWORD owner = 0;
  GetWindowThreadProcessId(opened, &owner);
  EXPECT_EQ(owner, pid);

  HWND mine = MakeWindow(L"VocoraValueOwn", DefWindowProcW);
  ASSERT_NE(mine, nullptr);
  struct {
    const char* what;
    DWORD pid;
    uintptr_t value;
  } misses[] = {
      {"another handle of that process", pid, value + 4},
      {"a null handle", pid, 0},
      {"a process with no windows of ours", 1, value},
      {"our own process, a handle that is none of ours", DWORD(getpid()), reinterpret_cast<uintptr_t>(mine) + 4},
  };
  for (auto& m : misses) {
    SCOPED_TRACE(m.what);
    SetLastError(0);
    EXPECT_EQ(win::WindowOfProcess(m.pid, m.value), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  }
  EXPECT_EQ(win::WindowOfProcess(DWORD(getpid()), reinterpret_cast<uintptr_t>(mine)), mine) << "our own window";
  DestroyWindow(mine);

  peer.Kill();
  EXPECT_EQ(win::WindowOfProcess(pid, value), nullptr) << "its process has ended";
}

TEST(WindowXProcTest, WindowOfProcessRefusesARecordWhoseSocketAnotherProcessHolds) {
  Peer peer("peer-forged");
  ASSERT_NE(peer.hwnd(), nullptr);
  HWND mine = MakeWindow(L"VocoraForgedOwn", DefWindowProcW);
  ASSERT_NE(mine, nullptr);
  // A record that claims the peer's pid, with a link to our own window's socket.
  std::string folder = std::string(getenv("XDG_RUNTIME_DIR")) + "/vocora-platform/windows";
  std::string ours;
  for (auto& e : std::filesystem::directory_iterator(folder)) {
    std::string n = e.path().filename().string();
    if (n.rfind("w-" + std::to_string(getpid()) + "-", 0) == 0 && e.path().extension() == ".rec")
      ours = e.path().string();
  }
  ASSERT_FALSE(ours.empty());
  std::string forged = folder + "/w-" + std::to_string(peer.pid()) + "-999";
  std::string text = "VWR1";
  text.push_back('\0');
  for (std::string f : {std::to_string(peer.pid()), std::string("1"), std::string("0"), std::string("X"),
                        std::string("x"), std::string("4096")}) {
    text += f;
    text.push_back('\0');
  }
  std::ofstream(forged + ".rec", std::ios::binary) << text;
  ASSERT_EQ(link((ours.substr(0, ours.size() - 4) + ".sock").c_str(), (forged + ".sock").c_str()), 0);
  EXPECT_EQ(win::WindowOfProcess(DWORD(peer.pid()), 4096), nullptr);
  unlink((forged + ".rec").c_str());
  unlink((forged + ".sock").c_str());
  DestroyWindow(mine);
}

TEST(WindowXProcTest, ReceiverSendsBackIntoTheWaitingSenderByHandleValue) {
  // As a host reports to its client: the client opens our window from the value we gave it and sends a
  // WM_COPYDATA back before it answers ours; we serve it while we wait. Top-level and message-only alike.
  for (bool messageOnly : {false, true}) {
    SCOPED_TRACE(messageOnly);
    CopyLog::got.clear();
    HWND host = MakeWindow(messageOnly ? L"VocoraBackMsgOnly" : L"VocoraBackTop", CopyLog::Proc,
                           messageOnly ? HWND_MESSAGE : nullptr);
    ASSERT_NE(host, nullptr);
    Peer peer(messageOnly ? "peer-back-m" : "peer-back-t");
    ASSERT_NE(peer.hwnd(), nullptr);
    DWORD_PTR r = 0;
    ASSERT_TRUE(SendMessageTimeoutW(peer.hwnd(), WM_USER + 41, WPARAM(getpid()),
                                    LPARAM(reinterpret_cast<uintptr_t>(host)), SMTO_NORMAL, 10000, &r));
    EXPECT_EQ(r, 77u) << "the peer got our window's answer";
    ASSERT_EQ(CopyLog::got.size(), 1u);
    EXPECT_EQ(CopyLog::got[0].first, 1003u);
    EXPECT_EQ(CopyLog::got[0].second, std::string("1\0\0\0", 4)) << "UTF-16 \"1\" with its NUL";
    DestroyWindow(host);
  }
}

TEST(WindowXProcTest, RemoteWindowRectangleFollowsItsProcess) {
  Peer peer("peer-rect");
  ASSERT_NE(peer.hwnd(), nullptr);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(peer.hwnd(), &r));
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 10, 10}));
  SendMessageW(peer.hwnd(), WM_USER + 42, 300, 200);
  ASSERT_TRUE(GetWindowRect(peer.hwnd(), &r));
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{300, 200, 330, 220}));
  ASSERT_TRUE(GetClientRect(peer.hwnd(), &r));
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 30, 20}));
  HWND h = peer.hwnd();
  peer.Kill();
  SetLastError(0);
  EXPECT_FALSE(GetWindowRect(h, &r));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(WindowXProcTest, ChildInAWindowOfAnotherProcess) {
  Peer peer("peer-parent");
  ASSERT_NE(peer.hwnd(), nullptr);
  SendMessageW(peer.hwnd(), WM_USER + 42, 300, 200);  // the parent's client area starts at 300,200
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = CopyLog::Proc;
  wc.lpszClassName = L"VocoraForeignChild";
  RegisterClassExW(&wc);
  HWND child = CreateWindowExW(0, L"VocoraForeignChild", L"in-peer", WS_CHILD | WS_VISIBLE, 5, 6, 20, 10, peer.hwnd(),
                               reinterpret_cast<HMENU>(7), nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), peer.hwnd());
  EXPECT_EQ(GetWindowLongPtrW(child, GWLP_ID), 7);
  DWORD pid = 0;
  GetWindowThreadProcessId(child, &pid);
  EXPECT_EQ(pid, DWORD(getpid())) << "it stays a window of ours";
  HWND inner =
      CreateWindowExW(0, L"VocoraForeignChild", nullptr, WS_CHILD, 1, 2, 3, 4, child, nullptr, nullptr, nullptr);
  ASSERT_NE(inner, nullptr);
  auto rectOf = [](HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return std::vector<LONG>{r.left, r.top, r.right, r.bottom};
  };
  EXPECT_EQ(rectOf(child), (std::vector<LONG>{305, 206, 325, 216}));
  EXPECT_EQ(rectOf(inner), (std::vector<LONG>{306, 208, 309, 212}));
  RECT client{};
  GetClientRect(child, &client);
  EXPECT_EQ(client.right, 20);
  POINT pt{0, 0};
  ClientToScreen(inner, &pt);
  EXPECT_EQ(pt.x, 306);
  EXPECT_EQ(pt.y, 208);
  ScreenToClient(inner, &pt);
  EXPECT_EQ(pt.x, 0);
  EXPECT_EQ(pt.y, 0);
  MoveWindow(child, 50, 60, 20, 10, TRUE);
  EXPECT_EQ(rectOf(child), (std::vector<LONG>{350, 260, 370, 270})) << "placed in the parent's coordinates";
  SendMessageW(peer.hwnd(), WM_USER + 42, 0, 0);
  EXPECT_EQ(rectOf(child), (std::vector<LONG>{50, 60, 70, 70})) << "and it follows the parent";

  // The parent's process reaches it by the handle value we give it.
  CopyLog::got.clear();
  EXPECT_EQ(SendMessageW(peer.hwnd(), WM_USER + 41, WPARAM(getpid()), LPARAM(reinterpret_cast<uintptr_t>(child))), 77);
  EXPECT_EQ(CopyLog::got.size(), 1u);
  DestroyWindow(child);
  EXPECT_FALSE(IsWindow(inner));

  // A window left in the parent goes with it, on its own thread.
  HWND orphan =
      CreateWindowExW(0, L"VocoraForeignChild", nullptr, WS_CHILD, 0, 0, 5, 5, peer.hwnd(), nullptr, nullptr, nullptr);
  ASSERT_NE(orphan, nullptr);
  HWND gone = peer.hwnd();
  peer.Kill();
  for (int i = 0; i < 100 && IsWindow(orphan); ++i) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&m);
  }
  EXPECT_FALSE(IsWindow(orphan)) << "destroyed once its parent had gone";

  SetLastError(0);
  EXPECT_EQ(CreateWindowExW(0, L"VocoraForeignChild", nullptr, WS_CHILD, 0, 0, 1, 1, gone, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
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
