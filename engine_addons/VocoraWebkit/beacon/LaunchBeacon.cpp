/*
 * Reports a program launch with one small UDP datagram from a background thread. StartLaunchBeacon
 * claims the process's single start, reads the settings from the registry into a BeaconState and
 * passes it through g_state to BeaconThread, which calls RunLaunchBeacon. That function waits for
 * a route, draws whether this launch is in the sample, resolves the endpoint, builds the datagram
 * once and repeats it until an answer or an error ends the loop. Settings that cannot be read
 * leave the defaults in place, and no failure reaches the caller once the thread runs.
 */
#include "beacon/LaunchBeacon.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <limits.h>
#include <netdb.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include <win/clock.h>
#include <win/net.h>
#include <win/registry.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/thread.h>

namespace vocorawebkit {

namespace {

// Set by the first StartLaunchBeacon and not cleared again, so a start that fails also uses up the
// process's one try.
std::atomic<bool> g_started{false};
// Written before the thread is created, so the thread can read it without a lock.
BeaconState* g_state = nullptr;

std::wstring KeyOf(const std::wstring& name) {
  return L"SOFTWARE\\Norvane\\bugReport\\" + name;
}

// RRF_RT_REG_DWORD makes a value of another type fail like a missing one. On failure *out is not
// touched, which is how callers keep their defaults.
bool ReadDword(const std::wstring& name, const wchar_t* value, DWORD* out) {
  DWORD data = 0, size = sizeof(data);
  if (RegGetValueW(HKEY_CURRENT_USER, KeyOf(name).c_str(), value, RRF_RT_REG_DWORD, nullptr, &data, &size) !=
      ERROR_SUCCESS)
    return false;
  *out = data;
  return true;
}

bool ReadText(const std::wstring& name, const wchar_t* value, std::string* out) {
  // Room for 255 characters and the NUL. A longer text makes the read fail, and an empty one
  // counts as missing, so both leave the default.
  wchar_t data[256] = {};
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_CURRENT_USER, KeyOf(name).c_str(), value, RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS || !data[0])
    return false;
  *out = win::WideToUtf8(data);
  return true;
}

void Print(const BeaconState& state, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Print(const BeaconState& state, const char* format, ...) {
  if (state.mode != 2)
    return;
  // Longer lines are cut to 255 characters by vsnprintf.
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (state.print)
    state.print(line);
  else
    fputs(line, stderr);
}

// Until the clock reaches the wait's end, fixed before anyone is told of it.
void Wait(const BeaconState& state, const char* kind, DWORD ms) {
  const uint64_t until = win::NowMs() + ms;
  // The end is already fixed here, so a test that moves its clock inside or after this call does
  // not push the end further away.
  if (state.onWait)
    state.onWait(kind, until);
  std::mutex mu;
  // Nobody notifies this and the predicate stays false, so only the clock ends the wait.
  std::condition_variable never;
  std::unique_lock lock(mu);
  win::WaitUntilMs(never, lock, until, [] { return false; });
}

// The first `count` characters of the name in UTF-8, cut to 32 bytes at a character boundary.
std::string Utf8Name(const std::wstring& name) {
  std::string out;
  for (wchar_t c : name) {
    std::string one = win::WideToUtf8(std::wstring(1, c));
    // With three-byte characters ten make 30 bytes and the eleventh would make 33, so the name
    // ends at 30. Stopping, not skipping, keeps the result a true beginning of the name.
    if (out.size() + one.size() > 32)
      break;
    out += one;
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Hardware addresses of wired adapters on a bus (not virtual, wireless or USB ones), in name order.
std::string AdapterAddresses() {
  std::vector<std::string> names;
  if (DIR* dir = opendir("/sys/class/net")) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.')
        names.push_back(e->d_name);
    closedir(dir);
  }
  // readdir promises no order, and the check value depends on it, so the names are sorted.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) {
    std::string base = "/sys/class/net/" + n;
    struct stat st {};
    char device[PATH_MAX];
    // An adapter without a "device" entry is virtual. Type 1 is Ethernet, and the resolved device
    // path shows whether it hangs on a USB bus.
    if (stat((base + "/device").c_str(), &st) != 0 || stat((base + "/wireless").c_str(), &st) == 0 ||
        stat((base + "/phy80211").c_str(), &st) == 0 || !realpath((base + "/device").c_str(), device) ||
        std::string(device).find("/usb") != std::string::npos || ReadFile(base + "/type") != "1\n")
      continue;
    out += ReadFile(base + "/address");
  }
  return out;
}

bool Readable(int fd, uint64_t untilMs) {
  // The end follows the platform's clock while poll sleeps in real slices of 10 ms, so a moved
  // test clock is noticed soon. A socket error also makes poll return above 0; the following recv
  // then reports it.
  while (win::NowMs() < untilMs) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10) > 0)
      return true;
  }
  return false;
}

