/*
 * Drives the CGI, POST, download and download-and-read hosts through their interfaces, with fakes
 * in place of the engine's network tasks. A test starts a request, waits until the fake task has
 * recorded it, then plays the answer itself as a StreamParam that begins with the task id and a
 * kind: 1 for the size, 2 for progress, 3 for completion. Notifications go through the engine's
 * queue and arrive while PumpUntil runs, except where a test calls OnTaskNotify directly. The
 * fakes' records and the log lines are guarded by mutexes, while the callback recorders have none
 * and are read on the test's own thread.
 */
#include <ZLNetwork/ZLNetworkWrapper.h>
#include <gtest/gtest.h>

#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/CDriveMap.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/LogSinkForTest.h>
#include <CantixCommon/SharedInstance.h>
#include <testing/TestHome.h>
#include <win/shell.h>
#include <win/text.h>

#include <algorithm>

#include "EngineTestSupport.h"
#include "hosts/ZLNetworkHosts.h"

using namespace ZLNetwork;
using namespace enginetest;

namespace {

// A CGI task that only records its request; the test plays the notifications.
struct RecordingCgi : ICgiTask {
  // Owned by the fixture and shared by its tasks through a raw pointer, so the requests stay
  // readable whatever becomes of a task.
  struct Shared {
    std::mutex lock;
    std::map<uint32_t, CgiRequest> requests;
  };
  RecordingCgi(Shared* s, uint32_t id) : shared(s), id(id) {}
  void SetProxy(const ProxyInfo&) override {}
  int Start(const CgiRequest& r) override {
    std::lock_guard<std::mutex> hold(shared->lock);
    // Keyed by the task id, so that WaitCgi can find the request under the id the host returned.
    shared->requests[id] = r;
    return 0;
  }
  int Stop() override { return 0; }
  Shared* shared;
  uint32_t id;
};

// Records the read offsets on top of the shared fake download task.
struct OffsetDLTask : FakeDLTask {
  OffsetDLTask(Shared* s, uint32_t id, std::vector<int64_t>* offsets) : FakeDLTask(s, id), offsets(offsets) {}
  int Read(int64_t offset, char* buffer, int length, int* count) override {
    {
      // The inner scope releases the mutex before the base Read runs: the base holds the same
      // Shared, and a std::mutex cannot be locked twice by one thread.
      std::lock_guard<std::mutex> hold(shared->lock);
      offsets->push_back(offset);
    }
    return FakeDLTask::Read(offset, buffer, length, count);
  }
  std::vector<int64_t>* offsets;
};

// Serves the CGI and the POST host alike: each override fills the same-named function of both
// bases. Events become text lines in one list, so a test checks their order and their values
// together.
struct CgiCalls : CZLNetworkCgiCallback, CZLNetworkPostCallback {
  void OnTaskNotifyFileSize(int64_t size, int id) override { log.push_back(L"size " + std::to_wstring(size)); }
  void OnTaskNotifyProgress(int64_t total, int64_t got, int id) override {
    log.push_back(L"progress " + std::to_wstring(total) + L"/" + std::to_wstring(got));
  }
  void OnTaskNotifyCompleted(int ret, CStringW text, int id) override {
    log.push_back(L"done " + std::to_wstring(ret) + L" " + std::wstring(text.GetString()));
  }
  std::vector<std::wstring> log;
};

// Keeps the completions whole, since the tests compare the cache flag and the status that the two
// download hosts derive from the same notification.
struct DLCalls : CZLNetworkDLCallback {
  void OnTaskNotifyFileSize(int64_t size, int id) override { sizes.push_back(size); }
  void OnTaskNotifyCompleted(int ret, int id, int isCache, int status) override {
    done.push_back({ret, id, isCache, status});
  }
  struct Done {
    int ret, id, isCache, status;
  };
  std::vector<int64_t> sizes;
  std::vector<Done> done;
};

class HostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The download host asks the cache path manager for its folder: one simulated system drive keeps the
    // manager's free-space probe off the machine's real file systems.
    CDriveMap::Drive c;
    c.letter = L'C';
    c.root = win::Utf8ToWide(vocora::testing::MakeTempDir("drive-c")) + L"/";
    c.freeMB = 100000;
    CDriveMap::Instance().SetDrives({c});
    // Starts from the current parts and replaces two factories, leaving the rest of the engine as
    // it is.
    EngineParts parts = GetEngineParts();
    parts.createCgi = [this](ITaskCallback*, uint32_t id) -> ICgiTask* { return new RecordingCgi(&cgis_, id); };
    parts.createDownload = [this](ITaskCallback* callback, uint32_t id, const std::string&) -> IDLTask* {
      auto* task = new OffsetDLTask(&tasks_, id, &offsets_);
      std::lock_guard<std::mutex> hold(tasks_.lock);
      // Kept under tasks_.lock, the same mutex PostDL holds when it looks the callback up.
      dlCallbacks_[id] = callback;
      return task;
    };
    SetEngineParts(parts);
    // The sink captures this fixture, so TearDown must clear it before log_ and logLock_ are
    // destroyed.
    melodex::SetLogSinkForTest([this](unsigned long, const std::wstring& line) {
      std::lock_guard<std::mutex> hold(logLock_);
      log_.push_back(line);
    });
  }
  void TearDown() override {
    DestroyZLNetworkCgiHost();
    DestroyZLNetworkPostHost();
    DestroyZLNetworkDLHost();
    DestroyZLNetworkDLAndReadHost();
    ZLNetworkQuit();
    melodex::SetLogSinkForTest({});
    CDriveMap::Instance().ResetDrives();
  }

  // Pumps until the task has recorded its request, then locks again to copy it, because the
  // predicate gives up its lock on each return. After a time-out the test is marked failed and an
  // empty request comes back.
  CgiRequest WaitCgi(uint32_t id) {
    EXPECT_TRUE(PumpUntil([&] {
      std::lock_guard<std::mutex> hold(cgis_.lock);
      return cgis_.requests.count(id) > 0;
    }));
    std::lock_guard<std::mutex> hold(cgis_.lock);
    return cgis_.requests[id];
  }
  // Must succeed before PostDL is used for the id: that is when the task and its callback are
  // known to exist.
  bool WaitStarted(uint32_t id) {
    return PumpUntil([&] {
      std::lock_guard<std::mutex> hold(tasks_.lock);
      return std::count(tasks_.started.begin(), tasks_.started.end(), id) > 0;
    });
  }
  // Posts a download notification as a download task does.
  void PostDL(uint32_t id, const StreamParam& n) {
    ITaskCallback* callback;
    uint32_t requester;
    {
      // Both lookups use operator[], which would insert an empty entry for an unknown id. The lock
      // ends before Post, so no notification is handled while it is held.
      std::lock_guard<std::mutex> hold(tasks_.lock);
      callback = dlCallbacks_[id];
      requester = tasks_.requests[id].requester;
    }
    ASSERT_TRUE(CMsgWndMainThread::Instance().Post(callback, requester, n));
  }
  // Counts whole lines that match exactly; a line that merely contains the text does not count.
  int LogCount(const std::wstring& line) {
    std::lock_guard<std::mutex> hold(logLock_);
    return static_cast<int>(std::count(log_.begin(), log_.end(), line));
  }

  RecordingCgi::Shared cgis_;
  FakeDLTask::Shared tasks_;
  std::map<uint32_t, ITaskCallback*> dlCallbacks_;
  // Guarded by tasks_.lock, not by logLock_.
  std::vector<int64_t> offsets_;
  std::mutex logLock_;
  std::vector<std::wstring> log_;
};

