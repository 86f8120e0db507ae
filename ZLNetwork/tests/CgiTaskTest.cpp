// CGI requests end to end against real servers: nginx, dante, tinyproxy and the Python server.
#include <gtest/gtest.h>
#include <ZLNetwork/CCgiTask.h>
#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CHttpConnection.h>
#include <ZLNetwork/ITaskNotifier.h>

#include <memory>
#include <string>

#include "CgiNotifier.h"
#include "testing/peers/DantePeer.h"
#include "testing/peers/NginxPeer.h"
#include "testing/peers/PyServerPeer.h"
#include "testing/peers/TinyproxyPeer.h"

namespace ZLNetwork {
namespace {

using vocora::testing::peers::DanteOptions;
using vocora::testing::peers::DantePeer;
using vocora::testing::peers::NginxPeer;
using vocora::testing::peers::PyServerPeer;
using vocora::testing::peers::TinyproxyOptions;
using vocora::testing::peers::TinyproxyPeer;

using cgitest::Notifier;
using cgitest::Outcome;

// One nginx for the whole suite; each test its own connection manager.
class CgiTest : public ::testing::Test {
 protected:
  // Both bodies have lengths that later tests depend on: a.txt is 3000 letters plus "end", 3003
  // bytes, long and repetitive so that compression shows in the byte count, and small.bin is ten
  // bytes that can be compared whole.
  static void SetUpTestSuite() {
    nginx_ = new NginxPeer();
    nginx_->AddFile("a.txt", std::string(3000, 'a') + "end");
    nginx_->AddFile("small.bin", "0123456789");
    ASSERT_TRUE(nginx_->Start());
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }

  // Runs one request from start to finish and returns its outcome. The notification count is read
  // before Start, so an answer that arrives at once still counts towards before + 1. The task
  // stays alive until the wait is over and Stop has returned.
  Outcome Run(const std::string& url, const std::string& headers = "", ProxyInfo proxy = ProxyInfo(),
              uint32_t timeout = 5000) {
    CgiRequest request;
    request.url = url;
    request.headers = headers;
    size_t before = notifier_.Count();
    auto task = std::make_unique<CCgiTask>(&notifier_, ++taskId_, &manager_);
    task->m_proxy = proxy;
    task->m_timeout = timeout;
    EXPECT_EQ(task->Start(request, true), 0) << url;
    EXPECT_TRUE(notifier_.Wait(before + 1)) << url;
    EXPECT_EQ(task->Stop(), 0);
    return notifier_.Last();
  }
  // Address and port go in network byte order. The tests below pass type 4 for tinyproxy, 6 for
  // the dante that asks for a login and 5 for the open dante.
  static ProxyInfo Proxy(int type, uint16_t port, const std::string& user = "", const std::string& password = "") {
    ProxyInfo p;
    p.type = type;
    p.ip = htonl(INADDR_LOOPBACK);
    p.port = htons(port);
    p.user = user;
    p.password = password;
    return p;
  }

  // Shared by the whole suite, so its access log keeps growing from test to test. Tests that check
  // the log therefore take its size first and look only at entries from that base on. The manager
  // is a member of the fixture instead, so no test inherits a kept connection from another.
  static NginxPeer* nginx_;
  CConnectionMgr manager_;
  Notifier notifier_;
  uint32_t taskId_ = 0;
};
NginxPeer* CgiTest::nginx_ = nullptr;

TEST(AnalyzeUrlTest, HostPortAndPathOrRefusal) {
  const struct {
    const char* url;
    bool ok;
    const char* host;
    uint16_t port;
    const char* path;
  } rows[] = {
      {"http://h/p?q=1", true, "h", 80, "/p?q=1"},
      {"http://h", true, "h", 80, "/"},
      {"http://h:8080?x=1", true, "h", 8080, "/?x=1"},
      {"http://h#frag", true, "h", 80, "/"},
      {"HTTP://Host:1/a#b", true, "Host", 1, "/a"},
      {"http://h:65535/", true, "h", 65535, "/"},
      {"http://h:0/", false, "", 0, ""},
      {"http://h:65536/", false, "", 0, ""},
      {"http://h:123456/", false, "", 0, ""},
      {"http://h:12a/", false, "", 0, ""},
      {"http://h:/", false, "", 0, ""},
      {"http://:80/", false, "", 0, ""},
      {"http:///p", false, "", 0, ""},
      {"http://u@h/", false, "", 0, ""},
      {"http://h /", false, "", 0, ""},
      {"https://h/", false, "", 0, ""},
      {"ftp://h/http://x/", false, "", 0, ""},
  };
  for (const auto& r : rows) {
    std::string host, path;
    uint16_t port = 0;
    ASSERT_EQ(AnalyzeUrl(r.url, &host, &port, &path), r.ok) << r.url;
    // For a refused URL only the return value is checked; the host, port and path in those rows
    // are fillers.
    if (!r.ok)
      continue;
    EXPECT_EQ(host, r.host) << r.url;
    EXPECT_EQ(port, r.port) << r.url;
    EXPECT_EQ(path, r.path) << r.url;
  }
}

TEST_F(CgiTest, GetAnswered200GivesResult0WithTheBody) {
  Outcome o = Run(nginx_->Url("/small.bin"));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.body, "0123456789");
  EXPECT_EQ(notifier_.Heads(), 1);
}

TEST_F(CgiTest, GzipBodyIsInflated) {
  size_t base = nginx_->AccessLog().size();
  Outcome o = Run(nginx_->Url("/a.txt"));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.body, std::string(3000, 'a') + "end");
  // nginx writes a log entry when it has finished with the request, which can be after the client
  // has its body, so the test waits for the entry.
  auto log = nginx_->WaitAccessLog(base + 1);
  ASSERT_EQ(log.size(), base + 1);
  EXPECT_LT(log[base].body_bytes, 3003u) << "the server sent it compressed";
}

