// The socket library against plain libuv programs doing the same work: UDP channel messages sent, echoed and
// cancelled by cookie per second (64 and 1,200 bytes), TCP round trips of 1 KiB per second, and the CPU time
// of a loop holding 10,000 waiting messages. Each side is a process of its own against one plain libuv echo
// peer on loopback; rounds alternate which side runs first.
//   bench_orbsocket                       runs everything and prints the ratios (above 1 ours is better)
//   bench_orbsocket client <mode> ...     our side of one run (the same command line as orbsocket_plain_client)
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <orbSocket/Buffer.h>
#include <orbSocket/IOLoop.h>
#include <orbSocket/Tcp.h>
#include <orbSocket/UdpChannel.h>
#include <orbSocket/Utils.h>

#include "common/Ratios.h"

// Acts as harness or as client, depending on the first argument. The harness starts the echo peer,
// reads its ports, then spawns this same program and the plain client in turn with equal arguments
// and reads one number from each. A client opens a channel or connection on an IOLoop, and its
// sink keeps the traffic going from the loop's callbacks while the main thread waits on a promise.
// It then prints its number and leaves at once.
extern char** environ;
using namespace orbsocket;

namespace {

void Quiet(LOG_LEVEL, const char*, const char*) {}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// User and system time of the whole process with all its threads, counted from its start.
double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// ---- our side ----

class EchoCancelSink : public IChannelSink, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  EchoCancelSink(uint32_t count, int size) : m_count(count), m_size(size) {}
  void OnConnect(int result) override { connected.set_value(result); }
  void OnSend(uint32_t, IConstBuffer*, const IPEndPoint&) override {}
  // The first four bytes of an echo are the cookie SendNext wrote, and they name the message to
  // cancel. If CancelSend reports no send, the echo is neither counted nor answered with a new
  // message.
  void OnRecv(const char* data, int length, const IPEndPoint&) override {
    if (length < 4)
      return;
    uint32_t cookie;
    memcpy(&cookie, data, 4);
    int retry = 0, send = 0;
    channel->CancelSend(cookie, &retry, &send);
    if (send == 0)
      return;
    // Tested for equality so that the promise is set once; setting it a second time would throw.
    if (++m_done == m_count) {
      finished.set_value();
      return;
    }
    SendNext();
  }
  // A message that timed out counts as done just like an echoed one, so a lost datagram doesn't
  // leave the count one short.
  void OnTimeout(uint32_t, int) override {
    if (++m_done == m_count)
      finished.set_value();
  }
  void OnClose() override {}

  // Sends the messages numbered 1 to m_count and does nothing after that, so late calls do no
  // harm. The number overwrites the first four filler bytes, so m_size must be at least 4. OnRecv
  // goes by this number in the payload, not by the value returned in got.
  void SendNext() {
    if (m_next > m_count)
      return;
    uint32_t cookie = m_next++;
    RefPtr<IMutableBuffer> b;
    CreateBuffer(b);
    b->Resize(m_size);
    memset(b->GetBuf(), 'x', static_cast<size_t>(m_size));
    memcpy(b->GetBuf(), &cookie, 4);
    uint32_t got = 0;
    channel->Send(b, nullptr, got);
  }

  // A plain pointer; the RefPtr in the function that made the sink holds the channel.
  IChannel* channel = nullptr;
  std::promise<int> connected;
  std::promise<void> finished;

 private:
  uint32_t m_count;
  int m_size;
  uint32_t m_next = 1;
  uint32_t m_done = 0;
};

// Keeps a window of messages under way: the first batch fills it, and each cancelled echo sends
// one more. With a window of 64 and a count of 20,000, the remaining 19,936 are sent from OnRecv.
int OursUdp(uint16_t port, uint32_t count, int size, int window) {
  IOLoop loop;
  loop.Start();
  RefPtr<IChannel> channel;
  CreateUdpChannel(channel, &loop);
  RefPtr<EchoCancelSink> sink;
  sink.Attach(new EchoCancelSink(count, size));
  sink->channel = channel;
  channel->SetSink(sink);
  channel->Connect("127.0.0.1", port, nullptr);
  // Waits for OnConnect, so that connecting isn't in the measured time.
  if (sink->connected.get_future().get() != 0)
    return 1;
  auto start = std::chrono::steady_clock::now();
  // The sends are made on the loop, because m_next has no lock and OnRecv advances it there too.
  loop.SyncCall([&]() {
    for (int i = 0; i < window; ++i)
      sink->SendNext();
  });
  sink->finished.get_future().wait();
  printf("rate %f\n", count / Seconds(start));
  fflush(stdout);
  // Leaves without running destructors or flushing stdio, hence the fflush before it.
  _exit(0);
}