// What the CGI host logs when a notification names a task it does not know.
const wchar_t kLine75[] = L"Assert failed!! File:ZLNetworkWrapper\\ZLNetworkCgi, line:75, operation:0";

// The create functions return nonzero on success. The host made after the destroy is not compared
// with the first, as it may come back at the same address.
TEST_F(HostsTest, CreatingTwiceGivesTheSameHostAndDestroyForgetsIt) {
  IZLNetworkCgi* first = nullptr;
  IZLNetworkCgi* second = nullptr;
  ASSERT_NE(CreateZLNetworkCgiHost(&first), 0);
  ASSERT_NE(CreateZLNetworkCgiHost(&second), 0);
  EXPECT_EQ(first, second);
  IZLNetworkPost* post1 = nullptr;
  IZLNetworkPost* post2 = nullptr;
  CreateZLNetworkPostHost(&post1);
  CreateZLNetworkPostHost(&post2);
  EXPECT_EQ(post1, post2);
  DestroyZLNetworkCgiHost();
  IZLNetworkCgi* again = nullptr;
  ASSERT_NE(CreateZLNetworkCgiHost(&again), 0);
  ASSERT_NE(again, nullptr);
  // The new host works: its request reaches the engine.
  CgiCalls calls;
  int id = again->Get(&calls, L"http://h/x?a=1", L"", 0);
  EXPECT_NE(id, 0);
}