// An error status still delivers its page: the result tells of the failure while status and body
// stay readable.
TEST_F(CgiTest, NotFoundGives108WithThePage) {
  Outcome o = Run(nginx_->Url("/missing"));
  EXPECT_EQ(o.result, kCgiHttpStatus);
  EXPECT_EQ(o.status, 404);
  EXPECT_NE(o.body.find("404"), std::string::npos);
}

TEST_F(CgiTest, RedirectChainIsFollowedAndALoopStopsAtTen) {
  size_t base = nginx_->AccessLog().size();
  // Three redirects and the file itself make four requests, hence base + 4 in the log.
  Outcome o = Run(nginx_->Url("/r302/r301/r302/small.bin"));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.body, "0123456789");
  EXPECT_EQ(nginx_->WaitAccessLog(base + 4).size(), base + 4);

  // The eleventh answer is still a 302 and is not followed; it is handed to the caller as an HTTP
  // status result. The log then holds 4 + 11 = 15 entries more than at the start.
  Outcome loop = Run(nginx_->Url("/loop"));
  EXPECT_EQ(loop.result, kCgiHttpStatus);
  EXPECT_EQ(loop.status, 302);
  EXPECT_EQ(nginx_->WaitAccessLog(base + 4 + 11).size(), base + 4 + 11) << "the first request and ten redirects";
}

TEST_F(CgiTest, RedirectToAnotherHostReplacesHostAndDropsCredentials) {
  PyServerPeer py;
  ASSERT_TRUE(py.Start());
  // The path carries the redirect target, so nginx sends the client on to the Python server under
  // the name localhost.
  std::string to = "/to/localhost:" + std::to_string(py.port()) + "/reply?body=moved";
  Outcome o = Run(nginx_->Url(to), "Host: wrong.example\r\nCookie: a=1\r\nAuthorization: Basic eA==\r\nX-Keep: 1\r\n");
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.body, "moved");
  auto captures = py.Captures();
  ASSERT_EQ(captures.size(), 1u);
  // The caller's own Host line must give way to the new host, and Cookie and Authorization must
  // not reach a host they were not meant for. X-Keep shows that the other header lines do travel
  // along.
  EXPECT_NE(captures[0].find("\r\nHost: localhost\r\n"), std::string::npos) << captures[0];
  EXPECT_EQ(captures[0].find("wrong.example"), std::string::npos);
  EXPECT_EQ(captures[0].find("Cookie"), std::string::npos);
  EXPECT_EQ(captures[0].find("Authorization"), std::string::npos);
  EXPECT_NE(captures[0].find("X-Keep: 1\r\n"), std::string::npos);
}

