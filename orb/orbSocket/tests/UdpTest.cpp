// The UDP socket against plain sockets of the test on the loopback.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <orbSocket/Buffer.h>
#include <orbSocket/Udp.h>

#include "OrbTestSupport.h"
#include "PeerSockets.h"

using namespace orbsocket;
using orbtest::Logs;
using orbtest::LoopTest;
using orbtest::PlainUdp;
using orbtest::WaitUntil;

namespace {

// Drives a UDP socket on the fixture's loop and checks return values, log lines and what reaches
// the sink. Each test gets a fresh socket and sink, usually opens on a port the system picks,
// exchanges datagrams with a peer and polls the sink's counts until the expected records are
// there. Callbacks append to the sink while the test body reads it, so the callbacks and the
// accessors take its mutex. An empty synchronous call serves as a round trip to the loop before a
// test asserts that nothing more arrived.
class UdpSink : public IUdpSink, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  struct Recv {
    int result;
    std::string bytes;
    int capacity;
    IPEndPoint sender;
    void* user;
  };
  struct Send {
    int result;
    int length;
    IPEndPoint dest;
    void* user;
  };
  void OnSend(int result, IConstBuffer* buffer, const IPEndPoint& dest, void* user) override {
    std::lock_guard<std::mutex> lock(m_lock);
    // A length of -1 marks a null buffer, which keeps it apart from an empty one with length 0.
    sends.push_back(Send{result, buffer ? buffer->GetLength() : -1, dest, user});
  }
  void OnRecv(int result, IMutableBuffer* buffer, const IPEndPoint& sender, void* user) override {
    std::lock_guard<std::mutex> lock(m_lock);
    // The bytes are copied here because tests pass one buffer to several receives, and a later
    // datagram would overwrite them. An unfilled buffer has a null GetBuf(), so "" stands in for
    // it.
    recvs.push_back(Recv{result, std::string(buffer->GetBuf() ? buffer->GetBuf() : "", buffer->GetLength()),
                         buffer->GetCapacity(), sender, user});
  }
  size_t SendCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return sends.size();
  }
  size_t RecvCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return recvs.size();
  }
  // Returns a copy made under the lock, so the record stays valid when a later OnRecv makes the
  // vector reallocate. An index past the end throws.
  Recv RecvAt(size_t i) {
    std::lock_guard<std::mutex> lock(m_lock);
    return recvs.at(i);
  }

  std::mutex m_lock;
  std::vector<Send> sends;
  std::vector<Recv> recvs;
};

// The buffer is filled through the mutable interface and handed out as the const one that Send
// takes.
RefPtr<IConstBuffer> Bytes(const std::string& bytes) {
  RefPtr<IMutableBuffer> b;
  CreateBuffer(b);
  b->CopyFrom(bytes.data(), static_cast<int>(bytes.size()));
  return RefPtr<IConstBuffer>(b.Get());
}

// The i / 256 term keeps neighbouring 256-byte blocks different: 7 * 256 is a multiple of 256, so
// i * 7 alone would repeat in each block. Byte 0 is 0, while byte 256 is 1793 mod 256 = 1. A block
// that is lost, repeated or swapped therefore shows up in the comparison.
std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(i * 7 + i / 256);
  return s;
}

}  // namespace

class UdpTest : public LoopTest {
 protected:
  // The base goes first because the socket is created on its loop. The sink is set before any test
  // can open the socket, so no callback is missed.
  void SetUp() override {
    LoopTest::SetUp();
    m_sink.Attach(new UdpSink());
    CreateUdp(m_udp, &m_loop);
    m_udp->SetSink(m_sink);
  }
  // The socket is closed and released while its loop still exists; the base's TearDown comes last
  // for that reason.
  void TearDown() override {
    m_udp->Close();
    m_udp.Reset();
    LoopTest::TearDown();
  }
  // Port 0 lets the system pick a free port, so the real one has to be read back for peers to send
  // to. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  IPEndPoint OpenOnLoopback() {
    EXPECT_EQ(0, m_udp->Open(IPEndPoint("127.0.0.1", 0)));
    IPEndPoint local;
    EXPECT_EQ(0, m_udp->GetLocalAddress(local));
    return local;
  }

  RefPtr<UdpSink> m_sink;
  RefPtr<IUdp> m_udp;
};