TEST_F(HostsTest, GetAppendsTheOptionsInOrderWhateverTheUrlHolds) {
  IZLNetworkCgi* cgi = nullptr;
  ASSERT_NE(CreateZLNetworkCgiHost(&cgi), 0);
  CgiCalls calls;
  // The second URL already holds both options with other values. They are neither replaced nor
  // taken as a reason to skip: it ends in outCharset=gbk&format=xml&outCharset=utf-8&format=json.
  const wchar_t* urls[] = {L"http://h/cgi?a=1", L"http://h/cgi?a=1&outCharset=gbk&format=xml"};
  for (const wchar_t* url : urls) {
    int id = cgi->Get(&calls, url, L"X-A: 1\r\n", 1);
    ASSERT_GT(id, 0);
    CgiRequest r = WaitCgi(id);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url, win::WideToMultiByte(url, CP_ACP) + "&outCharset=utf-8&format=json");
    EXPECT_EQ(r.headers, "X-A: 1\r\n");
    EXPECT_EQ(r.reportFlags, 1u);
  }
}

TEST_F(HostsTest, CgiNotificationsReachTheCallbackOnTheNotificationThreadThenTheTaskIsGone) {
  IZLNetworkCgi* cgi = nullptr;
  ASSERT_NE(CreateZLNetworkCgiHost(&cgi), 0);
  CgiCalls calls;
  int id = cgi->Get(&calls, L"http://h/cgi", L"", 0);
  CgiRequest r = WaitCgi(id);
  // The three bytes e4 b8 ad are U+4E2D in UTF-8, so the text checked below proves that the body
  // was decoded and not widened byte by byte.
  std::string utf8 = "{\"k\":\"\xe4\xb8\xad\"}";
  StreamParam size, progress, done;
  // The string after the size has to be in the stream but does not reach the callback, which gets
  // 12 alone.
  size << int32_t(id) << int32_t(1) << int64_t(12) << std::wstring(L"x");
  progress << int32_t(id) << int32_t(2) << int64_t(12) << int64_t(5);
  done << int32_t(id) << int32_t(3) << int32_t(0) << int32_t(200) << std::vector<char>(utf8.begin(), utf8.end());
  // Posting from another thread shows that the callbacks do not depend on the sender's thread. The
  // three are sent in sequence, so their order in the log can be checked.
  std::thread poster([&] {
    for (StreamParam* n : {&size, &progress, &done})
      CDLTaskMgr::Instance()->NotifyTask(r.callbackId, *n);
  });
  poster.join();
  ASSERT_TRUE(PumpUntil([&] { return calls.log.size() == 3; }));
  EXPECT_EQ(calls.log[0], L"size 12");
  EXPECT_EQ(calls.log[1], L"progress 12/5");
  EXPECT_EQ(calls.log[2], L"done 0 {\"k\":\"\u4e2d\"}");
  // Completed: the host forgot the task, so a late notification calls nothing and logs line 75.
  CDLTaskMgr::Instance()->NotifyTask(r.callbackId, progress);
  ASSERT_TRUE(PumpUntil([&] { return LogCount(kLine75) == 1; }));
  EXPECT_EQ(calls.log.size(), 3u);
}

