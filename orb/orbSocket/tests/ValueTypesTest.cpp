// Buffers, send options, the option records and the small utilities.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <stdexcept>
#include <string>

#include <orbSocket/Buffer.h>
#include <orbSocket/SendOption.h>
#include <orbSocket/Utils.h>

#include "Log.h"
#include "OrbTestSupport.h"

using namespace orbsocket;
using orbtest::Logs;

// Pins down the edge rules of the value classes and utilities without opening a socket. Most tests
// build their own objects, bring them to a boundary and compare exact numbers: capacities,
// interval counts, counters at the wrap. Copies are checked by changing the source afterwards. The
// log tests are the exception, as they share one callback for the process and have to set or clear
// it themselves.
TEST(Buffer, GrowthFollowsTheReserveAndAppendRules) {
  Buffer fresh;
  EXPECT_EQ(nullptr, fresh.GetBuf());
  EXPECT_EQ(0, fresh.GetLength());
  EXPECT_EQ(0, fresh.GetCapacity());
  EXPECT_TRUE(fresh.IsEmpty());

  struct Case {
    const char* name;
    std::function<void(Buffer&)> steps;
    int length;
    int capacity;
  };
  // A reserve gives at least 16. An append that does not fit reserves twice the length it needs:
  // 10 bytes give 20, then 10 + 15 = 25 exceeds 20 and gives 50. Shrinking lowers only the length,
  // and copying 0 bytes returns with the old content in place.
  const Case cases[] = {
      {"reserve 1 gives 16", [](Buffer& b) { b.Reserve(1); }, 0, 16},
      {"append 10 reserves 20", [](Buffer& b) { b.Append("0123456789", 10); }, 10, 20},
      {"then 15 more reserves 50",
       [](Buffer& b) {
         b.Append("0123456789", 10);
         b.Append("abcdefghijklmno", 15);
       },
       25, 50},
      {"resize 3 keeps capacity 64",
       [](Buffer& b) {
         b.Reserve(64);
         b.Resize(10);
         b.Resize(3);
       },
       3, 64},
      {"copy of nothing keeps 5 bytes",
       [](Buffer& b) {
         b.CopyFrom("hello", 5);
         b.CopyFrom("x", 0);
       },
       5, 16},
      {"capacity never shrinks",
       [](Buffer& b) {
         b.Reserve(100);
         b.Reserve(20);
       },
       0, 100},
  };
  for (const Case& c : cases) {
    Buffer b;
    c.steps(b);
    EXPECT_EQ(c.length, b.GetLength()) << c.name;
    EXPECT_EQ(c.capacity, b.GetCapacity()) << c.name;
  }

  Buffer appended;
  appended.Append("0123456789", 10);
  appended.Append("abcdefghijklmno", 15);
  // The second append moved the bytes to a larger block, so this also checks that the first 10
  // survived the move.
  EXPECT_EQ(0, appended.Compare("0123456789abcdefghijklmno", 25));
}

TEST(Buffer, CompareLooksAtLengthsFirst) {
  Buffer b;
  // The x after each hex escape is not a hex digit and ends it, so these literals are 4 bytes
  // long.
  b.CopyFrom("\x01\x80xy", 4);
  // A null pointer would crash if the bytes were read: the lengths decide alone.
  EXPECT_EQ(-2, b.Compare(nullptr, 6));
  // With unequal lengths the result is their difference: 4 - 6 = -2 above and 4 - 0 = 4 here.
  EXPECT_EQ(4, b.Compare(nullptr, 0));
  EXPECT_EQ(0, b.Compare("\x01\x80xy", 4));
  EXPECT_EQ(-1, b.Compare("\x01\x81xy", 4));  // unsigned: 0x80 < 0x81
  EXPECT_EQ(1, b.Compare("\x01\x7fxy", 4));   // 0x80 > 0x7f, not negative
  Buffer empty;
  EXPECT_EQ(0, empty.Compare(nullptr, 0));
}

TEST(Buffer, CopiesNeverShareBytes) {
  Buffer a;
  a.CopyFrom("abc", 3);
  Buffer b(a);
  Buffer c;
  c = a;
  // Writes through a's own pointer; b and c would change too if they shared its bytes.
  a.GetBuf()[0] = 'z';
  EXPECT_EQ(0, b.Compare("abc", 3));
  EXPECT_EQ(0, c.Compare("abc", 3));
  EXPECT_NE(static_cast<IConstBuffer*>(a), static_cast<IConstBuffer*>(b));

  IMutableBuffer* raw = nullptr;
  // The cast picks the raw pointer overload, since CreateBuffer also takes a RefPtr. A null place
  // for the result gives false.
  EXPECT_FALSE(CreateBuffer(static_cast<IMutableBuffer**>(nullptr)));
  ASSERT_TRUE(CreateBuffer(&raw));
  EXPECT_TRUE(raw->IsEmpty());
  // Release returns the count that remains, so 0 proves that creation handed out exactly one
  // reference, which the caller must release.
  EXPECT_EQ(0, raw->Release());
  RefPtr<IMutableBuffer> held;
  ASSERT_TRUE(CreateBuffer(held));
  EXPECT_EQ(2, held->AddRef());  // the holder owns the creation reference, nothing more
  EXPECT_EQ(1, held->Release());
}