class RoundTripSink : public ITcpSink, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  explicit RoundTripSink(uint32_t count) : m_count(count) {
    m_payload.Resize(1024);
    memset(m_payload.GetBuf(), 'y', 1024);
  }
  void OnConnect(int result, const IPEndPoint&, void*) override {
    // The clock starts once the connection is made, so only the round trips are timed.
    start = std::chrono::steady_clock::now();
    Next();
  }
  void OnSend(int, IConstBuffer*, void*) override {}
  void OnRecv(int result, IMutableBuffer* buffer, void*) override {
    if (result != 0 || buffer->GetLength() == 0) {
      finished.set_value();
      return;
    }
    // TCP may split an echo, so the pieces are added up: after 600 bytes another receive is asked
    // for, and 424 more complete the 1,024 and the round trip.
    m_echoed += buffer->GetLength();
    if (m_echoed < 1024) {
      tcp->Recv(m_in, nullptr);
      return;
    }
    m_echoed = 0;
    if (++m_done == m_count) {
      finished.set_value();
      return;
    }
    Next();
  }
  // Starts one round trip. The receive is requested right after the send without waiting for
  // OnSend, and the same payload is used each time.
  void Next() {
    tcp->Send(m_payload, nullptr);
    tcp->Recv(m_in, nullptr);
  }

  ITcp* tcp = nullptr;
  // Written in a callback and read by the main thread only after finished is set, which orders the
  // two accesses.
  std::chrono::steady_clock::time_point start;
  std::promise<void> finished;

 private:
  uint32_t m_count;
  uint32_t m_done = 0;
  int m_echoed = 0;
  Buffer m_payload;
  Buffer m_in;
};

int OursTcp(uint16_t port, uint32_t count) {
  IOLoop loop;
  loop.Start();
  RefPtr<ITcp> tcp;
  CreateTcp(tcp, &loop);
  RefPtr<RoundTripSink> sink;
  sink.Attach(new RoundTripSink(count));
  sink->tcp = tcp;
  tcp->SetSink(sink);
  tcp->Connect(IPEndPoint("127.0.0.1", port), nullptr);
  sink->finished.get_future().wait();
  printf("rate %f\n", count / Seconds(sink->start));
  fflush(stdout);
  _exit(0);
}