TEST_F(HostsTest, CgiCompletionWithAnErrorOrAnEmptyBodyGivesAnEmptyText) {
  IZLNetworkCgi* cgi = nullptr;
  ASSERT_NE(CreateZLNetworkCgiHost(&cgi), 0);
  // Gives access to OnTaskNotify, which runs the callback before it returns; the log can therefore
  // be checked without pumping.
  auto* host = dynamic_cast<CZLNetworkWrapper*>(cgi);
  ASSERT_NE(host, nullptr);
  CgiCalls calls;
  int a = cgi->Get(&calls, L"http://h/a", L"", 0);
  int b = cgi->Get(&calls, L"http://h/b", L"", 0);
  StreamParam empty, failed;
  empty << int32_t(a) << int32_t(3) << int32_t(0) << int32_t(200) << std::vector<char>();
  // With 105 no body is read: the stream carries none.
  failed << int32_t(b) << int32_t(3) << int32_t(105) << int32_t(0);
  host->OnTaskNotify(empty);
  host->OnTaskNotify(failed);
  ASSERT_EQ(calls.log.size(), 2u);
  // The blank before the closing quote is the recorder's separator; the text after it is empty.
  EXPECT_EQ(calls.log[0], L"done 0 ");
  EXPECT_EQ(calls.log[1], L"done 105 ");
}

TEST_F(HostsTest, ARefusedRequestRegistersNoId) {
  IZLNetworkCgi* cgi = nullptr;
  IZLNetworkPost* post = nullptr;
  ASSERT_NE(CreateZLNetworkCgiHost(&cgi), 0);
  ASSERT_NE(CreateZLNetworkPostHost(&post), 0);
  // With the engine shut down, both hosts must refuse and return 0. TearDown calls this again, so
  // a second call has to be harmless.
  ZLNetworkQuit();
  CgiCalls calls;
  EXPECT_EQ(cgi->Get(&calls, L"http://h/a", L"", 0), 0);
  EXPECT_EQ(post->Post(&calls, L"http://h/a", L"b", L"", 0), 0);
  // Nothing sits under id 0: a notification for it is an unknown task.
  StreamParam n;
  n << int32_t(0) << int32_t(3) << int32_t(0) << int32_t(200) << std::vector<char>{'x'};
  // Each host reads a stream of its own, so what the first one consumes cannot affect the second.
  StreamParam m(n);
  dynamic_cast<CZLNetworkWrapper*>(cgi)->OnTaskNotify(n);
  dynamic_cast<CZLNetworkWrapper*>(post)->OnTaskNotify(m);
  EXPECT_TRUE(calls.log.empty());
  EXPECT_EQ(LogCount(kLine75), 1);
  EXPECT_EQ(LogCount(L"Assert failed!! File:ZLNetworkWrapper\\ZLNetworkPost, line:82, operation:0"), 1);
}

