/*
 * Drives the download engine through its command entry: a test packs a command code and its
 * arguments into a StreamParam, passes it to DownloadControl and unpacks the answer in the same
 * field order. The fixture swaps in fake download tasks that record what they were started with,
 * and it captures log lines, so tests can check what reached a task. A start is not part of the
 * answer, so tests pump until the fake reports it and then read the record under its lock. The
 * engine behind the commands is shared by all CDownload objects, and each test ends by quitting
 * it.
 */
#include <ZLNetwork/CDownload.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <CantixCommon/LogSinkForTest.h>

#include <filesystem>

#include <win/net.h>

#include "EngineTestSupport.h"
#include "testing/TestHome.h"

using namespace ZLNetwork;
using namespace enginetest;

namespace {

// The engine calls back into this object through the two lambdas of SetUp, so it has to be quit
// while these members still exist. A test's own CDownload is already destroyed when TearDown runs,
// which is why a temporary one sends the quit.
class CDownloadTest : public ::testing::Test {
 protected:
  // Changes one factory in a copy of the current parts and sets the copy, so the other parts stay
  // as they were.
  void SetUp() override {
    EngineParts parts = GetEngineParts();
    parts.createDownload = [this](ITaskCallback*, uint32_t id, const std::string&) -> IDLTask* {
      return new FakeDLTask(&tasks_, id);
    };
    SetEngineParts(parts);
    melodex::SetLogSinkForTest([this](unsigned long level, const std::wstring& line) {
      // The lock lets engine threads add lines while a test counts them.
      std::lock_guard<std::mutex> hold(logLock_);
      log_.push_back(line);
    });
  }
  void TearDown() override {
    // The tasks go with the engine, before the fixture that counts them.
    CDownload(nullptr).DownloadControl(Cmd(CDownload::kQuit));
    // Cleared after the quit, so lines logged during shutdown are still captured; a sink left in
    // place would point at a destroyed fixture.
    melodex::SetLogSinkForTest({});
  }

  // Compares whole lines, not parts of them.
  int LogCount(const std::wstring& line) {
    std::lock_guard<std::mutex> hold(logLock_);
    return static_cast<int>(std::count(log_.begin(), log_.end(), line));
  }
  // [result, id] of a Download command.
  std::pair<int32_t, int32_t> Download(CDownload& d, const std::wstring& url, int32_t flags = 0) {
    // The order is URL, path, flags, header. A range would follow the header only with the ranged
    // flag, so this helper suits plain downloads.
    StreamParam s = Cmd(CDownload::kDownload);
    s << url << std::wstring(L"/tmp/x") << flags << std::wstring();
    StreamParam a = d.DownloadControl(s);
    // Success is 0, so starting from -1 keeps an unread field from passing as one.
    int32_t result = -1, id = -1;
    a >> result >> id;
    return {result, id};
  }
  // Takes the lock itself, so it must not be called by a test that already holds tasks_.lock.
  bool Started(uint32_t id) {
    std::lock_guard<std::mutex> hold(tasks_.lock);
    return std::count(tasks_.started.begin(), tasks_.started.end(), id) > 0;
  }

