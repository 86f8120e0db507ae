// The request wrappers directly on a loop's handles: one operation in flight, and cancelling silences the
// completion without withdrawing it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include <orbSocket/Buffer.h>

#include "OrbTestSupport.h"
#include "PeerSockets.h"
#include "UvRequests.h"

using namespace orbsocket;
using orbtest::Logs;
using orbtest::LoopTest;
using orbtest::PlainUdp;
using orbtest::WaitUntil;

namespace {

// Puts a send request straight on a raw libuv handle and follows it through refusal, cancellation
// and reuse. The first three sends and the cancel share one call on the loop, so no completion can
// fall between them. The request is used again only after the log shows that the cancelled
// completion has arrived.
class CountingUdpSink : public IUdpSink, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  void OnSend(int result, IConstBuffer*, const IPEndPoint&, void*) override { ++sends; }
  void OnRecv(int, IMutableBuffer*, const IPEndPoint&, void*) override { ++recvs; }
  // The counters are atomic because the loop's callbacks raise them while the test body reads
  // them.
  std::atomic<int> sends{0};
  std::atomic<int> recvs{0};
};

}  // namespace

using UvUdpSendTest = LoopTest;

TEST_F(UvUdpSendTest, OneSendInFlightAndCancelSilencesIt) {
  PlainUdp peer;
  RefPtr<CountingUdpSink> sink;
  sink.Attach(new CountingUdpSink());
  RefPtr<UvUdpSend> request;
  request.Attach(new UvUdpSend());
  uv_udp_t* handle = static_cast<uv_udp_t*>(calloc(1, sizeof(uv_udp_t)));
  Buffer bytes;
  bytes.CopyFrom("ping", 4);
  int first = 1, second = 1, invalid = 1;
  m_loop.SyncCall([&]() {
    uv_udp_init(m_loop.Loop(), handle);
    first = request->Send(handle, bytes, peer.Local(), sink, nullptr);
    second = request->Send(handle, bytes, peer.Local(), sink, nullptr);
    // A send is still in flight here, yet the log names the argument, so arguments are checked
    // before the busy state.
    invalid = request->Send(handle, bytes, IPEndPoint("127.0.0.1", 0), sink, nullptr);
    request->Cancel();
  });
  EXPECT_EQ(0, first);
  EXPECT_EQ(-1, second);
  EXPECT_EQ(-1, invalid);
  EXPECT_EQ(1, Logs::Count("op", "UvUdpSend::Send, sending in progress."));
  EXPECT_EQ(1, Logs::Count("op", "UvUdpSend::Send, Invalid Arg"));
  ASSERT_TRUE(WaitUntil([&]() { return Logs::Count("op", "UvUdpSend::_OnSend, canceled.") == 1; }));
  std::string got;
  EXPECT_TRUE(peer.Recv(got)) << "the cancelled send still went out";
  EXPECT_EQ(0, sink->sends.load());

  int again = 1;
  m_loop.SyncCall([&]() { again = request->Send(handle, bytes, peer.Local(), sink, nullptr); });
  EXPECT_EQ(0, again) << "accepted once the first completed";
  ASSERT_TRUE(WaitUntil([&]() { return sink->sends == 1; }));
  // libuv uses the handle until the close callback runs, so the memory is freed there and not
  // right after uv_close.
  m_loop.SyncCall([&]() { uv_close(reinterpret_cast<uv_handle_t*>(handle), [](uv_handle_t* h) { free(h); }); });
}
