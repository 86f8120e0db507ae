// The launch beacon against a responder of the test on 127.0.0.1, its waits on the manual clock.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <testing/TestHome.h>
#include <win/clock.h>
#include <win/registry.h>
#include <win/text.h>

#include "beacon/LaunchBeacon.h"

namespace {

using namespace vocorawebkit;

// Runs the beacon against a local UDP socket and moves a manual clock, so that waits of seconds or
// minutes pass at once. The fixture's State writes the settings with SetText and SetDword and
// builds the beacon's state from them, Responder answers each datagram by a script, and Drive runs
// the beacon on its own thread while it steps the clock from one announced wait to the next. The
// beacon, the responder and the test share data across threads, so records are kept under locks.
// Starting the real thread is tested in a child process, because a process has only one start.
void SetDword(const std::wstring& name, const wchar_t* value, DWORD data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (L"SOFTWARE\\Norvane\\bugReport\\" + name).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
  RegCloseKey(key);
}

void SetText(const std::wstring& name, const wchar_t* value, const std::wstring& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (L"SOFTWARE\\Norvane\\bugReport\\" + name).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size counts the closing NUL and is in bytes, not characters.
  RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

std::string RouteTable(bool withDefault) {
  std::string path = vocora::testing::MakeTempDir("route") + "/route";
  std::ofstream out(path);
  out << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  out << "eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  if (withDefault)
    out << "eth0\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  return path;
}

// Answers each datagram as its script says: "4" and "6" answer that many bytes, "other" answers 4 bytes from
// another port, "none" nothing.
class Responder {
 public:
  explicit Responder(std::vector<std::string> script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    // Never bound, so it sends from a port of its own that differs from port_.
    other_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, and getsockname then tells which.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started in the body, when all members exist, including the mutex and the condition variable
    // declared after thread_.
    thread_ = std::thread([this] { Serve(); });
  }
  ~Responder() {
    // Serve looks at the flag at least every 20 ms when idle. The sockets are closed only after
    // the join, since Serve still uses them until then.
    stop_ = true;
    thread_.join();
    close(fd_);
    close(other_);
  }
  uint16_t port() const { return port_; }
  // Waits (30 s at most) until n datagrams were handled.
  bool WaitHandled(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return datagrams_.size() >= n; });
  }
  std::vector<std::vector<uint8_t>> Datagrams() {
    // A copy is returned, because Serve may add to the list while the caller reads.
    std::lock_guard lock(mu_);
    return datagrams_;
  }
  // Tries beyond the script's end get no answer. The script does not change after construction, so
  // no lock is needed.
  std::string Action(size_t i) const { return i < script_.size() ? script_[i] : "none"; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      uint8_t buffer[256];
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0)
        continue;
      size_t index;
      {
        std::lock_guard lock(mu_);
        // The number of datagrams recorded so far is the index of this one in the script.
        index = datagrams_.size();
      }
      // The beacon reads the first four bytes as two big-endian numbers, 1 and 2; a 6-byte answer
      // has the wrong length.
      const uint8_t answer[6] = {0, 1, 0, 2, 0, 3};
      std::string action = Action(index);
      if (action == "4" || action == "6")
        sendto(fd_, answer, action == "4" ? 4 : 6, 0, reinterpret_cast<sockaddr*>(&from), len);
      else if (action == "other")
        sendto(other_, answer, 4, 0, reinterpret_cast<sockaddr*>(&from), len);
      // Recorded only after the answer went out, so once WaitHandled(n) returns, the answer to
      // datagram n is already on its way.
      std::lock_guard lock(mu_);
      datagrams_.emplace_back(buffer, buffer + n);
      cv_.notify_all();
    }
  }

  std::vector<std::string> script_;
  int fd_ = -1, other_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<uint8_t>> datagrams_;
};

// Runs the beacon's thread and moves the clock through its waits: every network wait, and the receive waits the
// responder's script leaves without an answer (once the responder has handled that try).
struct BeaconRun {
  std::vector<std::string> waits;
  std::vector<std::string> lines;
};

BeaconRun Drive(BeaconState state, Responder& responder) {
  win::ManualClock& clock = win::InstallManualClock();
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::string, uint64_t>> events;
  bool done = false;
  BeaconRun run;
  // Runs on the beacon's thread as a wait begins. It only queues the event; the loop below decides
  // whether to move the clock.
  state.onWait = [&](const char* kind, uint64_t until) {
    std::lock_guard lock(mu);
    events.emplace_back(kind, until);
    cv.notify_all();
  };
  state.print = [&](const std::string& line) {
    std::lock_guard lock(mu);
    run.lines.push_back(line);
  };
  std::thread beacon([&] {
    RunLaunchBeacon(state);
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  });
  size_t tries = 0;
  for (;;) {
    std::unique_lock lock(mu);
    // These 60 seconds are real time and keep a stuck beacon from blocking the loop for good.
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done || !events.empty(); }))
      break;
    // The wait also ends when the beacon is done, and events still queued are handled first. An
    // empty queue here means there is nothing left to do.
    if (events.empty())
      break;
    auto [kind, until] = events.front();
    events.pop_front();
    run.waits.push_back(kind);
    // Released before the clock moves, as the beacon's thread needs the same mutex for its next
    // event or line.
    lock.unlock();
    if (kind == "network") {
      clock.Set(until);
    } else {
      ++tries;
      // The clock must not pass the end of the wait before the responder has dealt with this try,
      // or the two would race.
      EXPECT_TRUE(responder.WaitHandled(tries));
      std::string action = responder.Action(tries - 1);
      // For "4" and "6" the answer itself ends the wait. Moving the clock there could turn an
      // answered try into a timeout.
      if (action == "none" || action == "other")
        clock.Set(until);
    }
  }
  beacon.join();
  return run;
}

