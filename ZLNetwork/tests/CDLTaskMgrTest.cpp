/*
 * Exercises the download manager's queue, same-URL rules, removal, proxy parsing, notifications
 * and shutdown with fake tasks in place of network ones. Requests queued by a test are run by a
 * worker, and the fakes record what happened to them in one shared record, read under its lock.
 * Notifications travel the other way as posted messages, so they reach the receiver only while the
 * test pumps its message queue. The fake factories are installed before the manager is used, and
 * each test ends by quitting the engine.
 */
#include <ZLNetwork/CDLTaskMgr.h>
#include <gtest/gtest.h>

#include <CantixCommon/LogSinkForTest.h>

#include "EngineTestSupport.h"

#include <win/net.h>

using namespace ZLNetwork;
using namespace enginetest;

namespace {

class CDLTaskMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineParts parts = GetEngineParts();
    parts.createDownload = [this](ITaskCallback*, uint32_t id, const std::string&) -> IDLTask* {
      return new FakeDLTask(&tasks_, id);
    };
    parts.createCgi = [](ITaskCallback*, uint32_t id) -> ICgiTask* { return new FakeCgiTask(id); };
    SetEngineParts(parts);
    download_ = new CDownload(&receiver_);
    mgr_ = CDLTaskMgr::Instance();
  }
  void TearDown() override {
    delete download_;
    CDownload(nullptr).DownloadControl(Cmd(CDownload::kQuit));
  }
  uint32_t Queue(const std::string& url, int32_t flags) {
    DLRequest r;
    r.url = url;
    r.flags = flags;
    // Notifications are routed by this sequence id, so they stop once the download object it
    // belongs to is deleted.
    r.requester = download_->SequenceId();
    uint32_t id = 0;
    EXPECT_EQ(mgr_->QueueDownload(&receiver_, r, &id), 0);
    return id;
  }
  // Waits until the worker ran everything queued so far (a probe download passes through the same queue).
  void Drain() {
    // The counter gives each probe its own URL; two requests with flags 0 for one URL would make
    // the second stop the first.
    uint32_t probe = Queue("probe://" + std::to_string(++probes_), 0);
    ASSERT_TRUE(PumpUntil([&] { return Started(probe); }));
  }
  bool Started(uint32_t id) {
    std::lock_guard<std::mutex> hold(tasks_.lock);
    return std::count(tasks_.started.begin(), tasks_.started.end(), id) > 0;
  }
  bool Stopped(uint32_t id) {
    std::lock_guard<std::mutex> hold(tasks_.lock);
    return std::count(tasks_.stopped.begin(), tasks_.stopped.end(), id) > 0;
  }

  Receiver receiver_;
  FakeDLTask::Shared tasks_;
  CDownload* download_ = nullptr;
  CDLTaskMgr* mgr_ = nullptr;
  int probes_ = 0;
};

TEST_F(CDLTaskMgrTest, SameUrlRulesStopFlagOrRefuse) {
  // Each row queues two downloads of one URL. With flags 0 then kDLReadMode, for example, both run
  // and the second is marked newTaskForExisting; with 0 then kDLScrambled the first goes on and
  // the second is refused.
  struct Row {
    int32_t existing;
    int32_t incoming;
    bool stopsExisting;
    bool creates;
    bool flagsNewTask;
  } rows[] = {
      {0, kDLReadMode | kDLRanged, false, true, false},
      {kDLScrambled, kDLReadMode, true, true, false},
      {0, kDLReadMode, false, true, true},
      {0, kDLScrambled, false, false, false},
      {kDLScrambled, 0, false, true, false},
      {0, 0, true, true, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(n);
    std::string url = "http://h/file" + std::to_string(n++);
    uint32_t first = Queue(url, row.existing);
    ASSERT_TRUE(PumpUntil([&] { return Started(first); }));
    // Taken once the first task has started, so the entry at this index is the refusal of the
    // second.
    size_t before = receiver_.Count();
    uint32_t second = Queue(url, row.incoming);
    // Without this wait, a second task that has not started could merely be one the worker has not
    // reached yet.
    Drain();
    EXPECT_EQ(Stopped(first), row.stopsExisting);
    EXPECT_EQ(Started(second), row.creates);
    if (row.creates) {
      std::lock_guard<std::mutex> hold(tasks_.lock);
      EXPECT_EQ(tasks_.requests[second].newTaskForExisting, row.flagsNewTask ? 1 : 0);
    } else {
      // The refused id gets its final notification: kind 3, code 10.
      ASSERT_TRUE(PumpUntil([&] { return receiver_.Count() > before; }));
      Receiver::Got got = receiver_.At(before);
      StreamParam s(got.bytes.data(), got.bytes.size());
      uint32_t id = 0;
      int32_t kind = 0, code = 0;
      s >> id >> kind >> code;
      EXPECT_EQ(id, second);
      EXPECT_EQ(kind, 3);
      EXPECT_EQ(code, 10);
      EXPECT_EQ(got.thread, GetCurrentThreadId());
    }
    // Clear the table for the next row.
    mgr_->RemoveTask(first);
    mgr_->RemoveTask(second);
  }
}

TEST_F(CDLTaskMgrTest, RemovingAQueuedDownloadDropsItAndAnswersFour) {
  // Manual-reset and initially unset: the event stays signalled after SetEvent.
  tasks_.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  tasks_.blockId = 1;
  uint32_t blocker = Queue("http://h/a", 0);
  // Once the blocker exists the worker has taken it off the queue, so the next request stays
  // queued behind it.
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> hold(tasks_.lock);
    return tasks_.live.count(blocker) > 0;
  }));
  uint32_t queued = Queue("http://h/b", 0);
  // The answer is kNoTask because no task object exists yet, but the queued entry is still
  // dropped, as the check after the drain shows.
  EXPECT_EQ(mgr_->RemoveTask(queued), CDLTaskMgr::kNoTask);
  SetEvent(tasks_.release);
  Drain();
  EXPECT_FALSE(Started(queued));
  EXPECT_EQ(mgr_->RemoveTask(blocker), 0);
  CloseHandle(tasks_.release);
}

