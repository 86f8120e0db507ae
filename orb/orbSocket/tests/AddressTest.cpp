// Addresses, endpoints and host resolution.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <string.h>

#include <future>
#include <mutex>
#include <string>

#include <orbSocket/IOLoop.h>
#include <orbSocket/IPAddress.h>

#include "HostResolveLiteral.h"
#include "OrbTestSupport.h"

using namespace orbsocket;
using orbtest::Logs;

// Some rows are easy to break: the scope of fe80::1%1 is accepted but not printed, a mapped IPv4
// address stays AF_INET6, and a trailing space or a host name is refused. A refused text leaves
// family 0 and prints as nothing.
TEST(IPAddress, ParsesIPv6FirstThenIPv4) {
  const struct {
    const char* text;
    bool valid;
    uint16_t family;
    const char* printed;
  } cases[] = {
      {"1.2.3.4", true, AF_INET, "1.2.3.4"},
      {"::1", true, AF_INET6, "::1"},
      {"fe80::1%1", true, AF_INET6, "fe80::1"},
      {"::ffff:10.0.0.1", true, AF_INET6, "::ffff:10.0.0.1"},
      {"255.255.255.255", true, AF_INET, "255.255.255.255"},
      {"", false, 0, ""},
      {"1.2.3", false, 0, ""},
      {"256.1.1.1", false, 0, ""},
      {"localhost", false, 0, ""},
      {"1.2.3.4 ", false, 0, ""},
  };
  for (const auto& c : cases) {
    IPAddress a(c.text);
    EXPECT_EQ(c.valid, a.IsValid()) << c.text;
    EXPECT_EQ(c.family, a.GetFamily()) << c.text;
    EXPECT_EQ(c.printed, a.GetString()) << c.text;
    // The port has the same offset in sockaddr_in and sockaddr_in6, so this check serves both
    // families.
    EXPECT_EQ(0, a.GetSockAddr()->sin_port) << c.text;
    // Parse on an empty object has to agree with the constructor for the same text.
    IPAddress parsed;
    EXPECT_EQ(c.valid, parsed.Parse(c.text)) << c.text;
  }
  // Begins with a valid address, so that the clearing done by the failed parse can be seen.
  IPAddress cleared("1.2.3.4");
  EXPECT_FALSE(cleared.FromString("nope"));
  EXPECT_EQ(0, cleared.GetFamily()) << "a failed parse zeroes the block";
  EXPECT_FALSE(cleared.FromString(nullptr));
}

TEST(IPAddress, StaticsAndComparison) {
  EXPECT_EQ("0.0.0.0", IPAddress::Any.GetString());
  EXPECT_EQ("127.0.0.1", IPAddress::Loopback.GetString());
  EXPECT_EQ("255.255.255.255", IPAddress::None.GetString());

  EXPECT_TRUE(IPAddress("10.1.2.3") == IPAddress("10.1.2.3"));
  EXPECT_TRUE(IPAddress() == IPAddress());
  EXPECT_TRUE(IPAddress("::1") == IPAddress("::1"));
  EXPECT_TRUE(IPAddress("10.1.2.3") != IPAddress("10.1.2.4"));
  EXPECT_TRUE(IPAddress("::1") != IPAddress("127.0.0.1")) << "different families";
  EXPECT_TRUE(IPAddress() != IPAddress("0.0.0.0"));

  // inet_pton already writes network order. If a constructor swapped the bytes on a little-endian
  // machine, the text would read 9.1.168.192.
  in_addr raw;
  inet_pton(AF_INET, "192.168.1.9", &raw);
  EXPECT_EQ("192.168.1.9", IPAddress(raw.s_addr).GetString()) << "the value is stored in network order as given";
  EXPECT_EQ("192.168.1.9", IPAddress(raw).GetString());
  IPAddress copy(IPAddress("::2"));
  IPAddress assigned;
  assigned = copy;
  // Assigning an object to itself must leave its value intact.
  assigned = assigned;
  EXPECT_EQ("::2", assigned.GetString());
}

