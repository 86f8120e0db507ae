// gethostbyname on getaddrinfo (IPv4), with one result per thread as WinSock keeps it.
#include <win/net.h>

#include <errno.h>
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The calling thread's last answer; what the returned hostent points into.
struct HostResult {
  hostent entry{};
  std::string name;
  std::vector<in_addr> addresses;
  std::vector<char*> addressList;
  // A list holding only its terminator: aliases are not reported.
  char* aliases[1] = {nullptr};
};

// The returned pointers stay good until the same thread calls again or ends; calls in other
// threads do not disturb them.
thread_local HostResult t_result;

// For EAI_SYSTEM the cause is in errno, so this must run straight after getaddrinfo(), before
// another call can change it.
int WsaErrorFromGai(int gai) {
  switch (gai) {
    case EAI_NONAME:
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return WSANO_DATA;
#endif
    case EAI_MEMORY:
      return WSA_NOT_ENOUGH_MEMORY;
    case EAI_SYSTEM:
      return win::WsaErrorFromErrno(errno);
    default:
      return WSANO_RECOVERY;
  }
}

}  // namespace

// A null or empty name asks for the addresses of this machine.
hostent* win::GetHostByName(const char* name) {
  char local[HOST_NAME_MAX + 1];
  if (!name || !*name) {
    if (gethostname(local, sizeof(local)) != 0) {
      WSASetLastError(WSANO_RECOVERY);
      return nullptr;
    }
    // gethostname() need not terminate a name that it had to cut.
    local[sizeof(local) - 1] = 0;
    name = local;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  int gai = getaddrinfo(name, nullptr, &hints, &found);
  if (gai != 0) {
    WSASetLastError(WsaErrorFromGai(gai));
    return nullptr;
  }

  // Touched only after the lookup succeeded, so a failed getaddrinfo() leaves the thread's
  // previous answer intact.
  HostResult& r = t_result;
  // Copied, because the canonical name belongs to the list that freeaddrinfo() releases below.
  r.name = (found->ai_canonname && *found->ai_canonname) ? found->ai_canonname : name;
  r.addresses.clear();
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in))
      continue;
    in_addr addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    bool seen = false;
    for (const in_addr& known : r.addresses)
      seen = seen || known.s_addr == addr.s_addr;
    if (!seen)
      r.addresses.push_back(addr);
  }
  freeaddrinfo(found);
  if (r.addresses.empty()) {
    WSASetLastError(WSANO_DATA);
    return nullptr;
  }
  r.addressList.clear();
  // Pointers into addresses are taken only now that it is complete; an earlier push_back() could
  // have moved its elements.
  for (in_addr& addr : r.addresses)
    r.addressList.push_back(reinterpret_cast<char*>(&addr));
  // Callers find the end of h_addr_list by this null pointer.
  r.addressList.push_back(nullptr);
  r.entry.h_name = r.name.data();
  r.entry.h_aliases = r.aliases;
  r.entry.h_addrtype = AF_INET;
  r.entry.h_length = sizeof(in_addr);
  r.entry.h_addr_list = r.addressList.data();
  return &r.entry;
}
