// The engine's start at the client's start-up: what it makes ahead of the first request, and that the first
// request still sees what the hosts set after it.
#include <ZLNetwork/CDownload.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <win/net.h>

#include "EngineTestSupport.h"

using namespace ZLNetwork;
using namespace enginetest;

namespace {

class EngineStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineParts parts = GetEngineParts();
    parts.createDownload = [this](ITaskCallback*, uint32_t id, const std::string&) -> IDLTask* {
      return new FakeDLTask(&tasks_, id);
    };
    parts.createCgi = [](ITaskCallback*, uint32_t id) -> ICgiTask* { return new FakeCgiTask(id); };
    parts.startTransport = [this] {
      transportThread_ = GetCurrentThreadId();
      ++transportStarts_;
    };
    parts.warmTransport = [this] {
      warmThread_ = GetCurrentThreadId();
      ++warmUps_;
    };
    SetEngineParts(parts);
  }
  void TearDown() override { CDownload(nullptr).DownloadControl(Cmd(CDownload::kQuit)); }

  // Sends a CGI GET through `d`; its id.
  int32_t CgiGet(CDownload& d) {
    StreamParam s = Cmd(CDownload::kCgiGet);
    s << std::wstring(L"http://a/cgi") << std::wstring(L"") << int32_t(0);
    StreamParam a = d.DownloadControl(s);
    int32_t result = -1, id = -1;
    a >> result >> id;
    return result == 0 ? id : -1;
  }
  bool WarmedUp() {
    return PumpUntil([&] { return warmUps_ > 0; });
  }

  Receiver receiver_;
  FakeDLTask::Shared tasks_;
  std::atomic<int> transportStarts_{0};
  std::atomic<int> warmUps_{0};
  std::atomic<DWORD> transportThread_{0};
  std::atomic<DWORD> warmThread_{0};
};

TEST_F(EngineStartTest, TheStartMakesTheWindowAndTheTransportBeforeAnyRequestAndTheRequestUsesThem) {
  CDownload::StartEngine();
  EXPECT_NE(CMsgWndMainThread::Instance().Handle(), nullptr);
  EXPECT_EQ(transportStarts_, 1);
  EXPECT_EQ(transportThread_, GetCurrentThreadId());
  // The inputs are fetched on the manager's worker, while the starting thread goes on.
  ASSERT_TRUE(WarmedUp());
  EXPECT_NE(warmThread_, GetCurrentThreadId());
  CDownload d(&receiver_);
  ASSERT_EQ(CgiGet(d), 1);
  ASSERT_TRUE(PumpUntil([&] { return receiver_.Count() == 1; }));
  EXPECT_FALSE(receiver_.At(0).viaNotify2);
  EXPECT_EQ(transportStarts_, 1);
}

TEST_F(EngineStartTest, AProxySetAfterTheStartReachesTheFirstTask) {
  // The hosts set their proxy mode when they are made, after the start: the start must not take the refresh
  // that the first task's proxy comes from.
  CDownload::StartEngine();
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
  std::lock_guard<std::mutex> hold(tasks_.lock);
  EXPECT_EQ(tasks_.proxies[1].type, kProxyHttp);
  EXPECT_EQ(tasks_.proxies[1].port, htons(3128));
}

TEST_F(EngineStartTest, StartsAndAFirstRequestFromTwoThreadsAtOnceStartTheTransportOnce) {
  std::atomic<int> ready{0};
  std::atomic<bool> requested{false};
  Receiver other;
  std::thread second([&] {
    ++ready;
    while (ready < 2) {
    }
    CDownload::StartEngine();
    CDownload d(&other);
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
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EngineParts parts = GetEngineParts();
  parts.warmTransport = [&] {
    entered = true;
    WaitForSingleObject(release, 10000);
    ended = true;
  };
  SetEngineParts(parts);
  CDownload::StartEngine();
  ASSERT_TRUE(PumpUntil([&] { return entered.load(); }));
  std::atomic<bool> quitting{false};
  std::thread quit([&] {
    quitting = true;
    CDownload(nullptr).DownloadControl(Cmd(CDownload::kQuit));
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
  EXPECT_EQ(CDLTaskMgr::Instance()->WarmUp(), CDLTaskMgr::kNotRunning);
  EXPECT_EQ(transportStarts_, 0);
  EXPECT_EQ(warmUps_, 0);
}

}  // namespace
