// The exported value classes forward to their implementations; the channel's default one lives on the
// default loop.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include <orbSocket/Buffer.h>
#include <orbSocket/Tcp.h>
#include <orbSocket/Udp.h>
#include <orbSocket/UdpChannel.h>
#include <orbSocket/Work.h>

#include "OrbTestSupport.h"
#include "PeerSockets.h"

using namespace orbsocket;
using orbtest::LoopTest;
using orbtest::PlainUdp;
using orbtest::WaitUntil;

namespace {

// Calls the exported classes through their public methods and checks that the effects show on the
// socket, peer or sink behind them. The socket, the TCP view and the work queue are given the
// fixture's loop, while the channel is built without one. Callbacks fill the sinks and the test
// body polls them, which is why their state is atomic or read under a mutex.
class RecvSink : public IUdpSink, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  void OnSend(int result, IConstBuffer*, const IPEndPoint&, void*) override { sent += result == 0; }
  void OnRecv(int result, IMutableBuffer* buffer, const IPEndPoint&, void*) override {
    std::lock_guard<std::mutex> lock(m_lock);
    got.assign(buffer->GetBuf(), static_cast<size_t>(buffer->GetLength()));
  }
  std::string Got() {
    std::lock_guard<std::mutex> lock(m_lock);
    return got;
  }
  std::atomic<int> sent{0};
  std::mutex m_lock;
  std::string got;
};

class EchoSink : public IChannelSink, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  void OnConnect(int result) override { connect = result; }
  void OnSend(uint32_t, IConstBuffer*, const IPEndPoint&) override { ++sends; }
  void OnRecv(const char*, int, const IPEndPoint&) override { ++recvs; }
  void OnTimeout(uint32_t, int) override {}
  void OnClose() override {}
  // Starts at 99 so that waiting for 0 cannot succeed before OnConnect has reported.
  std::atomic<int> connect{99};
  std::atomic<int> sends{0};
  std::atomic<int> recvs{0};
};

}  // namespace

using WrappersTest = LoopTest;

TEST_F(WrappersTest, UdpForwardsToItsSocket) {
  PlainUdp peer;
  RefPtr<RecvSink> sink;
  sink.Attach(new RecvSink());
  Udp udp(&m_loop);
  udp.SetSink(sink);
  ASSERT_EQ(0, udp.Open(IPEndPoint("127.0.0.1", 0)));
  EXPECT_TRUE(udp.IsOpen());
  EXPECT_NE(nullptr, static_cast<IUdp*>(udp));
  IPEndPoint local;
  ASSERT_EQ(0, udp.GetLocalAddress(local));
  EXPECT_EQ(-1, udp.SetSendBufferSize(1));
  EXPECT_EQ(-1, udp.SetRecvBufferSize(1));
  Buffer out;
  out.CopyFrom("to peer", 7);
  ASSERT_EQ(0, udp.Send(out, peer.Local(), nullptr));
  std::string got;
  ASSERT_TRUE(peer.Recv(got));
  EXPECT_EQ("to peer", got);
  Buffer in;
  ASSERT_EQ(0, udp.StartRecv(in, nullptr));
  ASSERT_TRUE(peer.SendTo("to udp", local));
  ASSERT_TRUE(WaitUntil([&]() { return sink->Got() == "to udp"; }));
  EXPECT_EQ(0, udp.CancelRecv());
  EXPECT_EQ(0, udp.Close());
  EXPECT_FALSE(udp.IsOpen());
}

