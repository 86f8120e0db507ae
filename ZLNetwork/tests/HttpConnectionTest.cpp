#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CHttpConnection.h>
#include <ZLNetwork/SpareCpu.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "testing/peers/NginxPeer.h"
#include "testing/peers/PyServerPeer.h"
#include "testing/peers/TinyproxyPeer.h"

using namespace ZLNetwork;
using vocora::testing::peers::NginxPeer;
using vocora::testing::peers::PyServerPeer;
using vocora::testing::peers::TinyproxyPeer;

namespace {

// Records the events of one exchange.
struct Owner : IHttpCallback {
  void OnHttpConnected(uint32_t) override { Add("connected"); }
  void OnHttpHeader(uint32_t, const ResponseHead& head) override {
    std::lock_guard<std::mutex> hold(lock);
    status = head.status;
    events.push_back("header");
  }
  void OnHttpData(uint32_t, const ResponseHead&, const char* data, uint32_t length) override {
    std::lock_guard<std::mutex> hold(lock);
    body.append(data, length);
    ++pieces;
  }
  void OnHttpEnd(uint32_t, int error) override { Add("end " + std::to_string(error)); }
  void OnHttpClose(uint32_t, int reason) override { Add("close " + std::to_string(reason)); }
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(e);
    cv.notify_all();
  }
  // Waits for an "end" or "close" event and returns the first one ("" after the time-out).
  std::string WaitDone(int ms = 10000) {
    std::unique_lock<std::mutex> hold(lock);
    std::string found;
    cv.wait_for(hold, std::chrono::milliseconds(ms), [&] {
      for (const std::string& e : events)
        if (e.rfind("end", 0) == 0 || e.rfind("close", 0) == 0)
          return found = e, true;
      return false;
    });
    return found;
  }
  std::string Body() {
    std::lock_guard<std::mutex> hold(lock);
    return body;
  }
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::string> events;
  std::string body;
  int status = 0;
  int pieces = 0;
};

struct HttpConnectionTest : ::testing::Test {
  fund::mtshared_ptr<CHttpConnection> Make(uint16_t port, Owner* owner, const std::string& host = "127.0.0.1") {
    fund::mtshared_ptr<CHttpConnection> c = CConnectionMgr::Instance()->CreateHttpConnection(host, port);
    c->SetCallback(owner);
    return c;
  }
  // One GET, waited for; the first end or close event.
  std::string Get(uint16_t port, const std::string& path, Owner* owner) {
    fund::mtshared_ptr<CHttpConnection> c = Make(port, owner);
    if (!c->Request(path))
      return "refused";
    std::string done = owner->WaitDone();
    c->SetCallback(nullptr);
    return done;
  }
};

TEST_F(HttpConnectionTest, NginxContentLengthBodiesEndWithOnEnd) {
  NginxPeer nginx;
  std::string big = nginx.AddFile("big.bin", 300000);
  nginx.AddFile("empty.bin", "");
  ASSERT_TRUE(nginx.Start());
  Owner owner;
  EXPECT_EQ(Get(nginx.port(), "/big.bin", &owner), "end 0");
  EXPECT_EQ(owner.status, 200);
  EXPECT_EQ(owner.Body(), big);
  Owner empty;
  EXPECT_EQ(Get(nginx.port(), "/empty.bin", &empty), "end 0");
  EXPECT_EQ(empty.pieces, 0);
}

