// The IP helper's adapter list, from getifaddrs(): one record per interface with a hardware address.
#include <win/net.h>

#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <net/if.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// One interface as gathered from several getifaddrs() entries, before it is laid out in the
// caller's buffer.
struct Adapter {
  std::string name;
  unsigned index = 0;
  UINT type = MIB_IF_TYPE_OTHER;
  std::vector<BYTE> address;
  std::vector<std::pair<std::string, std::string>> ipv4;  // address, mask
};

// Wireless interfaces also report the Ethernet hardware type; the "wireless" folder in sysfs tells
// them apart.
UINT TypeOf(const std::string& name, unsigned short hatype) {
  if (hatype == ARPHRD_ETHER) {
    struct stat st;
    std::string wireless = "/sys/class/net/" + name + "/wireless";
    return stat(wireless.c_str(), &st) == 0 ? IF_TYPE_IEEE80211 : MIB_IF_TYPE_ETHERNET;
  }
  if (hatype == ARPHRD_PPP)
    return MIB_IF_TYPE_PPP;
  return MIB_IF_TYPE_OTHER;
}

std::string Dotted(const sockaddr* sa) {
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  if (sa && sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof(text));
  return text;
}

// Cuts the text to size - 1 bytes and always terminates it. size must be at least 1, or size - 1
// wraps round.
void CopyText(char* dst, size_t size, const std::string& text) {
  size_t n = std::min(size - 1, text.size());
  memcpy(dst, text.data(), n);
  dst[n] = 0;
}

// Interfaces in the system's order. The loopback interface is left out, as Windows leaves it out of this list.
std::vector<Adapter> ListAdapters() {
  std::vector<Adapter> list;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0)
    return list;
  // The first pass creates the records from the AF_PACKET entries, which carry the hardware
  // address. The IPv4 addresses come as separate entries and need the finished list, hence the
  // second pass.
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET || (i->ifa_flags & IFF_LOOPBACK))
      continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    Adapter a;
    a.name = i->ifa_name;
    a.index = if_nametoindex(i->ifa_name);
    a.type = TypeOf(a.name, ll->sll_hatype);
    // Limited to the length of the fixed Address array that GetAdaptersInfo() copies it into.
    a.address.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, MAX_ADAPTER_ADDRESS_LENGTH));
    list.push_back(a);
  }
  // An address whose interface got no record in the first pass, such as loopback, matches nothing
  // and is dropped.
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
      continue;
    std::string base = i->ifa_name;
    base = base.substr(0, base.find(':'));  // "eth0:1" is an address of eth0
    for (Adapter& a : list)
      if (a.name == base)
        a.ipv4.emplace_back(Dotted(i->ifa_addr), Dotted(i->ifa_netmask));
  }
  freeifaddrs(all);
  return list;
}

}  // namespace

// Meant to be called twice: with a null or short buffer it stores the needed size in *pOutBufLen
// and returns ERROR_BUFFER_OVERFLOW. The list is read anew on each call, so an interface or
// address added in between can make the second call overflow too.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO pAdapterInfo, PULONG pOutBufLen) {
  if (!pOutBufLen)
    return ERROR_INVALID_PARAMETER;
  std::vector<Adapter> list = ListAdapters();
  if (list.empty())
    return ERROR_NO_DATA;
  size_t extra = 0;  // addresses beyond each adapter's first go behind the records
  for (const Adapter& a : list)
    extra += a.ipv4.size() > 1 ? a.ipv4.size() - 1 : 0;
  // Two adapters with one and three addresses need two IP_ADAPTER_INFO records and 0 + 2 = 2
  // IP_ADDR_STRING entries behind them.
  size_t needed = list.size() * sizeof(IP_ADAPTER_INFO) + extra * sizeof(IP_ADDR_STRING);
  if (!pAdapterInfo || *pOutBufLen < needed) {
    *pOutBufLen = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  memset(pAdapterInfo, 0, needed);
  // The spare entries start right after the last record and are handed out in order across all
  // adapters. The loops below use exactly the number counted in extra, so the buffer is not
  // overrun.
  auto* more = reinterpret_cast<IP_ADDR_STRING*>(pAdapterInfo + list.size());
  for (size_t k = 0; k < list.size(); ++k) {
    const Adapter& a = list[k];
    IP_ADAPTER_INFO& out = pAdapterInfo[k];
    out.Next = k + 1 < list.size() ? &pAdapterInfo[k + 1] : nullptr;
    out.ComboIndex = a.index;
    out.Index = a.index;
    CopyText(out.AdapterName, sizeof(out.AdapterName), a.name);
    CopyText(out.Description, sizeof(out.Description), a.name);
    out.AddressLength = static_cast<UINT>(a.address.size());
    memcpy(out.Address, a.address.data(), a.address.size());
    out.Type = a.type;
    CopyText(out.IpAddressList.IpAddress.String, sizeof(out.IpAddressList.IpAddress.String),
             a.ipv4.empty() ? "0.0.0.0" : a.ipv4[0].first);
    CopyText(out.IpAddressList.IpMask.String, sizeof(out.IpAddressList.IpMask.String),
             a.ipv4.empty() ? "0.0.0.0" : a.ipv4[0].second);
    // The first address lives inside the record; the others are chained behind it. The memset()
    // above has already set the last entry's Next to null.
    IP_ADDR_STRING* last = &out.IpAddressList;
    for (size_t j = 1; j < a.ipv4.size(); ++j) {
      IP_ADDR_STRING* entry = more++;
      CopyText(entry->IpAddress.String, sizeof(entry->IpAddress.String), a.ipv4[j].first);
      CopyText(entry->IpMask.String, sizeof(entry->IpMask.String), a.ipv4[j].second);
      last->Next = entry;
      last = entry;
    }
    CopyText(out.GatewayList.IpAddress.String, sizeof(out.GatewayList.IpAddress.String), "0.0.0.0");
  }
  return ERROR_SUCCESS;
}