TEST_F(UdpTest, OpenRules) {
  EXPECT_FALSE(m_udp->IsOpen());
  IPEndPoint none;
  // Before the first Open there is no bound address to report, so the call fails.
  EXPECT_EQ(-1, m_udp->GetLocalAddress(none));
  IPEndPoint local = OpenOnLoopback();
  EXPECT_TRUE(m_udp->IsOpen());
  EXPECT_NE(0, local.GetPort()) << "the system chose the port";
  EXPECT_EQ("127.0.0.1", local.GetAddress().GetString());
  EXPECT_EQ(-1, m_udp->Open(IPEndPoint("127.0.0.1", 0)));
  EXPECT_EQ(1, Logs::Count("udp", "UvUdpImpl.Open, udp already open."));
  EXPECT_EQ(-1, m_udp->SetSendBufferSize(65536));
  EXPECT_EQ(-1, m_udp->SetRecvBufferSize(65536));
  // At most 1 and not exactly 1: an earlier test in the process may have made the search already,
  // or the search may succeed and log nothing.
  EXPECT_LE(Logs::Count("non_lsp_socket", "CreateNonLSPSocket, _GetBaseProviderInfo fail, af=2, type=2, protocol=17"),
            1)
      << "the provider search is made once for the process";

  // A plain socket is IPv4 whatever the endpoint says: an IPv6 endpoint fails at the bind.
  RefPtr<IUdp> plain;
  CreateUdp(plain, &m_loop);
  int ret = plain->Open(UdpOpenOptions(IPEndPoint("::1", 0), false));
  EXPECT_LT(ret, 0);
  // The class answers its own refusals with -1, as for the second Open above, so another negative
  // value shows that the bind's error was passed through.
  EXPECT_NE(-1, ret) << "libuv's code of the bind";
  EXPECT_EQ(1, Logs::Count("udp", "UvUdpImpl, uv_udp_bind fail, port=0"));
  EXPECT_FALSE(plain->IsOpen());

  RefPtr<IUdp> six;
  CreateUdp(six, &m_loop);
  EXPECT_EQ(0, six->Open(UdpOpenOptions(IPEndPoint("::1", 0), true))) << "the non-layered socket takes the family";
  six->Close();
}

TEST_F(UdpTest, SendRefusals) {
  // Sending on a closed socket opens it, as SendFromAnotherThreadOpensAClosedSocket shows, so the
  // two Send refusals here come from the arguments and not from the socket being closed.
  EXPECT_EQ(-1, m_udp->Send(Bytes("x"), IPEndPoint("127.0.0.1", 0), nullptr)) << "port 0";
  EXPECT_EQ(-1, m_udp->Send(nullptr, IPEndPoint("127.0.0.1", 9), nullptr));
  EXPECT_EQ(-1, m_udp->Recv(nullptr, nullptr));
}

TEST_F(UdpTest, QueueLimitLooksAtWhatWaits) {
  PlainUdp peer;
  ASSERT_TRUE(peer.Ok());
  OpenOnLoopback();
  struct Case {
    std::vector<int> waiting;  // queued behind the send in flight
    int next;
    int expected;
  };
  // The limit is compared with what already waits, before the new datagram is added. In the first
  // case 60000 + 60000 + 11072 = 131072 is not above it, so 60000 more bytes are taken; one
  // waiting byte more and the same send is refused.
  const Case cases[] = {
      {{60000, 60000, 11072}, 60000, 0},   // 131,072 waiting: accepted
      {{60000, 60000, 11073}, 60000, -1},  // 131,073 waiting: refused
  };
  for (const Case& c : cases) {
    int result = 99;
    std::vector<int> queued;
    // All sends are made in one call on the loop. Otherwise the first could complete in between
    // and the queue would drain before the last send is judged.
    m_loop.SyncCall([&]() {
      queued.push_back(m_udp->Send(Bytes(std::string(1000, 'a')), peer.Local(), nullptr));  // in flight
      for (int n : c.waiting)
        queued.push_back(m_udp->Send(Bytes(std::string(n, 'b')), peer.Local(), nullptr));
      result = m_udp->Send(Bytes(std::string(c.next, 'c')), peer.Local(), nullptr);
    });
    for (int r : queued)
      EXPECT_EQ(0, r);
    EXPECT_EQ(c.expected, result) << c.waiting.back();
    // Closing and reopening empties the queue, so the second case starts its count from zero.
    m_udp->Close();
    OpenOnLoopback();
  }
  // The logged size is 60000 + 60000 + 11073: neither the 1000 bytes in flight nor the refused
  // 60000 are counted.
  EXPECT_EQ(1, Logs::Count("udp", "UvUdpImpl, _Send, send queue is full, drop the data, queue-size=131073"));
}

