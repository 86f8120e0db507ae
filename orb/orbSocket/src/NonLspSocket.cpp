#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>

#include "Log.h"
#include "UvRequests.h"

namespace orbsocket {
namespace {

const char kTag[] = "non_lsp_socket";

// Linux has no catalogue of protocol providers and no layered providers: the search finds no entry, once
// per family for the process, and writes its line with an empty list.
std::mutex g_providerLock;
bool g_searched4 = false;
bool g_searched6 = false;

const void* _GetBaseProviderInfo(int family) {
  if (family != AF_INET && family != AF_INET6)
    return nullptr;
  std::lock_guard<std::mutex> lock(g_providerLock);
  bool& searched = family == AF_INET ? g_searched4 : g_searched6;
  if (!searched) {
    searched = true;
    LogInfo(kTag, "CreateNonLSPSocket, _GetBaseProviderInfo fail, af=%d, type=%d, protocol=%d, Protocol List:\n%s\n",
            family, SOCK_DGRAM, IPPROTO_UDP, "");
  }
  return nullptr;
}

}  // namespace

int CreateNonLSPSocket(int family) {
  _GetBaseProviderInfo(family);
  // Without a provider record the socket is made with the plain call.
  int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd >= 0)
    return fd;
  LogInfo(kTag, "CreateNonLSPSocket, socket fail, af=%d, type=%d, protocol=%d, err=%d", family, SOCK_DGRAM,
          IPPROTO_UDP, errno);
  fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    LogInfo(kTag, "CreateNonLSPSocket, socket fail, af=%d, type=%d, protocol=%d, err=%d", family, SOCK_DGRAM, 0,
            errno);
  return fd;
}

}  // namespace orbsocket
