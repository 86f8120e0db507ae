// The UDP channel and its reliable send queue, through a relay to an echo peer on the loopback.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <uv.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <orbSocket/Buffer.h>
#include <orbSocket/UdpChannel.h>

#include "OrbTestSupport.h"
#include "PeerSockets.h"
#include "Relay.h"

using namespace orbsocket;
using orbtest::Logs;
using orbtest::LoopTest;
using orbtest::PlainUdp;
using orbtest::Relay;
using orbtest::WaitUntil;

namespace {

// Sends numbered messages through a UDP channel to relays that drop datagrams by rule, and checks
// when they are resent, answered, timed out or cancelled. The text "m" plus the cookie travels to
// the relay and back as an echo; the sink reads the cookie from it and cancels that message, which
// ends its resending. The sink records the channel's calls under a lock, because they come on the
// loop thread while the tests read from their own. Time is moved by hand: Step sets the clock and
// then waits until relay and sink agree on the number of datagrams, so checks made after it see a
// settled state. Each table case calls Fresh first, which makes cookies start at 1 again.
std::string Payload(uint32_t cookie) { return "m" + std::to_string(cookie); }

// Records every call of the channel; on an echo it cancels the message, as a host matching replies does.
class ChannelSink : public IChannelSink, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  struct Sent {
    uint32_t cookie;
    uint64_t at;
    uint16_t port;
  };
  // Shared by cancelled and timed-out messages; a time-out reports no retry number, so that field
  // is -1 there.
  struct Ended {
    uint32_t cookie;
    int retry;
    int send;
    uint64_t at;
  };

  ChannelSink(uint64_t base, IOLoop* loop) : m_base(base), m_loop(loop) {}

  void OnConnect(int result) override {
    std::lock_guard<std::mutex> lock(m_lock);
    NoteThread();
    connects.push_back(result);
    // Calls of different kinds share this list, so a test can check their order, such as time-outs
    // before the close.
    events.push_back("connect " + std::to_string(result));
  }
  void OnSend(uint32_t cookie, IConstBuffer* buffer, const IPEndPoint& dest) override {
    std::lock_guard<std::mutex> lock(m_lock);
    NoteThread();
    // Counts transmissions, resends included; Step compares the total with what arrived at the
    // relays.
    sends.push_back(Sent{cookie, Now(), dest.GetPort()});
  }
  void OnRecv(const char* data, int length, const IPEndPoint& sender) override {
    std::string payload(data, static_cast<size_t>(length));
    {
      // The lock ends before CancelSend below, since a sink call made from inside it would block
      // on this non-recursive mutex.
      std::lock_guard<std::mutex> lock(m_lock);
      NoteThread();
      recvs.push_back(payload);
    }
    // Only payloads of the form "m12" carry a cookie; anything else would make stoul throw.
    if (!cancelOnEcho || !channel || payload.empty() || payload[0] != 'm')
      return;
    uint32_t cookie = static_cast<uint32_t>(std::stoul(payload.substr(1)));
    int retry = -1, send = -1;
    channel->CancelSend(cookie, &retry, &send);
    std::lock_guard<std::mutex> lock(m_lock);
    // An echo of a message that has already ended is recorded too, with send 0.
    cancels.push_back(Ended{cookie, retry, send, Now()});
  }
  void OnTimeout(uint32_t cookie, int sendCount) override {
    std::lock_guard<std::mutex> lock(m_lock);
    NoteThread();
    timeouts.push_back(Ended{cookie, -1, sendCount, Now()});
    events.push_back("timeout " + std::to_string(cookie));
  }
  void OnClose() override {
    std::lock_guard<std::mutex> lock(m_lock);
    NoteThread();
    ++closes;
    events.push_back("close");
  }

  template <class T>
  T Get(const T& field) {
    // Returns a copy made under the lock, so callers can loop over it while the channel goes on
    // recording. Must not be called with m_lock held.
    std::lock_guard<std::mutex> lock(m_lock);
    return field;
  }
  size_t SendCount() { return Get(sends).size(); }
  size_t RecvCount() { return Get(recvs).size(); }