TEST_F(CgiTest, KeepAliveReusesOneConnectionForConsecutiveRequests) {
  size_t base = nginx_->AccessLog().size();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Run(nginx_->Url("/small.bin")).result, 0);
  auto log = nginx_->WaitAccessLog(base + 3);
  ASSERT_EQ(log.size(), base + 3);
  EXPECT_EQ(log[base].connection, log[base + 1].connection);
  EXPECT_EQ(log[base + 1].connection, log[base + 2].connection);
  // The count nginx keeps per connection stands at 3 on the last request, so nothing had used this
  // connection before the loop.
  EXPECT_EQ(log[base + 2].connection_requests, 3u) << "a new connection carried all three";

  // A reused connection starts from its defaults: the header lines of one request do not pile up.
  PyServerPeer py;
  ASSERT_TRUE(py.Start());
  std::string url = "http://127.0.0.1:" + std::to_string(py.port()) + "/reply?body=x";
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Run(url, "X-Once: " + std::to_string(i) + "\r\n").result, 0);
  auto captures = py.Captures();
  ASSERT_EQ(captures.size(), 3u);
  std::string& last = captures[2];
  // The first and the last occurrence are at the same position only if the line is not repeated.
  EXPECT_EQ(last.find("Accept-Encoding"), last.rfind("Accept-Encoding")) << last;
  EXPECT_EQ(last.find("X-Once: 0"), std::string::npos) << last;
  EXPECT_NE(last.find("X-Once: 2"), std::string::npos) << last;
}

TEST_F(CgiTest, Socks5WithUserAndPasswordAndSocks4ReachNginx) {
  DantePeer authed(DanteOptions{.auth = true});
  ASSERT_TRUE(authed.Start());
  Outcome o = Run(nginx_->Url("/small.bin"), "", Proxy(6, authed.port(), authed.user(), authed.password()));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.body, "0123456789");

  // The right login has just gone through the same manager, so this also shows that its connection
  // is not handed to a request with another password. The proxy refuses before any HTTP is
  // exchanged, hence no status, just "not connected".
  Outcome wrong = Run(nginx_->Url("/small.bin"), "", Proxy(6, authed.port(), authed.user(), "not-it"));
  EXPECT_EQ(wrong.result, kCgiNotConnected);

  DantePeer open;
  ASSERT_TRUE(open.Start());
  Outcome four = Run(nginx_->Url("/small.bin"), "", Proxy(5, open.port()));
  EXPECT_EQ(four.result, 0);
  EXPECT_EQ(four.body, "0123456789");
}

TEST_F(CgiTest, HttpProxyWithBasicAuthentication) {
  TinyproxyPeer proxy(TinyproxyOptions{.user = "pu", .password = "pp"});
  ASSERT_TRUE(proxy.Start());
  Outcome o = Run(nginx_->Url("/small.bin"), "", Proxy(4, proxy.port(), "pu", "pp"));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.body, "0123456789");
  // Here the proxy's refusal is itself an HTTP answer, so it comes back as status 407, unlike the
  // SOCKS refusal above.
  Outcome refused = Run(nginx_->Url("/small.bin"), "", Proxy(4, proxy.port()));
  EXPECT_EQ(refused.result, kCgiHttpStatus);
  EXPECT_EQ(refused.status, 407);
}

// The CONNECT handshake of the transport (handler type 4 over the HTTP reader), events taken as the manager would.
TEST_F(CgiTest, ConnectThroughTinyproxyWithBasicAuthAnd407GivesNoConnection) {
  TinyproxyPeer proxy(TinyproxyOptions{.user = "pu", .password = "pp"});
  ASSERT_TRUE(proxy.Start());
  // Declared before the loop, which keeps its address, so the queue is destroyed after it.
  MsgQueue queue;
  Communication loop(&queue);
  NetAddress target{htonl(INADDR_LOOPBACK), htons(nginx_->port())};
  NetAddress via{htonl(INADDR_LOOPBACK), htons(proxy.port())};
  // Plays the manager's part for one handler: pops events, notes their kinds in order, and sends
  // the GET once the connected event is in. It ends at the first head or close, or after 500
  // turns, so a silent peer cannot hang the test.
  auto run = [&](const std::string& user, const std::string& password, std::vector<int>* kinds, int* status) {
    uint32_t id = loop.CreateHandler(kHttpProxyHttp, target, via, user, password);
    ASSERT_NE(id, 0u);
    for (int i = 0; i < 500; ++i) {
      void* item = nullptr;
      bool popped;
      {
        // The scope ends before WaitForEvent and SendTo, so neither is called with the queue lock
        // held.
        fund::lock::scoped_lock<> hold(loop.QueueLock());
        popped = queue.Pop(item);
      }
      if (!popped) {
        loop.WaitForEvent(10);
        continue;
      }
      auto* e = static_cast<MsgObjImp<MelodexBinPacket>*>(item);
      if (e->handlerId != id)
        continue;  // the rest of an earlier run
      kinds->push_back(e->kind);
      if (e->kind == kMsgConnected) {
        std::string get = "GET /small.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        EXPECT_TRUE(loop.SendTo(id, target, get.data(), static_cast<uint32_t>(get.size())));
      }
      if (e->kind == kMsgHead)
        *status = e->head.status;
      // Stopping at the head can leave body events of this run in the queue; the next run skips
      // them by their handler id.
      if (e->kind == kMsgHead || e->kind == kMsgClosed)
        break;
    }
  };
  std::vector<int> kinds;
  int status = 0;
  run("pu", "pp", &kinds, &status);
  // Connected comes first and one head follows, so the proxy's own answer to CONNECT is not
  // reported as a head; the 200 belongs to nginx's reply.
  EXPECT_EQ(kinds, (std::vector<int>{kMsgConnected, kMsgHead}));
  EXPECT_EQ(status, 200);
  // The lambda appends, so the list must be empty before the second run.
  kinds.clear();
  run("", "", &kinds, &status);
  EXPECT_EQ(kinds, (std::vector<int>{kMsgClosed})) << "407: no connected event";
}

