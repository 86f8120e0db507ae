// The TCP socket against peers of the test on the loopback.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <orbSocket/Buffer.h>
#include <orbSocket/Tcp.h>

#include "OrbTestSupport.h"
#include "PeerSockets.h"

using namespace orbsocket;
using orbtest::Logs;
using orbtest::LoopTest;
using orbtest::WaitUntil;

namespace {

// Records each callback so that a test can wait for it and check it. Callbacks come on the loop
// thread while the test thread polls, so events and received share one lock.
class TcpSink : public ITcpSink, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  struct Event {
    std::string kind;
    int result;
    int length;
    // The pointer given to Connect, Send or Recv, by which a test tells its requests apart.
    void* user;
    uint16_t port;
  };
  void OnConnect(int result, const IPEndPoint& remote, void* user) override { Add({"connect", result, 0, user, remote.GetPort()}); }
  void OnSend(int result, IConstBuffer* buffer, void* user) override { Add({"send", result, buffer->GetLength(), user, 0}); }
  void OnRecv(int result, IMutableBuffer* buffer, void* user) override {
    {
      // The bytes go in before the event, so a test that has counted a recv also finds its data.
      // The lock is let go before Add, which takes the same non-recursive mutex.
      std::lock_guard<std::mutex> lock(m_lock);
      received.append(buffer->GetBuf() ? buffer->GetBuf() : "", static_cast<size_t>(buffer->GetLength()));
    }
    Add({"recv", result, buffer->GetLength(), user, 0});
  }
  void Add(Event e) {
    std::lock_guard<std::mutex> lock(m_lock);
    events.push_back(e);
  }
  // Returns a copy, so a test can walk through it while the loop thread adds more.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(m_lock);
    return events;
  }
  size_t Count(const std::string& kind) {
    size_t n = 0;
    for (const Event& e : Events())
      n += e.kind == kind;
    return n;
  }
  Event Last(const std::string& kind) {
    // Without a matching event the result is 0, just like success, so a test waits for the count
    // before it asks for the last one.
    Event last{};
    for (const Event& e : Events())
      if (e.kind == kind)
        last = e;
    return last;
  }

  std::mutex m_lock;
  std::vector<Event> events;
  std::string received;
};

// A listening socket of the test; the accepted connection is handed to the test's own code.
class Listener {
 public:
  // Binds but does not listen, so a test can also have a port that refuses connections. A small
  // receive buffer has to be set here, before listening, for the accepted connection to inherit
  // it.
  explicit Listener(int rcvbuf = 0) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf)
      setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then fills in the real port.
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (m_peer >= 0)
      close(m_peer);
    close(m_fd);
  }
  void Listen() { listen(m_fd, 4); }
  // Waits up to five seconds and gives -1 when nobody connects. The accepted descriptor stays with
  // the listener, which closes it in ClosePeer or in its destructor.
  int Accept() {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1)
      return -1;
    m_peer = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    return m_peer;
  }
  // Returns what has arrived so far when the peer closes, an error occurs or five seconds pass
  // without data, so callers compare the size or the text.
  std::string ReadExactly(size_t n) {
    std::string out;
    char chunk[65536];
    while (out.size() < n) {
      pollfd p{m_peer, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1)
        break;
      // Never asks for more than is still missing, so bytes beyond n stay in the socket for the
      // next read.
      ssize_t r = read(m_peer, chunk, std::min(sizeof(chunk), n - out.size()));
      if (r <= 0)
        break;
      out.append(chunk, static_cast<size_t>(r));
    }
    return out;
  }
  void ClosePeer(bool reset) {
    if (reset) {
      // Lingering switched on with a time of zero makes close() send a reset instead of the
      // orderly end of stream.
      linger l{1, 0};
      setsockopt(m_peer, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    }
    close(m_peer);
    // Keeps the destructor from closing the same descriptor number again.
    m_peer = -1;
  }
  IPEndPoint Endpoint() const { return IPEndPoint("127.0.0.1", m_port); }
  int Peer() const { return m_peer; }

 private:
  int m_fd = -1;
  int m_peer = -1;
  uint16_t m_port = 0;
};

RefPtr<IConstBuffer> Filled(size_t n, char c) {
  RefPtr<IMutableBuffer> b;
  CreateBuffer(b);
  std::string bytes(n, c);
  b->CopyFrom(bytes.data(), static_cast<int>(n));
  return RefPtr<IConstBuffer>(b.Get());
}