  IChannel* channel = nullptr;
  // Switched off where a message should keep resending although its echo arrives.
  bool cancelOnEcho = true;
  std::mutex m_lock;
  std::vector<int> connects;
  std::vector<Sent> sends;
  std::vector<std::string> recvs;
  std::vector<Ended> cancels;
  std::vector<Ended> timeouts;
  std::vector<std::string> events;
  int closes = 0;
  int offLoop = 0;  // calls that came on another thread than the channel's loop

 private:
  // The caller holds m_lock, which also guards offLoop.
  void NoteThread() {
    if (IOLoop::CurrentLoop() != m_loop)
      ++offLoop;
  }
  // Times are relative to the test's start, so they compare directly with the numbers given to At
  // and Step.
  uint64_t Now() const { return win::NowMs() - m_base; }
  uint64_t m_base;
  IOLoop* m_loop;
};

}  // namespace

class UdpChannelTest : public LoopTest {
 protected:
  void SetUp() override {
    // The loop has to exist before Fresh creates a channel on it.
    LoopTest::SetUp();
    Fresh();
  }
  // A new channel, sink and relays, for the next case of a table.
  void Fresh() {
    // The old channel goes before the relays it sends to. The old sink stays a little longer, so
    // that its thread count can still be checked below.
    m_channel.Reset();
    m_relays.clear();
    m_sent = 0;
    CreateUdpChannel(m_channel, &m_loop);
    // There is no earlier sink on the first call, from SetUp.
    if (m_sink) {
      EXPECT_EQ(0, m_sink->Get(m_sink->offLoop)) << "every call on the channel's loop, the sender's included";
    }
    m_sink.Attach(new ChannelSink(kStart, &m_loop));
    m_sink->channel = m_channel;
    m_channel->SetSink(m_sink);
  }
  void TearDown() override {
    EXPECT_EQ(0, m_sink->Get(m_sink->offLoop)) << "every call on the channel's loop, the sender's included";
    // Channel and relays are released while the loop of the base class still exists.
    m_channel.Reset();
    m_relays.clear();
    LoopTest::TearDown();
  }

  Relay& AddRelay(Relay::DropRule drop) {
    // The relays are held by pointer, so a reference returned earlier stays valid when the vector
    // grows. An empty drop rule lets everything through.
    m_relays.emplace_back(new Relay(kStart, std::move(drop)));
    return *m_relays.back();
  }
  void ConnectTo(const char* host, uint16_t port, const ChannelConnectOption* options = nullptr, int expect = 0) {
    // Waits for one more result than before, so the helper also works for a second connect on the
    // same channel.
    size_t before = m_sink->Get(m_sink->connects).size();
    ASSERT_EQ(0, m_channel->Connect(host, port, options));
    ASSERT_TRUE(WaitUntil([&]() { return m_sink->Get(m_sink->connects).size() == before + 1; }));
    EXPECT_EQ(expect, m_sink->Get(m_sink->connects).back());
  }
  void ConnectTo(Relay& relay) { ConnectTo("127.0.0.1", relay.Endpoint().GetPort()); }
  // Sends the next message on the loop thread, so that its first transmission happens now.
  uint32_t SendNext(IChannelSendOption* option = nullptr) {
    // The payload has to hold the cookie before Send hands it out, so it is predicted: cookies
    // count up by one from 1 on a new channel. The check after the call catches a prediction that
    // has gone out of step.
    uint32_t expected = ++m_sent;
    Buffer b;
    std::string payload = Payload(expected);
    b.CopyFrom(payload.data(), static_cast<int>(payload.size()));
    uint32_t cookie = 0;
    // Starts at a value that is not success, so a call that never ran would be noticed.
    int ret = 1;
    m_loop.SyncCall([&]() { ret = m_channel->Send(b, option, cookie); });
    EXPECT_EQ(0, ret);
    EXPECT_EQ(expected, cookie);
    return cookie;
  }
  // Moves the clock and waits until every transmission reached the relays and every echo reached the sink.
  void Step(uint64_t ms) {
    At(ms);
    // Dropped datagrams count as arrivals at the relay but not as sent back, so both equations
    // hold under loss as well.
    ASSERT_TRUE(WaitUntil([&]() {
      size_t arrived = 0, back = 0;
      for (auto& r : m_relays) {
        arrived += r->ArrivalCount();
        back += r->SentBack();
      }
      return arrived == m_sink->SendCount() && back == m_sink->RecvCount();
    })) << "at " << ms;
    // OnRecv stores the echo before it cancels the message, so the counts can match while the
    // cancel is still under way. This round trip lets it finish.
    m_loop.SyncCall([]() {});
  }

