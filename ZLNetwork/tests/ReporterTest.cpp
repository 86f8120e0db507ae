// The statistics reporter: the record a CGI request files, the body it sends, its 120 s passes on the injected
// clock, re-queueing what the engine refuses, and a whole report through the real engine to the Python server.
#include <ZLNetwork/CDownload.h>
#include <ZLNetwork/CReporter.h>
#include <gtest/gtest.h>

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/LogSinkForTest.h>
#include <CantixCommon/SharedInstance.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <win/clock.h>

#include "EngineTestSupport.h"
#include "testing/peers/PyServerPeer.h"

using namespace ZLNetwork;

namespace {

// An engine face that records every command and answers CgiPost with `error` and ids from 100 upward.
class FakeFace : public CDownloadPure {
 public:
  explicit FakeFace(int32_t error) : CDownloadPure(nullptr), error_(error) {}
  StreamParam DownloadControl(StreamParam command) override {
    std::lock_guard<std::mutex> hold(lock_);
    // The copy is stored before the code is read, because >> consumes bytes; the tests can then
    // read each recorded command from its start.
    commands_.push_back(command);
    int32_t code = -1;
    command >> code;
    StreamParam answer;
    // A post is answered with the error and then an id. A refusal gives id 0 and does not advance
    // id_, so the first accepted post gets 100 and the second 101.
    if (code == CDownload::kCgiPost)
      answer << error_ << static_cast<int32_t>(error_ ? 0 : ++id_);
    return answer;
  }
  void DownloadControl2(char*, int, char**, int&) override {}
  // Returns a copy taken under the lock, as the reporter's thread may be adding commands while a
  // test looks.
  std::vector<StreamParam> Commands() {
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
  }

