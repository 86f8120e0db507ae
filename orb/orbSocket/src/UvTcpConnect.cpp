/*
 * Runs one TCP connect at a time on a libuv handle. The request lives in a heap context that also
 * holds a reference to its owner, so both last until _OnConnect, which reports to the sink and
 * frees the context.
 */
#include "Log.h"
#include "UvRequests.h"

namespace orbsocket {

struct UvTcpConnect::Context {
  uv_connect_t req;
  RefPtr<UvTcpConnect> self;
  RefPtr<ITcpSink> callback;
  IPEndPoint dest;
  void* user = nullptr;
};

UvTcpConnect::~UvTcpConnect() { delete m_ctx; }

bool UvTcpConnect::Connect(uv_tcp_t* handle, const IPEndPoint& dest, void* user, ITcpSink* callback) {
  if (!handle || !dest.IsValid() || !callback) {
    LogInfo("op", "UvTcpConnect::Connect, Invalid Args.");
    return false;
  }
  if (m_ctx) {
    LogInfo("op", "Connect, ctx not null, in process.");
    return false;
  }
  Context* ctx = new Context();
  ctx->self = this;
  ctx->req.data = this;
  int ret = uv_tcp_connect(&ctx->req, handle, dest.GetSockAddr(), &UvTcpConnect::_OnConnect);
  if (ret != 0) {
    LogInfo("op", "Connect, uv_tcp_connect fail, err=%d, %s", ret, uv_strerror(ret));
    delete ctx;
    return false;
  }
  // libuv calls back from the loop, never from inside uv_tcp_connect, so the context can be
  // completed after the call.
  ctx->callback = callback;
  ctx->dest = dest;
  ctx->user = user;
  m_ctx = ctx;
  return true;
}

void UvTcpConnect::_OnConnect(uv_connect_t* req, int status) {
  UvTcpConnect* self = static_cast<UvTcpConnect*>(req->data);
  Context* ctx = self->m_ctx;
  // Cleared before the sink is called, so that OnConnect may start another connect.
  self->m_ctx = nullptr;
  if (!ctx) {
    LogError("op", "UvTcpConnect::_OnConnect, ctx is NULL, fatal error.");
    return;
  }
  if (ctx->callback)
    ctx->callback->OnConnect(status, ctx->dest, ctx->user);
  else
    LogInfo("op", "UvTcpConnect::_OnConnect, canceled.");
  delete ctx;
}

// The context has to stay, since libuv still uses the request inside it. Until _OnConnect runs, a
// new Connect is refused.
void UvTcpConnect::Cancel() {
  if (!m_ctx)
    return;
  m_ctx->callback.Reset();
  m_ctx->user = nullptr;
}

}  // namespace orbsocket
