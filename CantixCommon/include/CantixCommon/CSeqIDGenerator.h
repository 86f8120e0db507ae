#pragma once
// The 16-byte sequence id of this computer (MD5 of the best adapter's hardware address and the first disk's
// identity) and the machine GUID text made from it (Cantix::VXGetGUID, cached for the process). No locks: the
// cache is written once with the same value by whichever thread comes first.
//
// Adapter address: the platform's adapter list (GetAdaptersInfo, at most 16 records). Physical adapters (with a
// device under /sys/class/net/<name>/device) are walked as the original walks them: the first one's address,
// then an Ethernet adapter of a better rank replaces it. Rank: 0 wired on PCI, 1 wireless, 2 other wired, 3 the
// rest. Only when there is no physical adapter (a container) are the virtual ones walked the same way. There are
// no workstation transports and no NetBIOS here: those sources always fail.
// Without any adapter address the id is the MD5 of /etc/machine-id, which keeps the GUID stable across runs;
// only without that file is it a fresh random GUID (as the original always did without an address).
#include <win/net.h>
#include <win/types.h>

#include <string>

class CSeqIDGenerator {
 public:
  static void GetSequenceID(BYTE id[16]);
  // The three adapter sources, in the order GetSequenceID tries them; each fills `mac` on success.
  static bool GetMACByAdaptersInfo(BYTE mac[6]);
  static bool GetMACByTransportEnum(BYTE mac[6]);
  static bool GetMACByNetBios(BYTE mac[6]);
  // Rank of an adapter by name (see above); `sysNetRoot` is normally "/sys/class/net".
  static int GetAdapterRank(const char* name, const std::string& sysNetRoot = "/sys/class/net");
  static bool IsPhysicalAdapter(const char* name, const std::string& sysNetRoot = "/sys/class/net");
  // The walk over an adapter list (null-terminated by Next), with physical adapters preferred.
  static bool PickAdapter(const IP_ADAPTER_INFO* list, BYTE mac[6], const std::string& sysNetRoot);
  // "%08X%04X%04X%02X..." of the id: bytes 0-3, 4-5 and 6-7 as little-endian numbers, then bytes 8-15.
  static std::wstring FormatGuidText(const BYTE id[16]);
};

namespace Cantix {
std::wstring VXGetGUID();
}