// A body of many blocks reaches its owner whole and in order whichever thread hands the loop's events on: the
// dispatch thread (a processor to spare) or the loop itself (none to spare), and a switch between them.
TEST_F(HttpConnectionTest, LargeBodiesArriveInOrderWhoeverDeliversThem) {
  NginxPeer nginx;
  std::string big = nginx.AddFile("big.bin", 3000000);
  ASSERT_TRUE(nginx.Start());
  // 2: the answer flips every 50 µs during the transfer.
  for (int spare : {0, 1, 2}) {
    std::atomic<bool> done{false};
    std::thread flipper;
    if (spare == 2)
      flipper = std::thread([&] {
        for (int i = 0; !done; ++i) {
          fund::ForceSpareCpu(i % 2);
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      });
    else
      fund::ForceSpareCpu(spare);
    Owner owner;
    EXPECT_EQ(Get(nginx.port(), "/big.bin", &owner), "end 0") << spare;
    done = true;
    if (flipper.joinable())
      flipper.join();
    EXPECT_TRUE(owner.Body() == big) << "spare " << spare << ": " << owner.Body().size() << " bytes";
  }
  fund::ForceSpareCpu(-1);
}

TEST_F(HttpConnectionTest, PythonPeerBodiesArriveExactly) {
  PyServerPeer py;
  ASSERT_TRUE(py.Start());
  struct Case {
    const char* path;
    std::string done;
    std::string body;
  } cases[] = {
      // One chunk per byte, each written on its own.
      {"/chunked/%00a%02b%0D%0Ac%FFend", "end 0", std::string("\0a\x02" "b\r\nc\xff" "end", 11)},
      // No length, no chunking: the body ends with the close.
      {"/eof/read-to-close%20body%00with%20a%20zero", "end 0", std::string("read-to-close body\0with a zero", 30)},
      // The transfer coding is read in any letter case and as a token of a list.
      {"/reply?header=Transfer-Encoding:%20Chunked&body=3%0D%0Aabc%0D%0A0%0D%0A%0D%0A", "end 0", "abc"},
      {"/reply?header=Transfer-Encoding:%20CHUNKED&body=2;ext=1%0D%0Axy%0D%0A0%0D%0A%0D%0A", "end 0", "xy"},
      {"/reply?header=Transfer-Encoding:%20identity,%20chunked&body=1%0D%0Az%0D%0A0%0D%0A%0D%0A", "end 0", "z"},
      // Broken coding: a chunk whose data is not followed by CRLF.
      {"/reply?header=Transfer-Encoding:%20chunked&body=1%0D%0Azz%0D%0A0%0D%0A%0D%0A", "end 1", "z"},
      // Cut short: closed inside the response.
      {"/short/100/abc", "close 1", "abc"},
      {"/close", "close 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Owner owner;
    EXPECT_EQ(Get(py.port(), c.path, &owner), c.done);
    EXPECT_EQ(owner.Body(), c.body);
  }
}

// Feeds a chunked body to the connection by hand, `step` bytes at a time, while a real request stands open
// against a peer that never answers.
std::string Decode(PyServerPeer& py, const std::string& wire, size_t step, std::string* done, int* pieces = nullptr) {
  Owner owner;
  fund::mtshared_ptr<CHttpConnection> c = CConnectionMgr::Instance()->CreateHttpConnection("127.0.0.1", py.port());
  c->SetCallback(&owner);
  EXPECT_TRUE(c->Request("/silence"));
  ResponseHead head;
  head.complete = true;
  head.status = 200;
  head.contentLength = -1;
  head.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
  head.headers["transfer-encoding"] = "chunked";
  c->OnResponseHead(head);
  for (size_t at = 0; at < wire.size(); at += step)
    c->OnData(head, wire.data() + at, static_cast<uint32_t>(std::min(step, wire.size() - at)));
  *done = owner.WaitDone(200);
  if (pieces)
    *pieces = owner.pieces;
  c->SetCallback(nullptr);
  c->Close();
  return owner.Body();
}

TEST_F(HttpConnectionTest, ChunkedBodySplitAtEveryByteArrivesExactly) {
  PyServerPeer py;
  ASSERT_TRUE(py.Start());
  std::string line62 = "6" + std::string(61, ' ');  // 62 characters: accepted
  std::string line63 = "5" + std::string(62, ' ');  // 63 characters: broken
  std::string wire = "5;name=value\r\nhello\r\n" + line62 + "\r\n world\r\n" + "1A\r\n" +
                     std::string(26, '\r') + "\r\n0\r\n\r\n";
  std::string expected = "hello world" + std::string(26, '\r');
  for (size_t step : {size_t(1), size_t(2), size_t(7), wire.size()}) {
    SCOPED_TRACE(step);
    std::string done;
    EXPECT_EQ(Decode(py, wire, step, &done), expected);
    EXPECT_EQ(done, "end 0");
  }
  std::string done;
  EXPECT_EQ(Decode(py, "1\r\na\r\n" + line63 + "\r\nhello\r\n0\r\n\r\n", 1, &done), "a");
  EXPECT_EQ(done, "end 1");
  // A size beyond the bound is not believed.
  EXPECT_EQ(Decode(py, "FFFFFFFFFFFF\r\nabc", 1, &done), "");
  EXPECT_EQ(done, "end 1");
}

TEST_F(HttpConnectionTest, ChunkDataIsPassedOnBeforeTheChunkIsComplete) {
  PyServerPeer py;
  ASSERT_TRUE(py.Start());
  // A 16 MiB chunk of which only 3000 bytes came: they are delivered already, nothing waits for the rest.
  std::string done;
  int pieces = 0;
  std::string got = Decode(py, "1000000\r\n" + std::string(3000, 'q'), 1000, &done, &pieces);
  EXPECT_EQ(got, std::string(3000, 'q'));
  EXPECT_EQ(pieces, 4);  // each read's share of the chunk, the first after the size line
  EXPECT_EQ(done, "");
}

TEST_F(HttpConnectionTest, SilenceGivesReasonThreeAfterTheTimeOut) {
  PyServerPeer py;
  ASSERT_TRUE(py.Start());
  Owner owner;
  fund::mtshared_ptr<CHttpConnection> c = Make(py.port(), &owner);
  c->SetTimeout(300);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->Request("/silence"));
  EXPECT_EQ(owner.WaitDone(), "close 3");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  c->SetCallback(nullptr);
}

TEST_F(HttpConnectionTest, ThroughTinyproxyTheRequestLineCarriesTheAbsoluteUrl) {
  NginxPeer nginx;
  std::string body = nginx.AddFile("p.txt", "through the proxy\n");
  ASSERT_TRUE(nginx.Start());
  TinyproxyPeer proxy;
  ASSERT_TRUE(proxy.Start());
  ProxyInfo info;
  info.type = kProxyHttp;
  info.ip = htonl(INADDR_LOOPBACK);
  info.port = htons(proxy.port());
  Owner owner;
  fund::mtshared_ptr<CHttpConnection> c = Make(nginx.port(), &owner);
  c->SetProxy(info);
  ASSERT_TRUE(c->Request("/p.txt"));
  EXPECT_EQ(owner.WaitDone(), "end 0");
  EXPECT_EQ(owner.Body(), body);
  std::string line = "GET http://127.0.0.1:" + std::to_string(nginx.port()) + "/p.txt HTTP/1.1\r\n";
  EXPECT_EQ(c->LastRequestHead().substr(0, line.size()), line);
  ASSERT_EQ(nginx.WaitAccessLog(1).size(), 1u);
  EXPECT_EQ(nginx.AccessLog()[0].request.rfind("GET /p.txt HTTP/1.", 0), 0u);
  c->SetCallback(nullptr);
}

TEST_F(HttpConnectionTest, LineBreaksOrControlsInTheHeadNeverReachTheWire) {
  PyServerPeer py;
  ASSERT_TRUE(py.Start());
  struct Case {
    const char* name;
    std::string path;
    std::string header;
  } cases[] = {
      {"CRLF in the path", "/reply?body=a HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /x", ""},
      {"LF in the path", "/reply\nX-Injected: 1", ""},
      {"control in the path", std::string("/reply\x01", 7), ""},
      {"NUL in the path", std::string("/reply\0X", 8), ""},
      {"LF inside a header value", "/reply", "X-A: b\nX-Injected: 1"},
      {"CR inside a header value", "/reply", "X-A: b\rX-Injected: 1"},
      {"control inside a header value", "/reply", "X-A: b\x7f"},
      {"an empty line ends the head early", "/reply", "X-A: b\r\n\r\nGET /x HTTP/1.1"},
      {"a line that is no header", "/reply", "X-A: b\r\nX-Injected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owner owner;
    fund::mtshared_ptr<CHttpConnection> conn = Make(py.port(), &owner);
    conn->AddHeader(c.header);
    EXPECT_FALSE(conn->Request(c.path));
    EXPECT_TRUE(conn->IsClosed());
    conn->SetCallback(nullptr);
  }
  // A good head with several extra lines and a tab in a value goes out as given.
  Owner owner;
  fund::mtshared_ptr<CHttpConnection> good = Make(py.port(), &owner);
  good->AddHeader("Range: bytes=0-1\r\nX-Tab: a\tb");
  ASSERT_TRUE(good->Request("/reply?body=ok"));
  EXPECT_EQ(owner.WaitDone(), "end 0");
  good->SetCallback(nullptr);
  std::vector<std::string> captures = py.Captures();
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].rfind("GET /reply?body=ok HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(captures[0].find("\r\nRange: bytes=0-1\r\nX-Tab: a\tb\r\n"), std::string::npos);
  EXPECT_EQ(captures[0].find("Injected"), std::string::npos);
}

}  // namespace

// A kept-alive connection whose response ended goes to another owner only once its owner let go of it: an owner
// still attached may yet close it (a task that stops), which would cut the other owner's request off unseen.
TEST_F(HttpConnectionTest, AFinishedConnectionIsHandedOnOnlyAfterItsOwnerLetsGo) {
  NginxPeer nginx;
  nginx.AddFile("a.txt", "first");
  ASSERT_TRUE(nginx.Start());
  Owner first;
  fund::mtshared_ptr<CHttpConnection> held = Make(nginx.port(), &first);
  ASSERT_TRUE(held->Request("/a.txt"));
  ASSERT_EQ(first.WaitDone(), "end 0");
  // Still attached: a second owner gets a connection of its own, and the first closing its own leaves it be.
  Owner second;
  fund::mtshared_ptr<CHttpConnection> other = Make(nginx.port(), &second);
  EXPECT_NE(other.get(), held.get());
  held->Close();
  held->SetCallback(nullptr);
  ASSERT_TRUE(other->Request("/a.txt"));
  EXPECT_EQ(second.WaitDone(), "end 0");
  EXPECT_EQ(second.Body(), "first");
  other->SetCallback(nullptr);
  // Let go of: the next owner is handed the kept-alive one.
  Owner third;
  fund::mtshared_ptr<CHttpConnection> reused = Make(nginx.port(), &third);
  EXPECT_EQ(reused.get(), other.get());
  ASSERT_TRUE(reused->Request("/a.txt"));
  EXPECT_EQ(third.WaitDone(), "end 0");
  reused->SetCallback(nullptr);
}