TEST_F(UdpTest, LargeDatagramsArriveWholeBothWays) {
  PlainUdp peer;
  ASSERT_TRUE(peer.Ok());
  IPEndPoint local = OpenOnLoopback();
  const std::string big = Pattern(60000);

  // The user value 7 is only a tag that must come back unchanged in OnSend; it is not a real
  // address.
  ASSERT_EQ(0, m_udp->Send(Bytes(big), peer.Local(), reinterpret_cast<void*>(7)));
  std::string got;
  ASSERT_TRUE(peer.Recv(got));
  EXPECT_EQ(big, got);
  // The peer can have the datagram before the sink hears of the completion, so the test waits for
  // the callback separately.
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->SendCount() == 1; }));
  EXPECT_EQ(0, m_sink->sends[0].result);
  EXPECT_EQ(60000, m_sink->sends[0].length);
  EXPECT_EQ(reinterpret_cast<void*>(7), m_sink->sends[0].user);

  // A buffer of capacity 100 grows so that nothing is cut.
  Buffer small;
  small.Reserve(100);
  // The growth has to happen before the read, because the system cuts a datagram that does not fit
  // the buffer it is given.
  ASSERT_EQ(0, m_udp->Recv(small, reinterpret_cast<void*>(9)));
  ASSERT_TRUE(peer.SendTo(big, local));
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->RecvCount() == 1; }));
  UdpSink::Recv r = m_sink->RecvAt(0);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(big, r.bytes);
  // 65536 bytes are more than the largest payload of a UDP datagram, so a buffer of this size
  // cannot cut one.
  EXPECT_GE(r.capacity, 65536);
  EXPECT_EQ(peer.Local().GetPort(), r.sender.GetPort());
  EXPECT_EQ(reinterpret_cast<void*>(9), r.user);

  // A larger buffer keeps its capacity.
  Buffer large;
  large.Reserve(100000);
  ASSERT_EQ(0, m_udp->Recv(large, nullptr));
  ASSERT_TRUE(peer.SendTo("x", local));
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->RecvCount() == 2; }));
  EXPECT_EQ(100000, m_sink->RecvAt(1).capacity);
  EXPECT_EQ("x", m_sink->RecvAt(1).bytes);
}

TEST_F(UdpTest, OneShotReceiveStopsAfterOneDatagram) {
  PlainUdp peer;
  IPEndPoint local = OpenOnLoopback();
  Buffer buffer;
  ASSERT_EQ(0, m_udp->Recv(buffer, nullptr));
  ASSERT_TRUE(peer.SendTo("one", local));
  ASSERT_TRUE(peer.SendTo("two", local));
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->RecvCount() == 1; }));
  // A round trip to the loop gives a wrongly continued receive the chance to deliver "two" before
  // the count is checked.
  m_loop.SyncCall([]() {});
  EXPECT_EQ(1u, m_sink->RecvCount());
  // "two" was sent before this call and has waited in the system's socket buffer, so no further
  // send is needed.
  ASSERT_EQ(0, m_udp->Recv(buffer, nullptr));
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->RecvCount() == 2; }));
  EXPECT_EQ("one", m_sink->RecvAt(0).bytes);
  EXPECT_EQ("two", m_sink->RecvAt(1).bytes);
}

