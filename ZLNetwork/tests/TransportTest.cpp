// The socket layer below the connections: packets, the response head parser, the proxies' reply parsers, and
// handlers made by the communication loop over real local sockets.
#include <gtest/gtest.h>
#include <ZLNetwork/CCommunication.h>
#include <ZLNetwork/CHttpClient.h>
#include <ZLNetwork/CHttpProxy.h>
#include <ZLNetwork/CSock4Proxy.h>
#include <ZLNetwork/CSock5Proxy.h>
#include <ZLNetwork/SpareCpu.h>

#include <win/clock.h>
#include <win/thread.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"

namespace ZLNetwork {
namespace {

TEST(PacketTest, MakePacketViewsTheBytesAndAssignCopiesThem) {
  char one = 'x';
  MelodexBinPacket* p = MakePacket(1, &one, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->length, 1u);
  EXPECT_EQ(p->Bytes(), &one);
  delete p;

  std::string big(20000, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7);
  bool plausible = false;
  MelodexBinPacket* source = MakePacket(static_cast<uint32_t>(big.size()), big.data(), &plausible);
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(plausible);
  MelodexBinPacket target;
  AssignPacket(source, &target);
  EXPECT_EQ(target.body.Capacity(), 32768u);
  EXPECT_EQ(std::string(target.Bytes(), target.length), big);
  delete source;
}

struct HeadCase {
  const char* lines;
  int status;
  const char* name;
  const char* value;
};

// Feeds `text` to a head parse and returns the head; `ok` says whether it was accepted as a head.
ResponseHead ParseAll(const std::string& text, bool* ok) {
  ResponseHead head;
  std::string status;
  *ok = true;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find("\r\n", at);
    std::string line = text.substr(at, nl - at);
    at = nl + 2;
    if (line.empty()) {
      FinishHead(&head, &status);
      break;
    }
    if (!AddHeadLine(&head, &status, line)) {
      *ok = false;
      break;
    }
  }
  return head;
}

TEST(ResponseHeadTest, LinesBecomeStatusAndLowerCaseHeaders) {
  const HeadCase cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type:text/html\r\n\r\n", 200, "content-type", "text/html"},
      {"HTTP/1.0 404 Not Found\r\ncontent-type:   text/html\r\n\r\n", 404, "content-type", "text/html"},
      {"HTTP/1.1 200 OK\r\nX-Empty:\r\n\r\n", 200, "x-empty", ""},
      {"HTTP/1.1 200 OK\r\nNo Colon Here\r\n\r\n", 200, "no colon here", ""},
      {"HTTP/1.1 200 OK\r\nA: 1\r\na: 2\r\n\r\n", 200, "a", "2"},
      {"HTTP/x OK\r\nA: 1\r\n\r\n", 0, "a", "1"},
  };
  for (const HeadCase& c : cases) {
    bool ok;
    ResponseHead head = ParseAll(c.lines, &ok);
    EXPECT_TRUE(ok) << c.lines;
    EXPECT_TRUE(head.complete);
    EXPECT_EQ(head.status, c.status) << c.lines;
    ASSERT_NE(head.Find(c.name), nullptr) << c.lines;
    EXPECT_EQ(*head.Find(c.name), c.value) << c.lines;
    EXPECT_EQ(head.contentLength, -1);
  }
  bool ok;
  ResponseHead head = ParseAll("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\nX-Dfolder-Message-Status: 7\r\n\r\n", &ok);
  EXPECT_EQ(head.contentLength, 99999999999LL);  // lengths over 2 GiB are kept
  EXPECT_EQ(head.messageStatus, 7);
  EXPECT_EQ(head.raw, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\nX-Dfolder-Message-Status: 7\r\n");
  ParseAll("SSH-2.0-OpenSSH\r\n\r\n", &ok);
  EXPECT_FALSE(ok) << "a status line that is not HTTP's";
}

// Copies of a head share their header table; a change to one copy (or to the original) leaves the others as they
// were.
TEST(ResponseHeadTest, CopiesOfAHeadAreIndependentValues) {
  bool ok;
  ResponseHead head = ParseAll("HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n", &ok);
  ResponseHead copy = head;
  ResponseHead other = copy;
  copy.headers["a"] = "changed";
  copy.headers.emplace("c", "3");
  EXPECT_EQ(*head.Find("a"), "1");
  EXPECT_EQ(head.Find("c"), nullptr);
  EXPECT_EQ(*other.Find("a"), "1");
  EXPECT_EQ(*copy.Find("a"), "changed");
  EXPECT_EQ(copy.headers.size(), 3u);
  head.headers.clear();
  EXPECT_TRUE(head.headers.empty());
  EXPECT_EQ(*other.Find("b"), "2");
  ResponseHead fresh;
  EXPECT_TRUE(fresh.headers.empty());
  EXPECT_EQ(fresh.Find("a"), nullptr);
  fresh.headers.try_emplace(std::string("x")).first->second = "y";
  EXPECT_EQ(*fresh.Find("x"), "y");
}

TEST(ResponseHeadTest, ContentLengthIsOneListOfAgreeingDigitsOrInvalid) {
  struct Row {
    const char* lines;  // header lines after the status line
    int64_t length;
    bool invalid;
  } rows[] = {
      {"", -1, false},
      {"Content-Length: 42\r\n", 42, false},
      {"Content-Length: 0\r\n", 0, false},
      {"Content-Length: 42 \t\r\n", 42, false},
      {"Content-Length: 42, 42\r\n", 42, false},
      {"Content-Length: 42\r\ncontent-length: 42\r\n", 42, false},
      {"Content-Length: 99999999999999999999\r\n", INT64_MAX, false},
      {"Content-Length: -5\r\n", -1, true},
      {"Content-Length: +5\r\n", -1, true},
      {"Content-Length:\r\n", -1, true},
      {"Content-Length: 4 2\r\n", -1, true},
      {"Content-Length: 0x10\r\n", -1, true},
      {"Content-Length: 42,\r\n", -1, true},
      {"Content-Length: 42, 43\r\n", -1, true},
      {"Content-Length: 42\r\nContent-Length: 43\r\n", -1, true},
  };
  for (const Row& row : rows) {
    bool ok;
    ResponseHead head = ParseAll(std::string("HTTP/1.1 200 OK\r\n") + row.lines + "\r\n", &ok);
    EXPECT_TRUE(ok) << row.lines;
    EXPECT_EQ(head.contentLength, row.length) << row.lines;
    EXPECT_EQ(head.lengthInvalid, row.invalid) << row.lines;
  }
  // The reader gives such a head up, unless the body is chunked (the coding then frames it).
  auto parse = [](const std::string& bytes) {
    CHttpClient<MelodexBinPacket> reader(nullptr);
    reader.m_state = 2;
    reader.m_recv = bytes;
    return reader.ParseHead();
  };
  EXPECT_EQ(parse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello"), -1);
  EXPECT_EQ(parse("HTTP/1.1 200 OK\r\nContent-Length: -1\r\nTransfer-Encoding: chunked\r\n\r\n"), 1);
  EXPECT_EQ(parse("HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello"), 1);
}

TEST(ProxyReplyTest, Socks5ReplyIsParsedByItsAddressType) {
  NetAddress bound;
  const char v4[] = {5, 0, 0, 1, 10, 0, 0, 1, 0x1F, static_cast<char>(0x90), 'X'};
  EXPECT_EQ(ParseSocks5Reply(v4, sizeof(v4), &bound), 10);
  EXPECT_EQ(bound.port, htons(8080));
  EXPECT_EQ(ParseSocks5Reply(v4, 9, &bound), 0) << "cut short: wait";
  const char name[] = {5, 0, 0, 3, 3, 'a', 'b', 'c', 0, 80, 'X'};
  EXPECT_EQ(ParseSocks5Reply(name, sizeof(name), &bound), 10);
  char v6[23] = {5, 0, 0, 4};
  EXPECT_EQ(ParseSocks5Reply(v6, 21, &bound), 0);
  EXPECT_EQ(ParseSocks5Reply(v6, 23, &bound), 22);
  const char refused[] = {5, 2, 0, 1};
  EXPECT_EQ(ParseSocks5Reply(refused, sizeof(refused), &bound), -1);
  const char badType[] = {5, 0, 0, 9, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ParseSocks5Reply(badType, sizeof(badType), &bound), -1);

  const char granted[8] = {0, 0x5A};
  EXPECT_EQ(ParseSocks4Reply(granted, 2), 0) << "the reply is 8 bytes";
  EXPECT_EQ(ParseSocks4Reply(granted, 8), 1);
  const char denied[8] = {0, 0x5B};
  EXPECT_EQ(ParseSocks4Reply(denied, 8), -1);

  NetAddress from;
  const char fragment[] = {0, 0, 1, 1, 1, 2, 3, 4, 0, 80, 'p'};
  EXPECT_EQ(ParseSocks5Datagram(fragment, sizeof(fragment), &from), -1);
}

TEST(ProxyReplyTest, ConnectReplyEndsAtItsHeadAndCarriesCredentialsOnlyWithAUser) {
  int status = 0;
  std::string reply = "HTTP/1.1 200 Connection established\r\nX: y\r\n\r\nTUNNEL";
  EXPECT_EQ(ParseConnectReply(reply.data(), reply.size(), &status), static_cast<int>(reply.size() - 6));
  EXPECT_EQ(status, 200);
  std::string partial = "HTTP/1.1 200 OK\r\n";
  EXPECT_EQ(ParseConnectReply(partial.data(), partial.size(), &status), 0);
  std::string endless(70000, 'a');
  EXPECT_EQ(ParseConnectReply(endless.data(), endless.size(), &status), -1);

  NetAddress target{htonl(0x7F000001), htons(8080)};
  std::string plain = BuildConnectRequest(target, "", "");
  EXPECT_EQ(plain.find("Proxy-Authorization"), std::string::npos);
  EXPECT_EQ(plain.rfind("CONNECT 127.0.0.1:8080 HTTP/1.1\r\n", 0), 0u);
  std::string auth = BuildConnectRequest(target, "u", "p");
  EXPECT_NE(auth.find("Proxy-Authorization: Basic dTpw\r\n"), std::string::npos);
}

// A communication loop with its own queue; events are taken out as the connection manager would.
class LoopTest : public ::testing::Test {
 protected:
  struct Event {
    int kind;
    uint32_t id;
    std::string data;
  };
  // Waits (at most 5 s by default) until an event of `kind` arrived for `id`; collects every event for `id` on the way.
  bool WaitFor(uint32_t id, int kind, int tenths_ms = 500) {
    for (int i = 0; i < tenths_ms; ++i) {
      void* item = nullptr;
      bool popped;
      {
        fund::lock::scoped_lock<> hold(loop_.QueueLock());
        popped = queue_.Pop(item);
      }
      if (!popped) {
        loop_.WaitForEvent(10);
        continue;
      }
      auto* e = static_cast<MsgObjImp<MelodexBinPacket>*>(item);
      if (e->handlerId != id)
        continue;
      events_.push_back({e->kind, e->handlerId, std::string(e->packet.Bytes(), e->kind == kMsgData ? e->packet.length : 0)});
      if (e->kind == kind)
        return true;
    }
    return false;
  }
  int Count(int kind) {
    int n = 0;
    for (auto& e : events_)
      n += e.kind == kind;
    return n;
  }
  static NetAddress Loopback(uint16_t port) { return NetAddress{htonl(INADDR_LOOPBACK), htons(port)}; }

  MsgQueue queue_;
  Communication loop_{&queue_};
  std::vector<Event> events_;
};

using zltest::ListenOnLoopback;

// A one-shot server on 127.0.0.1 that sends `reply` to its first client and closes.
class OneShotServer {
 public:
  explicit OneShotServer(std::string reply) {
    fd_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this, reply] {
      int c = accept(fd_, nullptr, nullptr);
      if (c >= 0) {
        win::Send(c, reply.data(), static_cast<int>(reply.size()), 0);
        shutdown(c, SHUT_WR);
        char sink[256];
        while (recv(c, sink, sizeof(sink), 0) > 0) {
        }
        close(c);
      }
    });
  }
  ~OneShotServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
  std::thread thread_;
};