TEST_F(HostsTest, PostSendsTheBodyInCodePage936AsFormDataToTheUrlAsGiven) {
  IZLNetworkPost* post = nullptr;
  ASSERT_NE(CreateZLNetworkPostHost(&post), 0);
  CgiCalls calls;
  // U+4E2D becomes the two bytes d6 d0 in code page 936. The URL ends in a bare question mark to
  // show that, unlike Get, Post appends no options.
  int id = post->Post(&calls, L"http://h/p?", L"data=\u4e2d&x", L"Cookie: a=b\r\n", 0);
  ASSERT_GT(id, 0);
  CgiRequest r = WaitCgi(id);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://h/p?");
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "data=\xd6\xd0&x");
  EXPECT_EQ(r.contentType, 1);
  EXPECT_EQ(r.headers, "Cookie: a=b\r\n");
  StreamParam done;
  done << int32_t(id) << int32_t(3) << int32_t(0) << int32_t(200) << std::vector<char>{'o', 'k'};
  CDLTaskMgr::Instance()->NotifyTask(r.callbackId, done);
  ASSERT_TRUE(PumpUntil([&] { return calls.log.size() == 1; }));
  EXPECT_EQ(calls.log[0], L"done 0 ok");
}

// One completion as the engine sends it, and what each of the two hosts must make of it.
struct DLCase {
  int ret;
  const char* message;
  int status;
  int isCache;
  int dlStatus;      // the download host's fourth argument
  int readStatus;    // the download-and-read host's
};

TEST_F(HostsTest, DownloadCompletionsOfBothHosts) {
  // The cache flag hangs on the exact message: "file exists." with its full stop gives 1, the same
  // words without it give 0. In the last row the download host passes 404 on, while the
  // download-and-read host reports 0.
  const DLCase cases[] = {
      {0, "file exists.", 0, 1, 0, 0},
      {0, "file exists", 0, 0, 0, 0},
      {0, "done", 0, 0, 0, 0},
      {108, "http error", 404, 0, 404, 0},
  };
  IZLNetworkDL* dl = nullptr;
  IZLNetworkDLAndRead* dr = nullptr;
  ASSERT_NE(CreateZLNetworkDLHost(&dl), 0);
  ASSERT_NE(CreateZLNetworkDLAndReadHost(&dr), 0);
  for (const DLCase& c : cases) {
    // New recorders in each round, so a size of 1 below can only mean this round's completion.
    DLCalls dlCalls, drCalls;
    int a = dl->Download(&dlCalls, L"http://h/a", L"/tmp/a", 5, L"", L"");
    int b = dr->Download(&drCalls, L"http://h/b", L"/tmp/b", 0, L"", L"");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_TRUE(WaitStarted(a));
    ASSERT_TRUE(WaitStarted(b));
    for (int id : {a, b}) {
      StreamParam n;
      // The status is added only for 108, so the last row sends id, 3, 108, "http error", 404 and
      // the others stop after the message.
      n << int32_t(id) << int32_t(3) << int32_t(c.ret) << std::string(c.message);
      if (c.ret == 108)
        n << int32_t(c.status);
      PostDL(id, n);
    }
    ASSERT_TRUE(PumpUntil([&] { return dlCalls.done.size() == 1 && drCalls.done.size() == 1; })) << c.message;
    EXPECT_EQ(dlCalls.done[0].ret, c.ret);
    EXPECT_EQ(dlCalls.done[0].isCache, c.isCache) << c.message;
    EXPECT_EQ(dlCalls.done[0].status, c.dlStatus) << c.message;
    EXPECT_EQ(drCalls.done[0].isCache, c.isCache) << c.message;
    EXPECT_EQ(drCalls.done[0].status, c.readStatus) << c.message;
    // The download host asks for this host's flags only: 0.
    std::lock_guard<std::mutex> hold(tasks_.lock);
    // The guard is released at the end of each round, which the next round's WaitStarted needs in
    // order to lock.
    EXPECT_EQ(tasks_.requests[a].flags, 0);
  }
  // Only the download host removed its finished tasks.
  EXPECT_EQ(LogCount(L"CZLNetworkDL::StopZLDLDownload(), hDownloadTask = 1"), 1);
  EXPECT_EQ(LogCount(L"CZLNetworkDLAndRead::StopZLDLDownload(), hDownloadTask = 2"), 0);
}

