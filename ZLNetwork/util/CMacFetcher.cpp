/*
 * Picks one hardware address to stand for the machine. GetMAC asks the adapter route first; that
 * fetches the system's adapter list, and ChooseAdapter walks it, ranking entries by what
 * GetAdapterType finds in the registry. A default-constructed MACAddress means that nothing has
 * been found yet.
 */
#include <ZLNetwork/CMacFetcher.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include <win/registry.h>
#include <win/text.h>

bool MACAddress::operator==(const MACAddress& other) const {
  return memcmp(bytes, other.bytes, sizeof(bytes)) == 0;
}

bool MACAddress::IsZero() const {
  return *this == MACAddress();
}

std::string MACAddress::ToString() const {
  // Twelve hex digits without separators, and the terminator.
  char text[13] = {};
  snprintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
           bytes[5]);
  return text;
}

std::wstring MACAddress::ToWstring() const {
  std::string text = ToString();
  // Widening character by character is enough, because the text holds only ASCII hex digits.
  return std::wstring(text.begin(), text.end());
}

namespace {

const wchar_t kNetworkClass[] =
    L"System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

}  // namespace

// Classifies an adapter by two values under its Connection key. A key or value that cannot be read
// gives ADAPTER_UNKNOWN.
ADAPTER_TYPE CMacFetcher::GetAdapterType(char* adapterName) {
  if (!adapterName)
    return ADAPTER_UNKNOWN;
  std::string name(adapterName);
  std::wstring path = std::wstring(kNetworkClass) + L"\\" + std::wstring(name.begin(), name.end()) + L"\\Connection";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return ADAPTER_UNKNOWN;
  DWORD subType = 0, size = sizeof(subType), type = 0;
  LSTATUS readType = RegQueryValueExW(key, L"MediaSubType", nullptr, &type, reinterpret_cast<BYTE*>(&subType), &size);
  wchar_t pnp[512] = {};
  // One character is held back: registry strings may come without a terminator, and the zeroed
  // last element then ends the text.
  DWORD pnpSize = sizeof(pnp) - sizeof(wchar_t);
  LSTATUS readPnp = RegQueryValueExW(key, L"PnpInstanceID", nullptr, &type, reinterpret_cast<BYTE*>(pnp), &pnpSize);
  RegCloseKey(key);
  if (readType != ERROR_SUCCESS || readPnp != ERROR_SUCCESS)
    return ADAPTER_UNKNOWN;
  if (subType == 1)
    return wcsncmp(pnp, L"PCI", 3) == 0 ? ADAPTER_PCI_ETHERNET : ADAPTER_OTHER_ETHERNET;
  if (subType == 2)
    return ADAPTER_WIRELESS;
  return ADAPTER_UNKNOWN;
}

// The first adapter with a non-zero address is taken whatever its type; after that only an
// Ethernet adapter with a lower rank replaces it. The numeric order of ADAPTER_TYPE is therefore
// the order of preference, and on equal rank the earlier adapter stays.
bool CMacFetcher::ChooseAdapter(const IP_ADAPTER_INFO* first, MACAddress& mac) {
  MACAddress found;
  int best = ADAPTER_UNKNOWN;
  for (const IP_ADAPTER_INFO* a = first; a; a = a->Next) {
    if (found.IsZero()) {
      memcpy(found.bytes, a->Address, 6);
      best = GetAdapterType(const_cast<char*>(a->AdapterName));
    } else if (a->Type == MIB_IF_TYPE_ETHERNET) {
      int rank = GetAdapterType(const_cast<char*>(a->AdapterName));
      if (rank < best) {
        memcpy(found.bytes, a->Address, 6);
        best = rank;
      }
    }
  }
  if (found.IsZero())
    return false;
  mac = found;
  return true;
}

bool CMacFetcher::GetMACbyAdapter(MACAddress& mac) {
  // Room for 16 adapter records first; a machine with more (bridges, containers) gets the size it needs.
  ULONG size = 16 * sizeof(IP_ADAPTER_INFO);
  std::vector<IP_ADAPTER_INFO> buffer;
  DWORD result = ERROR_BUFFER_OVERFLOW;
  // On overflow the call stores the size it needs, and the next attempt allocates that. The list
  // can grow between two calls, hence more than one retry, with a limit.
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.assign(size / sizeof(IP_ADAPTER_INFO) + 1, IP_ADAPTER_INFO());
    size = static_cast<ULONG>(buffer.size() * sizeof(IP_ADAPTER_INFO));
    result = GetAdaptersInfo(buffer.data(), &size);
  }
  if (result != ERROR_SUCCESS)
    return false;
  // The records' Next pointers lead into buffer, so the choice is made while it is still alive.
  return ChooseAdapter(buffer.data(), mac);
}

bool CMacFetcher::GetMACbyNetBiosRedir(MACAddress&) {
  return false;
}

bool CMacFetcher::GetMACbyNetBiosStat(MACAddress&) {
  return false;
}

bool CMacFetcher::GetMAC(MACAddress& mac) {
  return GetMACbyAdapter(mac) || GetMACbyNetBiosRedir(mac) || GetMACbyNetBiosStat(mac);
}