DWORD WINAPI BeaconThread(LPVOID) {
  RunLaunchBeacon(*g_state);
  return 0;
}

}  // namespace

DWORD ReadBeaconDebugMode(const std::wstring& name) {
  DWORD mode = 0;
  return ReadDword(name, L"lcdbg", &mode) ? mode : 0;
}

BeaconEndpoint ReadBeaconEndpoint(const std::wstring& name) {
  BeaconEndpoint endpoint;
  ReadText(name, L"BeaconHost", &endpoint.host);
  DWORD port = 0;
  // Port 0 and values that do not fit in 16 bits are ignored, which keeps the default port.
  if (ReadDword(name, L"BeaconPort", &port) && port > 0 && port < 65536)
    endpoint.port = static_cast<uint16_t>(port);
  ReadText(name, L"BeaconFallback1", &endpoint.fallback[0]);
  ReadText(name, L"BeaconFallback2", &endpoint.fallback[1]);
  return endpoint;
}

BeaconState MakeBeaconState(const wchar_t* name, uint32_t version) {
  BeaconState state;
  // A null name becomes empty. The cut comes before the settings are read, so a 40-character name
  // looks for its key under its first 32 characters.
  state.name = std::wstring(name ? name : L"").substr(0, 32);
  state.name8 = Utf8Name(state.name);
  state.version = version;
  state.mode = ReadBeaconDebugMode(state.name);
  state.endpoint = ReadBeaconEndpoint(state.name);
  return state;
}

int StartLaunchBeacon(const wchar_t* name, uint32_t version) {
  if (g_started.exchange(true))
    return 1;
  auto* state = new BeaconState(MakeBeaconState(name, version));
  // Also reached for a name that has characters but gives no UTF-8 bytes.
  if (state->name8.empty()) {
    delete state;
    return 1;
  }
  g_state = state;  // read by the thread for the rest of the process
  // Created suspended so that the lower priority holds from its first instruction.
  HANDLE thread = CreateThread(nullptr, 0, BeaconThread, nullptr, CREATE_SUSPENDED, nullptr);
  if (!thread)
    return 1;
  SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
  ResumeThread(thread);
  // Closing the handle does not stop the thread; nothing waits for it to finish.
  CloseHandle(thread);
  return 0;
}

bool HasDefaultRoute(const BeaconState& state) {
  std::ifstream in(state.routeTable);
  if (!in) {
    Print(state, "GetIpForwardTable fail\n");
    return true;
  }
  std::string line;
  std::getline(in, line);  // the column names
  bool rows = false;
  while (std::getline(in, line)) {
    // Rows with fewer than eight columns are skipped. The numbers are hexadecimal.
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask))
      continue;
    rows = true;
    unsigned long d = strtoul(destination.c_str(), nullptr, 16), m = strtoul(mask.c_str(), nullptr, 16);
    Print(state, "MIB_IPFORWARDROW %lu %lu\n", d, m);
    if (d == 0 && m == 0)
      return true;
  }
  (void)rows;
  return false;
}