class LaunchBeacon : public ::testing::Test {
 protected:
  BeaconState State(uint16_t port, DWORD mode, bool defaultRoute = true) {
    SetText(L"VocoraWebkit", L"BeaconHost", L"127.0.0.1");
    SetDword(L"VocoraWebkit", L"BeaconPort", port);
    SetDword(L"VocoraWebkit", L"lcdbg", mode);
    // Called after the settings are written, because they are read only once, here.
    BeaconState state = MakeBeaconState(L"VocoraWebkit", 0x01020304);
    state.routeTable = RouteTable(defaultRoute);
    return state;
  }
};

TEST_F(LaunchBeacon, TheDatagramFieldByField) {
  std::string name40(40, 'n');
  BeaconState state = MakeBeaconState(std::wstring(40, L'n').c_str(), 7);
  EXPECT_EQ(state.name.size(), 32u);
  EXPECT_EQ(state.name8, name40.substr(0, 32));
  // Characters of three bytes: ten fit in 32 bytes, the eleventh is not cut in half.
  EXPECT_EQ(MakeBeaconState(std::wstring(12, L'\x4F60').c_str(), 7).name8.size(), 30u);

  auto d = BuildLaunchDatagram(state.name8, 0x0A0B0C0D, 0x11223344);
  ASSERT_EQ(d.size(), 44u);
  EXPECT_EQ(d[0], 0x10);
  EXPECT_EQ(d[1], 0x01);
  EXPECT_EQ(d[2], 0);
  EXPECT_EQ(d[3], 44);
  EXPECT_EQ(std::string(d.begin() + 4, d.begin() + 36), name40.substr(0, 32));
  // Version and check value take the last eight bytes, highest byte first.
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + 36, d.end()),
            (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D, 0x11, 0x22, 0x33, 0x44}));
  auto shortName = BuildLaunchDatagram("VocoraWebkit", 1, 2);
  EXPECT_EQ(std::string(shortName.begin() + 4, shortName.begin() + 16), "VocoraWebkit");
  // Twelve letters fill bytes 4 to 15, which leaves 36 - 16 = 20 zero bytes.
  EXPECT_EQ(std::vector<uint8_t>(shortName.begin() + 16, shortName.begin() + 36), std::vector<uint8_t>(20, 0));
  // The check value follows its text; the machine's part is the same within a run.
  EXPECT_EQ(LaunchCheckValue("appname=a&ver=1&pid=2&random=3"), LaunchCheckValue("appname=a&ver=1&pid=2&random=3"));
  EXPECT_NE(LaunchCheckValue("appname=a&ver=1&pid=2&random=3"), LaunchCheckValue("appname=a&ver=1&pid=2&random=4"));
}

TEST_F(LaunchBeacon, SendsUntilAFourByteAnswerFromTheDestination) {
  // "6" and "other" each cost one more datagram: the first has the wrong length, the second comes
  // from a port the connected socket does not accept. The script of twelve "none" is longer than
  // the beacon's ten tries, so the beacon's own limit ends that run.
  struct Case {
    std::vector<std::string> script;
    size_t datagrams;
  } cases[] = {
      {{"4"}, 1},
      {{"6", "4"}, 2},
      {{"other", "4"}, 2},
      {{"none", "none", "4"}, 3},
      {std::vector<std::string>(12, "none"), 10},
  };
  for (const Case& c : cases) {
    Responder responder(c.script);
    // Mode 1 skips the sampling; in mode 0 most runs would send nothing.
    BeaconRun run = Drive(State(responder.port(), 1), responder);
    auto datagrams = responder.Datagrams();
    ASSERT_EQ(datagrams.size(), c.datagrams) << c.script.front();
    for (const auto& d : datagrams) {
      ASSERT_EQ(d.size(), 44u);
      EXPECT_EQ(std::string(d.begin() + 4, d.begin() + 16), "VocoraWebkit");
      // The version 0x01020304 set by State. The check value after it is not compared, as it
      // depends on the process id and a random number.
      EXPECT_EQ(std::vector<uint8_t>(d.begin() + 36, d.begin() + 40), (std::vector<uint8_t>{1, 2, 3, 4}));
    }
    EXPECT_EQ(run.lines.size(), 0u);  // mode 1 prints nothing
  }
}