  RefPtr<IChannel> m_channel;
  RefPtr<ChannelSink> m_sink;
  std::vector<std::unique_ptr<Relay>> m_relays;
  uint32_t m_sent = 0;
};

TEST_F(UdpChannelTest, ResendsOnTheDefaultScheduleUntilAnsweredOrTimedOut) {
  struct Case {
    const char* name;
    Relay::DropRule drop;
    // Transmission times after queuing. The waits are 3, 5 and 7 seconds: attempts at 0, 3000 and
    // 8000, time-out at 15000.
    std::vector<uint64_t> arrivals;
    int cancelRetry;  // -1: no answer
    int cancelSend;
    int timeoutSend;  // -1: no time-out
  };
  const Case cases[] = {
      {"every transmission lost", [](Relay::Direction d, int, const std::string&) { return d == Relay::kToServer; },
       {0, 3000, 8000}, -1, -1, 3},
      {"answered after the second transmission",
       [](Relay::Direction d, int i, const std::string&) { return d == Relay::kToServer && i == 0; },
       {0, 3000}, 1, 2, -1},
      {"answered after the third",
       [](Relay::Direction d, int i, const std::string&) { return d == Relay::kToServer && i < 2; },
       {0, 3000, 8000}, 2, 3, -1},
      {"every reply lost", [](Relay::Direction d, int, const std::string&) { return d == Relay::kToChannel; },
       {0, 3000, 8000}, -1, -1, 3},
  };
  // Each case starts 100000 ms after the one before, so the clock never runs backwards and no case
  // reaches into the next.
  uint64_t base = 0;
  for (const Case& c : cases) {
    Fresh();
    At(base);
    Relay& relay = AddRelay(c.drop);
    ConnectTo(relay);
    // Cookies start at 1 in every case, so lines left from an earlier case would be counted again.
    Logs::Clear();
    uint32_t cookie = SendNext();
    // The steps at 2000, 7000 and 14000 show that nothing happens early, the one at 20000 that
    // nothing follows the end.
    for (uint64_t t : {0, 2000, 3000, 7000, 8000, 14000, 15000, 20000})
      Step(base + t);
    std::vector<uint64_t> arrived;
    for (const auto& a : relay.Arrivals()) {
      arrived.push_back(a.at - base);
      EXPECT_EQ(Payload(cookie), a.payload) << c.name;
    }
    EXPECT_EQ(c.arrivals, arrived) << c.name;
    auto cancels = m_sink->Get(m_sink->cancels);
    auto timeouts = m_sink->Get(m_sink->timeouts);
    if (c.cancelRetry >= 0) {
      ASSERT_EQ(1u, cancels.size()) << c.name;
      EXPECT_EQ(cookie, cancels[0].cookie);
      // The retry number is one less than the send count: an answer to the second transmission
      // gives retry 1 and send 2.
      EXPECT_EQ(c.cancelRetry, cancels[0].retry) << c.name;
      EXPECT_EQ(c.cancelSend, cancels[0].send) << c.name;
      EXPECT_EQ(1, Logs::Count("data_sender", "recv, cookie=" + std::to_string(cookie))) << c.name;
      // The statistics line and the cancel line, whole: the seconds of each attempt after queuing close it.
      auto recv = Logs::Texts("data_sender", "recv, cookie=" + std::to_string(cookie) + ",");
      ASSERT_EQ(1u, recv.size()) << c.name;
      const std::string counts = ", retry=" + std::to_string(c.cancelRetry) + ", send=" + std::to_string(c.cancelSend);
      // The closing group must repeat once per transmission, so a message answered after the
      // second ends in two numbers.
      EXPECT_TRUE(std::regex_match(recv[0], std::regex("recv, cookie=" + std::to_string(cookie) + counts +
                                                       ", send-count=3, send-delay=[0-9]+, recv-delay=[0-9]+, "
                                                       "total-delay=[0-9]+, send-time=[0-9]{4}/[0-9]{2}/[0-9]{2} "
                                                       "[0-9]{2}:[0-9]{2}:[0-9]{2}(,[0-9]+){" +
                                                       std::to_string(c.cancelSend) + "}")))
          << recv[0];
      EXPECT_EQ(1, Logs::Count("data_sender", "DataSender::CancelPacket, ok, cookie=" + std::to_string(cookie) +
                                                  ", send=" + std::to_string(c.cancelSend) +
                                                  ", retry=" + std::to_string(c.cancelRetry)))
          << c.name;
    } else {
      EXPECT_TRUE(cancels.empty()) << c.name;
    }
    if (c.timeoutSend >= 0) {
      ASSERT_EQ(1u, timeouts.size()) << c.name;
      EXPECT_EQ(cookie, timeouts[0].cookie);
      EXPECT_EQ(c.timeoutSend, timeouts[0].send) << c.name;
      // The last attempt at 8000 plus the third wait of 7000.
      EXPECT_EQ(base + 15000, timeouts[0].at) << c.name;
      auto lines = Logs::Texts("data_sender", "timeout, cookie=");
      ASSERT_EQ(1u, lines.size()) << c.name;
      EXPECT_NE(std::string::npos, lines[0].find("retry=3, send=3, send-count=3")) << lines[0];
      EXPECT_NE(std::string::npos, lines[0].find(",0,3,8")) << "attempt seconds after queuing: " << lines[0];
    } else {
      EXPECT_TRUE(timeouts.empty()) << c.name;
    }
    base += 100000;
  }
}

