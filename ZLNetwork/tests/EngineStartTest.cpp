// The engine's start at the client's start-up: what it makes ahead of the first request, and that the first
// request still sees what the hosts set after it.
#include <ZLNetwork/CDownload.h>
#include <ZLNetwork/EngineParts.h>
#include <gtest/gtest.h>

#include <CantixCommon/LogSinkForTest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include <win/net.h>

#include "EngineTestSupport.h"
#include "testing/TestHome.h"

using namespace ZLNetwork;
using namespace enginetest;

namespace {

// Every file under `folder` with its size and time of change.
std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> Files(const std::string& folder) {
  // Paths are the keys and size plus time of change the values, so two snapshots compared with ==
  // differ when a file was added, removed, resized or rewritten. Folders are not recorded.
  std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
  return files;
}

// ClientWarmUp is a plain function with no fixture to reach, so its count and thread live here.
// SetUp zeroes them before each test.
std::atomic<int> g_clientWarmUps{0};
std::atomic<DWORD> g_clientWarmThread{0};

// Stores the thread before raising the count, so a test that has seen the count above 0 can rely
// on the thread.
void ClientWarmUp() {
  g_clientWarmThread = GetCurrentThreadId();
  ++g_clientWarmUps;
}

// Runs the engine on fakes that count their calls and note their threads. The parts capture the
// fixture, so TearDown sends the quit while the members they write still exist.
class EngineStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from the current parts and replaces four of them; the others stay as they are.
    EngineParts parts = GetEngineParts();
    parts.createDownload = [this](ITaskCallback*, uint32_t id, const std::string&) -> IDLTask* {
      return new FakeDLTask(&tasks_, id);
    };
    parts.createCgi = [this](ITaskCallback*, uint32_t id) -> ICgiTask* {
      ++cgiTasks_;
      return new FakeCgiTask(id);
    };
    parts.startTransport = [this] {
      transportThread_ = GetCurrentThreadId();
      ++transportStarts_;
    };
    // The count rises last here too: WarmedUp waits for it, and the tests then read warmThread_.
    parts.warmTransport = [this] {
      warmThread_ = GetCurrentThreadId();
      ++warmUps_;
    };
    SetEngineParts(parts);
    g_clientWarmUps = 0;
    g_clientWarmThread = 0;
  }
  void TearDown() override {
    CDownload(nullptr).DownloadControl(Cmd(CDownload::kQuit));
    melodex::SetLogSinkForTest({});
  }

  // Sends a CGI GET through `d`; its id.
  int32_t CgiGet(CDownload& d) {
    // The reply holds the result first and then the task's id; a result other than 0 is turned
    // into -1.
    StreamParam s = Cmd(CDownload::kCgiGet);
    s << std::wstring(L"http://a/cgi") << std::wstring(L"") << int32_t(0);
    StreamParam a = d.DownloadControl(s);
    int32_t result = -1, id = -1;
    a >> result >> id;
    return result == 0 ? id : -1;
  }
  // Dispatches this thread's messages while it waits, and gives false after about 5 s.
  bool WarmedUp() {
    return PumpUntil([&] { return warmUps_ > 0; });
  }

  Receiver receiver_;
  FakeDLTask::Shared tasks_;
  // The parts run on the manager's worker as well as on the test's threads, so these counters are
  // atomic.
  std::atomic<int> transportStarts_{0};
  std::atomic<int> warmUps_{0};
  std::atomic<int> cgiTasks_{0};
  std::atomic<DWORD> transportThread_{0};
  std::atomic<DWORD> warmThread_{0};
};

TEST_F(EngineStartTest, TheStartMakesTheWindowAndTheTransportBeforeAnyRequestAndTheRequestUsesThem) {
  CDownload::StartEngine();
  // Checked straight after StartEngine with no pumping: the window and the transport are made
  // before it returns, on the calling thread.
  EXPECT_NE(CMsgWndMainThread::Instance().Handle(), nullptr);
  EXPECT_EQ(transportStarts_, 1);
  EXPECT_EQ(transportThread_, GetCurrentThreadId());
  // The inputs are fetched on the manager's worker, while the starting thread goes on.
  ASSERT_TRUE(WarmedUp());
  EXPECT_NE(warmThread_, GetCurrentThreadId());
  CDownload d(&receiver_);
  // Id 1 shows that neither the start nor the warm-up used up a task id.
  ASSERT_EQ(CgiGet(d), 1);
  ASSERT_TRUE(PumpUntil([&] { return receiver_.Count() == 1; }));
  // This client never sent kUseNotify2, so its answer comes through OnTaskNotify.
  EXPECT_FALSE(receiver_.At(0).viaNotify2);
  EXPECT_EQ(transportStarts_, 1);
}