TEST(ChannelSendOption, ScheduleRules) {
  ChannelSendOption fresh;
  EXPECT_FALSE(fresh.IsValid());
  EXPECT_EQ(0, fresh.GetPacketPerSend());
  // A schedule is valid only with at least one interval and a packet count above 0; this one has
  // just the interval.
  fresh.AddSendInterval(100);
  EXPECT_FALSE(fresh.IsValid()) << "packets per send still 0";

  ChannelSendOption udp;
  udp.SetDefaultForUdp();
  // The second call is deliberate: the defaults are appended, not replaced, so 3 intervals become
  // 6.
  udp.SetDefaultForUdp();
  ASSERT_EQ(6, udp.GetSendCount());
  const int expected[] = {3000, 5000, 7000, 3000, 5000, 7000};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(expected[i], udp.GetSendInterval(i));
  EXPECT_TRUE(udp.IsValid());

  ChannelSendOption tcp;
  tcp.SetDefaultForTcp();
  EXPECT_EQ(1, tcp.GetSendCount());
  EXPECT_EQ(1, tcp.GetSendInterval(0));

  ChannelSendOption n;
  // Values below 1 are raised to 1, so 0 occurs only in a fresh or reset option.
  for (int value : {-5, 0}) {
    n.SetPacketPerSend(value);
    EXPECT_EQ(1, n.GetPacketPerSend()) << value;
  }
  n.SetPacketPerSend(7);
  EXPECT_EQ(7, n.GetPacketPerSend());
  n.Reset();
  EXPECT_EQ(0, n.GetPacketPerSend());
  EXPECT_EQ(0, n.GetSendCount());
}

TEST(ChannelSendOption, OutOfRangeIntervalThrowsTheStandardText) {
  ChannelSendOption option;
  option.SetDefaultForUdp();
  // The UDP defaults give 3 intervals with indexes 0 to 2, so -1 and 3 are the nearest misses on
  // either side.
  for (int index : {-1, 3, 100}) {
    try {
      option.GetSendInterval(index);
      ADD_FAILURE() << "no exception for " << index;
    } catch (const std::out_of_range& e) {
      // Standard libraries word the error of vector::at differently, so this fixed text cannot be
      // left to them.
      EXPECT_STREQ("invalid vector<T> subscript", e.what());
    }
  }
}

TEST(ChannelSendOption, CopiesAreDeepAndNormalisePacketsPerSend) {
  ChannelSendOption source;
  source.AddSendInterval(10);
  source.AddSendInterval(20);
  ChannelSendOption copy(source);
  EXPECT_EQ(1, copy.GetPacketPerSend()) << "0 arrives as 1";
  ASSERT_EQ(2, copy.GetSendCount());
  EXPECT_EQ(20, copy.GetSendInterval(1));
  source.AddSendInterval(30);
  EXPECT_EQ(2, copy.GetSendCount());

  ChannelSendOption assigned;
  assigned.SetDefaultForUdp();
  // The target already holds 3 intervals and the source has 3 (10, 20, 30), so appending would
  // give 6.
  assigned = source;
  EXPECT_EQ(3, assigned.GetSendCount()) << "assignment replaces, never appends";
  // Self-assignment must not clear the list before copying from it, or the count would drop to 0.
  assigned = assigned;
  EXPECT_EQ(3, assigned.GetSendCount());
  EXPECT_NE(static_cast<IChannelSendOption*>(assigned), static_cast<IChannelSendOption*>(source));

  IChannelSendOption* raw = nullptr;
  EXPECT_FALSE(CreateChannelSendOption(static_cast<IChannelSendOption**>(nullptr)));
  ASSERT_TRUE(CreateChannelSendOption(&raw));
  EXPECT_FALSE(raw->IsValid());
  raw->Release();
}