std::array<uint8_t, kLaunchDatagramSize> BuildLaunchDatagram(const std::string& name8, uint32_t version,
                                                             uint32_t check) {
  std::array<uint8_t, kLaunchDatagramSize> d{};
  auto put16 = [&](size_t at, uint16_t v) {
    d[at] = static_cast<uint8_t>(v >> 8);
    d[at + 1] = static_cast<uint8_t>(v);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      d[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  put16(0, kLaunchDatagramKind);
  put16(2, kLaunchDatagramSize);
  // The name fills bytes 4 to 35 and the rest stay 0 from the initialisation. A full 32-byte name
  // therefore has no NUL after it.
  for (size_t i = 0; i < name8.size() && i < 32; ++i)
    d[4 + i] = static_cast<uint8_t>(name8[i]);
  put32(36, version);
  put32(40, check);
  return d;
}

uint32_t LaunchCheckValue(const std::string& text) {
  std::string input = text + AdapterAddresses() + ReadFile("/etc/machine-id");
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr);
  // Each byte is widened before its shift; as an int, a first byte of 128 or more would not fit
  // after << 24.
  return uint32_t(digest[0]) << 24 | uint32_t(digest[1]) << 16 | uint32_t(digest[2]) << 8 | digest[3];
}

void RunLaunchBeacon(const BeaconState& state) {
  if (state.mode == 2)
    Print(state, "debug mode\n");
  const DWORD pause = state.mode ? 2000 : 60000;
  // Each pass waits before it looks, so even a ready network costs one pause. The sixth pass does
  // not look at all and sending goes ahead, after at most 6 x 60 s in mode 0.
  for (int pass = 0; pass < 6; ++pass) {
    Print(state, "IsNetworkOK %d\n", pass);
    Wait(state, "network", pause);
    if (pass < 5 && HasDefaultRoute(state))
      break;
  }
  srand(static_cast<unsigned>(time(nullptr)));
  // Only mode 0 samples: one launch in ten goes on, or one in a hundred for the name compared here
  // without regard to case.
  if (state.mode == 0) {
    int rate = 10;
    std::string lower = state.name8;
    for (char& c : lower)
      c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower == "melodexexternal")
      rate = 100;
    if (rand() % rate != 0)
      return;
  }

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
    return;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    WSACleanup();
    return;
  }
  DWORD receiveMs = state.mode ? 2000 : 60000;

  sockaddr_in destination{};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(state.endpoint.port);
  if (getaddrinfo(state.endpoint.host.c_str(), port.c_str(), &hints, &found) != 0) {
    Print(state, "getaddrinfo() failed.\n");
    // getaddrinfo does not define the result on failure, and null is what leads to the fallback
    // address below.
    found = nullptr;
  }
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof(text));
    Print(state, "addrinfo %s\n", text);
  }
  // This text is not sent, only hashed into the check value, so process id and random number
  // change that value between launches. With the name at most 32 bytes it fits the buffer.
  char text[160];
  snprintf(text, sizeof(text), "appname=%s&ver=%lu&pid=%lu&random=%d", state.name8.c_str(),
           static_cast<unsigned long>(state.version), static_cast<unsigned long>(getpid()), rand());
  std::array<uint8_t, kLaunchDatagramSize> datagram = BuildLaunchDatagram(state.name8, state.version, LaunchCheckValue(text));
  if (found && found->ai_addr && found->ai_addrlen >= sizeof(sockaddr_in)) {
    destination = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  } else {
    destination.sin_family = AF_INET;
    destination.sin_port = htons(state.endpoint.port);
    // Either fallback is picked by the lowest bit of a random number.
    inet_pton(AF_INET, state.endpoint.fallback[rand() & 1].c_str(), &destination.sin_addr);
  }
  if (found)
    freeaddrinfo(found);

  // Connected: only datagrams from the destination reach us.
  if (connect(fd, reinterpret_cast<sockaddr*>(&destination), sizeof(destination)) == 0) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      ssize_t sent = send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
      Print(state, "sendto %d \n", static_cast<int>(sent));
      // From the sixth try the wait doubles, so without an answer mode 0 spends 5 x 60 s + 5 x 120
      // s = 15 minutes here.
      if (state.mode == 0 && attempt == 5)
        receiveMs = 120000;
      uint64_t until = win::NowMs() + receiveMs;
      if (state.onWait)
        state.onWait("receive", until);
      // An answer longer than 100 bytes is cut to 100, which is still a wrong length.
      uint8_t answer[100];
      ssize_t got = -1;
      bool timedOut = !Readable(fd, until);
      if (!timedOut)
        got = recv(fd, answer, sizeof(answer), 0);
      if (!timedOut)
        Print(state, "recvfrom %d \n", static_cast<int>(got));
      // An empty datagram ends the sending just as a 4-byte one does.
      if (got == 0)
        break;
      if (got == 4) {
        Print(state, "recv %x %x\n", answer[0] << 8 | answer[1], answer[2] << 8 | answer[3]);
        break;
      }
      // A wrong length leads straight to the next try, without using up the rest of the wait.
      if (got > 0) {
        Print(state, "recvfrom fail len wrong %d \n", static_cast<int>(got));
        Print(state, "recvfrom timeout \n");
        continue;
      }
      if (timedOut) {
        Print(state, "recvfrom timeout \n");
        continue;
      }
      // An ICMP refusal of the port or another error of the socket ends the sending.
      Print(state, "recvfrom error %lu \n", static_cast<unsigned long>(errno));
      break;
    }
  }
  close(fd);
  WSACleanup();
}

}  // namespace vocorawebkit