// The count includes the "." and ".." entries and the descriptor that opendir itself uses. These
// are the same on each call, so only the difference between two calls means anything.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d))
      ++n;
    closedir(d);
  }
  return n;
}

}  // namespace

class TcpTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    Fresh();
  }
  void TearDown() override {
    // The socket is closed and released while its loop still runs; only then does the base class
    // stop the loop.
    if (m_tcp)
      m_tcp->Close();
    m_tcp.Reset();
    LoopTest::TearDown();
  }
  // Starts over with a new socket and a new sink, so the counts begin at zero again. A test that
  // goes through several cases calls it once for each.
  void Fresh() {
    if (m_tcp)
      m_tcp->Close();
    m_sink.Attach(new TcpSink());
    CreateTcp(m_tcp, &m_loop);
    m_tcp->SetSink(m_sink);
  }
  // Returns once both ends are ready: the listener has accepted and OnConnect has come with the
  // right port and user pointer. The connect therefore is the first event in the sink of each test
  // that uses it.
  void ConnectTo(Listener& listener) {
    listener.Listen();
    ASSERT_EQ(0, m_tcp->Connect(listener.Endpoint(), &m_user));
    ASSERT_GE(listener.Accept(), 0);
    ASSERT_TRUE(WaitUntil([&]() { return m_sink->Count("connect") == 1; }));
    EXPECT_EQ(0, m_sink->Last("connect").result);
    EXPECT_EQ(listener.Endpoint().GetPort(), m_sink->Last("connect").port);
    EXPECT_EQ(&m_user, m_sink->Last("connect").user);
  }

  RefPtr<TcpSink> m_sink;
  RefPtr<ITcp> m_tcp;
  // Only its address is used, as a user pointer that has to come back unchanged.
  int m_user = 0;
};

TEST_F(TcpTest, RefusalsAndAddresses) {
  EXPECT_EQ(-1, m_tcp->Connect(IPEndPoint("127.0.0.1", 0), nullptr)) << "port 0";
  EXPECT_EQ(-1, m_tcp->Send(nullptr, nullptr));
  EXPECT_EQ(-1, m_tcp->Send(Filled(0, 'x'), nullptr));
  Buffer b;
  EXPECT_EQ(-1, m_tcp->Recv(b, nullptr)) << "not open";
  EXPECT_EQ(0, m_tcp->Accept(IPEndPoint("127.0.0.1", 80), nullptr));
  EXPECT_EQ(-1, m_tcp->SetSendBufferSize(4096));
  EXPECT_EQ(-1, m_tcp->SetRecvBufferSize(4096));
  // Starts out valid, so that the failed call can be seen to empty it.
  IPEndPoint remote("1.2.3.4", 5);
  EXPECT_EQ(-1, m_tcp->GetRemoteAddress(remote));
  EXPECT_FALSE(remote.IsValid()) << "emptied";
  // The null buffer and the one of zero length are refused with the same line.
  EXPECT_EQ(2, Logs::Count("tcp", "TcpImpl::Send, buffer is empty"));
  EXPECT_EQ(1, Logs::Count("tcp", "TcpImpl::Recv, IsOpen false."));

  Listener listener;
  ConnectTo(listener);
  EXPECT_EQ(-1, m_tcp->Open(IPEndPoint("127.0.0.1", 0))) << "a second open makes no second handle";
  EXPECT_EQ(1, Logs::Count("tcp", "Open, tcp already open."));
  IPEndPoint local, peer;
  EXPECT_EQ(0, m_tcp->GetLocalAddress(local));
  EXPECT_EQ(0, m_tcp->GetRemoteAddress(peer));
  // The system picks the local port, so the test can only say that there is one.
  EXPECT_NE(0, local.GetPort());
  EXPECT_EQ(listener.Endpoint().GetPort(), peer.GetPort());
}

TEST_F(TcpTest, ClosedPortRefusesTheConnect) {
  Listener notListening;  // bound, never listening: the system answers with a reset
  // Connect itself succeeds here; the refusal arrives later through OnConnect.
  ASSERT_EQ(0, m_tcp->Connect(notListening.Endpoint(), &m_user));
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->Count("connect") == 1; }));
  TcpSink::Event e = m_sink->Last("connect");
  EXPECT_EQ(UV_ECONNREFUSED, e.result);
  EXPECT_EQ(notListening.Endpoint().GetPort(), e.port) << "the endpoint asked for";
  EXPECT_EQ(&m_user, e.user);
}