TEST_F(EngineStartTest, AProxySetAfterTheStartReachesTheFirstTask) {
  // The hosts set their proxy mode when they are made, after the start: the start must not take the refresh
  // that the first task's proxy comes from.
  CDownload::StartEngine();
  // The warm-up is over before the proxy is set, so if it had taken the refresh, the first task
  // below would lack the proxy.
  ASSERT_TRUE(WarmedUp());
  CDownload d(&receiver_);
  StreamParam s = Cmd(CDownload::kSetProxy);
  s << int32_t(3) << std::wstring(L"127.0.0.1") << uint16_t(3128) << std::wstring(L"u") << std::wstring(L"p");
  d.DownloadControl(s);
  StreamParam dl = Cmd(CDownload::kDownload);
  dl << std::wstring(L"http://a/proxied") << std::wstring(L"/tmp/x") << int32_t(0) << std::wstring();
  d.DownloadControl(dl);
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> hold(tasks_.lock);
    return tasks_.started.size() == 1;
  }));
  // The fake task fills these maps under the same lock from another thread. Key 1 is the id of the
  // first task.
  std::lock_guard<std::mutex> hold(tasks_.lock);
  EXPECT_EQ(tasks_.proxies[1].type, kProxyHttp);
  // The port goes in as the plain number and is kept in network byte order: 3128 is 0x0C38, which
  // reads as 0x380C on a little-endian machine.
  EXPECT_EQ(tasks_.proxies[1].port, htons(3128));
}

TEST_F(EngineStartTest, StartsAndAFirstRequestFromTwoThreadsAtOnceStartTheTransportOnce) {
  // Each thread raises this and spins until it is 2, so both reach StartEngine as close together
  // as possible.
  std::atomic<int> ready{0};
  std::atomic<bool> requested{false};
  Receiver other;
  std::thread second([&] {
    ++ready;
    while (ready < 2) {
    }
    CDownload::StartEngine();
    CDownload d(&other);
    // The main thread sits in join() and dispatches no messages meanwhile, so this answer has to
    // arrive without its help.
    d.DownloadControl(Cmd(CDownload::kUseNotify2));
    requested = CgiGet(d) > 0;
    PumpUntil([&] { return other.Count() == 1; });
  });
  ++ready;
  while (ready < 2) {
  }
  CDownload::StartEngine();
  second.join();
  EXPECT_TRUE(requested);
  EXPECT_EQ(other.Count(), 1u);
  ASSERT_TRUE(WarmedUp());
  EXPECT_EQ(transportStarts_, 1);
  EXPECT_NE(CMsgWndMainThread::Instance().Handle(), nullptr);
}

TEST_F(EngineStartTest, AQuitDuringTheWarmUpReturnsOnlyOnceTheWarmUpHasEnded) {
  std::atomic<bool> entered{false}, ended{false}, endedAtQuit{false};
  // Manual-reset and unset at first: it holds the warm-up until the test lets it go. The wait on
  // it ends after 10 s at the latest, so a failing test cannot hang there.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EngineParts parts = GetEngineParts();
  parts.warmTransport = [&] {
    entered = true;
    WaitForSingleObject(release, 10000);
    ended = true;
  };
  SetEngineParts(parts);
  CDownload::StartEngine();
  // The quit must find the warm-up running, so it is sent only once the warm-up has been entered.
  ASSERT_TRUE(PumpUntil([&] { return entered.load(); }));
  std::atomic<bool> quitting{false};
  std::thread quit([&] {
    quitting = true;
    CDownload(nullptr).DownloadControl(Cmd(CDownload::kQuit));
    // Read as soon as the quit returns; a quit that did not wait could see false here.
    endedAtQuit = ended.load();
  });
  while (!quitting) {
  }
  SetEvent(release);
  quit.join();
  CloseHandle(release);
  EXPECT_TRUE(endedAtQuit);
}