TEST(IPEndPoint, ParsesIPv4FirstAndNeedsAPort) {
  const struct {
    const char* text;
    uint16_t port;
    bool valid;
    uint16_t family;
  } cases[] = {
      {"1.2.3.4", 80, true, AF_INET},
      {"1.2.3.4", 0, false, AF_INET},
      {"::1", 5000, true, AF_INET6},
      {"x.y", 5000, false, 0},
      {"", 1, false, 0},
  };
  for (const auto& c : cases) {
    IPEndPoint e(c.text, c.port);
    EXPECT_EQ(c.valid, e.IsValid()) << c.text << ":" << c.port;
    EXPECT_EQ(c.family, e.GetSockAddr()->sa_family) << c.text;
    // The port is dropped with a refused address, so x.y with 5000 reports 0.
    EXPECT_EQ(c.family ? c.port : 0, e.GetPort()) << c.text;
  }
  EXPECT_TRUE(IPAddress("1.2.3.4").IsValid()) << "an address needs no port";

  IPEndPoint v6("::1", 443);
  EXPECT_EQ("::1", v6.GetAddress().GetString());
  EXPECT_EQ(AF_INET6, v6.GetAddress().GetFamily());
  IPEndPoint fromAddress(IPAddress("10.0.0.2"), 8080);
  EXPECT_TRUE(fromAddress.IsValid());
  EXPECT_EQ(8080, fromAddress.GetPort());
  EXPECT_EQ("10.0.0.2", fromAddress.GetAddress().GetString());
  IPEndPoint none;
  // A port cannot make up for an unset address.
  EXPECT_FALSE(none.FromIPPort(IPAddress(), 80));
  EXPECT_FALSE(none.IsValid());
  EXPECT_FALSE(none.GetAddress().IsValid());
}

// The endpoint first takes a valid IPv6 address, so the refused AF_UNIX copy has something to
// clear.
TEST(IPEndPoint, FromSockaddrCopiesOnlyInetFamilies) {
  sockaddr_in6 six{};
  six.sin6_family = AF_INET6;
  six.sin6_port = htons(9);
  inet_pton(AF_INET6, "2001:db8::7", &six.sin6_addr);
  IPEndPoint e(reinterpret_cast<sockaddr*>(&six));
  EXPECT_TRUE(e.IsValid());
  EXPECT_EQ("2001:db8::7", e.GetAddress().GetString());

  // sockaddr_storage is large enough for every family, so a copy of any supported size stays
  // inside it.
  sockaddr_storage unix_{};
  unix_.ss_family = AF_UNIX;
  EXPECT_FALSE(e.FromSockaddr(reinterpret_cast<sockaddr*>(&unix_)));
  EXPECT_EQ(0, e.GetSockAddr()->sa_family);
  EXPECT_FALSE(e.FromSockaddr(nullptr));
}

namespace {

// Collects the reports of HostResolve.
class ResolveSink : public IHostResolveSink, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  void OnHostResolve(int result, const char* host, const IPAddress& address, void* user) override {
    // The report comes on a loop thread while the test thread polls Calls().
    std::lock_guard<std::mutex> lock(m_lock);
    ++calls;
    this->result = result;
    this->host = host ? host : "";
    this->address = address;
    this->user = user;
    // Noted during the call, because the answer depends on the thread that asks.
    onLoopThread = IOLoop::CurrentLoop() != nullptr;
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(m_lock);
    return calls;
  }

  std::mutex m_lock;
  int calls = 0;
  // Differs from the results the tests expect, so a report that never came cannot pass for
  // success.
  int result = 99;
  std::string host;
  IPAddress address;
  void* user = nullptr;
  bool onLoopThread = false;
};

}  // namespace

class HostResolveTest : public orbtest::LoopTest {
 protected:
  // Resolves on the test's loop, the way a channel does, and waits for the one report.
  RefPtr<ResolveSink> Resolve(const char* host, bool& started) {
    RefPtr<ResolveSink> sink;
    sink.Attach(new ResolveSink());
    // HostResolve has to be called on the loop thread to use this loop; from elsewhere it takes
    // the default one. SyncCall waits, which makes the captures by reference valid.
    m_loop.SyncCall([&]() { started = HostResolve(host, sink, &m_user); });
    if (started) {
      EXPECT_TRUE(orbtest::WaitUntil([&]() { return sink->Calls() >= 1; }));
    }
    // Another round trip through the loop gives a stray second report the chance to arrive before
    // the caller counts.
    m_loop.SyncCall([]() {});
    return sink;
  }
  // Only its address matters: it is passed as user and must come back unchanged.
  int m_user = 0;
};

