#pragma once
// The launch beacon: once per process, a background thread waits for the network, then (for a sample of the
// launches) sends one 44-byte UDP datagram with the program's name, version and a check value to the statistics
// endpoint, and sends it again until a 4-byte answer comes, at most 10 times. Every failure ends it silently.
//
// The endpoint is a setting: HKEY_CURRENT_USER "SOFTWARE\Norvane\bugReport\<program name>" values "BeaconHost"
// (text), "BeaconPort" (DWORD) and "BeaconFallback1" / "BeaconFallback2" (IPv4 texts, used when the host does not
// resolve). Their defaults send nothing off the machine: a host of the reserved ".invalid" domain, port 12919 and
// 127.0.0.1 twice. The socket is connected to the destination, so only its answers count. Waits follow the
// platform's clock (win/clock.h).
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <win/types.h>

namespace vocorawebkit {

inline constexpr size_t kLaunchDatagramSize = 44;
inline constexpr uint16_t kLaunchDatagramKind = 0x1001;

struct BeaconEndpoint {
  std::string host = "stats.vocora.invalid";
  uint16_t port = 12919;
  std::string fallback[2] = {"127.0.0.1", "127.0.0.1"};
};

// What one beacon thread reads; filled before it starts and not changed afterwards.
struct BeaconState {
  std::wstring name;   // at most 32 characters
  std::string name8;   // its UTF-8 form, at most 32 bytes, cut at a character boundary
  uint32_t version = 0;
  DWORD mode = 0;      // "lcdbg": 2 prints diagnostics, any non-zero value shortens the waits and skips sampling
  BeaconEndpoint endpoint;
  std::string routeTable = "/proc/net/route";
  // Where mode 2 prints (standard error unless set).
  std::function<void(const std::string&)> print;
  // Called as each wait begins, with "network" or "receive" and the clock time it ends at (for tests).
  std::function<void(const char* kind, uint64_t untilMs)> onWait;
};

// 0 when the thread was started; 1 for every later call, and for a name that is empty (in UTF-8 too).
int StartLaunchBeacon(const wchar_t* name, uint32_t version);

// The state StartLaunchBeacon gives its thread: the name cut, its settings read.
BeaconState MakeBeaconState(const wchar_t* name, uint32_t version);
// The DWORD "lcdbg" under the program's key; 0 when missing or of another type.
DWORD ReadBeaconDebugMode(const std::wstring& name);
BeaconEndpoint ReadBeaconEndpoint(const std::wstring& name);
// The kernel's IPv4 routing table holds a default route (destination 0, mask 0). A table that cannot be read
// counts as a route, as a failed read of the forward table does.
bool HasDefaultRoute(const BeaconState& state);

// The datagram: kind, length, the name padded with NULs, version, check value; numbers big-endian.
std::array<uint8_t, kLaunchDatagramSize> BuildLaunchDatagram(const std::string& name8, uint32_t version,
                                                             uint32_t check);
// The first four bytes (big-endian) of the MD5 of the text followed by the machine's identifiers: the hardware
// addresses of its physical wired adapters and /etc/machine-id.
uint32_t LaunchCheckValue(const std::string& text);

// The thread's work, run on the calling thread.
void RunLaunchBeacon(const BeaconState& state);

}  // namespace vocorawebkit