TEST_F(EngineStartTest, AStartAfterQuitMakesNothing) {
  CDownload(nullptr).DownloadControl(Cmd(CDownload::kQuit));
  CDownload::StartEngine();
  EXPECT_EQ(CMsgWndMainThread::Instance().Handle(), nullptr);
  // The manager refuses a warm-up after the quit and says so, which is why both counters below
  // stay at 0.
  EXPECT_EQ(CDLTaskMgr::Instance()->WarmUp(), CDLTaskMgr::kNotRunning);
  EXPECT_EQ(transportStarts_, 0);
  EXPECT_EQ(warmUps_, 0);
}

TEST_F(EngineStartTest, TheWarmUpRunsTheRoadOfARequestWithoutSendingLoggingOrWritingAnything) {
  EngineParts parts = GetEngineParts();
  // Runs WarmUpCgiRoad in place of the bare count, and counts only after it returns, so the wait
  // below sees a finished run.
  parts.warmTransport = [this] {
    warmThread_ = GetCurrentThreadId();
    WarmUpCgiRoad();
    ++warmUps_;
  };
  SetEngineParts(parts);
  // The start's own window (and its record) first: the snapshot is of what the warm-up may leave.
  CMsgWndMainThread::Instance().CreateOnLoadingThread();
  std::atomic<int> lines{0};
  melodex::SetLogSinkForTest([&](unsigned long, const std::wstring&) { ++lines; });
  const auto before = Files(vocora::testing::TestHome());
  CDownload::StartEngine(&ClientWarmUp);
  // Both counts are awaited because the client's function is a separate step from the transport's.
  ASSERT_TRUE(PumpUntil([&] { return warmUps_ > 0 && g_clientWarmUps > 0; }));
  // Leaves 50 ms for late effects, so a stray log line or file would still be caught below.
  PumpBriefly();
  EXPECT_EQ(g_clientWarmUps, 1);
  EXPECT_EQ(g_clientWarmThread, warmThread_);
  EXPECT_EQ(cgiTasks_, 0);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(Files(vocora::testing::TestHome()), before);
  // The first request after it is the engine's first task, answered once.
  CDownload d(&receiver_);
  ASSERT_EQ(CgiGet(d), 1);
  ASSERT_TRUE(PumpUntil([&] { return receiver_.Count() == 1; }));
  PumpBriefly();
  EXPECT_EQ(receiver_.Count(), 1u);
  EXPECT_EQ(cgiTasks_, 1);
}

TEST_F(EngineStartTest, AFirstRequestDuringTheWarmUpWaitsForItAndIsAnsweredOnce) {
  std::atomic<bool> entered{false}, warmUpEnded{false}, startedAfterWarmUp{false};
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EngineParts parts = GetEngineParts();
  parts.warmTransport = [&] {
    entered = true;
    WaitForSingleObject(release, 10000);
    warmUpEnded = true;
  };
  parts.createCgi = [&](ITaskCallback*, uint32_t id) -> ICgiTask* {
    // Noted when the task is made: by then the transport's warm-up and the client's must both be
    // over.
    startedAfterWarmUp = warmUpEnded && g_clientWarmUps == 1;
    ++cgiTasks_;
    return new FakeCgiTask(id);
  };
  SetEngineParts(parts);
  CDownload::StartEngine(&ClientWarmUp);
  ASSERT_TRUE(PumpUntil([&] { return entered.load(); }));
  CDownload d(&receiver_);
  // The id comes back while the worker is still held in the warm-up, so a request does not block
  // its caller.
  ASSERT_EQ(CgiGet(d), 1);
  PumpBriefly();
  // After 50 ms of pumping the request is still queued and no task has been made for it.
  EXPECT_EQ(cgiTasks_, 0);
  SetEvent(release);
  ASSERT_TRUE(PumpUntil([&] { return receiver_.Count() == 1; }));
  PumpBriefly();
  CloseHandle(release);
  EXPECT_EQ(receiver_.Count(), 1u);
  EXPECT_EQ(cgiTasks_, 1);
  EXPECT_TRUE(startedAfterWarmUp);
}

}  // namespace