// Literals of both families are answered without a lookup, while names go through one and leave a
// single log line. The .invalid domain is reserved and never resolves, which gives a dependable
// failure: -1 with an empty address.
TEST_F(HostResolveTest, LiteralsAndNames) {
  const struct {
    const char* host;
    int result;
    const char* address;
    uint16_t family;
    bool lookup;  // a line of the lookup is written
  } cases[] = {
      {"10.0.0.1", 0, "10.0.0.1", AF_INET, false},
      {"::1", 0, "::1", AF_INET6, false},
      {"localhost", 0, "127.0.0.1", AF_INET, true},
      {"nothing.invalid", -1, "", 0, true},
  };
  for (const auto& c : cases) {
    // Starts each row with no lines, so that the count below belongs to this host alone.
    Logs::Clear();
    bool started = false;
    RefPtr<ResolveSink> sink = Resolve(c.host, started);
    ASSERT_TRUE(started) << c.host;
    EXPECT_EQ(1, sink->Calls()) << c.host;
    EXPECT_EQ(c.result, sink->result) << c.host;
    EXPECT_EQ(c.host, sink->host);
    EXPECT_EQ(c.address, sink->address.GetString()) << c.host;
    EXPECT_EQ(c.family, sink->address.GetFamily()) << c.host;
    EXPECT_EQ(&m_user, sink->user);
    EXPECT_TRUE(sink->onLoopThread);
    EXPECT_EQ(c.lookup, Logs::Count("host_resolve", "_OnHostResolveResult") == 1) << c.host;
  }
}

// A false return is the complete answer for an empty or null host; the sink must not be called as
// well.
TEST_F(HostResolveTest, RefusedArgumentsCallNoSink) {
  RefPtr<ResolveSink> sink;
  sink.Attach(new ResolveSink());
  EXPECT_FALSE(HostResolve("", sink, nullptr));
  EXPECT_FALSE(HostResolve(nullptr, sink, nullptr));
  EXPECT_FALSE(HostResolve("10.0.0.1", nullptr, nullptr));
  m_loop.SyncCall([]() {});
  EXPECT_EQ(0, sink->Calls());
}

// Called from the test's own thread, which runs no loop, yet the report must still arrive on a
// loop thread.
TEST_F(HostResolveTest, OtherThreadsUseTheDefaultLoop) {
  RefPtr<ResolveSink> sink;
  sink.Attach(new ResolveSink());
  ASSERT_TRUE(HostResolve("127.0.0.1", sink, nullptr));
  ASSERT_TRUE(orbtest::WaitUntil([&]() { return sink->Calls() == 1; }));
  EXPECT_EQ(0, sink->result);
  EXPECT_TRUE(sink->onLoopThread);
}

// Works on a hand-built list of answers, so neither a resolver nor a network is involved.
TEST(HostResolve, OnlyIPv4AnswersCount) {
  sockaddr_in6 six{};
  six.sin6_family = AF_INET6;
  sockaddr_in four{};
  four.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.5", &four.sin_addr);
  // Set only to show at the end that the port of an answer is not carried into the address.
  four.sin_port = htons(80);
  addrinfo second{};
  second.ai_family = AF_INET6;
  second.ai_addrlen = sizeof(six);
  second.ai_addr = reinterpret_cast<sockaddr*>(&six);
  // Copied before the link is set, so the list is first, then second, both IPv6, and ends there.
  addrinfo first = second;
  first.ai_next = &second;

  // Valid at the start, which proves that a search without a result clears it.
  IPAddress address("1.1.1.1");
  EXPECT_FALSE(FirstIPv4Answer(&first, address)) << "a name with only IPv6 answers";
  EXPECT_FALSE(address.IsValid());

  addrinfo v4{};
  v4.ai_family = AF_INET;
  v4.ai_addrlen = sizeof(four);
  v4.ai_addr = reinterpret_cast<sockaddr*>(&four);
  // With the IPv4 answer in third place the search has to walk past both IPv6 entries.
  second.ai_next = &v4;
  ASSERT_TRUE(FirstIPv4Answer(&first, address));
  EXPECT_EQ("192.0.2.5", address.GetString());
  EXPECT_EQ(0, address.GetSockAddr()->sin_port);
}