TEST_F(TcpTest, QueueFillsToOneMebibyteBehindAWriteInFlight) {
  // The small receive buffer makes the peer's side fill up early, so a write stalls after fewer
  // fillers.
  Listener listener(4096);
  ConnectTo(listener);
  // Writes of 1 MiB until one stays in flight: the peer reads nothing, so the system's buffers fill up.
  const size_t kChunk = 1048576;
  size_t fillers = 0;
  for (; fillers < 64; ++fillers) {
    // User values from 100 up mark the fillers, which keeps them apart from the sends 2, 3 and 4
    // below.
    ASSERT_EQ(0, m_tcp->Send(Filled(kChunk, 'a'), reinterpret_cast<void*>(100 + fillers)));
    // A write with no completion after 500 ms counts as stuck in flight, and fillers is then its
    // index.
    if (!WaitUntil([&]() { return m_sink->Count("send") == fillers + 1; }, 500))
      break;
  }
  ASSERT_LT(fillers, 64u);
  const size_t done = fillers;  // completed before the one in flight
  // The limit covers the queued bytes and not the write in flight. 1,048,000 fit; 1,000 more would
  // make 1,049,000 and are dropped; 576 more make exactly 1,048,576 and fit.
  ASSERT_EQ(0, m_tcp->Send(Filled(1048000, 'b'), reinterpret_cast<void*>(2)));
  ASSERT_EQ(0, m_tcp->Send(Filled(1000, 'c'), reinterpret_cast<void*>(3)));
  ASSERT_EQ(0, m_tcp->Send(Filled(576, 'd'), reinterpret_cast<void*>(4)));
  // The dropped send is reported while the write in flight still waits: done fillers plus this
  // one. Send itself returned 0, so the drop shows only in OnSend.
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->Count("send") == done + 1; }));
  // Lets the loop run what was posted before it, so that an unexpected completion would show in
  // the count below.
  m_loop.SyncCall([]() {});
  TcpSink::Event dropped = m_sink->Last("send");
  EXPECT_EQ(-1, dropped.result) << "1,048,000 queued + 1,000 is over the limit";
  EXPECT_EQ(reinterpret_cast<void*>(3), dropped.user);
  EXPECT_EQ(done + 1, m_sink->Count("send")) << "the write in flight waits for the peer";
  EXPECT_EQ(1, Logs::Count("tcp", "TcpImpl::Send, buffer overflowed, drop data, queue-size=1048000, data-size=1000"));

  // The finished fillers, the one in flight and the two accepted sends. With done = 3 that is 4 x
  // 1,048,576 + 1,048,576 = 5,242,880 bytes.
  const size_t total = (done + 1) * kChunk + 1048000 + 576;
  std::string got = listener.ReadExactly(total);
  ASSERT_EQ(total, got.size());
  EXPECT_EQ(std::string((done + 1) * kChunk, 'a'), got.substr(0, (done + 1) * kChunk));
  EXPECT_EQ(std::string(1048000, 'b'), got.substr((done + 1) * kChunk, 1048000));
  EXPECT_EQ(std::string(576, 'd'), got.substr(total - 576)) << "exactly 1,048,576 bytes queued are accepted";
  // done fillers, the dropped send, the write that was in flight and the two queued ones.
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->Count("send") == done + 4; }));
  std::vector<intptr_t> order;
  for (const auto& e : m_sink->Events())
    if (e.kind == "send" && reinterpret_cast<intptr_t>(e.user) < 100) {
      order.push_back(reinterpret_cast<intptr_t>(e.user));
      if (e.user != reinterpret_cast<void*>(3)) {
        EXPECT_EQ(0, e.result);
      }
    }
  // 3 comes first because it was dropped at once, while 2 and 4 had to wait for the peer to read.
  EXPECT_EQ((std::vector<intptr_t>{3, 2, 4}), order);
  // Event 0 is the connect, then come done fillers and the drop, so the write in flight follows at
  // done + 2. With done = 3 that is event 5.
  EXPECT_EQ(reinterpret_cast<void*>(100 + done), m_sink->Events()[1 + done + 1].user)
      << "the write in flight completes before the queued ones";
}