TEST_F(UdpChannelTest, SentBeforeTheConnectGoesOutWhenConnected) {
  Relay& relay = AddRelay([](Relay::Direction d, int, const std::string&) { return d == Relay::kToServer; });
  uint32_t cookie = 0;
  Buffer b;
  b.CopyFrom("m1", 2);
  ASSERT_EQ(0, m_channel->Send(b, nullptr, cookie)) << "posted from this thread";
  EXPECT_EQ(1u, cookie) << "the cookie is known at once";
  // Waits until the posted send has run on the loop, so that the schedule starts at time 0.
  m_loop.SyncCall([]() {});
  Step(2000);
  Step(3000);
  EXPECT_EQ(0u, relay.ArrivalCount()) << "nothing goes out before the connect; the schedule runs";
  Step(5000);
  // Connecting sends the waiting message at once, at 5000, and its 5 second wait starts anew from
  // there.
  ConnectTo(relay);
  Step(5000);
  // The unconnected attempt at 3000 would have put the next one at 8000. After the restart it
  // comes at 10000, and the time-out follows at 10000 + 7000 = 17000.
  Step(8000);
  Step(10000);
  Step(16000);
  Step(17000);
  std::vector<uint64_t> arrived;
  for (const auto& a : relay.Arrivals())
    arrived.push_back(a.at);
  EXPECT_EQ((std::vector<uint64_t>{5000, 10000}), arrived);
  auto timeouts = m_sink->Get(m_sink->timeouts);
  ASSERT_EQ(1u, timeouts.size());
  EXPECT_EQ(17000u, timeouts[0].at);
  // Attempts made without a socket are not counted as sends.
  EXPECT_EQ(2, timeouts[0].send);
  EXPECT_EQ(1, Logs::Count("data_sender", "DataSender::_ResendAllPacketsWhenResumeFromPause, queue-count=1, packet-count=1"));
}