TEST_F(LaunchBeacon, WaitsForTheNetworkAtMostSixTimes) {
  for (bool route : {true, false}) {
    Responder responder({"4"});
    BeaconRun run = Drive(State(responder.port(), 1, route), responder);
    size_t networkWaits = std::count(run.waits.begin(), run.waits.end(), std::string("network"));
    // With a route the first look is enough. Without one, five looks fail and the sixth wait is
    // followed by sending anyway.
    EXPECT_EQ(networkWaits, route ? 1u : 6u);
    EXPECT_EQ(responder.Datagrams().size(), 1u) << route;  // sent after the waits either way
  }
}

TEST_F(LaunchBeacon, ModeTwoPrintsWhatItDoes) {
  Responder responder({"6", "4"});
  BeaconRun run = Drive(State(responder.port(), 2), responder);
  // 174272 is 0002A8C0 and 16777215 is 00FFFFFF, the local row of RouteTable; the default row
  // after it ends the search. The 6-byte answer prints both the length and the timeout line,
  // although no time ran out.
  std::vector<std::string> expected = {"debug mode\n",
                                       "IsNetworkOK 0\n",
                                       "MIB_IPFORWARDROW 174272 16777215\n",
                                       "MIB_IPFORWARDROW 0 0\n",
                                       "addrinfo 127.0.0.1\n",
                                       "sendto 44 \n",
                                       "recvfrom 6 \n",
                                       "recvfrom fail len wrong 6 \n",
                                       "recvfrom timeout \n",
                                       "sendto 44 \n",
                                       "recvfrom 4 \n",
                                       "recv 1 2\n"};
  EXPECT_EQ(run.lines, expected);
}

TEST_F(LaunchBeacon, SettingsAndStartingOnce) {
  // The child process inherits this variable, which lets the peer test run there and be skipped
  // elsewhere.
  setenv("VOCORA_BEACON_PEER", "1", 1);
  EXPECT_EQ(ReadBeaconDebugMode(L"Nothing"), 0u);
  // The text "2" is not a DWORD, so it reads as 0; writing the same value as a DWORD below makes
  // it count.
  SetText(L"Texty", L"lcdbg", L"2");
  EXPECT_EQ(ReadBeaconDebugMode(L"Texty"), 0u);
  SetDword(L"Texty", L"lcdbg", 2);
  EXPECT_EQ(ReadBeaconDebugMode(L"Texty"), 2u);
  BeaconEndpoint defaults = ReadBeaconEndpoint(L"Nothing");
  EXPECT_EQ(defaults.host.substr(defaults.host.size() - 8), ".invalid");
  EXPECT_EQ(defaults.port, 12919);
  EXPECT_EQ(defaults.fallback[0], "127.0.0.1");
  EXPECT_EQ(defaults.fallback[1], "127.0.0.1");

  // In a process of its own: the thread starts once and sends.
  EXPECT_EQ(vocora::testing::RunOwnCase("LaunchBeaconPeer.StartsItsThreadOnce"), 0);
  unsetenv("VOCORA_BEACON_PEER");
  // An empty name starts nothing, and the first call decides for the process.
  EXPECT_EQ(StartLaunchBeacon(L"", 1), 1);
  EXPECT_EQ(StartLaunchBeacon(L"VocoraWebkit", 1), 1);
}

// Run by SettingsAndStartingOnce in a child process, where no beacon has started yet.
TEST(LaunchBeaconPeer, StartsItsThreadOnce) {
  if (!getenv("VOCORA_BEACON_PEER"))
    GTEST_SKIP() << "run in a child process by LaunchBeacon.SettingsAndStartingOnce";
  Responder responder({"4"});
  // The settings have to be in place before the start, which reads them on the calling thread.
  SetText(L"VocoraWebkit", L"BeaconHost", L"127.0.0.1");
  SetDword(L"VocoraWebkit", L"BeaconPort", responder.port());
  SetDword(L"VocoraWebkit", L"lcdbg", 1);
  win::ManualClock& clock = win::InstallManualClock();
  EXPECT_EQ(StartLaunchBeacon(L"VocoraWebkit", 9), 0);
  EXPECT_EQ(StartLaunchBeacon(L"VocoraWebkit", 9), 1);
  // StartLaunchBeacon builds its own state without an onWait, so the clock is moved in small blind
  // steps. A pause of 2000 ms takes four of them, and even six pauses on a machine without a
  // default route take only 24 of the 1500.
  for (int i = 0; i < 1500 && responder.Datagrams().empty(); ++i) {
    clock.Advance(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto datagrams = responder.Datagrams();
  ASSERT_FALSE(datagrams.empty());
  EXPECT_EQ(datagrams[0].size(), 44u);
  // Byte 39 is the lowest byte of the big-endian version.
  EXPECT_EQ(datagrams[0][39], 9);
}

}  // namespace