  Receiver receiver_;
  FakeDLTask::Shared tasks_;
  std::mutex logLock_;
  std::vector<std::wstring> log_;
};

TEST_F(CDownloadTest, UnknownCodesAnswerExactlyTwo) {
  CDownload d(&receiver_);
  for (int32_t code : {25, -1, 1000}) {
    StreamParam a = d.DownloadControl(Cmd(code));
    // Checked before the read, because extraction shortens the stream. Four bytes are the single
    // int32_t that follows.
    ASSERT_EQ(a.size(), 4u) << code;
    int32_t v = 0;
    a >> v;
    EXPECT_EQ(v, 2) << code;
  }
  // A stream without even a code is no command either.
  StreamParam a = d.DownloadControl(StreamParam());
  EXPECT_EQ(a.size(), 4u);
}

// Ids count up from the base before use: base 1000 gives 1001, then 1002. Had the second base of
// 5000 been taken, the next id would be 5001.
TEST_F(CDownloadTest, TaskBaseIdCountsOnlyTheFirstTime) {
  CDownload d(&receiver_);
  StreamParam base = Cmd(CDownload::kSetTaskBaseID);
  base << int32_t(1000);
  EXPECT_EQ(d.DownloadControl(base).size(), 0u);
  EXPECT_EQ(Download(d, L"http://a/1"), std::make_pair(0, 1001));
  StreamParam again = Cmd(CDownload::kSetTaskBaseID);
  again << int32_t(5000);
  d.DownloadControl(again);
  EXPECT_EQ(Download(d, L"http://a/2"), std::make_pair(0, 1002));
  EXPECT_TRUE(PumpUntil([&] { return Started(1001) && Started(1002); }));
}

TEST_F(CDownloadTest, DownloadsRunInQueueOrderFromIdOne) {
  CDownload d(&receiver_);
  EXPECT_EQ(Download(d, L"http://a/1").second, 1);
  EXPECT_EQ(Download(d, L"http://a/2").second, 2);
  ASSERT_TRUE(PumpUntil([&] { return Started(1) && Started(2); }));
  // Locked only after the pumping is over: the condition above locks the same non-recursive mutex,
  // and holding it here earlier would deadlock.
  std::lock_guard<std::mutex> hold(tasks_.lock);
  // Comparing the whole vector checks the order and also that nothing was started twice.
  EXPECT_EQ(tasks_.started, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(tasks_.requests[1].url, "http://a/1");
  EXPECT_EQ(tasks_.requests[1].path, L"/tmp/x");
}

// With kDLRanged in the flags, two int64_t values, first and last position, are read after the
// header.
TEST_F(CDownloadTest, RangedDownloadReadsItsRange) {
  CDownload d(&receiver_);
  StreamParam s = Cmd(CDownload::kDownload);
  s << std::wstring(L"http://a/r") << std::wstring(L"") << int32_t(kDLRanged) << std::wstring(L"X-A: b")
    << int64_t(100) << int64_t(199);
  d.DownloadControl(s);
  ASSERT_TRUE(PumpUntil([&] { return Started(1); }));
  std::lock_guard<std::mutex> hold(tasks_.lock);
  EXPECT_EQ(tasks_.requests[1].rangeStart, 100);
  EXPECT_EQ(tasks_.requests[1].rangeEnd, 199);
  EXPECT_EQ(tasks_.requests[1].header, "X-A: b");
  // The request carries the sequence id of the CDownload that queued it.
  EXPECT_EQ(tasks_.requests[1].requester, d.SequenceId());
}

TEST_F(CDownloadTest, AfterQuitEveryCommandAnswersEmptyAndLogs) {
  CDownload d(&receiver_);
  EXPECT_EQ(d.DownloadControl(Cmd(CDownload::kQuit)).size(), 0u);
  EXPECT_TRUE(CDownload::IsQuitting());
  for (int32_t code = 0; code <= 25; ++code)
    EXPECT_EQ(d.DownloadControl(Cmd(code)).size(), 0u) << code;
  // Codes 0 to 25 make 26 commands with one line each. The first quit logs no such line, or the
  // count would be 27.
  EXPECT_EQ(LogCount(L"ZLDL: CDownload::DownloadControl Quit"), 26);
  // The raw entry does nothing at all, not even the line.
  char bytes[4] = {0, 0, 0, 0};
  char* out = nullptr;
  int outLength = 0;
  d.DownloadControl2(bytes, 4, &out, outLength);
  EXPECT_EQ(LogCount(L"ZLDL: CDownload::DownloadControl Quit"), 26);
  // An object made after the quit gets sequence id 0, and queueing directly with the manager is
  // refused with kNotRunning.
  CDownload late(&receiver_);
  EXPECT_EQ(late.SequenceId(), 0u);
  EXPECT_EQ(CDLTaskMgr::Instance()->QueueDownload(&receiver_, DLRequest(), nullptr), CDLTaskMgr::kNotRunning);
}

// A read command carries the addresses of a buffer and a counter, which have a meaning only inside
// this process. The same bytes are therefore tried on both entries: the raw one must leave both
// targets untouched, the stream one fills them.
TEST_F(CDownloadTest, ReadIsTakenInProcessOnlyNotAsRawBytes) {
  CDownload d(&receiver_);
  Download(d, L"http://a/read");
  ASSERT_TRUE(PumpUntil([&] { return Started(1); }));
  char buffer[8] = {};
  int count = 0;
  StreamParam s = Cmd(CDownload::kRead);
  // The fields are task id, offset, target buffer, its capacity and where to put the number of
  // bytes read.
  s << int32_t(1) << int64_t(0) << static_cast<char*>(buffer) << int32_t(8) << &count;
  // Copied out before s is used as a command, so both entries see identical bytes.
  std::vector<char> raw(s.data(), s.data() + s.size());
  char* out = nullptr;
  int outLength = 0;
  d.DownloadControl2(raw.data(), static_cast<int>(raw.size()), &out, outLength);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(count, 0);
  StreamParam a = d.DownloadControl(s);
  int32_t result = -1;
  a >> result;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(buffer[0], 'R');
  EXPECT_EQ(count, 1);
  // Unknown ids answer 4.
  StreamParam other = Cmd(CDownload::kRead);
  other << int32_t(77) << int64_t(0) << static_cast<char*>(buffer) << int32_t(8) << &count;
  a = d.DownloadControl(other);
  a >> result;
  EXPECT_EQ(result, 4);
}

// Both kinds of empty input are tried, a null pointer with a length and a valid pointer with
// length 0. A proper command then runs, yet out and outLength keep their values: the raw entry
// hands back no answer here, and the effect shows only in the started task.
TEST_F(CDownloadTest, RawEntryRunsOtherCommandsAndIgnoresEmptyInput) {
  CDownload d(&receiver_);
  char* out = nullptr;
  int outLength = 0;
  d.DownloadControl2(nullptr, 4, &out, outLength);
  char one[4] = {};
  d.DownloadControl2(one, 0, &out, outLength);
  StreamParam s = Cmd(CDownload::kDownload);
  s << std::wstring(L"http://a/raw") << std::wstring(L"") << int32_t(0) << std::wstring();
  std::vector<char> raw(s.data(), s.data() + s.size());
  d.DownloadControl2(raw.data(), static_cast<int>(raw.size()), &out, outLength);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outLength, 0);
  EXPECT_TRUE(PumpUntil([&] { return Started(1); }));
}

TEST_F(CDownloadTest, FindCommandsAnswerTheTaskOrZeros) {
  CDownload d(&receiver_);
  Download(d, L"http://a/find");
  ASSERT_TRUE(PumpUntil([&] { return Started(1); }));
  struct Case {
    StreamParam cmd;
    int32_t id;
    std::wstring path;
    int64_t size;
  };
  StreamParam byId = Cmd(CDownload::kFindTaskByID);
  byId << int32_t(1);
  StreamParam missing = Cmd(CDownload::kFindTaskByID);
  missing << int32_t(9);
  StreamParam byUrl = Cmd(CDownload::kFindTaskByUrl);
  byUrl << std::wstring(L"http://a/find");
  StreamParam otherUrl = Cmd(CDownload::kFindTaskByUrl);
  otherUrl << std::wstring(L"http://a/find2");
  // The last row differs from the stored URL by one added character, so a match on the beginning
  // alone would fail the test.
  Case cases[] = {{byId, 1, L"/tmp/x", 1000}, {missing, 0, L"", 0}, {byUrl, 1, L"/tmp/x", 1000}, {otherUrl, 0, L"", 0}};
  for (Case& c : cases) {
    StreamParam a = d.DownloadControl(c.cmd);
    int32_t id = -1;
    // The starting values differ from both the found and the not-found answer, so a field that was
    // not written shows up.
    std::wstring path = L"?";
    int64_t size = -1, done = -1;
    a >> id >> path >> size >> done;
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(size, c.size);
    // The fake task reports 250 of 1000 bytes done; a miss answers zeros in all four fields.
    EXPECT_EQ(done, c.id ? 250 : 0);
    // Nothing may follow the four fields.
    EXPECT_EQ(a.size(), 0u);
  }
  StreamParam ip = Cmd(CDownload::kFindTaskIp);
  ip << int32_t(1);
  StreamParam a = d.DownloadControl(ip);
  uint32_t address = 0;
  uint16_t port = 0;
  a >> address >> port;
  EXPECT_EQ(address, 0x0100007fu);
  EXPECT_EQ(port, 0x5000);
  // An unknown id still gets a full-sized answer: 4 bytes of address and 2 of port, all zero.
  for (int32_t code : {CDownload::kFindTaskIp, CDownload::kFindTaskTcpIp}) {
    StreamParam none = Cmd(code);
    none << int32_t(12345);
    StreamParam z = d.DownloadControl(none);
    ASSERT_EQ(z.size(), 6u);
    EXPECT_EQ(std::string(z.data(), 6), std::string(6, '\0'));
  }
}

// The first command leaves out the limit and gets 100. The second is ignored as a whole, so
// neither its folder nor its limit of 7 shows up.
TEST_F(CDownloadTest, CacheDirCountsOnceWithALimitOf100WhenAbsent) {
  CDownload d(&receiver_);
  StreamParam s = Cmd(CDownload::kSetDownloadCacheDir);
  s << std::wstring(L"/cache/one");
  d.DownloadControl(s);
  StreamParam again = Cmd(CDownload::kSetDownloadCacheDir);
  again << std::wstring(L"/cache/two") << int32_t(7);
  d.DownloadControl(again);
  std::string folder;
  int32_t size = 0;
  CDLTaskMgr::Instance()->GetCacheDir(&folder, &size);
  EXPECT_EQ(folder, "/cache/one");
  EXPECT_EQ(size, 100);
}

TEST_F(CDownloadTest, ConfiguredProxyReachesNewTasks) {
  CDownload d(&receiver_);
  StreamParam s = Cmd(CDownload::kSetProxy);
  // The order is type, address, port, user, password, with the port in host byte order.
  s << int32_t(3) << std::wstring(L"127.0.0.1") << uint16_t(3128) << std::wstring(L"u") << std::wstring(L"p");
  EXPECT_EQ(d.DownloadControl(s).size(), 0u);
  Download(d, L"http://a/proxied");
  ASSERT_TRUE(PumpUntil([&] { return Started(1); }));
  std::lock_guard<std::mutex> hold(tasks_.lock);
  ProxyInfo p = tasks_.proxies[1];
  EXPECT_EQ(p.type, kProxyHttp);
  EXPECT_EQ(p.ip, 0x0100007fu);
  EXPECT_EQ(p.port, htons(3128));
  EXPECT_EQ(p.user, "u");
  EXPECT_EQ(p.password, "p");
}

TEST_F(CDownloadTest, SystemProxyModeReadsOnlyTheType) {
  setenv("http_proxy", "http://127.0.0.2:8118", 1);
  // Both spellings are removed, so an exclusion list on the machine running the test cannot turn
  // the proxy off.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  CDownload d(&receiver_);
  StreamParam s = Cmd(CDownload::kSetProxy);
  s << int32_t(5) << std::wstring(L"10.0.0.1") << uint16_t(1);
  d.DownloadControl(s);
  Download(d, L"http://a/sys");
  ASSERT_TRUE(PumpUntil([&] { return Started(1); }));
  std::lock_guard<std::mutex> hold(tasks_.lock);
  EXPECT_EQ(tasks_.proxies[1].type, kProxyHttp);
  EXPECT_EQ(tasks_.proxies[1].ip, htonl(0x7f000002));
  EXPECT_EQ(tasks_.proxies[1].port, htons(8118));
}

// One setting gives two outcomes, because the exclusion list is applied to each task's URL:
// files.inside.test ends in .inside.test and goes direct, while outside.test matches no entry and
// uses the proxy.
TEST_F(CDownloadTest, SystemProxyHonoursNoProxyPerUrl) {
  setenv("http_proxy", "http://127.0.0.2:8118", 1);
  setenv("no_proxy", "localhost,.inside.test", 1);
  CDownload d(&receiver_);
  StreamParam s = Cmd(CDownload::kSetProxy);
  s << int32_t(5);
  d.DownloadControl(s);
  Download(d, L"http://files.inside.test/a");
  Download(d, L"http://outside.test/b");
  ASSERT_TRUE(PumpUntil([&] { return Started(1) && Started(2); }));
  std::lock_guard<std::mutex> hold(tasks_.lock);
  EXPECT_EQ(tasks_.proxies[1].type, kProxyDirect);
  EXPECT_EQ(tasks_.proxies[2].type, kProxyHttp);
  EXPECT_EQ(tasks_.proxies[2].port, htons(8118));
}

// The answer is an errno value, with ENOENT for the missing source. The destination is created all
// the same, so its existence does not prove success.
TEST_F(CDownloadTest, EncryptAFileWithoutSourceStillMakesTheDestination) {
  CDownload d(&receiver_);
  std::string home = vocora::testing::TestHome();
  std::wstring src = win::MultiByteToWide(home + "/missing.bin", CP_UTF8);
  std::wstring dst = win::MultiByteToWide(home + "/out.bin", CP_UTF8);
  StreamParam s = Cmd(CDownload::kEncryptAFile);
  s << src << dst << uint8_t(0);
  StreamParam a = d.DownloadControl(s);
  int32_t result = 0;
  a >> result;
  EXPECT_EQ(result, ENOENT);
  EXPECT_TRUE(std::filesystem::exists(home + "/out.bin"));
}

// No task has id 42. The first four commands answer 0 without reporting that, so 0 does not mean a
// task was found; remove does report it, with the same 4 that a read of an unknown id gets.
TEST_F(CDownloadTest, QueueOnlyCommandsAnswerZeroAndRemoveAnswersFour) {
  CDownload d(&receiver_);
  for (int32_t code : {CDownload::kStop, CDownload::kResume, CDownload::kCgiRemove, CDownload::kTcpClose}) {
    StreamParam s = Cmd(code);
    s << int32_t(42);
    StreamParam a = d.DownloadControl(s);
    int32_t r = -1;
    a >> r;
    EXPECT_EQ(r, 0) << code;
  }
  StreamParam rm = Cmd(CDownload::kRemove);
  rm << int32_t(42);
  StreamParam a = d.DownloadControl(rm);
  int32_t r = -1;
  a >> r;
  EXPECT_EQ(r, 4);
}

TEST_F(CDownloadTest, CgiCompletionAfterUseNotify2ArrivesOnAnEngineThreadWithoutAPost) {
  // Starts from the parts already set, so the fixture's fake download tasks stay in place beside
  // the fake CGI task.
  EngineParts parts = GetEngineParts();
  parts.createCgi = [](ITaskCallback*, uint32_t id) -> ICgiTask* { return new FakeCgiTask(id); };
  SetEngineParts(parts);
  CDownload d(&receiver_);
  d.DownloadControl(Cmd(CDownload::kUseNotify2));
  StreamParam s = Cmd(CDownload::kCgiGet);
  s << std::wstring(L"http://a/cgi") << std::wstring(L"") << int32_t(0);
  StreamParam a = d.DownloadControl(s);
  int32_t result = -1, id = -1;
  a >> result >> id;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(id, 1);
  // Sleeps instead of pumping: a pump would also deliver a posted message and hide the difference
  // under test. The wait ends after five seconds.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (receiver_.Count() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(receiver_.Count(), 1u);
  Receiver::Got got = receiver_.At(0);
  EXPECT_TRUE(got.viaNotify2);
  EXPECT_NE(got.thread, GetCurrentThreadId());
  StreamParam n(got.bytes.data(), got.bytes.size());
  uint32_t taskId = 0;
  int32_t kind = 0;
  // A notification begins with the task id and a kind; 3 is the final result.
  n >> taskId >> kind;
  EXPECT_EQ(taskId, 1u);
  EXPECT_EQ(kind, 3);
  MSG m;
  // Only looks for the notification message, on any window of this thread. Finding none shows that
  // the result was not posted as well.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, kNotifyMessage, kNotifyMessage, PM_NOREMOVE));
}

}  // namespace