TEST_F(TcpTest, PeerEndsTheStream) {
  const struct {
    const char* name;
    bool reset;
  } cases[] = {{"orderly close", false}, {"reset", true}};
  for (const auto& c : cases) {
    Fresh();
    Listener listener;
    ConnectTo(listener);
    ASSERT_EQ(0, m_tcp->Send(Filled(5, 'h'), nullptr));
    // Reads all the data before closing: a close with unread bytes would send a reset, and the
    // orderly case would not be orderly.
    ASSERT_EQ("hhhhh", listener.ReadExactly(5)) << c.name;
    listener.ClosePeer(c.reset);
    Buffer buffer;
    ASSERT_EQ(0, m_tcp->Recv(buffer, &m_user));
    ASSERT_TRUE(WaitUntil([&]() { return m_sink->Count("recv") == 1; })) << c.name;
    TcpSink::Event e = m_sink->Last("recv");
    EXPECT_EQ(0, e.length) << c.name;
    EXPECT_EQ(&m_user, e.user);
    // A reset ends the read with a negative libuv code, an orderly close with 0; neither brings
    // any bytes.
    if (c.reset) {
      EXPECT_LT(e.result, 0) << c.name;
    } else {
      EXPECT_EQ(0, e.result) << "end of stream";
    }
    // Later sends end in libuv's error once the system knows the peer is gone.
    int error = 0;
    // The system may still accept the first write after an orderly close, and only the peer's
    // answer to it makes a later one fail. Hence up to 50 tries, each waiting for its own
    // completion.
    for (int i = 0; i < 50 && error == 0; ++i) {
      size_t before = m_sink->Count("send");
      ASSERT_EQ(0, m_tcp->Send(Filled(1000, 'x'), nullptr));
      ASSERT_TRUE(WaitUntil([&]() { return m_sink->Count("send") == before + 1; }));
      error = m_sink->Last("send").result;
    }
    EXPECT_LT(error, 0) << c.name;
    EXPECT_NE(-1, error) << "libuv's code, not a refusal of the library";
    m_tcp->Close();
  }
}

TEST_F(TcpTest, ReceivesAreServedOneAtATimeAndCancelDropsTheRest) {
  Listener listener;
  ConnectTo(listener);
  std::vector<Buffer> buffers(3);
  // The user values 1, 2 and 3 show which request was served.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(0, m_tcp->Recv(buffers[i], reinterpret_cast<void*>(static_cast<intptr_t>(i + 1))));
  m_loop.SyncCall([]() {});
  ASSERT_EQ(4, write(listener.Peer(), "abcd", 4));
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->Count("recv") == 1; }));
  EXPECT_EQ(reinterpret_cast<void*>(1), m_sink->Last("recv").user);
  // All four bytes went to the first request, and the other two have nothing to read yet.
  EXPECT_EQ("abcd", m_sink->received);
  // The second read is now in flight and the third waits: both go without a call.
  EXPECT_EQ(0, m_tcp->CancelRecv());
  // With no read pending, these bytes stay in the system's socket buffer until the next Recv.
  ASSERT_EQ(4, write(listener.Peer(), "efgh", 4));
  // Two passes over the loop give a callback that should not come the time to show up.
  m_loop.SyncCall([]() {});
  m_loop.SyncCall([]() {});
  EXPECT_EQ(1u, m_sink->Count("recv"));
  Buffer again;
  ASSERT_EQ(0, m_tcp->Recv(again, nullptr));
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->Count("recv") == 2; }));
  // The new read picks up "efgh", so the cancel took away the requests but not the data.
  EXPECT_EQ("abcdefgh", m_sink->received) << "nothing was lost in the socket";
}

TEST_F(TcpTest, NothingAfterClose) {
  Listener listener;
  ConnectTo(listener);
  Buffer buffer;
  // Runs as one call on the loop thread, so no completion can slip in between the Send, the Recv
  // and the Close.
  m_loop.SyncCall([&]() {
    EXPECT_EQ(0, m_tcp->Send(Filled(10, 'z'), nullptr));
    EXPECT_EQ(0, m_tcp->Recv(buffer, nullptr));
    EXPECT_EQ(0, m_tcp->Close());
  });
  m_loop.SyncCall([]() {});
  m_loop.SyncCall([]() {});
  EXPECT_EQ(1u, m_sink->Events().size()) << "only the connect";
  EXPECT_FALSE(m_tcp->IsOpen());
}