TEST_F(UdpChannelTest, ForcedTimeoutsComeInCookieOrderAndKeepTheConnection) {
  Relay& relay = AddRelay([](Relay::Direction d, int, const std::string&) { return d == Relay::kToServer; });
  ConnectTo(relay);
  for (int i = 0; i < 7; ++i)
    SendNext();
  // Leaves 3, 5 and 7 waiting. Each message has gone out once, hence retry 0 and send 1.
  for (uint32_t answered : {1u, 2u, 4u, 6u}) {
    int retry = -1, send = -1;
    m_channel->CancelSend(answered, &retry, &send);
    EXPECT_EQ(0, retry);
    EXPECT_EQ(1, send);
  }
  // Starting at -1 shows that the call writes 0 to both results even for an unknown cookie.
  int retry = -1, send = -1;
  m_channel->CancelSend(99, &retry, &send);
  EXPECT_EQ(0, retry) << "not queued";
  EXPECT_EQ(0, send);
  // The result pointers are optional.
  m_channel->CancelSend(98, nullptr, nullptr);
  m_channel->ForceAllTimeout();
  std::vector<uint32_t> order;
  // Read without waiting: the test relies on the time-outs having been delivered when
  // ForceAllTimeout returns.
  for (const auto& t : m_sink->Get(m_sink->timeouts)) {
    order.push_back(t.cookie);
    EXPECT_EQ(1, t.send);
  }
  EXPECT_EQ((std::vector<uint32_t>{3, 5, 7}), order);
  EXPECT_EQ(0, m_sink->Get(m_sink->closes));
  uint32_t later = SendNext();
  Step(0);
  EXPECT_EQ(later, m_sink->Get(m_sink->sends).back().cookie) << "still connected";

  // CancelAll drops silently; sending works on afterwards.
  SendNext();
  m_channel->CancelAll();
  EXPECT_EQ(1, Logs::Count("udp_channel", "UdpChannelImpl::_CancelAll"));
  EXPECT_EQ(3u, m_sink->Get(m_sink->timeouts).size());
  // Past the 15000 at which the dropped messages would have timed out, so a count still at 3
  // proves they are gone.
  Step(20000);
  EXPECT_EQ(3u, m_sink->Get(m_sink->timeouts).size());
}

TEST_F(UdpChannelTest, UnresolvableHostTimesOutEveryWaitingMessageThenReportsTheConnect) {
  SendNext();
  SendNext();
  ConnectTo("nothing.invalid", 9, nullptr, -1);
  // Waiting messages fail first and the connect result comes last. No close is reported, because
  // the channel was never connected.
  EXPECT_EQ((std::vector<std::string>{"timeout 1", "timeout 2", "connect -1"}), m_sink->Get(m_sink->events));
  EXPECT_EQ(0, m_sink->Get(m_sink->closes));
  EXPECT_EQ(1, Logs::Count("udp_channel", "UdpChannelImpl::_OnHostResolve fail, host=nothing.invalid, ret=-1"));
}

TEST_F(UdpChannelTest, LocalPortRanges) {
  // A port the system chose and that this test keeps, with the next one free: the channel binds the next.
  std::unique_ptr<PlainUdp> taken;
  uint16_t port = 0;
  for (int attempt = 0; attempt < 20 && !port; ++attempt) {
    taken.reset(new PlainUdp());
    uint16_t p = taken->Local().GetPort();
    // Keeps port + 2, the end of the range used below, under 65535.
    if (p >= 65000)
      continue;
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in next{};
    next.sin_family = AF_INET;
    next.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    next.sin_port = htons(p + 1);
    // A successful bind proves that the next port is free. The probe is closed again right after,
    // so that the channel can take it.
    if (bind(probe, reinterpret_cast<sockaddr*>(&next), sizeof(next)) == 0)
      port = p;
    close(probe);
  }
  ASSERT_NE(0, port);
  Relay& relay = AddRelay(nullptr);
  ChannelConnectOption range;
  range.localAddress = IPAddress("127.0.0.1");
  range.firstLocalPort = port;
  range.lastLocalPort = port + 2;
  // The first port of the range is held by this test, so the channel has to move on to port + 1.
  ConnectTo("127.0.0.1", relay.Endpoint().GetPort(), &range);
  m_sink->cancelOnEcho = false;
  SendNext();
  Step(0);
  ASSERT_EQ(1u, relay.ArrivalCount());
  // The source port the relay saw is the port the channel really bound.
  EXPECT_EQ(port + 1, relay.Arrivals()[0].fromPort);

  // On an address of no interface every bind fails, so the attempts show which ports were tried.
  const struct {
    uint16_t first, last;
    std::vector<uint16_t> tried;
  } cases[] = {
      {5000, 4990, {5000}},
      {65534, 65535, {65534, 65535}},
  };
  for (const auto& c : cases) {
    Fresh();
    // The attempts are read from the log, so lines of the case before must not be counted.
    Logs::Clear();
    ChannelConnectOption nowhere;
    nowhere.localAddress = IPAddress("192.0.2.1");
    nowhere.firstLocalPort = c.first;
    nowhere.lastLocalPort = c.last;
    nowhere.nonLayeredSocket = 1;
    ConnectTo("127.0.0.1", 9, &nowhere, UV_EADDRNOTAVAIL);
    std::vector<uint16_t> tried;
    // The port number starts five characters after the start of "port=".
    for (const std::string& line : Logs::Texts("udp", "uv_udp_bind fail, port="))
      tried.push_back(static_cast<uint16_t>(std::stoul(line.substr(line.find("port=") + 5))));
    EXPECT_EQ(c.tried, tried) << c.first << "-" << c.last;
    EXPECT_EQ(1, Logs::Count("udp_channel", "_OnHostResolve, udp open fail"));
  }
}