TEST_F(LoopTest, FortyThousandBytesArriveInOrderInEventsOfAtMost16384) {
  std::string sent(40000, '\0');
  for (size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<char>(i % 251);
  OneShotServer server(sent);
  uint32_t id = loop_.CreateHandler(kTcpClient, Loopback(server.port()), NetAddress(), "", "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor(id, kMsgClosed));
  std::string got;
  for (auto& e : events_) {
    if (e.kind == kMsgData) {
      EXPECT_LE(e.data.size(), 16384u);
      got += e.data;
    }
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(Count(kMsgConnected), 1);
  EXPECT_EQ(Count(kMsgClosed), 1);
}

// After activity the loop polls without sleeping for a moment (latency of the next reply), on the real clock: with
// the test clock held it still goes back to sleeping in its waits instead of spinning for good.
TEST_F(LoopTest, LoopSleepsAgainAfterActivityWithTheClockHeld) {
  win::InstallManualClock(5000);
  OneShotServer server(std::string(1000, 'x'));
  uint32_t id = loop_.CreateHandler(kTcpClient, Loopback(server.port()), NetAddress(), "", "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor(id, kMsgClosed));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint64_t before = loop_.LoopPasses();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Asleep, the loop passes about once per 10 ms wait; spinning it would pass tens of thousands of times.
  EXPECT_LT(loop_.LoopPasses() - before, 100u);
}

// With no processor to spare the loop does not poll awake after activity: a byte every millisecond costs a pass
// or two each, not the hundred-odd of a 100 µs spin.
TEST_F(LoopTest, LoopDoesNotSpinWhenNoProcessorIsSpare) {
  fund::ForceSpareCpu(0);
  uint16_t port = 0;
  int listener = ListenOnLoopback(&port);
  ASSERT_NE(port, 0);
  std::thread trickle([listener] {
    int c = accept(listener, nullptr, nullptr);
    for (int i = 0; i < 40 && c >= 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      send(c, "\x02", 1, MSG_NOSIGNAL);
    }
    if (c >= 0)
      close(c);
  });
  const uint64_t before = loop_.LoopPasses();
  uint32_t id = loop_.CreateHandler(kTcpClient, Loopback(port), NetAddress(), "", "");
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(WaitFor(id, kMsgClosed));
  trickle.join();
  close(listener);
  fund::ForceSpareCpu(-1);
  EXPECT_LT(loop_.LoopPasses() - before, 400u) << "the loop polled awake with no processor to spare";
}

TEST_F(LoopTest, ClosedPortGivesOneClosedEventAndNoConnected) {
  uint16_t port;
  {
    OneShotServer gone("");
    port = gone.port();
  }
  uint32_t id = loop_.CreateHandler(kTcpClient, Loopback(port), NetAddress(), "", "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor(id, kMsgClosed));
  WaitFor(id, -1, 30);  // nothing more comes
  EXPECT_EQ(Count(kMsgClosed), 1);
  EXPECT_EQ(Count(kMsgConnected), 0);
}

TEST_F(LoopTest, IdsAreUsedUpByFailuresAndHandlersGoAfterClose) {
  EXPECT_EQ(loop_.CreateHandler(11, NetAddress(), NetAddress(), "", ""), 0u);
  uint32_t a = loop_.CreateHandler(kUdp, Loopback(0), NetAddress(), "", "");
  // A UDP bind to an address this computer does not have fails.
  EXPECT_EQ(loop_.CreateHandler(kUdp, NetAddress{htonl(0x01020304), 0}, NetAddress(), "", ""), 0u);
  uint32_t b = loop_.CreateHandler(kUdp, Loopback(0), NetAddress(), "", "");
  EXPECT_EQ(b, a + 2);
  EXPECT_TRUE(WaitFor(a, kMsgConnected));
  loop_.SetSpeed(a, 4, 50);
  loop_.CloseHandler(a);
  loop_.CloseHandler(b);
  for (int i = 0; i < 200 && loop_.HandlerCount() != 0; ++i)
    Sleep(5);
  EXPECT_EQ(loop_.HandlerCount(), 0u);
  EXPECT_FALSE(loop_.SendTo(a, Loopback(9), "x", 1));
}

TEST_F(LoopTest, HttpReaderPostsOneHeadAndTheBodyAfterIt) {
  std::string body(30000, 'b');
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 30000\r\nTransfer-Encoding: identity\r\n\r\n" + body);
  uint32_t id = loop_.CreateHandler(kHttpClient, Loopback(server.port()), NetAddress(), "", "");
  ASSERT_TRUE(WaitFor(id, kMsgClosed));
  EXPECT_EQ(Count(kMsgHead), 1);
  std::string got;
  for (auto& e : events_)
    if (e.kind == kMsgData)
      got += e.data;
  EXPECT_EQ(got, body);
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_[0].kind, kMsgConnected);
  EXPECT_EQ(events_[1].kind, kMsgHead);
}

TEST_F(LoopTest, HostileHeadEndsTheConnectionWithoutAHeadEvent) {
  const std::string replies[] = {
      "SSH-2.0-OpenSSH_9.2\r\n\r\n",
      "HTTP/1.1 200 OK\r\n" + std::string(70000, 'x'),
      [] {
        std::string many = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 300; ++i)
          many += "X-" + std::to_string(i) + ": y\r\n";
        return many + "\r\n";
      }(),
  };
  for (const std::string& reply : replies) {
    events_.clear();
    OneShotServer server(reply);
    uint32_t id = loop_.CreateHandler(kHttpClient, Loopback(server.port()), NetAddress(), "", "");
    ASSERT_TRUE(WaitFor(id, kMsgClosed)) << reply.substr(0, 30);
    EXPECT_EQ(Count(kMsgHead), 0) << reply.substr(0, 30);
  }
}

// A server on 127.0.0.1 that sends `first` to its first client, then `second` once released, and closes.
class TwoPartServer {
 public:
  TwoPartServer(std::string first, std::string second) {
    fd_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this, first, second] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0)
        return;
      win::Send(c, first.data(), static_cast<int>(first.size()), 0);
      while (!release_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Blocking: a large part goes out as the client reads.
      for (size_t at = 0; at < second.size();) {
        int sent = win::Send(c, second.data() + at, static_cast<int>(second.size() - at), 0);
        if (sent <= 0)
          break;
        at += sent;
      }
      shutdown(c, SHUT_WR);
      char sink[256];
      while (recv(c, sink, sizeof(sink), 0) > 0) {
      }
      close(c);
    });
  }
  ~TwoPartServer() {
    release_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  void Release() { release_ = true; }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
  std::atomic<bool> release_{false};
  std::thread thread_;
};

// A reader that may not read yet (rate limit, read divisor) stops watching its socket until its time comes on the
// clock; returning without reading would keep the socket readable and the loop passing without end.
TEST_F(LoopTest, RateLimitedReaderPausesOnTheClockInsteadOfSpinning) {
  win::ManualClock& clock = win::InstallManualClock(100000);
  std::string first(50000, 'a'), second(50000, 'b');
  TwoPartServer server("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + first, second);
  uint32_t id = loop_.CreateHandler(kHttpClient, Loopback(server.port()), NetAddress(), "", "");
  ASSERT_NE(id, 0u);
  loop_.SetSpeed(id, 1, 100);  // 100 bytes a millisecond
  ASSERT_TRUE(WaitFor(id, kMsgData));
  // 101 ms later the bytes read so far (at least 16,384) are above the limit.
  clock.Advance(101);
  server.Release();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  uint64_t before = loop_.LoopPasses();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(loop_.LoopPasses() - before, 20u) << "the loop spins on the paused socket";
  // Once the window has passed, reading goes on and every byte arrives in order.
  clock.Advance(1000);
  ASSERT_TRUE(WaitFor(id, kMsgClosed));
  std::string got;
  for (auto& e : events_)
    if (e.kind == kMsgData)
      got += e.data;
  EXPECT_EQ(got, first + second);
}

// The divisor skips readiness passes (only every fourth one reads here) but loses nothing and needs no clock.
TEST_F(LoopTest, DivisorSkipsReadinessButEveryByteArrives) {
  std::string body(2000000, 'd');
  TwoPartServer server("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n", body);
  uint32_t id = loop_.CreateHandler(kHttpClient, Loopback(server.port()), NetAddress(), "", "");
  ASSERT_NE(id, 0u);
  loop_.SetSpeed(id, 4, 0);
  ASSERT_TRUE(WaitFor(id, kMsgHead));
  server.Release();
  ASSERT_TRUE(WaitFor(id, kMsgClosed));
  std::string got;
  for (auto& e : events_)
    if (e.kind == kMsgData)
      got += e.data;
  EXPECT_EQ(got, body);
  EXPECT_EQ(Count(kMsgClosed), 1);
}

// A body that arrives faster than the events are taken: several blocks are read per readiness and handed over
// to the event slots; with the queue full the reader keeps what it read, and every byte still arrives once, in
// order, in events of at most 16,384 bytes.
TEST_F(LoopTest, BodyBlocksKeepTheirOrderThroughAFullQueue) {
  win::SetClock(nullptr);  // the loop retries a full queue after 30 ms on the clock
  std::string body(6 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>((i * 7 + i / 16384) % 253);
  TwoPartServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                           body.substr(0, 100),
                       body.substr(100));
  uint32_t id = loop_.CreateHandler(kHttpClient, Loopback(server.port()), NetAddress(), "", "");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor(id, kMsgHead));
  server.Release();
  // Nothing is taken out meanwhile: 256 events of 16,384 bytes are less than the body.
  auto queued = [&] {
    fund::lock::scoped_lock<> hold(loop_.QueueLock());
    return queue_.Count();
  };
  for (int i = 0; i < 200 && queued() < 256; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(queued(), 256);
  ASSERT_TRUE(WaitFor(id, kMsgClosed, 5000));
  std::string got;
  size_t largest = 0;
  for (auto& e : events_) {
    if (e.kind == kMsgData) {
      largest = std::max(largest, e.data.size());
      got += e.data;
    }
  }
  EXPECT_LE(largest, 16384u);
  EXPECT_TRUE(got == body) << "got " << got.size() << " of " << body.size() << " bytes";
  EXPECT_EQ(Count(kMsgClosed), 1);
}

// Body counts are 64-bit: past 4 GiB of a longer reply a partly filled block still reads on. Compared in 32 bits,
// the count of a 5 GiB reply would pass its length at 1 GiB and the reader would stop reading while it held bytes.
TEST_F(LoopTest, BodyCountOfAReplyOver4GiBIsComparedIn64Bits) {
  win::InstallManualClock(5000);  // the 3 s batching bound never passes
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  CHttpClient<MelodexBinPacket> reader(&loop_);
  reader.m_socket = pair[0];
  reader.m_state = 2;
  sock::NonBlocking(reader.m_socket);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5368709220\r\n\r\n";
  ASSERT_EQ(write(pair[1], head.data(), head.size()), static_cast<ssize_t>(head.size()));
  EXPECT_TRUE(reader.OnRead(reader.m_socket));
  ASSERT_TRUE(reader.m_headPosted);
  EXPECT_EQ(reader.m_head.contentLength, 5368709220);
  // As if 1 GiB and 100 bytes (the 32-bit rest of the length) had come, 10 of them still held.
  ASSERT_EQ(write(pair[1], "0123456789", 10), 10);
  EXPECT_TRUE(reader.OnRead(reader.m_socket));
  ASSERT_EQ(reader.BodyHeld(), 10u);
  reader.m_bodyCount = (1ull << 30) + 100;
  ASSERT_EQ(write(pair[1], "abcdef", 6), 6);
  EXPECT_TRUE(reader.OnRead(reader.m_socket));
  EXPECT_EQ(reader.BodyHeld(), 16u) << "the reader stopped reading";
  int unread = -1;
  ioctl(pair[0], FIONREAD, &unread);
  EXPECT_EQ(unread, 0);
  close(pair[1]);
  // The rest of the reply never comes: what is held goes out before the closed event.
  EXPECT_TRUE(reader.OnRead(reader.m_socket));
  std::string got;
  void* item = nullptr;
  while (queue_.Pop(item)) {
    auto* e = static_cast<MsgObjImp<MelodexBinPacket>*>(item);
    if (e->kind == kMsgData)
      got += std::string(e->packet.Bytes(), e->packet.length);
  }
  EXPECT_EQ(got, "0123456789abcdef");
}

}  // namespace
}  // namespace ZLNetwork
