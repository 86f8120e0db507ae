/*
 * Derives a 16-byte machine identifier and its text form. GetSequenceID hashes the best adapter's
 * address together with the first disk's strings, falls back to the machine-id file, and as a last
 * resort makes a new GUID. VXGetGUID formats the result once and keeps it for the life of the
 * process, so later calls repeat no hardware lookup.
 */
#include <CantixCommon/CSeqIDGenerator.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <vector>

#include <CantixCommon/CHddFetcher.h>
#include <CantixCommon/Md5.h>
#include <win/com.h>
#include <win/text.h>

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool AllZero(const BYTE* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i])
      return false;
  return true;
}

// The client and the report thread ask at once; the first caller makes the text, the others wait for it.
std::mutex g_guidLock;
std::wstring g_guidText;

}  // namespace

bool CSeqIDGenerator::IsPhysicalAdapter(const char* name, const std::string& sysNetRoot) {
  struct stat st;
  // lstat looks at the link itself, so the entry counts even when its target cannot be reached.
  return lstat((sysNetRoot + "/" + name + "/device").c_str(), &st) == 0;
}

// Lower is better: 0 for PCI, 1 for wireless, 2 for other physical devices such as USB, 3 for an
// adapter that is not physical or whose type is not 1. Wireless is tested first, so a PCI wireless
// card ranks 1, not 0.
int CSeqIDGenerator::GetAdapterRank(const char* name, const std::string& sysNetRoot) {
  std::string base = sysNetRoot + "/" + name;
  if (!IsPhysicalAdapter(name, sysNetRoot) || ReadLine(base + "/type") != "1")
    return 3;
  if (Exists(base + "/wireless") || Exists(base + "/phy80211"))
    return 1;
  // The device's place in the device tree: where the link leads, else its own text.
  char target[4096];
  std::string device;
  if (realpath((base + "/device").c_str(), target)) {
    device = target;
  } else {
    ssize_t n = readlink((base + "/device").c_str(), target, sizeof target - 1);
    device = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  }
  // A PCI device whose own bus is not USB ("pci" appears in the path of USB devices too).
  if (device.find("pci") != std::string::npos && device.find("usb") == std::string::npos)
    return 0;
  return 2;
}

bool CSeqIDGenerator::PickAdapter(const IP_ADAPTER_INFO* list, BYTE mac[6], const std::string& sysNetRoot) {
  bool anyPhysical = false;
  // Virtual adapters are considered only when the list holds no physical one at all.
  for (const IP_ADAPTER_INFO* a = list; a; a = a->Next)
    anyPhysical = anyPhysical || IsPhysicalAdapter(a->AdapterName, sysNetRoot);
  bool taken = false;
  int best = 3;
  for (const IP_ADAPTER_INFO* a = list; a; a = a->Next) {
    if (anyPhysical && !IsPhysicalAdapter(a->AdapterName, sysNetRoot))
      continue;
    int rank = GetAdapterRank(a->AdapterName, sysNetRoot);
    // The first candidate is taken whatever its type; a later one must be Ethernet and strictly
    // better, so ties keep the earlier. With Ethernet ranks 1, 2, 0 the first is taken, the second
    // ignored and the third wins.
    if (!taken || (a->Type == MIB_IF_TYPE_ETHERNET && rank < best)) {
      memset(mac, 0, 6);
      memcpy(mac, a->Address, a->AddressLength < 6 ? a->AddressLength : 6);
      best = rank;
      taken = true;
    }
  }
  return taken && !AllZero(mac, 6);
}

bool CSeqIDGenerator::GetMACByAdaptersInfo(BYTE mac[6]) {
  std::vector<IP_ADAPTER_INFO> buffer(16);
  ULONG size = static_cast<ULONG>(buffer.size() * sizeof(IP_ADAPTER_INFO));
  if (GetAdaptersInfo(buffer.data(), &size) != ERROR_SUCCESS)
    return false;
  return PickAdapter(buffer.data(), mac, "/sys/class/net");
}

bool CSeqIDGenerator::GetMACByTransportEnum(BYTE*) {
  return false;
}

bool CSeqIDGenerator::GetMACByNetBios(BYTE*) {
  return false;
}

void CSeqIDGenerator::GetSequenceID(BYTE id[16]) {
  BYTE mac[6] = {};
  bool haveMac = GetMACByAdaptersInfo(mac) || GetMACByTransportEnum(mac) || GetMACByNetBios(mac);
  std::string serial, model, firmware;
  bool haveDisk = CHddFetcher::GetPhysicsDriveIdentify(serial, model, firmware);
  if (haveMac) {
    // The hashed text is the address as 12 lower-case hex digits, then serial, model and firmware
    // with no separators. Changing its order or format changes the identifier of every machine
    // that takes this branch.
    std::string text;
    for (BYTE b : mac)
      text += win::FormatA("%02x", b);
    if (haveDisk)
      text += serial + model + firmware;
    melodex::Md5Digest(text.data(), id, text.size());
    return;
  }
  // Without an address the disk strings are not used, even if they were read.
  std::string machine = ReadLine("/etc/machine-id");
  if (!machine.empty()) {
    melodex::Md5Digest(machine.data(), id, machine.size());
    return;
  }
  // This value differs on each run; only the cached text in VXGetGUID keeps it steady within a
  // process.
  GUID guid{};
  CoCreateGuid(&guid);
  memcpy(id, &guid, 16);
}

std::wstring CSeqIDGenerator::FormatGuidText(const BYTE id[16]) {
  // The first three fields are read low byte first, as in a GUID structure: bytes 01 02 03 04
  // print as "04030201". The last eight bytes print in order, 32 digits in all without dashes.
  auto le32 = [&](int i) { return DWORD(id[i]) | DWORD(id[i + 1]) << 8 | DWORD(id[i + 2]) << 16 | DWORD(id[i + 3]) << 24; };
  auto le16 = [&](int i) { return unsigned(id[i]) | unsigned(id[i + 1]) << 8; };
  return win::FormatW(L"%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", le32(0), le16(4), le16(6), id[8], id[9],
                      id[10], id[11], id[12], id[13], id[14], id[15]);
}

namespace Cantix {

std::wstring VXGetGUID() {
  std::lock_guard<std::mutex> hold(g_guidLock);
  // Empty text means not made yet; the lock is held while it is made, so all callers get the same
  // value.
  if (g_guidText.empty()) {
    BYTE id[16];
    CSeqIDGenerator::GetSequenceID(id);
    g_guidText = CSeqIDGenerator::FormatGuidText(id);
  }
  return g_guidText;
}

}  // namespace Cantix