TEST_F(CDLTaskMgrTest, The51stRetiredDownloadReleasesThe25Oldest) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 51; ++i)
    ids.push_back(Queue("http://h/r" + std::to_string(i), 0));
  Drain();
  for (uint32_t id : ids)
    EXPECT_EQ(mgr_->RemoveTask(id), 0) << id;
  Drain();
  // 51 retired minus the 25 oldest leaves 26, so ids[24] is the last one destroyed and ids[25] the
  // first one kept. The probes are never removed and do not count.
  EXPECT_EQ(mgr_->RetiredCount(), 26u);
  std::lock_guard<std::mutex> hold(tasks_.lock);
  EXPECT_EQ(tasks_.destroyed, 25);
  EXPECT_EQ(tasks_.live.count(ids[24]), 0u);
  EXPECT_EQ(tasks_.live.count(ids[25]), 1u);
}

TEST_F(CDLTaskMgrTest, ProxyListPicksTheFirstUsableEntry) {
  // Ports 1 and 65535 are rejected while 2 and 65534 pass. An entry without a scheme counts as
  // HTTP, and https and ftp entries are skipped in favour of a later usable one.
  struct Case {
    const char* list;
    int32_t type;
    const char* ip;
    uint16_t port;
  } cases[] = {
      {"https=10.0.0.1:80;ftp=10.0.0.2:21", kProxyDirect, nullptr, 0},
      {"10.0.0.3:1", kProxyDirect, nullptr, 0},
      {"10.0.0.3:65535", kProxyDirect, nullptr, 0},
      {"10.0.0.3:2", kProxyHttp, "10.0.0.3", 2},
      {"10.0.0.3:65534", kProxyHttp, "10.0.0.3", 65534},
      {"socks=10.1.2.3:1080", kProxySocks4, "10.1.2.3", 1080},
      {"http=10.0.0.4:8080;socks=10.1.2.3:1080", kProxyHttp, "10.0.0.4", 8080},
      {"https=10.0.0.1:443;socks=10.1.2.3:1080", kProxySocks4, "10.1.2.3", 1080},
      {"10.0.0.5", kProxyDirect, nullptr, 0},
      {"", kProxyDirect, nullptr, 0},
      {"010.001.002.003:3128", kProxyHttp, "10.1.2.3", 3128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    ProxyInfo p = CDLTaskMgr::ParseProxyList(c.list);
    EXPECT_EQ(p.type, c.type);
    if (c.ip) {
      EXPECT_EQ(p.ip, inet_addr(c.ip));
      EXPECT_EQ(p.port, htons(c.port));
    }
    EXPECT_TRUE(p.user.empty());
  }
}

TEST_F(CDLTaskMgrTest, DetectionUrlKeepsSchemeHostAndPort) {
  EXPECT_EQ(CDLTaskMgr::DetectionUrl("HTTP://Files.Example.com:8080/a/b?c"), "http://files.example.com:8080");
  EXPECT_EQ(CDLTaskMgr::DetectionUrl("http://host"), "http://host");
  // Only the http form is cut down and lowercased; another scheme comes back unchanged.
  EXPECT_EQ(CDLTaskMgr::DetectionUrl("ftp://Host/x"), "ftp://Host/x");
}

TEST_F(CDLTaskMgrTest, CgiNotificationForADeletedRequesterReachesNoOne) {
  Receiver other;
  CDownload* gone = new CDownload(&other);
  StreamParam s = Cmd(CDownload::kCgiGet);
  s << std::wstring(L"http://h/cgi") << std::wstring(L"") << int32_t(0);
  gone->DownloadControl(s);
  // The completion is posted from the worker; the requester goes before the message is handled.
  MSG m;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Peeking with PM_NOREMOVE waits for the message without dispatching it, so the requester can be
  // deleted between the post and the delivery.
  while (!PeekMessageW(&m, nullptr, kNotifyMessage, kNotifyMessage, PM_NOREMOVE) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(PeekMessageW(&m, nullptr, kNotifyMessage, kNotifyMessage, PM_NOREMOVE));
  delete gone;
  PumpBriefly(100);
  EXPECT_EQ(other.Count(), 0u);
}

TEST_F(CDLTaskMgrTest, DownloadNotificationForADeletedRequesterIsDropped) {
  Receiver other;
  CDownload* gone = new CDownload(&other);
  StreamParam n;
  n << uint32_t(7) << int32_t(2) << int64_t(10) << int64_t(5);
  ASSERT_TRUE(CMsgWndMainThread::Instance().Post(&other, gone->SequenceId(), n));
  // Posted after the message for the deleted object, so its arrival shows that the earlier one has
  // already been handled and the zero count below means something.
  ASSERT_TRUE(CMsgWndMainThread::Instance().Post(&receiver_, download_->SequenceId(), n));
  delete gone;
  ASSERT_TRUE(PumpUntil([&] { return receiver_.Count() == 1; }));
  EXPECT_EQ(other.Count(), 0u);
}

TEST_F(CDLTaskMgrTest, EmptyNotificationUnderNotify2IsANullPointer) {
  mgr_->UseNotify2();
  StreamParam empty;
  // Called directly rather than posted, so the receiver has it at once, without pumping.
  mgr_->NotifyTask(download_->SequenceId(), empty);
  ASSERT_EQ(receiver_.Count(), 1u);
  EXPECT_TRUE(receiver_.nullData);
  EXPECT_TRUE(receiver_.At(0).viaNotify2);
  mgr_->NotifyTask(9999, empty);
  EXPECT_EQ(receiver_.Count(), 1u);
}

TEST_F(CDLTaskMgrTest, TcpSendToAnUnknownTaskAnswersFour) {
  std::vector<std::wstring> lines;
  std::mutex lock;
  melodex::SetLogSinkForTest([&](unsigned long, const std::wstring& l) {
    std::lock_guard<std::mutex> hold(lock);
    lines.push_back(l);
  });
  EXPECT_EQ(mgr_->TcpSend(100999, {'a'}), CDLTaskMgr::kNoTask);
  uint32_t ip = 1;
  uint16_t port = 1;
  EXPECT_EQ(mgr_->FindTaskTcpIp(100999, &ip, &port), CDLTaskMgr::kNoAddress);
  // The sink refers to locals of this test and must be removed before they go out of scope.
  melodex::SetLogSinkForTest({});
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"ZLDL: [100999] task not found"), lines.end());
}

TEST_F(CDLTaskMgrTest, AfterQuitNothingQueuesAndPostsFail) {
  CDownload(nullptr).DownloadControl(Cmd(CDownload::kQuit));
  uint32_t id = 0;
  EXPECT_EQ(mgr_->QueueDownload(&receiver_, DLRequest(), &id), CDLTaskMgr::kNotRunning);
  EXPECT_EQ(mgr_->QueueCgi(&receiver_, CgiRequest(), &id), CDLTaskMgr::kNotRunning);
  EXPECT_EQ(mgr_->QueueTcpConnect(&receiver_, TcpRequest(), &id), CDLTaskMgr::kNotRunning);
  // After the quit even an id without a task gets kNotRunning, not kNoTask.
  EXPECT_EQ(mgr_->RemoveTask(1), CDLTaskMgr::kNotRunning);
  StreamParam n;
  n << uint32_t(1);
  // The requester still exists here, so the post fails because of the quit and not because of a
  // missing target.
  EXPECT_FALSE(CMsgWndMainThread::Instance().Post(&receiver_, download_->SequenceId(), n));
  PumpBriefly();
  EXPECT_EQ(receiver_.Count(), 0u);
}

}  // namespace
