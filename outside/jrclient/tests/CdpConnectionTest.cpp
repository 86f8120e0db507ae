// The DevTools connection against a scripted peer on a pair of sockets: who reads, in which order messages are
// handed on, replies to several waiting threads, time-outs on the manual clock and the end of the stream.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <win/clock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chromium/CdpConnection.h"

namespace {

using jrclient::CdpConnection;

// Plays chromium: reads the commands the connection sends, writes what the test scripts.
class Peer {
 public:
  // Index 0 of each pair is for the connection under test, index 1 for the peer. The destructor
  // closes only the peer's two ends.
  Peer() {
    int toPeer[2], fromPeer[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toPeer), 0);
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fromPeer), 0);
    ourRead_ = fromPeer[0];
    ourWrite_ = toPeer[0];
    in_ = toPeer[1];
    out_ = fromPeer[1];
  }
  ~Peer() {
    CloseOutput();
    close(in_);
  }
  int our_read() const { return ourRead_; }
  int our_write() const { return ourWrite_; }

  // The next command, parsed; null when none came within `timeoutMs` (-1: no limit) or the connection closed.
  Json::Value NextCommand(int timeoutMs = -1) {
    for (;;) {
      // Looks in pending_ before polling, because one read can bring several commands; waiting
      // first could block while a whole command is already here.
      size_t nul = pending_.find('\0');
      if (nul != std::string::npos) {
        Json::Value v;
        EXPECT_TRUE(jrclient::ParseJson(pending_.data(), nul, &v)) << pending_.substr(0, nul);
        pending_.erase(0, nul + 1);
        return v;
      }
      pollfd input = {in_, POLLIN, 0};
      // The limit applies to each wait for input, not to the command as a whole.
      if (poll(&input, 1, timeoutMs) <= 0)
        return Json::Value();
      char buf[4096];
      ssize_t n = read(in_, buf, sizeof(buf));
      if (n <= 0)
        return Json::Value();
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  // Writes `text` as it is (the caller puts the NUL bytes in), in pieces of `piece` bytes.
  void Write(const std::string& text, size_t piece = 0) {
    // A piece of 0 means all at once. Otherwise the last piece may be shorter: 20 bytes in pieces
    // of 7 go out as 7, 7 and 6.
    if (piece == 0)
      piece = text.size();
    for (size_t at = 0; at < text.size(); at += piece) {
      size_t n = std::min(piece, text.size() - at);
      ASSERT_EQ(write(out_, text.data() + at, n), static_cast<ssize_t>(n));
    }
  }
  static std::string Reply(const Json::Value& id, const std::string& result) {
    // The terminator is built as a string of length 1, since appending the literal "\0" would add
    // nothing.
    return "{\"id\":" + std::to_string(id.asInt()) + ",\"result\":" + result + "}" + std::string(1, '\0');
  }
  static std::string Event(const std::string& method, int seq, const std::string& extra = "") {
    return "{\"method\":\"" + method + "\",\"params\":{\"seq\":" + std::to_string(seq) + extra + "}}" +
           std::string(1, '\0');
  }
  void CloseOutput() {
    if (out_ >= 0)
      close(out_);
    out_ = -1;
  }

 private:
  int ourRead_ = -1, ourWrite_ = -1, in_ = -1, out_ = -1;
  std::string pending_;
};

// What the event handler saw: each event's sequence number and the thread it ran on.
struct Seen {
  // Guards the fields the handlers fill in; closedCalls is atomic so that a test can also read it
  // without the lock.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> seqs;
  std::vector<std::thread::id> threads;
  size_t bigSize = 0;
  std::atomic<int> closedCalls{0};
  std::thread::id closedThread;

  CdpConnection::EventHandler Handler() {
    return [this](const std::string&, const Json::Value& params, const std::string&) {
      std::lock_guard<std::mutex> guard(lock);
      seqs.push_back(params["seq"].asInt());
      threads.push_back(std::this_thread::get_id());
      if (params.isMember("big"))
        bigSize = params["big"].asString().size();
      changed.notify_all();
    };
  }
  std::function<void()> OnClosed() {
    return [this] {
      std::lock_guard<std::mutex> guard(lock);
      closedThread = std::this_thread::get_id();
      ++closedCalls;
      changed.notify_all();
    };
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    // The limit is 10 s of real time, whatever clock is installed. The predicate also counts
    // events that arrived before the wait began.
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return seqs.size() >= count; });
  }
};