TEST_F(WrappersTest, UvTcpIsAViewWithoutAReference) {
  RefPtr<ITcp> tcp;
  CreateTcp(tcp, &m_loop);
  // Adding a reference and releasing it is a way to read the count: 2 means that only the creation
  // reference existed before.
  EXPECT_EQ(2, tcp->AddRef());
  tcp->Release();
  UvTcp view(tcp);
  UvTcp copy;
  copy = view;
  // Had view and copy each taken a reference, this would be 4. As they hold none, tcp must outlive
  // both of them.
  EXPECT_EQ(2, tcp->AddRef()) << "views take no reference";
  tcp->Release();
  EXPECT_FALSE(copy.IsOpen());
  EXPECT_EQ(0, copy.Open(IPEndPoint("127.0.0.1", 0)));
  EXPECT_TRUE(tcp->IsOpen());
  EXPECT_EQ(0, copy.Accept(IPEndPoint(), nullptr));
  EXPECT_EQ(-1, copy.SetSendBufferSize(1));
  IPEndPoint local;
  EXPECT_EQ(0, copy.GetLocalAddress(local));
  EXPECT_NE(0, local.GetPort());
  EXPECT_EQ(0, copy.Close());
  // The socket was closed through copy, so seeing it closed through tcp proves that both reach the
  // same object.
  EXPECT_FALSE(tcp->IsOpen());
}

TEST_F(WrappersTest, DefaultUdpChannelRunsOnTheDefaultLoop) {
  PlainUdp server;
  RefPtr<EchoSink> sink;
  sink.Attach(new EchoSink());
  UdpChannel channel;
  channel.SetSink(sink);
  ASSERT_EQ(0, channel.Connect("127.0.0.1", server.Local().GetPort(), nullptr));
  ASSERT_TRUE(WaitUntil([&]() { return sink->connect == 0; }));
  Buffer message;
  message.CopyFrom("hi", 2);
  uint32_t cookie = 0;
  ASSERT_EQ(0, channel.Send(message, nullptr, cookie));
  // The first cookie of a new channel is 1, so the 0 set above cannot pass for a result.
  EXPECT_EQ(1u, cookie);
  std::string got;
  IPEndPoint from;
  ASSERT_TRUE(server.Recv(got, &from));
  EXPECT_EQ("hi", got);
  // The reply goes to the port the datagram came from, because the channel's local port was not
  // chosen by the test.
  ASSERT_TRUE(server.SendTo("answer", IPEndPoint("127.0.0.1", from.GetPort())));
  ASSERT_TRUE(WaitUntil([&]() { return sink->recvs == 1; }));
  int retry = -1, send = -1;
  channel.CancelSend(cookie, &retry, &send);
  // CancelSend reports through its two out parameters; one transmission has been made by now, and
  // -1 would mean that nothing was written.
  EXPECT_EQ(1, send);
  IPEndPoint dest;
  EXPECT_EQ(0, channel.GetDestAddr(dest));
  EXPECT_EQ(server.Local().GetPort(), dest.GetPort());
  EXPECT_EQ(0, channel.ChangeDest(dest));
  channel.CancelAll();
  channel.ForceAllTimeout();
  channel.Close();
}

TEST_F(WrappersTest, DestroyedWorkCancelsWhatIsQueued) {
  // These are declared outside the inner block because the queued lambdas refer to them and still
  // run after work is destroyed.
  std::atomic<int> after{0};
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  {
    Work work(&m_loop);
    for (int i = 0; i < 6; ++i)
      ASSERT_EQ(0, work.QueueWork(
                       [&]() {
                         ++ran;
                         // Each item spins until released, so none can finish while work still
                         // exists.
                         while (!release)
                           std::this_thread::yield();
                       },
                       [&](int) { ++after; }));
    // At least one item must be running before the block ends, so the destruction also meets work
    // that has already begun.
    ASSERT_TRUE(WaitUntil([&]() { return ran >= 1; }));
  }
  // Released only after the destructor has run, so all six completions arrive late and each logs
  // the cancellation, including those whose work function ran to its end.
  release = true;
  ASSERT_TRUE(WaitUntil([&]() { return orbtest::Logs::Count("work", "WorkImpl::_OnAfterWork, Canceled") == 6; }));
  EXPECT_EQ(0, after.load()) << "no after-work call for anything queued before the destruction";
}
