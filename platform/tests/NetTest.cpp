/*
 * Exercises the WinSock layer over Linux sockets: socket sets and select, error codes, start-up
 * counting, options, name lookup and the adapter list. Most tests run on connected socket pairs or
 * loopback connections, so no outside network is needed. Errors are read with WSAGetLastError
 * right after the failing call, because it draws on errno, which a later call may change. Some
 * tests check against the plain system interface, such as getsockopt or /sys/class/net, so that a
 * conversion is not only compared with its own reverse.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <win/clock.h>
#include <win/net.h>

namespace {

// Two connected stream sockets; both closed at the end unless taken.
struct Pair {
  // INVALID_SOCKET marks an end that is not open, so the destructor skips it if socketpair failed.
  SOCKET a = INVALID_SOCKET, b = INVALID_SOCKET;
  Pair() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
      a = sv[0];
      b = sv[1];
    }
  }
  ~Pair() {
    if (a >= 0)
      close(a);
    if (b >= 0)
      close(b);
  }
  // Moves both ends to the given descriptor numbers.
  void MoveTo(int fa, int fb) {
    a = Move(a, fa);
    b = Move(b, fb);
  }
  static int Move(int from, int to) {
    // If the number cannot be used, the old descriptor is kept and returned, so the pair still
    // owns an open socket.
    if (dup2(from, to) < 0)
      return from;
    close(from);
    return to;
  }
};

// Lets the test open descriptors far above 1024 (where select() would break).
bool RaiseDescriptorLimit(rlim_t wanted) {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
    return false;
  // A process may raise its soft limit up to the hard one without privileges. The limit is then
  // read again, so the result reflects what is really in force.
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  return getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur >= wanted;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// A loopback port that nothing listens on (bound once for its number, then closed).
uint16_t ClosedPort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system choose a free port, and getsockname then tells which one it was.
  sockaddr_in a = Loopback(0);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

SOCKET NonBlockingTcp() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  u_long on = 1;
  EXPECT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  return s;
}

timeval Seconds(long s) { return timeval{s, 0}; }

// 100 to 169 are offered and 100 to 163 are kept. Removing 101 closes the gap, so 102 moves to
// index 1, and 500 then takes the freed last place, index 63.
TEST(SocketSet, HoldsAtMost64InOrderWithoutRepeats) {
  win::SocketSet set;
  win::SockZero(&set);
  for (int s = 100; s < 100 + 70; ++s)
    win::SockSet(s, &set);
  win::SockSet(100, &set);
  EXPECT_EQ(set.fd_count, 64u);
  EXPECT_TRUE(win::SockIsSet(163, &set));
  EXPECT_FALSE(win::SockIsSet(164, &set));  // the 65th was ignored
  win::SockClr(101, &set);
  EXPECT_EQ(set.fd_count, 63u);
  EXPECT_FALSE(win::SockIsSet(101, &set));
  EXPECT_EQ(set.fd_array[0], 100);
  EXPECT_EQ(set.fd_array[1], 102);
  win::SockSet(500, &set);
  EXPECT_EQ(set.fd_array[63], 500);
}

// 65 socket pairs above descriptor 1100; the odd ones have a byte waiting.
class HighSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The highest descriptor used is 1264, so a limit of 1400 leaves room for the others the
    // process has open.
    if (!RaiseDescriptorLimit(1400))
      GTEST_SKIP() << "cannot open descriptors above 1024 here";
    for (int i = 0; i < 65; ++i) {
      pairs_.emplace_back(std::make_unique<Pair>());
      // One end gets the numbers from 1100 and the other those from 1200, so the two ranges do not
      // overlap and the order of the descriptors is known.
      pairs_.back()->MoveTo(1100 + i, 1200 + i);
      ASSERT_EQ(pairs_.back()->a, 1100 + i);
      if (i % 2) {
        ASSERT_EQ(win::Send(pairs_.back()->b, "x", 1, 0), 1);
      }
    }
  }
  std::vector<std::unique_ptr<Pair>> pairs_;
};

TEST_F(HighSockets, SetsAreRewrittenToTheReadyOnes) {
  win::SocketSet readable, writable;
  win::SockZero(&readable);
  win::SockZero(&writable);
  for (int i = 0; i < 64; ++i) {
    win::SockSet(pairs_[i]->a, &readable);
    win::SockSet(pairs_[i]->a, &writable);
  }
  timeval zero{0, 0};
  // A socket that is ready in two sets counts twice: 32 readable ones and 64 writable ones give
  // 96.
  EXPECT_EQ(win::SelectSockets(0, &readable, &writable, nullptr, &zero), 32 + 64);
  ASSERT_EQ(readable.fd_count, 32u);
  // The ready sockets keep their order and move up without gaps: 1101, 1103, 1105 and so on.
  for (unsigned k = 0; k < 32; ++k)
    EXPECT_EQ(readable.fd_array[k], 1101 + 2 * static_cast<int>(k));
  EXPECT_EQ(writable.fd_count, 64u);
}

TEST_F(HighSockets, The65thSocketIsNotWatched) {
  win::SocketSet readable;
  win::SockZero(&readable);
  for (int i = 0; i < 65; ++i)
    win::SockSet(pairs_[i]->a, &readable);
  // Only the 65th has a byte now.
  char c;
  for (int i = 1; i < 64; i += 2)
    ASSERT_EQ(recv(pairs_[i]->a, &c, 1, 0), 1);
  timeval zero{0, 0};
  EXPECT_EQ(win::SelectSockets(0, &readable, nullptr, nullptr, &zero), 0);
  EXPECT_EQ(readable.fd_count, 0u);
}

TEST(SelectSockets, ZeroTimeOutPollsAndEmptiesTheSets) {
  Pair p;
  win::SocketSet readable;
  win::SockZero(&readable);
  win::SockSet(p.a, &readable);
  timeval zero{0, 0};
  EXPECT_EQ(win::SelectSockets(0, &readable, nullptr, nullptr, &zero), 0);
  EXPECT_EQ(readable.fd_count, 0u);
}

// With no socket to watch, the call fails at once, whether the sets are null or merely empty. A
// closed descriptor is an error as well and not just "not ready".
TEST(SelectSockets, RefusesEmptySetsAndClosedDescriptors) {
  timeval zero{0, 0};
  win::SocketSet empty;
  win::SockZero(&empty);
  EXPECT_EQ(win::SelectSockets(0, nullptr, nullptr, nullptr, &zero), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(win::SelectSockets(0, &empty, &empty, &empty, &zero), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

  SOCKET gone = socket(AF_INET, SOCK_STREAM, 0);
  closesocket(gone);
  win::SocketSet set;
  win::SockZero(&set);
  win::SockSet(gone, &set);
  EXPECT_EQ(win::SelectSockets(0, &set, nullptr, nullptr, &zero), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(SelectSockets, TimeOutFollowsTheInstalledClock) {
  // Time moves only when the test advances this clock, so the limit can be checked to the
  // millisecond.
  win::ManualClock clock(1000);
  win::SetClock(&clock);
  Pair p;
  std::atomic<bool> done{false};
  int result = -2;
  std::thread waiter([&] {
    win::SocketSet readable;
    win::SockZero(&readable);
    win::SockSet(p.a, &readable);
    timeval t = Seconds(5);
    result = win::SelectSockets(0, &readable, nullptr, nullptr, &t);
    done = true;
  });
  // This real pause gives the thread time to enter the wait, so that its 5 s start at clock time
  // 1000.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // One millisecond short of the 5 s, so the wait must still be running after another real pause.
  clock.Advance(4999);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done.load());
  clock.Advance(1);
  waiter.join();
  // The default clock is put back before `clock` goes out of scope, or later waits would use a
  // dead object.
  win::SetClock(nullptr);
  EXPECT_EQ(result, 0);
}

TEST(SelectSockets, NullTimeOutWaitsForData) {
  Pair p;
  std::thread writer([&] {
    // The delay makes it likely that the main thread is already waiting when the byte arrives; the
    // result is the same if it is not.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    win::Send(p.b, "x", 1, 0);
  });
  win::SocketSet readable;
  win::SockZero(&readable);
  win::SockSet(p.a, &readable);
  EXPECT_EQ(win::SelectSockets(0, &readable, nullptr, nullptr, nullptr), 1);
  writer.join();
  EXPECT_TRUE(win::SockIsSet(p.a, &readable));
}

TEST(SelectSockets, RefusedConnectShowsInTheExceptSetOnly) {
  SOCKET s = NonBlockingTcp();
  sockaddr_in to = Loopback(ClosedPort());
  // A non-blocking connect returns before the outcome is known. Linux calls this EINPROGRESS, and
  // WinSock code expects WSAEWOULDBLOCK.
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  win::SocketSet writable, failed;
  win::SockZero(&writable);
  win::SockZero(&failed);
  win::SockSet(s, &writable);
  win::SockSet(s, &failed);
  timeval t = Seconds(10);
  // The count of 1 shows that the failed socket is reported in one set only. Linux itself marks a
  // refused connection as writable too, so the layer has to tell the two outcomes apart.
  EXPECT_EQ(win::SelectSockets(0, nullptr, &writable, &failed, &t), 1);
  EXPECT_EQ(writable.fd_count, 0u);
  EXPECT_TRUE(win::SockIsSet(s, &failed));

  int err = 0, len = sizeof(err);
  EXPECT_EQ(win::GetSockOpt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len), 0);
  // The pending error comes back as a WinSock code and not as the errno value Linux stores.
  EXPECT_EQ(err, WSAECONNREFUSED);
  closesocket(s);
}

TEST(SelectSockets, CompletedConnectIsWritableOnly) {
  SOCKET server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at = Loopback(0);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
  socklen_t len = sizeof(at);
  getsockname(server, reinterpret_cast<sockaddr*>(&at), &len);
  ASSERT_EQ(listen(server, 5), 0);

  SOCKET s = NonBlockingTcp();
  // The system completes the connection from the listen queue, so no accept is needed for the
  // client to become writable.
  connect(s, reinterpret_cast<sockaddr*>(&at), sizeof(at));
  win::SocketSet writable, failed, pending;
  win::SockZero(&writable);
  win::SockZero(&failed);
  win::SockZero(&pending);
  win::SockSet(s, &writable);
  win::SockSet(s, &failed);
  win::SockSet(server, &pending);
  timeval t = Seconds(10);
  int n = win::SelectSockets(0, &pending, &writable, &failed, &t);
  // The first call took the quiet listener out of `pending`, so it is added again before the
  // second wait. The + 1 stands for the client that the first call already reported.
  if (n == 1) {  // the listener may see the connection a moment later
    win::SockSet(server, &pending);
    n = win::SelectSockets(0, &pending, nullptr, nullptr, &t) + 1;
  }
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(win::SockIsSet(s, &writable));
  EXPECT_EQ(failed.fd_count, 0u);
  EXPECT_TRUE(win::SockIsSet(server, &pending));
  closesocket(s);
  closesocket(server);
}

TEST(Ioctlsocket, NonBlockingRecvAndBytesWaiting) {
  Pair p;
  u_long on = 1;
  ASSERT_EQ(ioctlsocket(p.a, FIONBIO, &on), 0);
  char buf[16];
  EXPECT_EQ(recv(p.a, buf, sizeof(buf), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  ASSERT_EQ(win::Send(p.b, "hello", 5, 0), 5);
  u_long waiting = 0;
  // FIONREAD only reports the 5 waiting bytes; they are still there for the recv that follows.
  ASSERT_EQ(ioctlsocket(p.a, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 5u);
  EXPECT_EQ(recv(p.a, buf, sizeof(buf), 0), 5);
}

TEST(Ioctlsocket, DescriptorsThatAreNotSocketsAreRefused) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  u_long on = 1;
  EXPECT_EQ(ioctlsocket(fds[0], FIONBIO, &on), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(closesocket(fds[0]), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  // pipe sets no descriptor flags, so an open end gives 0 here, while a closed one would give -1.
  EXPECT_EQ(fcntl(fds[0], F_GETFD), 0);  // still open
  close(fds[0]);
  close(fds[1]);
}

// Several errno values share one code: EPIPE and ECONNRESET both mean a reset connection, and
// EBADF and ENOTSOCK both mean "not a socket".
TEST(WsaError, ErrnoValuesMapToWinSockCodes) {
  struct Case {
    int err;
    int wsa;
  } cases[] = {
      {0, 0},
      {EWOULDBLOCK, WSAEWOULDBLOCK},
      {EINPROGRESS, WSAEWOULDBLOCK},
      {EALREADY, WSAEALREADY},
      {ECONNREFUSED, WSAECONNREFUSED},
      {ETIMEDOUT, WSAETIMEDOUT},
      {ECONNRESET, WSAECONNRESET},
      {EPIPE, WSAECONNRESET},
      {ENOTCONN, WSAENOTCONN},
      {EADDRINUSE, WSAEADDRINUSE},
      {EHOSTUNREACH, WSAEHOSTUNREACH},
      {ENETUNREACH, WSAENETUNREACH},
      {EMSGSIZE, WSAEMSGSIZE},
      {EINVAL, WSAEINVAL},
      {EBADF, WSAENOTSOCK},
      {ENOTSOCK, WSAENOTSOCK},
      {EISCONN, WSAEISCONN},
      {ECONNABORTED, WSAECONNABORTED},
      {ENOBUFS, WSAENOBUFS},
      {EMFILE, WSAEMFILE},
      {EINTR, WSAEINTR},
      {EACCES, WSAEACCES},
  };
  for (const Case& c : cases) {
    // Setting errno by hand stands in for a failed system call, as WSAGetLastError translates
    // whatever it finds there.
    errno = c.err;
    EXPECT_EQ(WSAGetLastError(), c.wsa) << "errno " << c.err;
  }
}

TEST(WsaError, SetThenGetGivesTheCodeBackPerThread) {
  for (int code : {0, (int)WSAEWOULDBLOCK, (int)WSAECONNRESET, (int)WSAHOST_NOT_FOUND, (int)WSANOTINITIALISED}) {
    WSASetLastError(code);
    EXPECT_EQ(WSAGetLastError(), code);
  }
  WSASetLastError(WSAETIMEDOUT);
  std::thread other([] {
    WSASetLastError(WSAECONNREFUSED);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  });
  other.join();
  // The other thread stored a different code in the meantime, and it must not show up here.
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
}

// Two start-ups succeed, and the refused version 0.9 is not counted, so exactly two clean-ups
// succeed and the third fails. A request for 3.0 is answered with 2.2, the highest version
// offered.
TEST(WSAStartup, VersionsAndCountedCleanup) {
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(data.wVersion, 0x0101);
  EXPECT_EQ(data.wHighVersion, 0x0202);
  ASSERT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);
  EXPECT_EQ(data.wVersion, 0x0202);
  EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
}

// Each case runs in a process of its own, so the first sends without WSAStartup ever having run.
TEST(Send, ToAPeerThatClosedFailsWithoutSigpipe) {
  Pair p;
  close(p.b);
  // Marks the end as closed, so that the destructor does not close a number that may have been
  // given out again.
  p.b = -1;
  EXPECT_EQ(win::Send(p.a, "x", 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST(Send, PlainSendAfterStartupDoesNotKillTheProcess) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  Pair p;
  close(p.b);
  p.b = -1;
  // The C library's own send is called without MSG_NOSIGNAL, so the test reaches the next line
  // only if SIGPIPE does not end the process after WSAStartup.
  EXPECT_EQ(send(p.a, "x", 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  WSACleanup();
}

// WinSock passes time-outs as a DWORD of milliseconds, Linux as a timeval. 1500 ms must arrive as
// 1 s and 500000 µs and read back as 1500 with a length of 4.
TEST(SockOpt, TimeOutsAreDwordMilliseconds) {
  Pair p;
  DWORD ms = 1500;
  ASSERT_EQ(win::SetSockOpt(p.a, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms)), 0);
  timeval tv{};
  socklen_t tlen = sizeof(tv);
  ASSERT_EQ(getsockopt(p.a, SOL_SOCKET, SO_RCVTIMEO, &tv, &tlen), 0);
  EXPECT_EQ(tv.tv_sec, 1);
  EXPECT_EQ(tv.tv_usec, 500000);
  DWORD back = 0;
  int len = sizeof(back);
  ASSERT_EQ(win::GetSockOpt(p.a, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&back), &len), 0);
  EXPECT_EQ(back, 1500u);
  EXPECT_EQ(len, 4);

  SOCKET tcp = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  int one = 1;
  EXPECT_EQ(win::SetSockOpt(tcp, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one)), 0);
  int size = 8192;
  EXPECT_EQ(win::SetSockOpt(tcp, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof(size)), 0);
  // Two bytes are too few for a DWORD, so the call must fail and not read past the given length.
  EXPECT_EQ(win::SetSockOpt(tcp, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&one), 2), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  closesocket(tcp);
}

TEST(GetHostByName, LocalNamesAndNumbersGiveIpv4) {
  for (const char* name : {"localhost", "127.0.0.1"}) {
    hostent* h = win::GetHostByName(name);
    ASSERT_NE(h, nullptr) << name;
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(h->h_length, 4);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    in_addr first;
    // Addresses in the list are raw bytes in network order, which is why the comparison uses
    // htonl.
    memcpy(&first, h->h_addr_list[0], 4);
    EXPECT_EQ(first.s_addr, htonl(INADDR_LOOPBACK)) << name;
    EXPECT_EQ(h->h_aliases[0], nullptr);
    EXPECT_NE(h->h_name, nullptr);
  }
}

TEST(GetHostByName, ResultBelongsToTheCallingThread) {
  hostent* mine = win::GetHostByName("localhost");
  ASSERT_NE(mine, nullptr);
  std::string before = mine->h_name;
  hostent* theirs = nullptr;
  std::string theirName;
  std::thread other([&] {
    theirs = win::GetHostByName("127.0.0.1");
    // The name is copied inside the thread, because the result belongs to that thread and may end
    // with it. After the join only the pointer value is compared.
    if (theirs)
      theirName = theirs->h_name;
  });
  other.join();
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(theirName, "127.0.0.1");
  EXPECT_EQ(mine->h_name, before);
}

TEST(GetHostByName, UnknownNameGivesHostNotFound) {
  // Not a valid host name, so the resolver answers without asking a name server.
  hostent* h = win::GetHostByName("no such host.invalid");
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}

// The C library's inet_addr is relied on: it must answer as WinSock does.
TEST(InetAddr, BehavesAsWinSock) {
  EXPECT_EQ(inet_addr("127.0.0.1"), htonl(INADDR_LOOPBACK));
  // The four parts fill one byte each, 0A 01 02 03, with the first part highest.
  EXPECT_EQ(inet_addr("10.1.2.3"), htonl(0x0A010203));
  for (const char* bad : {"", "host", "1.2.3.256", "1.2.3.4.5"})
    EXPECT_EQ(inet_addr(bad), INADDR_NONE) << bad;
}

// The usual two steps: a call without a buffer tells the size, and a second call fills the list. A
// buffer one byte too small must fail too and report the full size again.
TEST(GetAdaptersInfo, ListsInterfacesWithTheirHardwareAddress) {
  ULONG size = 0;
  DWORD r = GetAdaptersInfo(nullptr, &size);
  if (r == ERROR_NO_DATA)
    GTEST_SKIP() << "no network interface besides loopback";
  ASSERT_EQ(r, (DWORD)ERROR_BUFFER_OVERFLOW);
  ASSERT_GE(size, sizeof(IP_ADAPTER_INFO));
  ULONG shortSize = size - 1;
  std::vector<char> buffer(size);
  EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &shortSize),
            (DWORD)ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(shortSize, size);
  ASSERT_EQ(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size), (DWORD)ERROR_SUCCESS);

  for (auto* a = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()); a; a = a->Next) {
    // The entries are linked by pointers, so each one must lie inside the caller's buffer.
    ASSERT_GE(reinterpret_cast<char*>(a), buffer.data());
    ASSERT_LT(reinterpret_cast<char*>(a), buffer.data() + buffer.size());
    EXPECT_STRNE(a->AdapterName, "lo");
    std::ifstream sys(std::string("/sys/class/net/") + a->AdapterName + "/address");
    std::string text;
    // Only six-byte hardware addresses can be compared; interfaces with another kind, or without a
    // readable address file, are passed over.
    if (!(sys >> text) || a->AddressLength != 6)
      continue;
    // Six pairs of digits, five colons and the ending zero make 18.
    char mine[18];
    snprintf(mine, sizeof(mine), "%02x:%02x:%02x:%02x:%02x:%02x", a->Address[0], a->Address[1], a->Address[2],
             a->Address[3], a->Address[4], a->Address[5]);
    EXPECT_EQ(text, mine) << a->AdapterName;
    EXPECT_EQ(a->Index, if_nametoindex(a->AdapterName));
  }
}

}  // namespace