TEST_F(TcpTest, ReleasedWhileOpenLeavesNoDescriptor) {
  Listener listener;
  listener.Listen();
  auto connectAndRelease = [&]() {
    RefPtr<ITcp> tcp;
    CreateTcp(tcp, &m_loop);
    ASSERT_EQ(0, tcp->Connect(listener.Endpoint(), nullptr));
    // Waits only for the handle to be open; no sink is set, so there is no connect event to wait
    // for.
    ASSERT_TRUE(WaitUntil([&]() { return tcp->IsOpen(); }));
    m_loop.SyncCall([]() {});
    tcp.Reset();  // no Close: the destructor closes the handle
    // libuv finishes closing a handle in a later step of the loop, so the descriptors are counted
    // only after the loop has been passed through twice.
    m_loop.SyncCall([]() {});
    m_loop.SyncCall([]() {});
  };
  connectAndRelease();  // the first socket of a loop may leave libuv's own lasting descriptors behind
  int before = OpenDescriptors();
  // Nobody accepts these connections: with the first one, four wait in the listener's queue, where
  // they use no descriptor of this process.
  for (int i = 0; i < 3; ++i)
    connectAndRelease();
  EXPECT_EQ(before, OpenDescriptors());
}

TEST_F(TcpTest, ImplicitOpenAndABusyConnect) {
  // A send on a closed socket opens it on 0.0.0.0 first; the write on the unconnected socket then fails
  // with libuv's code.
  ASSERT_EQ(0, m_tcp->Send(Filled(3, 's'), &m_user));
  EXPECT_TRUE(m_tcp->IsOpen());
  // Send returned 0 since it only hands the data over; the failed write is reported through
  // OnSend.
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->Count("send") == 1; }));
  EXPECT_LT(m_sink->Last("send").result, 0);
  EXPECT_NE(-1, m_sink->Last("send").result);
  EXPECT_EQ(&m_user, m_sink->Last("send").user);
  m_tcp->Close();
  m_tcp->SetSink(m_sink);  // Close lets the sink go

  // Two connects at once: the second finds the request busy and ends at once with -1 and an empty endpoint.
  Listener listener;
  listener.Listen();
  int second = 0;
  ASSERT_EQ(0, m_tcp->Connect(listener.Endpoint(), nullptr));
  ASSERT_EQ(0, m_tcp->Connect(listener.Endpoint(), &second));
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->Count("connect") == 2; }));
  auto events = m_sink->Events();
  std::vector<TcpSink::Event> connects;
  for (const auto& e : events)
    if (e.kind == "connect")
      connects.push_back(e);
  // The second connect comes first in the list because it ends at once, while the first has to
  // wait for the network. Its port of 0 shows the empty endpoint.
  EXPECT_EQ(-1, connects[0].result);
  EXPECT_EQ(&second, connects[0].user);
  EXPECT_EQ(0, connects[0].port);
  EXPECT_EQ(0, connects[1].result);
  EXPECT_EQ(1, Logs::Count("op", "Connect, ctx not null, in process."));
}

TEST_F(TcpTest, ReopenedSocketStartsWithAnEmptyQueue) {
  Listener first(4096);
  ConnectTo(first);
  // Fill the queue behind a write that cannot finish, then close.
  for (int i = 0; i < 64; ++i) {
    // Counts from the current number of sends, so each round waits for the completion of its own
    // write.
    size_t before = m_sink->Count("send");
    ASSERT_EQ(0, m_tcp->Send(Filled(1048576, 'q'), nullptr));
    if (!WaitUntil([&]() { return m_sink->Count("send") == before + 1; }, 500))
      break;
  }
  ASSERT_EQ(0, m_tcp->Send(Filled(1048576, 'q'), nullptr));  // queued in full
  m_loop.SyncCall([]() {});
  m_tcp->Close();
  // Taken before the sink is replaced; the last check uses it to show that writes did complete on
  // the first connection.
  size_t sendsBefore = m_sink->Count("send");
  // A sink of its own for the second connection, so its counts start at zero and hold nothing of
  // the first one.
  m_sink.Attach(new TcpSink());
  m_tcp->SetSink(m_sink);
  Listener second;
  second.Listen();
  ASSERT_EQ(0, m_tcp->Connect(second.Endpoint(), nullptr));
  ASSERT_GE(second.Accept(), 0);
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->Count("connect") == 1; }));
  // If the mebibyte queued before Close were still counted, this one would go over the limit. Send
  // would return 0 even then, so the proof lies in the bytes read and the result 0 below.
  ASSERT_EQ(0, m_tcp->Send(Filled(1048576, 'r'), nullptr)) << "a full mebibyte fits again";
  EXPECT_EQ(std::string(1048576, 'r'), second.ReadExactly(1048576));
  ASSERT_TRUE(WaitUntil([&]() { return m_sink->Count("send") == 1; }));
  EXPECT_EQ(0, m_sink->Last("send").result);
  EXPECT_GT(sendsBefore, 0u);
}