TEST(ChannelConnectOption, Defaults) {
  ChannelConnectOption connect;
  EXPECT_EQ(-1, connect.first);
  EXPECT_TRUE(connect.localAddress == IPAddress::Any);
  EXPECT_EQ(0, connect.firstLocalPort);
  EXPECT_EQ(0, connect.lastLocalPort);
  // The default is off here but on in UdpOpenOptions below, so the two records must not be assumed
  // to agree.
  EXPECT_EQ(0, connect.nonLayeredSocket);
  EXPECT_EQ(-1, connect.value1);
  EXPECT_EQ(0, connect.proxy.kind);
  EXPECT_EQ(0, connect.proxy.host[0]);

  connect.localAddress = IPAddress("127.0.0.1");
  strcpy(connect.proxy.host, "proxy.example");
  ChannelConnectOption copy(connect);
  connect.localAddress = IPAddress("10.0.0.1");
  EXPECT_EQ("127.0.0.1", copy.localAddress.GetString()) << "the address is copied by value";
  EXPECT_STREQ("proxy.example", copy.proxy.host);

  UdpOpenOptions open;
  EXPECT_TRUE(open.nonLayeredSocket);
  EXPECT_FALSE(open.localEndpoint.IsValid());
}

TEST(CookieMgr, NeverZeroAndWrapsToOne) {
  // The derived type reaches the counter so that the test can stand just before the wrap instead
  // of drawing four billion cookies.
  struct Probe : CookieMgr {
    void Stand(uint32_t value) { m_counter.store(value); }
  };
  Probe cookies;
  EXPECT_EQ(1u, cookies.GetCookie());
  EXPECT_EQ(2u, cookies.GetCookie());
  // The next cookie is 0xFFFFFFFF. The one after would wrap to 0, which is skipped, so 1 follows.
  cookies.Stand(0xFFFFFFFEu);
  EXPECT_EQ(0xFFFFFFFFu, cookies.GetCookie());
  EXPECT_EQ(1u, cookies.GetCookie()) << "after 2^32 - 1 comes 1, not 0";
}

TEST(BitFlag, AnyOfTheBits) {
  BitFlag flags;
  flags += 0x2;
  // One shared bit is enough: 0x2 & 0x6 is 0x2, while 0x2 & 0x4 is 0.
  EXPECT_TRUE(flags.IsFlagOn(0x6));
  EXPECT_FALSE(flags.IsFlagOn(0x4));
  // SetFlag returns the object itself, so the removal works on the same flags: 0x2 becomes 0x6,
  // then 0x4.
  flags.SetFlag(0x4) -= 0x2;
  EXPECT_FALSE(flags.IsFlagOn(0x2));
  EXPECT_TRUE(flags.IsFlagOn(0x4));
  BitFlag copy;
  copy = flags;
  EXPECT_EQ(0x4u, copy.Word());
  flags.ResetAll();
  EXPECT_EQ(0u, flags.Word());
}

TEST(ScopeExit, RunsOnLeavingAndAtomicAddReturnsTheNewValue) {
  int runs = 0;
  {
    ScopeExit exit([&runs]() { ++runs; });
    EXPECT_EQ(0, runs);
  }
  EXPECT_EQ(1, runs);
  { ScopeExit empty{std::function<void()>()}; }
  int volatile value = 5;
  // The result is the value after the addition: 5 + 3 = 8, and then 8 - 10 = -2.
  EXPECT_EQ(8, AtomicAdd(&value, 3));
  EXPECT_EQ(-2, AtomicAdd(&value, -10));
}

TEST(Log, CallbackGetsTheBareMessageCutAt2047Bytes) {
  Logs::Install();
  std::string longText(3000, 'x');
  LogInfo("udp", "%s", longText.c_str());
  LogError("tcp", "code=%d", -3);
  LogDebug("timer", "plain");
  auto lines = Logs::All();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(2047u, lines[0].text.size());
  EXPECT_EQ(std::string(2047, 'x'), lines[0].text);
  // A null text means that the content is not compared again, as the cut message was checked just
  // above.
  const struct {
    LOG_LEVEL level;
    const char* tag;
    const char* text;
  } expected[] = {{LOG_LEVEL_INFO, "udp", nullptr}, {LOG_LEVEL_ERROR, "tcp", "code=-3"}, {LOG_LEVEL_DEBUG, "timer", "plain"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(expected[i].level, lines[i].level);
    EXPECT_EQ(expected[i].tag, lines[i].tag);
    if (expected[i].text) {
      EXPECT_EQ(expected[i].text, lines[i].text);
    }
  }
  // The callback outlives the test unless it is cleared, and later log lines would still go to it.
  SetLogCallback(nullptr);
}

TEST(Log, WithoutCallbackTheMessageGoesToStandardOutput) {
  SetLogCallback(nullptr);
  testing::internal::CaptureStdout();
  LogInfo("udp", "hello %u", 7u);
  // stdout may be buffered, so the line has to be flushed before the captured output is read. It
  // holds the message and a newline, without level or tag.
  fflush(stdout);
  EXPECT_EQ("hello 7\n", testing::internal::GetCapturedStdout());
}
