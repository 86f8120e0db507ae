/*
 * Turns a host name into an address and reports it to a sink from a loop's thread. HostResolve
 * wraps the sink in a function, and _HostResolve posts a HostResolveCtx to the calling thread's
 * loop, or to the default loop if there is none. On the loop, address text is answered at once and
 * anything else goes to uv_getaddrinfo. Each road ends in Complete and then frees the context.
 */
#include <netdb.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include <orbSocket/IOLoop.h>
#include <orbSocket/IPAddress.h>

#include "HostResolveLiteral.h"
#include "Log.h"

namespace orbsocket {
namespace {

const char kTag[] = "host_resolve";

using ResultFn = std::function<void(int, const char*, const IPAddress&)>;

// One request. The system resolver keeps its own cache, so every name is looked up.
struct HostResolveCtx {
  // Embedded, so the context must stay alive until libuv has called back; req.data leads back to
  // it.
  uv_getaddrinfo_t req;
  IOLoop* loop = nullptr;
  std::string host;
  ResultFn result;

  // The function is moved out before it is called, so a second Complete would do nothing.
  void Complete(int code, const IPAddress& address) {
    ResultFn fn = std::move(result);
    result = nullptr;
    if (fn)
      fn(code, host.c_str(), address);
  }
};

void _OnHostResolveResult(uv_getaddrinfo_t* req, int status, addrinfo* res) {
  HostResolveCtx* ctx = static_cast<HostResolveCtx*>(req->data);
  IPAddress address;
  // Stays -1 both for a failed lookup and for one without an IPv4 answer; the libuv status is only
  // logged.
  int code = -1;
  if (status != 0) {
    LogInfo(kTag, "_OnHostResolveResult, fail, host=%s, err=%d", ctx->host.c_str(), status);
  } else {
    if (FirstIPv4Answer(res, address)) {
      code = 0;
      LogInfo(kTag, "_OnHostResolveResult, ok, host=%s->%s", ctx->host.c_str(), address.GetString().c_str());
    }
  }
  ctx->Complete(code, address);
  uv_freeaddrinfo(res);
  delete ctx;
}

void _OnAsyncHostResolve(HostResolveCtx* ctx) {
  IPAddress address;
  if (ctx->host.empty()) {
    ctx->Complete(-1, address);
    delete ctx;
    return;
  }
  if (HostResolveLiteral(ctx->host.c_str(), address)) {
    ctx->Complete(0, address);
    delete ctx;
    return;
  }
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  // Only IPv4 is asked for, so an IPv6 address reaches the sink only when the host was written as
  // one.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ctx->req.data = ctx;
  int ret = uv_getaddrinfo(ctx->loop->Loop(), &ctx->req, &_OnHostResolveResult, ctx->host.c_str(), nullptr, &hints);
  if (ret != 0) {
    LogInfo(kTag, "_OnAsyncHostResolve, uv_getaddrinfo fail, host=%s, err=%d.", ctx->host.c_str(), ret);
    ctx->Complete(-1, IPAddress());
    delete ctx;
  }
}

bool _HostResolve(const char* host, ResultFn fn) {
  IOLoop* loop = IOLoop::CurrentLoop();
  if (!loop)
    loop = IOLoop::DefaultLoop();
  if (!loop) {
    LogError(kTag, "_HostResolve, loop is NULL");
    return false;
  }
  HostResolveCtx* ctx = new HostResolveCtx();
  ctx->loop = loop;
  ctx->host = host;
  ctx->result = std::move(fn);
  // Owned by the posted call: a loop that stops first drops it with its pending calls.
  std::shared_ptr<HostResolveCtx*> owned(new HostResolveCtx*(ctx), [](HostResolveCtx** p) {
    delete *p;
    delete p;
  });
  int ret = loop->AsyncCall([owned]() {
    // Ownership moves here: the holder is emptied, its deleter then deletes null, and
    // _OnAsyncHostResolve frees the context.
    HostResolveCtx* c = *owned;
    *owned = nullptr;
    _OnAsyncHostResolve(c);
  });
  if (ret != 0) {
    LogInfo(kTag, "_HostResolve, AsyncCallSafe fail, host=%s.", host);
    return false;
  }
  return true;
}

}  // namespace

bool HostResolveLiteral(const char* host, IPAddress& address) { return host && address.FromString(host); }

bool FirstIPv4Answer(const addrinfo* answers, IPAddress& address) {
  for (const addrinfo* ai = answers; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen == sizeof(sockaddr_in) && ai->ai_addr) {
      address = IPAddress(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr);
      return true;
    }
  }
  address = IPAddress();
  return false;
}

// False means the sink will not be called. Even address text is answered through the posted call,
// never from inside this function.
bool HostResolve(const char* host, IHostResolveSink* sink, void* user) {
  if (!host || !*host || !sink)
    return false;
  // The sink is kept until it has been called, so a host that lets go of it early causes no harm.
  RefPtr<IHostResolveSink> keep(sink);
  return _HostResolve(host, [keep, user](int result, const char* name, const IPAddress& address) {
    keep->OnHostResolve(result, name, address, user);
  });
}

}  // namespace orbsocket