TEST_F(UdpChannelTest, ChangeDestMovesNewMessagesOnlyAndOnlyTheServerIsHeard) {
  Relay& first = AddRelay([](Relay::Direction d, int, const std::string&) { return d == Relay::kToServer; });
  Relay& second = AddRelay([](Relay::Direction d, int, const std::string&) { return d == Relay::kToServer; });
  ConnectTo(first);
  m_sink->cancelOnEcho = false;
  uint32_t old = SendNext();
  // The endpoint is fixed when a message is sent: the first goes on to the old relay, the next one
  // to the new.
  EXPECT_EQ(0, m_channel->ChangeDest(second.Endpoint()));
  uint32_t moved = SendNext();
  Step(0);
  // The first resend is due, which gives two arrivals at each relay and shows that a resend keeps
  // its endpoint too.
  Step(3000);
  auto a = first.Arrivals();
  auto b = second.Arrivals();
  ASSERT_EQ(2u, a.size());
  ASSERT_EQ(2u, b.size());
  for (const auto& x : a)
    EXPECT_EQ(Payload(old), x.payload) << "sent messages keep their endpoint";
  for (const auto& x : b)
    EXPECT_EQ(Payload(moved), x.payload);
  IPEndPoint dest;
  EXPECT_EQ(0, m_channel->GetDestAddr(dest));
  EXPECT_EQ(first.Endpoint().GetPort(), dest.GetPort()) << "the resolved destination stays";

  // Datagrams to the channel's port: the server and the endpoint of ChangeDest are heard, a stranger is not.
  IPEndPoint channelPort("127.0.0.1", a[0].fromPort);
  PlainUdp stranger;
  const struct {
    PlainUdp* from;
    const char* payload;
    bool heard;
  } cases[] = {{&stranger, "x-stranger", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(c.from->SendTo(c.payload, channelPort));
  }
  // The relays answer from their own sockets, which are the known endpoints.
  ASSERT_TRUE(WaitUntil([&]() { return Logs::Count("udp_channel", "drop datagram from unknown sender") == 1; }));
  EXPECT_EQ(1, Logs::Count("udp_channel", "port=" + std::to_string(stranger.Local().GetPort())));
  for (const std::string& r : m_sink->Get(m_sink->recvs))
    EXPECT_NE("x-stranger", r);
}

TEST_F(UdpChannelTest, RepliesFromTheServerAndTheChangedDestReachTheSink) {
  Relay& first = AddRelay(nullptr);
  Relay& second = AddRelay(nullptr);
  ConnectTo(first);
  m_sink->cancelOnEcho = false;
  SendNext();
  m_channel->ChangeDest(second.Endpoint());
  SendNext();
  Step(0);
  auto recvs = m_sink->Get(m_sink->recvs);
  // The echoes come from two sockets and may arrive in either order.
  std::multiset<std::string> got(recvs.begin(), recvs.end());
  EXPECT_EQ((std::multiset<std::string>{"m1", "m2"}), got);
  EXPECT_EQ(0, Logs::Count("udp_channel", "drop datagram"));
}

TEST_F(UdpChannelTest, SocketErrorTimesOutWaitingMessagesThenCloses) {
  // Sending to the broadcast address without SO_BROADCAST is refused by the system.
  ConnectTo("255.255.255.255", 9);
  SendNext();
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->Get(m_sink->closes) == 1; }));
  auto events = m_sink->Get(m_sink->events);
  // The message that hit the error is timed out before the close is reported, so a host learns its
  // fate first.
  EXPECT_EQ((std::vector<std::string>{"connect 0", "timeout 1", "close"}), events);
  EXPECT_EQ(1, Logs::Count("udp_channel", "UdpChannelImpl::_CloseSocket, forceAllTimeout=1, notifyOnClose=1"));
  // Disconnected: a new message waits, its schedule running without a socket.
  SendNext();
  // Covers the full default schedule, so the message ends by time-out with send 0 although it was
  // never transmitted.
  for (uint64_t t : {0, 3000, 8000, 15000})
    Step(t);
  EXPECT_EQ(0u, m_sink->SendCount());
  auto timeouts = m_sink->Get(m_sink->timeouts);
  ASSERT_EQ(2u, timeouts.size());
  EXPECT_EQ(0, timeouts[1].send);
}