// Meant for the peer's silent port: no echo comes, so the messages stay waiting while this thread
// sleeps. The CPU time printed covers the whole process, including the connecting and sending.
int OursPending(uint16_t port, uint32_t count, int ms) {
  IOLoop loop;
  loop.Start();
  RefPtr<IChannel> channel;
  CreateUdpChannel(channel, &loop);
  RefPtr<EchoCancelSink> sink;
  sink.Attach(new EchoCancelSink(count, 64));
  sink->channel = channel;
  channel->SetSink(sink);
  channel->Connect("127.0.0.1", port, nullptr);
  if (sink->connected.get_future().get() != 0)
    return 1;
  loop.SyncCall([&]() {
    for (uint32_t i = 0; i < count; ++i)
      sink->SendNext();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  printf("cpu %f\n", CpuSeconds());
  fflush(stdout);
  _exit(0);
}

// argv[1] is "client", followed by mode, port and count. Then udp takes size and window, and
// pending takes the milliseconds to wait. For example "client udp 40000 20000 64 64" sends 20,000
// messages of 64 bytes, 64 at a time. An unknown mode or a missing argument gives 2.
int Client(int argc, char** argv) {
  SetLogCallback(&Quiet);
  if (argc < 5)
    return 2;
  std::string mode = argv[2];
  uint16_t port = static_cast<uint16_t>(atoi(argv[3]));
  uint32_t count = static_cast<uint32_t>(atoi(argv[4]));
  if (mode == "udp" && argc >= 7)
    return OursUdp(port, count, atoi(argv[5]), atoi(argv[6]));
  if (mode == "tcp")
    return OursTcp(port, count);
  if (mode == "pending" && argc >= 6)
    return OursPending(port, count, atoi(argv[5]));
  return 2;
}

// ---- the harness ----

struct Child {
  // Stays -1 if the process couldn't be started.
  pid_t pid = -1;
  int out = -1;
};

Child Spawn(const std::vector<std::string>& args) {
  Child child;
  int fds[2];
  if (pipe(fds) != 0)
    return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy closed, ReadLine meets end of file if the child dies without printing.
  close(fds[1]);
  child.out = fds[0];
  return child;
}

// Reads single bytes so that nothing after the newline is taken from the pipe. At end of file it
// returns what it has, possibly nothing.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n')
    line += c;
  return line;
}

// The number a client prints ("rate x" or "cpu x"), 0 when it failed.
double RunClient(const std::vector<std::string>& args) {
  Child child = Spawn(args);
  if (child.pid < 0)
    return 0;
  std::string line = ReadLine(child.out);
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  // From "rate 41000.5" this takes 41000.5. A client that printed nothing leaves no space to find,
  // which gives 0.
  size_t space = line.find(' ');
  return space == std::string::npos ? 0 : atof(line.c_str() + space + 1);
}

std::string ProgramDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  buf[n > 0 ? n : 0] = 0;
  std::string path = buf;
  return path.substr(0, path.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "client")
    return Client(argc, argv);

  const std::string dir = ProgramDir();
  Child peer = Spawn({dir + "/orbsocket_echo_peer"});
  // Blocks until the peer has bound its sockets, so no client can start too early. If the peer
  // failed, the line is empty and sscanf doesn't find its three numbers.
  std::string ports = ReadLine(peer.out);
  int udpPort = 0, silentPort = 0, tcpPort = 0;
  if (peer.pid < 0 || sscanf(ports.c_str(), "ports %d %d %d", &udpPort, &silentPort, &tcpPort) != 3) {
    fprintf(stderr, "the echo peer did not start\n");
    return 1;
  }
  const std::string self = dir + "/bench_orbsocket";
  const std::string plain = dir + "/orbsocket_plain_client";
  struct Bench {
    std::string what;
    std::vector<std::string> args;  // after the mode's program
    bool higherIsBetter;            // rates; CPU time is better lower
    // Added as the last argument of the plain program only.
    std::string plainShape = {};    // the plain program's floor variant, when this line is a floor
    double goal = 0.9;
  };
  // The arguments follow the order Client reads: port, count, then size and window for udp, or
  // 4,000 ms of waiting for pending.
  const std::vector<Bench> benches = {
      {"UDP channel messages/s at 64 bytes (ours/plain libuv)", {"udp", std::to_string(udpPort), "20000", "64", "64"}, true},
      {"UDP channel messages/s at 1200 bytes (ours/plain libuv)", {"udp", std::to_string(udpPort), "20000", "1200", "64"}, true},
      {"TCP 1 KiB round trips/s (ours/plain libuv)", {"tcp", std::to_string(tcpPort), "20000"}, true},
      {"loop CPU with 10,000 messages waiting (plain libuv timers/ours)",
       {"pending", std::to_string(silentPort), "10000", "4000"}, false},
      // The floors: plain libuv kept to the shapes the library holds to, one datagram in flight per socket, and
      // every TCP write, read request and read completion a call posted to the loop, one per wake-up.
      {"floor: UDP messages/s at 64 bytes (ours/plain libuv, one send in flight)",
       {"udp", std::to_string(udpPort), "20000", "64", "64"}, true, "serial", 0},
      {"floor: UDP messages/s at 1200 bytes (ours/plain libuv, one send in flight)",
       {"udp", std::to_string(udpPort), "20000", "1200", "64"}, true, "serial", 0},
      {"floor: TCP 1 KiB round trips/s (ours/plain libuv, posted calls)", {"tcp", std::to_string(tcpPort), "20000"},
       true, "posted", 0},
  };
  for (const Bench& bench : benches) {
    std::vector<double> ratios;
    for (int round = 0; round < 3; ++round) {
      std::vector<std::string> ours = {self, "client"};
      ours.insert(ours.end(), bench.args.begin(), bench.args.end());
      std::vector<std::string> theirs = {plain};
      theirs.insert(theirs.end(), bench.args.begin(), bench.args.end());
      if (!bench.plainShape.empty())
        theirs.push_back(bench.plainShape);
      vocora::bench::SampleLoad();
      double a = 0, b = 0;
      if (vocora::bench::OursFirst(round)) {
        a = RunClient(ours);
        b = RunClient(theirs);
      } else {
        b = RunClient(theirs);
        a = RunClient(ours);
      }
      vocora::bench::SampleLoad();
      printf("  %s round %d: ours %.3f, plain %.3f\n", bench.what.c_str(), round, a, b);
      // A 0 means that side failed, so the round is dropped. CPU time is turned over to keep above
      // 1 meaning better: 0.1 s for ours against 0.2 s for plain gives 2.0.
      if (a > 0 && b > 0)
        ratios.push_back(bench.higherIsBetter ? a / b : b / a);
    }
    vocora::bench::PrintRatio(bench.what, ratios, vocora::bench::Turns::kAlternated, bench.goal);
  }
  // The peer serves until it is told to stop, so it gets the signal first and is then reaped.
  kill(peer.pid, SIGTERM);
  int status = 0;
  waitpid(peer.pid, &status, 0);
  return 0;
}