// The clock is reset on both sides of each test, because a failed ASSERT leaves a test body early,
// before a reset of its own.
class CdpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { win::SetClock(nullptr); }
  void TearDown() override { win::SetClock(nullptr); }
};

TEST_F(CdpConnectionTest, AWaitingCallerReadsItsReplyAndTheEventsBeforeItOnItsOwnThreadInOrder) {
  Peer peer;
  Seen seen;
  CdpConnection cdp(peer.our_read(), peer.our_write(), seen.Handler(), seen.OnClosed());
  // The peer needs its own thread, as Call blocks the test's thread until the reply is in.
  std::thread chromium([&] {
    Json::Value command = peer.NextCommand();
    EXPECT_EQ(command["method"].asString(), "Runtime.evaluate");
    EXPECT_EQ(command["sessionId"].asString(), "S1");
    EXPECT_EQ(command["params"]["expression"].asString(), "1+1");
    // Three events, then the reply, cut in pieces that split messages (chromium writes a NUL of its own).
    std::string text = Peer::Event("E", 1) + Peer::Event("E", 2) + Peer::Event("E", 3) +
                       Peer::Reply(command["id"], "{\"result\":{\"type\":\"number\",\"value\":2}}");
    // An event with a one-digit number is 34 bytes with its NUL, so the fifth piece carries the
    // last 6 bytes of the first event and the first byte of the second.
    peer.Write(text, 7);
  });
  Json::Value params(Json::objectValue);
  params["expression"] = "1+1";
  Json::Value result;
  EXPECT_TRUE(cdp.Call("Runtime.evaluate", params, "S1", 10000, &result));
  chromium.join();
  EXPECT_EQ(result["result"]["value"].asInt(), 2);
  std::lock_guard<std::mutex> guard(seen.lock);
  EXPECT_EQ(seen.seqs, (std::vector<int>{1, 2, 3}));
  for (std::thread::id t : seen.threads)
    EXPECT_EQ(t, std::this_thread::get_id()) << "an event that came while the caller waited went to another thread";
}

TEST_F(CdpConnectionTest, EventsWithNobodyWaitingReachTheHandlerOnTheReaderThreadInOrderAndWhole) {
  Peer peer;
  Seen seen;
  CdpConnection cdp(peer.our_read(), peer.our_write(), seen.Handler(), seen.OnClosed());
  std::string big(300000, 'x');  // more than one read of the buffer
  // One byte at a time, so each NUL arrives apart from its message.
  peer.Write(Peer::Event("E", 1) + Peer::Event("E", 2), 1);
  peer.Write(Peer::Event("E", 3, ",\"big\":\"" + big + "\"") + Peer::Event("E", 4));
  ASSERT_TRUE(seen.WaitFor(4));
  std::lock_guard<std::mutex> guard(seen.lock);
  EXPECT_EQ(seen.seqs, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(seen.bigSize, big.size());
  for (std::thread::id t : seen.threads) {
    // No call is made in this test, so the events must all come on one thread that is not the
    // test's.
    EXPECT_NE(t, std::this_thread::get_id());
    EXPECT_EQ(t, seen.threads.front());
  }
}

TEST_F(CdpConnectionTest, SeveralThreadsCallAtOnceAndEachGetsItsOwnReplyWhileEventsKeepTheirOrder) {
  Peer peer;
  Seen seen;
  CdpConnection cdp(peer.our_read(), peer.our_write(), seen.Handler(), seen.OnClosed());
  constexpr int kThreads = 4, kCalls = 50;
  int events = 0;
  std::thread chromium([&] {
    // Answers two commands at a time where it can, the later one first, each answer after an event.
    for (int answered = 0; answered < kThreads * kCalls;) {
      // The second wait is short because there may be no second command: when one caller is left,
      // it sends nothing more until its first command is answered. Waiting without limit would
      // hang both sides.
      Json::Value a = peer.NextCommand(), b = peer.NextCommand(5);
      std::string text;
      if (!b.isNull()) {
        text += Peer::Event("E", ++events) + Peer::Reply(b["id"], b["params"].toStyledString());
        ++answered;
      }
      text += Peer::Event("E", ++events) + Peer::Reply(a["id"], a["params"].toStyledString());
      ++answered;
      peer.Write(text, 13);
    }
  });
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        Json::Value params(Json::objectValue);
        // Unique for each call, as i stays below 1000: thread 3, call 49 sends 3049. The peer
        // echoes it, so a reply given to the wrong caller shows up.
        params["who"] = t * 1000 + i;
        Json::Value result;
        if (!cdp.Call("Echo", params, "", 10000, &result) || result["who"].asInt() != t * 1000 + i)
          ++wrong;
      }
    });
  }
  for (std::thread& c : callers)
    c.join();
  chromium.join();
  EXPECT_EQ(wrong.load(), 0);
  // Reading events is sound only after the join. Each answer follows one event, so it is 4 * 50 =
  // 200 here.
  ASSERT_TRUE(seen.WaitFor(static_cast<size_t>(events)));
  std::lock_guard<std::mutex> guard(seen.lock);
  // Numbers were given out in writing order, so any swap, loss or repeat breaks the run 1, 2, 3
  // and so on.
  for (size_t i = 0; i < seen.seqs.size(); ++i)
    ASSERT_EQ(seen.seqs[i], static_cast<int>(i) + 1);
}