 private:
  std::mutex lock_;
  std::vector<StreamParam> commands_;
  int32_t error_;
  int32_t id_ = 99;
};

// The fields of a form body.
std::string Field(const std::string& body, const std::string& name) {
  // The added '&' lets the first field match like the others, and the '=' keeps "data" from
  // matching "data2".
  size_t at = ("&" + body).find("&" + name + "=");
  if (at == std::string::npos)
    return "<absent>";
  // The extra '&' in front makes `at` the index of the name in the body itself. For "a=1&b=2" and
  // "b", at is 4 and from is 6, where the 2 stands. For the last field the end is npos, and substr
  // then stops at the end of the body.
  size_t from = at + name.size() + 1;
  return body.substr(from, body.find('&', from) - from);
}

// Waits (real time) until `done` holds, at most about 5 s.
bool WaitFor(const std::function<bool()>& done) {
  // Sleeps in real time because the reporter works on its own thread, which needs time to run even
  // when the manual clock stands still. The condition is tried once more after the loop.
  for (int i = 0; i < 5000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

ReportItem Item(int32_t status, const std::string& redirects = std::string()) {
  ReportItem item;
  item.data = 1;
  // Each status but 200 gets error 108 in both fields, including the 302 of the redirect case.
  item.data2 = item.data3 = status == 200 ? 0 : 108;
  item.data4 = status;
  item.url = "http://cgi.example/q";
  item.head = "HTTP/1.1 " + std::to_string(status) + " X head=40 body=3";
  item.redirects = redirects;
  return item;
}

TEST(Reporter, AddressComesFromTheStatisticsHostSettingUntilSet) {
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  ASSERT_NE(store, nullptr);
  // The address belongs to the class, not to one reporter, so the value found here is put back at
  // the end for the tests that follow.
  const std::string before = CReporter::Address();
  // An empty address means none is set, and Address then builds one from the host setting.
  CReporter::SetAddress("");
  EXPECT_EQ(CReporter::Address(), "http://stat.vocora.invalid/fcgi-bin/player_stat.fcg?pcachetime=");
  // No SetAddress call follows this change, so Address has to read the setting again rather than
  // keep the host it used before.
  store->SetString(L"SERVER_", L"StatBase", L"http://127.0.0.1:8123");
  EXPECT_EQ(CReporter::Address(), "http://127.0.0.1:8123/fcgi-bin/player_stat.fcg?pcachetime=");
  // StatBase is still stored at this point, which shows that an address set by hand wins over the
  // setting.
  CReporter::SetAddress("http://a.test/s?pcachetime=");
  EXPECT_EQ(CReporter::Address(), "http://a.test/s?pcachetime=");
  store->DeleteKey(L"SERVER_", L"StatBase");
  CReporter::SetAddress(before);
}

TEST(Reporter, BodyCarriesUrlHeadAndTrailByStatus) {
  FakeFace face(0);
  CReporter reporter(&face);
  // The url goes out when the status is not 200 or there is a redirect trail, the head only when
  // the status is not 200, and the trail whenever there is one. So 200 with "a;b;" fills reserve6
  // and reserve8 but leaves reserve7 empty. In the escaped form a space becomes '+', while '.',
  // '/' and ';' become %2E, %2F and %3B.
  struct Case {
    int32_t status;
    std::string trail, reserve6, reserve7, reserve8;
  } cases[] = {
      {200, "", "", "", ""},
      {404, "", "http%3A%2F%2Fcgi%2Eexample%2Fq", "HTTP%2F1%2E1+404+X+head%3D40+body%3D3", ""},
      {200, "a;b;", "http%3A%2F%2Fcgi%2Eexample%2Fq", "", "a%3Bb%3B"},
      {302, "a;", "http%3A%2F%2Fcgi%2Eexample%2Fq", "HTTP%2F1%2E1+302+X+head%3D40+body%3D3", "a%3B"},
  };
  for (const Case& c : cases) {
    std::string body = reporter.BuildBody(Item(c.status, c.trail));
    EXPECT_EQ(Field(body, "reserve6"), c.reserve6) << c.status;
    EXPECT_EQ(Field(body, "reserve7"), c.reserve7) << c.status;
    EXPECT_EQ(Field(body, "reserve8"), c.reserve8) << c.status;
    EXPECT_EQ(Field(body, "data4"), std::to_string(c.status));
  }
  // Before any user information.
  EXPECT_EQ(reporter.BuildBody(Item(200)).rfind("data_type=25&version=0&uin=0&guid=&method=0&data=1&", 0), 0u);
  // User information applies to bodies built after the call. The braces and the dash of the guid
  // are escaped as well, so {AB-1} becomes %7BAB%2D1%7D.
  reporter.SetUserInfo(3012, 42, "{AB-1}");
  std::string body = reporter.BuildBody(Item(200));
  EXPECT_EQ(Field(body, "version"), "3012");
  EXPECT_EQ(Field(body, "uin"), "42");
  EXPECT_EQ(Field(body, "guid"), "%7BAB%2D1%7D");
}

TEST(Reporter, LongBodyStaysInItsRoomWithoutAHalfEscape) {
  FakeFace face(0);
  CReporter reporter(&face);
  for (size_t extra = 0; extra < 3; ++extra) {
    ReportItem item = Item(500);
    // The 1500 slashes alone come to 4500 escaped bytes, more than the body has room for, so the
    // cut falls inside the url.
    item.url = "http://h/" + std::string(1500 + extra, '/');  // each '/' becomes three bytes
    std::string body = reporter.BuildBody(item);
    EXPECT_LE(body.size(), CReporter::kBodyRoom - 1);
    // The longest body is one byte under the room. An escape that does not fit is left out whole,
    // which can cost up to two more bytes and gives kBodyRoom - 3 as the lower limit.
    EXPECT_GE(body.size(), CReporter::kBodyRoom - 3);
    size_t percent = body.rfind('%');
    // The last '%' must still have its two digits: a body ending in "%2" would give percent + 3
    // one past the size.
    EXPECT_LE(percent + 3, body.size()) << extra;
  }
}

TEST(Reporter, CgiRecordKeepsTheStatusLineAndSizesNeverHeadLinesOrQueries) {
  ResponseHead head;
  head.status = 404;
  // The cookie line is there to be left out: of the raw head, only the status line and the total
  // length may reach the record.
  head.raw = "HTTP/1.1 404 Not Found\r\nSet-Cookie: session=s3cr3t\r\nContent-Length: 5\r\n";
  std::list<std::string> redirects{"http://a.example/x?key=k1", "/y#frag"};
  // The error 108 is stored in both data2 and data3, while the HTTP status goes to data4.
  ReportItem item = MakeCgiReport(108, head, 5, "http://cgi.example/q?key=abc&uin=1", redirects);
  EXPECT_EQ(item.data, 1u);
  EXPECT_EQ(item.data2, 108);
  EXPECT_EQ(item.data3, 108);
  EXPECT_EQ(item.data4, 404);
  EXPECT_EQ(item.url, "http://cgi.example/q");
  EXPECT_EQ(item.head, "HTTP/1.1 404 Not Found head=" + std::to_string(head.raw.size()) + " body=5");
  EXPECT_EQ(item.redirects, "http://a.example/x;/y;");
  // No head at all (the request never got one): nothing to say.
  EXPECT_EQ(MakeCgiReport(112, ResponseHead(), 0, "http://h/", {}).head, "");
}

// Puts the reporter on a manual clock and collects its log lines. The clock must be installed
// before a test creates its reporter, so that the 120 s are counted on it. The lines sit behind a
// lock because they can arrive from the reporter's thread.
class ReporterPass : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = &win::InstallManualClock(1000);
    melodex::SetLogSinkForTest([this](unsigned long, const std::wstring& line) {
      std::lock_guard<std::mutex> hold(logLock_);
      log_.push_back(line);
    });
  }
  // The sink captures this fixture, so it has to be removed before the fixture is destroyed.
  void TearDown() override { melodex::SetLogSinkForTest({}); }
  // Matches a whole line, not a part of one.
  bool Logged(const std::wstring& line) {
    std::lock_guard<std::mutex> hold(logLock_);
    return std::find(log_.begin(), log_.end(), line) != log_.end();
  }
  win::ManualClock* clock_ = nullptr;
  std::mutex logLock_;
  std::vector<std::wstring> log_;
};

TEST_F(ReporterPass, RefusedRecordsStayQueuedForTheNextPass) {
  // Each post is refused with error 5, so no record leaves the queue for good.
  FakeFace face(5);
  CReporter reporter(&face);
  for (int i = 0; i < 3; ++i)
    reporter.Report(Item(404));
  // Stops one millisecond short of the interval. The real sleep below gives the reporter's thread
  // the chance to start a pass too early, which the empty command list would then reveal.
  clock_->Advance(CReporter::kIntervalMs - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(face.Commands().empty()) << "no pass before 120 s";
  clock_->Advance(1);
  ASSERT_TRUE(WaitFor([&] { return Logged(L"ZLDL: [report] 3 items left"); }));
  EXPECT_TRUE(WaitFor([&] { return reporter.QueuedCount() == 3; }));
  EXPECT_EQ(face.Commands().size(), 3u);
  // The next pass tries them again, with one queued meanwhile last.
  reporter.Report(Item(500));
  clock_->Advance(CReporter::kIntervalMs);
  // Three refused posts from the first pass plus four from the second make seven.
  ASSERT_TRUE(WaitFor([&] { return face.Commands().size() == 7; }));
  std::vector<StreamParam> commands = face.Commands();
  // Commands 3 to 5 are the refused 404 records and command 6 is the 500 queued later, so
  // re-queued records must go ahead of newer ones.
  for (size_t i = 3; i < 7; ++i) {
    int32_t code = 0, flags = 0;
    std::wstring url, header;
    std::vector<char> body;
    commands[i] >> code >> url >> header >> flags >> body;
    EXPECT_EQ(Field(std::string(body.begin(), body.end()), "data4"), i < 6 ? "404" : "500");
  }
}

TEST_F(ReporterPass, SentRecordsGoAsCgiPostsAndFinishedOnesAreRemoved) {
  FakeFace face(0);
  CReporter reporter(&face);
  reporter.Report(Item(404));
  reporter.Report(Item(200, "a;"));
  clock_->Advance(CReporter::kIntervalMs);
  ASSERT_TRUE(WaitFor([&] { return face.Commands().size() == 2; }));
  EXPECT_TRUE(WaitFor([&] { return reporter.QueuedCount() == 0; }));
  for (StreamParam command : face.Commands()) {
    // The starting values differ from the expected ones, so a field missing from the command fails
    // its check instead of passing by chance.
    int32_t code = 0, flags = -1, type = 0;
    std::wstring url, header = L"x";
    std::vector<char> body;
    command >> code >> url >> header >> flags >> body >> type;
    EXPECT_EQ(code, CDownload::kCgiPost);
    std::wstring prefix(L"http://stat.vocora.invalid/fcgi-bin/player_stat.fcg?pcachetime=");
    ASSERT_EQ(url.rfind(prefix, 0), 0u);
    // Something must follow pcachetime=, and the next check allows only digits and a minus sign
    // there.
    EXPECT_NE(url.size(), prefix.size());
    EXPECT_EQ(url.find_first_not_of(L"-0123456789", prefix.size()), std::wstring::npos);
    EXPECT_EQ(header, L"");
    EXPECT_EQ(flags, 0) << "the reporter's own requests are never reported";
    EXPECT_EQ(std::string(body.begin(), body.end()).rfind("data_type=25&", 0), 0u);
    EXPECT_EQ(type, 1);
    // Nothing may be left over once the type is read, so the six fields are the whole command.
    EXPECT_EQ(command.size(), 0u);
  }
  // The engine says a request ended: the reporter frees it.
  StreamParam done;
  // The id comes first; 100 is what the fake engine gave to the first post.
  done << uint32_t(100) << int32_t(3) << int32_t(0);
  reporter.OnTaskNotify(done);
  StreamParam direct;
  direct << uint32_t(101) << int32_t(3) << int32_t(0);
  // The same notification as a raw buffer, for the second post. Both entry points must lead to a
  // remove command.
  reporter.OnTaskNotify2(const_cast<char*>(direct.data()), static_cast<int>(direct.size()));
  std::vector<StreamParam> commands = face.Commands();
  // Two posts, then one remove for each. Commands 2 and 3 must name ids 100 and 101, in the order
  // of the notifications.
  ASSERT_EQ(commands.size(), 4u);
  for (size_t i = 2; i < 4; ++i) {
    int32_t code = 0;
    uint32_t id = 0;
    commands[i] >> code >> id;
    EXPECT_EQ(code, CDownload::kCgiRemove);
    EXPECT_EQ(id, 100 + i - 2);
  }
}

TEST_F(ReporterPass, StopEndsTheThreadAtOnceAndNothingIsSentAfter) {
  FakeFace face(0);
  CReporter reporter(&face);
  // Stop comes before Report, so the record is still accepted into the queue but no pass picks it
  // up, even after two intervals.
  reporter.Stop();
  reporter.Report(Item(404));
  clock_->Advance(CReporter::kIntervalMs * 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(face.Commands().empty());
  EXPECT_EQ(reporter.QueuedCount(), 1u);
}

// A reported CGI request through the engine, then the reporter's own POST through the engine again, to the
// Python server.
TEST_F(ReporterPass, ReportedCgiRequestReachesTheStatisticsCgi) {
  vocora::testing::peers::PyServerPeer server;
  ASSERT_TRUE(server.Start());
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // Must be set before the pass, or the post would go to the default host instead of the local
  // server.
  CReporter::SetAddress(base + "/fcgi-bin/player_stat.fcg?pcachetime=");
  enginetest::Receiver receiver;
  {
    CDownload engine(&receiver);
    StreamParam user = enginetest::Cmd(CDownload::kSetUserInfo);
    // These three values must come back as version, uin and guid in the posted body.
    user << int32_t(7) << int32_t(99) << std::wstring(L"G1");
    engine.DownloadControl(user);
    StreamParam get = enginetest::Cmd(CDownload::kCgiGet);
    // The query makes the server answer 404 with a cookie, and also carries a key. Neither the
    // cookie value nor the key may appear in the report.
    std::string url = base + "/reply?status=404&header=Set-Cookie:%20sid%3Ds3cr3t&body=gone&key=abc";
    // The final 1 is the flags field and lets this request be reported; the reporter's own posts
    // carry 0 there, so a report does not cause another.
    get << std::wstring(url.begin(), url.end()) << std::wstring() << int32_t(1);
    StreamParam answer = engine.DownloadControl(get);
    int32_t error = -1;
    answer >> error;
    ASSERT_EQ(error, 0);
    ASSERT_TRUE(enginetest::PumpUntil([&] { return receiver.Count() == 1; }));
    // The clock may move only after the record is queued, otherwise the pass could find the queue
    // empty and the post would have to wait for another interval.
    ASSERT_TRUE(WaitFor([] { return CReporter::Instance()->QueuedCount() == 1; }));
    clock_->Advance(CReporter::kIntervalMs);
    // The first capture is the GET and the second is the reporter's POST.
    ASSERT_TRUE(enginetest::PumpUntil([&] { return server.Captures().size() == 2; }));
    engine.DownloadControl(enginetest::Cmd(CDownload::kQuit));
  }
  std::string post = server.Captures()[1];
  EXPECT_EQ(post.rfind("POST /fcgi-bin/player_stat.fcg?pcachetime=", 0), 0u) << post;
  EXPECT_NE(post.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  // Skips the four bytes of the blank line that ends the request head.
  std::string body = post.substr(post.find("\r\n\r\n") + 4);
  EXPECT_EQ(Field(body, "version"), "7");
  EXPECT_EQ(Field(body, "uin"), "99");
  EXPECT_EQ(Field(body, "guid"), "G1");
  EXPECT_EQ(Field(body, "data2"), "108");
  EXPECT_EQ(Field(body, "data4"), "404");
  EXPECT_EQ(Field(body, "reserve6"), "http%3A%2F%2F127%2E0%2E0%2E1%3A" + std::to_string(server.port()) + "%2Freply");
  // Only the start is compared, because the head size that follows depends on what the server
  // sends.
  EXPECT_EQ(Field(body, "reserve7").rfind("HTTP%2F1%2E1+404+Test+head%3D", 0), 0u) << body;
  // Searches the whole request, so the request line and headers are covered as well as the body.
  EXPECT_EQ(post.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(post.find("abc"), std::string::npos);
}

}  // namespace