// The IPv4 datagram sockets of this process, by descriptor.
std::set<int> Ipv4UdpDescriptors() {
  std::set<int> found;
  // Linux lists the open descriptors of a process here.
  DIR* d = opendir("/proc/self/fd");
  if (!d)
    return found;
  while (dirent* e = readdir(d)) {
    int fd = atoi(e->d_name);
    int type = 0, domain = 0;
    socklen_t len = sizeof(type);
    // Skips "." and "..", the descriptor of this directory listing and whatever is not a socket,
    // for which getsockopt fails.
    if (e->d_name[0] == '.' || fd == dirfd(d) || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0)
      continue;
    // getsockopt overwrites the length, so it is set again before the second call.
    len = sizeof(domain);
    if (type == SOCK_DGRAM && getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_INET)
      found.insert(fd);
  }
  closedir(d);
  return found;
}

TEST_F(UdpChannelTest, ReceiveErrorTimesOutWaitingMessagesThenCloses) {
  // A port where nothing listens: the system answers a datagram with ICMP "port unreachable".
  uint16_t closedPort = 0;
  {
    // The socket closes at the end of this block, which leaves a port number that was just free.
    orbtest::PlainUdp gone;
    ASSERT_TRUE(gone.Ok());
    closedPort = gone.Local().GetPort();
  }
  std::set<int> before = Ipv4UdpDescriptors();
  ConnectTo("127.0.0.1", closedPort);
  std::vector<int> channelSockets;
  // The channel's socket is found by comparison: the one descriptor that was not there before the
  // connect.
  for (int fd : Ipv4UdpDescriptors()) {
    if (!before.count(fd))
      channelSockets.push_back(fd);
  }
  ASSERT_EQ(1u, channelSockets.size());
  // An unconnected socket hears of ICMP errors only when it asks for them; then the pending error ends the
  // channel's next receive with ECONNREFUSED.
  int on = 1;
  ASSERT_EQ(0, setsockopt(channelSockets[0], SOL_IP, IP_RECVERR, &on, sizeof(on)));
  SendNext();
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->Get(m_sink->closes) == 1; }));
  EXPECT_EQ((std::vector<std::string>{"connect 0", "timeout 1", "close"}), m_sink->Get(m_sink->events));
  // The error must come in through the receive path; the next check makes sure that no send failed
  // instead.
  EXPECT_EQ(1, Logs::Count("udp_channel", "UdpChannelImpl::_OnRecv fail, ret=" + std::to_string(UV_ECONNREFUSED)));
  EXPECT_EQ(0, Logs::Count("udp_channel", "UdpChannelImpl::_OnSend fail"));
  EXPECT_EQ(1, Logs::Count("udp_channel", "UdpChannelImpl::_CloseSocket, forceAllTimeout=1, notifyOnClose=1"));
}

TEST_F(UdpChannelTest, CloseThenConnectAgain) {
  Relay& relay = AddRelay(nullptr);
  ConnectTo(relay);
  m_channel->Close();
  auto closeLines = Logs::Texts("udp_channel", "UdpChannelImpl::_Close");
  // Texts also finds the "_CloseSocket" lines, so the exact line is counted.
  EXPECT_EQ(1, std::count(closeLines.begin(), closeLines.end(), std::string("UdpChannelImpl::_Close")));
  // Queued while closed: nothing goes out at 1000, and the second connect delivers it.
  uint32_t waiting = SendNext();
  Step(1000);
  EXPECT_EQ(0u, relay.ArrivalCount());
  ConnectTo(relay);
  // The clock stays at 1000; this step just waits for the datagram sent by the connect.
  Step(1000);
  ASSERT_EQ(1u, relay.ArrivalCount());
  EXPECT_EQ(Payload(waiting), relay.Arrivals()[0].payload);
  // A close asked for by the host is not reported back through OnClose.
  EXPECT_EQ(0, m_sink->Get(m_sink->closes));
}