TEST_F(HostsTest, DownloadAndReadStillReadsAfterCompletionUntilStopped) {
  IZLNetworkDLAndRead* dr = nullptr;
  ASSERT_NE(CreateZLNetworkDLAndReadHost(&dr), 0);
  DLCalls calls;
  int id = dr->Download(&calls, L"http://h/b", L"/tmp/b", 0, L"", L"");
  ASSERT_TRUE(WaitStarted(id));
  StreamParam size, done;
  size << int32_t(id) << int32_t(1) << int64_t(1000) << std::wstring(L"ignored");
  done << int32_t(id) << int32_t(3) << int32_t(0) << std::string("ok");
  PostDL(id, size);
  PostDL(id, done);
  ASSERT_TRUE(PumpUntil([&] { return calls.done.size() == 1; }));
  EXPECT_EQ(calls.sizes, std::vector<int64_t>{1000});
  char buffer[4] = {};
  int got = 0;
  // The fake task answers with the single byte R. The offset -1 is passed on purpose: it reaches
  // the task as an unsigned 32-bit value, 4294967295, as checked at the end.
  EXPECT_EQ(dr->Read(id, -1, buffer, 4, &got), 0);
  EXPECT_EQ(buffer[0], 'R');
  EXPECT_EQ(got, 1);
  // Still registered: a later notification still reaches the callback.
  PostDL(id, size);
  ASSERT_TRUE(PumpUntil([&] { return calls.sizes.size() == 2; }));
  dr->StopZLDLDownload(id);
  EXPECT_EQ(LogCount(L"CZLNetworkDLAndRead::StopZLDLDownload(), hDownloadTask = " + std::to_wstring(id)), 1);
  // The engine removes the task on its own thread: reads then answer "no such task".
  EXPECT_TRUE(PumpUntil([&] { return dr->Read(id, 0, buffer, 4, &got) == 4; }));
  std::lock_guard<std::mutex> hold(tasks_.lock);
  // At least one, not exactly one: the polling reads at offset 0 may also have reached the task
  // before it was removed. The read at -1 came first, so it is entry 0.
  ASSERT_GE(offsets_.size(), 1u);
  EXPECT_EQ(offsets_[0], 4294967295LL);
}

TEST_F(HostsTest, TheDownloadHostFixesTheCacheFolderAndEveryHostFindsTaskAddresses) {
  // The user's chosen cache root: the engine's folder is the common library's temporary folder below it.
  std::wstring chosen = win::Utf8ToWide(vocora::testing::MakeTempDir("chosen")) + L"/";
  // Has to be set before the host is created, because creating it is what fixes the engine's cache
  // folder.
  static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"))
      ->SetString(L"CachePath.ini", L"Path", chosen.c_str());
  IZLNetworkDL* dl = nullptr;
  ASSERT_NE(CreateZLNetworkDLHost(&dl), 0);
  std::string folder;
  int32_t limit = 0;
  CDLTaskMgr::Instance()->GetCacheDir(&folder, &limit);
  EXPECT_EQ(limit, 500);
  EXPECT_EQ(folder, win::WideToUtf8(chosen + L"VocoraDL/Temp/"));
  EXPECT_EQ(win::Utf8ToWide(folder), CCachePathMgr::Instance().GetCantixTempPath());
  EXPECT_TRUE(PathFileExistsW(win::Utf8ToWide(folder).c_str()));
  DLCalls calls;
  int id = dl->Download(&calls, L"http://h/a", L"/tmp/a", 0, L"", L"");
  ASSERT_TRUE(WaitStarted(id));
  int ip = 0;
  uint16_t port = 0;
  EXPECT_EQ(dl->GetTaskIP(id, &ip, &port), 0);
  EXPECT_EQ(static_cast<uint32_t>(ip), 0x0100007fu);
  EXPECT_EQ(port, 0x5000);
}

}  // namespace
