#pragma once
// The computer's network adapter hardware address, which the client uses as an anonymous identifier. The reader
// prefers a PCI Ethernet adapter (its rank from the network class key of the registry). Stateless: any thread.
// Of its three sources only the adapter list exists here; the two NetBIOS sources have no counterpart and fail.
#include <stdint.h>

#include <string>

#include <win/net.h>

class MACAddress {
 public:
  MACAddress() = default;
  MACAddress(const MACAddress&) = default;
  MACAddress& operator=(const MACAddress&) = default;
  bool operator==(const MACAddress& other) const;
  bool operator!=(const MACAddress& other) const { return !(*this == other); }

  // Twelve lower-case hexadecimal digits, no separators.
  std::string ToString() const;
  std::wstring ToWstring() const;
  bool IsZero() const;

  BYTE bytes[6] = {0, 0, 0, 0, 0, 0};
};

enum ADAPTER_TYPE {
  ADAPTER_PCI_ETHERNET = 0,
  ADAPTER_WIRELESS = 1,
  ADAPTER_OTHER_ETHERNET = 2,
  ADAPTER_UNKNOWN = 3,
};

class CMacFetcher {
 public:
  CMacFetcher() = default;
  CMacFetcher(const CMacFetcher&) = default;
  CMacFetcher& operator=(const CMacFetcher&) = default;
  virtual ~CMacFetcher() = default;

  // The sources in order; true at the first that succeeds. The caller passes a zero address.
  static bool GetMAC(MACAddress& mac);
  static bool GetMACbyAdapter(MACAddress& mac);
  // NetBIOS transports and adapter status do not exist here: false, the address untouched.
  static bool GetMACbyNetBiosRedir(MACAddress& mac);
  static bool GetMACbyNetBiosStat(MACAddress& mac);
  static ADAPTER_TYPE GetAdapterType(char* adapterName);

  // Source 1's choice over an adapter list: the first address, replaced by a later Ethernet adapter of a better
  // rank. False (the address untouched) when none is found.
  static bool ChooseAdapter(const IP_ADAPTER_INFO* first, MACAddress& mac);
};
