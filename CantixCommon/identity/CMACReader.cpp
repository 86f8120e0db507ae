/*
 * Collects the network adapters' hardware addresses and hands them out one at a time. Read fills
 * the list from a chosen source and rewinds the cursor, then GetNext walks it until it returns 0.
 * Acquire and Release share one counted reader between users, and the module's object count moves
 * with each use. The lock covers that sharing only, not the list or the cursor.
 */
#include <CantixCommon/CMACReader.h>

#include <string.h>

#include <fstream>
#include <mutex>
#include <new>

#include <win/net.h>
#include <win/sync.h>

#include "identity/SysfsList.h"
#include "platformsdkwrapper/ModuleCache.h"

namespace {
// The factory's shared reader: made by the request that finds none, freed by the release of its last use.
std::mutex g_sharedLock;
CMACReader* g_shared = nullptr;
}  // namespace

CMACReader::CMACReader() {
  melodex::sdk::AddModuleObject();
}

CMACReader::~CMACReader() = default;

CMACReader* CMACReader::Acquire() {
  std::lock_guard<std::mutex> hold(g_sharedLock);
  if (!g_shared)
    return g_shared = new (std::nothrow) CMACReader;  // one use, one module object
  InterlockedIncrement(&g_shared->uses_);
  melodex::sdk::AddModuleObject();
  return g_shared;
}

LONG CMACReader::Release() {
  // Under the lock, so that no request takes the shared reader while its last use deletes it.
  std::lock_guard<std::mutex> hold(g_sharedLock);
  LONG left = InterlockedDecrement(&uses_);
  // The module count drops once for each use, matching the constructor or the later Acquire that
  // raised it. The value returned is this count, not the uses left on the reader.
  LONG objects = melodex::sdk::ReleaseModuleObject();
  if (left == 0) {
    if (this == g_shared)
      g_shared = nullptr;
    delete this;
  }
  return objects;
}

HMODULE CMACReader::GetModuleInstance() {
  return melodex::sdk::CommonModuleHandle();
}

void CMACReader::Append(const BYTE* bytes, size_t n) {
  // Entries are always 8 bytes, zero-filled or cut, because GetNext copies 8 without looking at
  // the length. A 6-byte address ends in two zeros.
  std::vector<BYTE> entry(8, 0);
  memcpy(entry.data(), bytes, n < 8 ? n : 8);
  entries_.push_back(entry);
}

int CMACReader::ReadAdaptersInfo() {
  ULONG size = 0;
  // The first call passes no buffer and is expected to fail with the needed size; another result
  // means there is nothing to list.
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0)
    return 0;
  std::vector<BYTE> buffer(size);
  auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  if (GetAdaptersInfo(list, &size) != ERROR_SUCCESS)
    return 0;
  auto accepts = [](int filter, const std::string& ip) {
    if (ip == "0.0.0.0")
      return filter == 4;
    if (ip == "127.0.0.1")
      return filter >= 3;
    if (ip.rfind("169.", 0) == 0)
      return filter >= 2;
    return true;
  };
  for (int filter = 1; filter <= 4; ++filter) {
    for (const IP_ADAPTER_INFO* a = list; a; a = a->Next)
      for (const IP_ADDR_STRING* ip = &a->IpAddressList; ip; ip = ip->Next)
        if (accepts(filter, ip->IpAddress.String)) {
          Append(a->Address, a->AddressLength);
          // One accepted IP is enough; going on would add the same adapter again for its other
          // addresses.
          break;
        }
    if (!entries_.empty())
      return 1;
  }
  return 0;
}

int CMACReader::ReadSysfs(const std::string& sysNetRoot) {
  for (const std::string& name : melodex::ListSysfsDir(sysNetRoot)) {
    std::ifstream in(sysNetRoot + "/" + name + "/address");
    std::string text;
    std::getline(in, text);
    unsigned v[6];
    if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
      continue;
    BYTE mac[6];
    bool zero = true;
    for (int i = 0; i < 6; ++i) {
      mac[i] = static_cast<BYTE>(v[i]);
      zero = zero && mac[i] == 0;
    }
    // All-zero addresses are dropped, as the loopback interface reports one.
    if (!zero)
      Append(mac, 6);
  }
  return entries_.empty() ? 0 : 1;
}

int CMACReader::Read(int source) {
  entries_.clear();
  cursor_ = 0;
  switch (source) {
    case 0:
      // Source 0 tries the others in order and keeps the first that yields entries.
      for (int s = 1; s <= 3; ++s) {
        entries_.clear();
        if (Read(s))
          return 1;
      }
      return 0;
    case 1:
      return ReadAdaptersInfo();
    case 2:
      return 0;
    case 3:
      return ReadSysfs("/sys/class/net");
    default:
      return 0;
  }
}

int CMACReader::Reset() {
  cursor_ = 0;
  return 1;
}

int CMACReader::GetNext(BYTE* address) {
  if (!address)
    return 0;
  if (cursor_ >= entries_.size()) {
    // Reaching the end also rewinds, so the call after a 0 starts again at the first entry.
    cursor_ = 0;
    return 0;
  }
  memcpy(address, entries_[cursor_++].data(), 8);
  return 1;
}

int CMACReader::GetAddressKind(const BYTE* a) {
  if (!a)
    return -1;
  if (memcmp(a, "DEST", 4) == 0)
    return 2;
  if (a[0] == 0 && a[1] == 'S' && a[2] == 'E')
    return 3;
  // The start index stops at 5, the last place where three bytes still fit into the 8-byte entry
  // that the caller must supply.
  for (int i = 0; i + 3 <= 8; ++i)
    if (memcmp(a + i, "RAS", 3) == 0)
      return 1;
  return 0;
}