TEST_F(CdpConnectionTest, ACallTimesOutOnTheManualClockAndTheConnectionGoesOnServing) {
  // Installed before the connection exists, so that the call's 100 ms pass only when the test
  // advances the clock.
  win::ManualClock& clock = win::InstallManualClock(5000);
  Peer peer;
  Seen seen;
  CdpConnection cdp(peer.our_read(), peer.our_write(), seen.Handler(), seen.OnClosed());
  std::atomic<bool> returned{false};
  bool ok = true;
  Json::Value result("unset");
  std::thread caller([&] {
    ok = cdp.Call("Never", Json::Value(), "", 100, &result);
    returned = true;
  });
  // The command's arrival shows that the call is under way before the clock moves.
  Json::Value unanswered = peer.NextCommand();
  clock.Advance(99);
  // A real pause gives a call that ended too early, at 99 of 100 ms, time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  clock.Advance(1);
  caller.join();
  EXPECT_FALSE(ok);
  // The result started as "unset", so null proves that the failed call cleared it.
  EXPECT_TRUE(result.isNull());

  // The late reply is dropped; the next call and events still work.
  std::thread chromium([&] {
    Json::Value command = peer.NextCommand();
    // The late reply goes first and carries the old id. Were replies matched by order rather than
    // id, the new call would get {} and x would read as 0 instead of 7.
    peer.Write(Peer::Reply(unanswered["id"], "{}") + Peer::Event("E", 1) + Peer::Reply(command["id"], "{\"x\":7}"));
  });
  // Nobody advances the clock now, so this call cannot time out however slow the machine is.
  EXPECT_TRUE(cdp.Call("Next", Json::Value(), "", 100, &result));
  chromium.join();
  EXPECT_EQ(result["x"].asInt(), 7);
  ASSERT_TRUE(seen.WaitFor(1));
  win::SetClock(nullptr);
}

TEST_F(CdpConnectionTest, TheEndOfTheStreamFailsTheWaitingCallAndClosesOnceOnTheReaderThread) {
  auto peer = std::make_unique<Peer>();
  Seen seen;
  CdpConnection cdp(peer->our_read(), peer->our_write(), seen.Handler(), seen.OnClosed());
  bool replied = false;
  // The flag turns true only for a successful reply, which the peer never sends.
  cdp.Send("Pending", Json::Value(), "", [&](bool ok, Json::Value&) { replied = ok; });
  std::thread chromium([&] {
    // Both commands are taken before the stream ends, so the blocking call is certainly sent and
    // waiting by then.
    peer->NextCommand();
    peer->NextCommand();
    // The cut message has no NUL, so it must never reach the handler: only event 1 may be seen.
    peer->Write(Peer::Event("E", 1) + "{\"method\":\"E\",\"par");  // dies halfway through a message
    peer->CloseOutput();
  });
  Json::Value result("unset");
  EXPECT_FALSE(cdp.Call("Waiting", Json::Value(), "", 10000, &result));
  chromium.join();
  EXPECT_TRUE(result.isNull());
  {
    std::unique_lock<std::mutex> guard(seen.lock);
    // The close handler runs on another thread and may come after Call has returned, hence the
    // wait.
    ASSERT_TRUE(seen.changed.wait_for(guard, std::chrono::seconds(10), [&] { return seen.closedCalls > 0; }));
    EXPECT_NE(seen.closedThread, std::this_thread::get_id());
    EXPECT_EQ(seen.seqs, std::vector<int>{1});
  }
  EXPECT_TRUE(cdp.closed());
  EXPECT_FALSE(replied);
  // After the close a send is refused at once, and it must not trigger the close handler a second
  // time.
  EXPECT_FALSE(cdp.Send("After", Json::Value()));
  EXPECT_EQ(seen.closedCalls.load(), 1);
}

}  // namespace