TEST_F(UdpTest, ContinuousReceiveUntilCancelThenCloseAndReopen) {
  PlainUdp peer;
  IPEndPoint local = OpenOnLoopback();
  Buffer buffer;
  ASSERT_EQ(0, m_udp->StartRecv(buffer, nullptr));
  int inProgress = 0;
  // A continuous receive occupies the one receive slot until it is cancelled, so even a one-shot
  // receive with the same buffer is refused.
  m_loop.SyncCall([&]() { inProgress = m_udp->Recv(buffer, nullptr); });
  EXPECT_EQ(-1, inProgress);
  EXPECT_EQ(1, Logs::Count("udp", "UvUdpImpl::_Recv, _Recv fail, in progress."));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(peer.SendTo("d" + std::to_string(i), local));
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->RecvCount() == 5; }));
  for (int i = 0; i < 5; ++i) {
    // All five datagrams went through the same buffer; the texts differ here only because the sink
    // copied each one on arrival.
    EXPECT_EQ("d" + std::to_string(i), m_sink->RecvAt(i).bytes);
    EXPECT_EQ(peer.Local().GetPort(), m_sink->RecvAt(i).sender.GetPort());
  }

  ASSERT_EQ(0, m_udp->CancelRecv());
  ASSERT_TRUE(peer.SendTo("after cancel", local));
  // Nothing reads the socket now: the datagram waits in it, so a one-shot receive finds it.
  ASSERT_EQ(0, m_udp->Recv(buffer, nullptr));
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->RecvCount() == 6; }));
  EXPECT_EQ("after cancel", m_sink->RecvAt(5).bytes);

  ASSERT_EQ(0, m_udp->StartRecv(buffer, nullptr));
  ASSERT_EQ(0, m_udp->Close());
  ASSERT_TRUE(peer.SendTo("closed", local));
  m_loop.SyncCall([]() {});
  EXPECT_EQ(6u, m_sink->RecvCount()) << "nothing after Close";

  // Reopened, the same sink hears again.
  IPEndPoint again = OpenOnLoopback();
  // Reopening with port 0 may give another port, so the peer sends to the newly read address and
  // not to the first one. Receiving must also be started anew, as Close ended it.
  ASSERT_EQ(0, m_udp->StartRecv(buffer, nullptr));
  ASSERT_TRUE(peer.SendTo("reopened", again));
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->RecvCount() == 7; }));
  EXPECT_EQ("reopened", m_sink->RecvAt(6).bytes);
}

TEST_F(UdpTest, SendFromAnotherThreadOpensAClosedSocket) {
  PlainUdp peer;
  ASSERT_FALSE(m_udp->IsOpen());
  std::thread other([&]() { EXPECT_EQ(0, m_udp->Send(Bytes("hello"), peer.Local(), nullptr)); });
  other.join();
  std::string got;
  IPEndPoint from;
  ASSERT_TRUE(peer.Recv(got, &from));
  EXPECT_EQ("hello", got);
  EXPECT_TRUE(m_udp->IsOpen());
  IPEndPoint local;
  ASSERT_EQ(0, m_udp->GetLocalAddress(local));
  // The implicit open binds to the wildcard address, so only the port can be matched with the
  // sender that the peer saw.
  EXPECT_EQ("0.0.0.0", local.GetAddress().GetString());
  EXPECT_EQ(from.GetPort(), local.GetPort());
}

TEST_F(UdpTest, ReleasedWhileReceivingCallsNothingMore) {
  PlainUdp peer;
  IPEndPoint local = OpenOnLoopback();
  Buffer buffer;
  ASSERT_EQ(0, m_udp->StartRecv(buffer, nullptr));
  m_udp.Reset();  // the destructor closes the socket on the loop
  // A new socket takes the place of the released one because TearDown calls Close through m_udp.
  // The datagram below still goes to the old port.
  CreateUdp(m_udp, &m_loop);
  ASSERT_TRUE(peer.SendTo("late", local));
  m_loop.SyncCall([]() {});
  EXPECT_EQ(0u, m_sink->RecvCount());
}
