/*
 * Exports C functions that make, hand out and destroy one process-wide host per interface, plus a
 * quit command. Create calls aren't counted: two creates share one host, and a single destroy ends
 * it for both callers.
 */
#include "hosts/ZLNetworkHosts.h"

#include <new>

namespace {

// Created and destroyed on one thread (the callers' rule), so no lock.
ZLNetwork::CZLNetworkCgi* g_cgi = nullptr;
ZLNetwork::CZLNetworkPost* g_post = nullptr;
ZLNetwork::CZLNetworkDL* g_dl = nullptr;
ZLNetwork::CZLNetworkDLAndRead* g_dlAndRead = nullptr;

template <class Host, class Interface>
int Create(Host*& host, Interface** out) {
  if (!host)
    host = new (std::nothrow) Host();
  // The conversion to the interface base keeps null as null, so a failed allocation stores null
  // here and returns 0.
  if (out)
    *out = host;
  return host ? 1 : 0;
}

template <class Host>
void Destroy(Host*& host) {
  delete host;
  // Lets a repeated destroy do nothing and a later create build a fresh host.
  host = nullptr;
}

}  // namespace

extern "C" int CreateZLNetworkCgiHost(ZLNetwork::IZLNetworkCgi** out) {
  return Create(g_cgi, out);
}
extern "C" void DestroyZLNetworkCgiHost() {
  Destroy(g_cgi);
}
extern "C" int CreateZLNetworkPostHost(ZLNetwork::IZLNetworkPost** out) {
  return Create(g_post, out);
}
extern "C" void DestroyZLNetworkPostHost() {
  Destroy(g_post);
}
extern "C" int CreateZLNetworkDLHost(ZLNetwork::IZLNetworkDL** out) {
  return Create(g_dl, out);
}
extern "C" void DestroyZLNetworkDLHost() {
  Destroy(g_dl);
}
extern "C" int CreateZLNetworkDLAndReadHost(ZLNetwork::IZLNetworkDLAndRead** out) {
  return Create(g_dlAndRead, out);
}
extern "C" void DestroyZLNetworkDLAndReadHost() {
  Destroy(g_dlAndRead);
}

extern "C" void ZLNetworkQuit() {
  // A temporary engine object without a callback carries the command, so no host need exist;
  // existing hosts stay allocated.
  ZLNetwork::CDownload quit(nullptr);
  StreamParam command;
  command << int32_t(ZLNetwork::CDownload::kQuit);
  quit.DownloadControl(command);
}