TEST_F(UdpChannelTest, OwnScheduleAndRefusedOptions) {
  Relay& relay = AddRelay([](Relay::Direction d, int, const std::string&) { return d == Relay::kToServer; });
  ConnectTo(relay);
  ChannelSendOption quick;
  // One datagram per attempt and two waits of 500 give attempts at 0 and 500 and the time-out at
  // 1000.
  quick.SetPacketPerSend(1);
  quick.AddSendInterval(500);
  quick.AddSendInterval(500);
  uint32_t cookie = SendNext(quick);
  // Checks come 100 ms apart: at 300 the next is armed for after 400, so 500 sees the second attempt.
  for (uint64_t t : {0, 300, 500, 800, 1000})
    Step(t);
  std::vector<uint64_t> arrived;
  for (const auto& a : relay.Arrivals())
    arrived.push_back(a.at);
  EXPECT_EQ((std::vector<uint64_t>{0, 500}), arrived);
  ASSERT_EQ(1u, m_sink->Get(m_sink->timeouts).size());
  EXPECT_EQ(cookie, m_sink->Get(m_sink->timeouts)[0].cookie);
  EXPECT_EQ(1000u, m_sink->Get(m_sink->timeouts)[0].at);

  // An option without intervals cannot start a schedule: refused on the loop thread by the result, from
  // another thread by a time-out with send 0.
  ChannelSendOption empty;
  Buffer b;
  b.CopyFrom("m9", 2);
  uint32_t refused = 0;
  int ret = 0;
  // On the loop thread the refusal is known at once, so Send returns -1 and no time-out follows.
  m_loop.SyncCall([&]() { ret = m_channel->Send(b, empty, refused); });
  EXPECT_EQ(-1, ret);
  uint32_t posted = 0;
  // From another thread Send has merely posted the message and returns 0, so the refusal can come
  // back only through OnTimeout.
  EXPECT_EQ(0, m_channel->Send(b, empty, posted));
  m_loop.SyncCall([]() {});
  auto timeouts = m_sink->Get(m_sink->timeouts);
  // One from the quick schedule and one from the posted message; the message refused on the loop
  // adds none.
  ASSERT_EQ(2u, timeouts.size());
  EXPECT_EQ(posted, timeouts[1].cookie);
  EXPECT_EQ(0, timeouts[1].send);
  EXPECT_EQ(2, Logs::Count("udp_channel", "UdpChannelImpl::_SendData, SendPacket fail."));
  EXPECT_EQ(-1, m_channel->Send(nullptr, nullptr, posted));
}

TEST_F(UdpChannelTest, EveryMessageEndsExactlyOnceUnderRandomLoss) {
  std::mt19937 random(20261228);
  std::mutex lock;
  // The rule applies to both directions, so a round trip succeeds with 0.7 * 0.7, about one in
  // two. Messages thus end in both ways, by answer and by time-out.
  Relay& relay = AddRelay([&](Relay::Direction, int, const std::string&) {
    // Guards the generator, whose state changes with every draw, should the rule be called on more
    // than one thread.
    std::lock_guard<std::mutex> g(lock);
    return std::uniform_int_distribution<int>(0, 99)(random) < 30;
  });
  ConnectTo(relay);
  const int kMessages = 40;
  for (int i = 0; i < kMessages; ++i)
    SendNext();
  // The default attempt times and the time-out at 15000, with one step beyond, so that no message
  // is still waiting when the ends are counted.
  for (uint64_t t : {0, 3000, 8000, 15000, 16000})
    Step(t);
  std::map<uint32_t, int> ends;
  for (const auto& c : m_sink->Get(m_sink->cancels))
    if (c.send > 0)  // an echo of a message already answered finds nothing to cancel
      ++ends[c.cookie];
  for (const auto& t : m_sink->Get(m_sink->timeouts))
    ++ends[t.cookie];
  // Forty cookies with one end each: none was lost, and none was both answered and timed out.
  ASSERT_EQ(static_cast<size_t>(kMessages), ends.size());
  for (const auto& e : ends)
    EXPECT_EQ(1, e.second) << "cookie " << e.first;
}