TEST(CgiPyTest, ChunkedShortAndSilentReplies) {
  PyServerPeer py;
  ASSERT_TRUE(py.Start());
  CConnectionMgr manager;
  Notifier notifier;
  // Does the work of CgiTest::Run without the fixture. The return type is deduced as a plain
  // value, so the outcome is a copy that outlives the local task.
  auto run = [&](const std::string& path, uint32_t timeout) {
    CgiRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(py.port()) + path;
    size_t before = notifier.Count();
    CCgiTask task(&notifier, 1, &manager);
    task.m_timeout = timeout;
    EXPECT_EQ(task.Start(request, true), 0);
    EXPECT_TRUE(notifier.Wait(before + 1));
    return notifier.Last();
  };
  Outcome chunked = run("/chunked/hello%20chunked%20world", 5000);
  EXPECT_EQ(chunked.result, 0);
  EXPECT_EQ(chunked.body, "hello chunked world");

  // The chunked request is already among the captures, so only the difference counts the attempts
  // of this one. A reply that breaks off is asked for again, yet the caller is notified once the
  // retries are used up.
  size_t before = py.Captures().size();
  Outcome cut = run("/short/100/only-this", 5000);
  EXPECT_EQ(cut.result, kCgiClosedInResponse);
  EXPECT_EQ(py.Captures().size() - before, 3u) << "one start and two retries";

  // The short timeout keeps the test quick. A peer that says nothing gives a result of its own,
  // distinct from one that closes midway.
  Outcome silent = run("/silence", 200);
  EXPECT_EQ(silent.result, kCgiTimeout);
}

TEST(CgiPyTest, ALengthThatCannotBeIsAnErrorAndOneGivenTwiceAlikeIsNot) {
  PyServerPeer py;
  ASSERT_TRUE(py.Start());
  CConnectionMgr manager;
  Notifier notifier;
  // The body "hello" is five bytes, so 5 is the true length. Negative, differing, malformed and
  // empty values are refused; 5 given twice, as two lines or as a list, leaves no doubt and is
  // accepted.
  struct Row {
    const char* headers;  // header= parameters of the reply
    int result;
  } rows[] = {
      {"&header=Content-Length:%20-5", kCgiClosedInResponse},
      {"&header=Content-Length:%205&header=Content-Length:%206", kCgiClosedInResponse},
      {"&header=Content-Length:%205,%206", kCgiClosedInResponse},
      {"&header=Content-Length:%205x", kCgiClosedInResponse},
      {"&header=Content-Length:", kCgiClosedInResponse},
      {"&header=Content-Length:%205&header=Content-Length:%205", kCgiOk},
      {"&header=Content-Length:%205,%205", kCgiOk},
  };
  uint32_t id = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.headers);
    CgiRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(py.port()) + "/reply?body=hello" + row.headers;
    // Server and notifier serve all rows, so both counts are taken afresh for each one.
    const size_t before = notifier.Count(), asked = py.Captures().size();
    CCgiTask task(&notifier, ++id, &manager);
    EXPECT_EQ(task.Start(request, true), 0);
    // Without a notification, Last would have no outcome of this row to give, so the test stops
    // here.
    ASSERT_TRUE(notifier.Wait(before + 1));
    Outcome o = notifier.Last();
    EXPECT_EQ(o.result, row.result);
    if (row.result == kCgiOk) {
      EXPECT_EQ(o.body, "hello");
    } else {
      EXPECT_EQ(o.body, "") << "no body of a reply whose length cannot be told";
      EXPECT_EQ(py.Captures().size() - asked, 3u) << "one start and two retries";
    }
  }
}

}  // namespace
}  // namespace ZLNetwork
