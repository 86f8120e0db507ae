/*
 * Sends one datagram at a time through libuv. Send puts the request in a heap context that keeps
 * the buffer, the sink and the sender alive, and _OnSend passes the outcome on and frees it.
 * Callers with more to send must wait for that report, as Send refuses while a context exists.
 */
#include "Log.h"
#include "UvRequests.h"

namespace orbsocket {

struct UvUdpSend::Context {
  uv_udp_send_t req;
  RefPtr<UvUdpSend> self;
  uv_udp_t* handle = nullptr;
  RefPtr<IUdpSink> callback;
  RefPtr<IConstBuffer> buffer;
  IPEndPoint dest;
  void* user = nullptr;
};

UvUdpSend::~UvUdpSend() { delete m_ctx; }

int UvUdpSend::Send(uv_udp_t* handle, IConstBuffer* buffer, const IPEndPoint& dest, IUdpSink* callback, void* user) {
  if (!handle || !buffer || !callback || !dest.IsValid()) {
    LogInfo("op", "UvUdpSend::Send, Invalid Arg");
    return -1;
  }
  if (m_ctx) {
    LogInfo("op", "UvUdpSend::Send, sending in progress.");
    return -1;
  }
  Context* ctx = new Context();
  ctx->self = this;
  ctx->req.data = this;
  uv_buf_t buf = uv_buf_init(const_cast<char*>(buffer->GetBuf()), static_cast<unsigned>(buffer->GetLength()));
  int ret = uv_udp_send(&ctx->req, handle, &buf, 1, dest.GetSockAddr(), &UvUdpSend::_OnSend);
  if (ret != 0) {
    LogInfo("op", "UvUdpSend, uv_udp_send fail, check=%d, ret=%d, %s", static_cast<int>(0xAABBCCDDu), ret,
            uv_strerror(ret));
    delete ctx;
    return ret;
  }
  // Filling these in after uv_udp_send is early enough: libuv reports from the loop and not from
  // within the call. The buffer reference matters most, as the bytes are not copied.
  ctx->handle = handle;
  ctx->callback = callback;
  ctx->buffer = buffer;
  ctx->dest = dest;
  ctx->user = user;
  m_ctx = ctx;
  return 0;
}

void UvUdpSend::_OnSend(uv_udp_send_t* req, int status) {
  UvUdpSend* self = static_cast<UvUdpSend*>(req->data);
  Context* ctx = self->m_ctx;
  // Must precede the sink call: UdpImpl::_OnSend sends the next queued datagram from inside it,
  // and Send would refuse while m_ctx is set.
  self->m_ctx = nullptr;
  if (!ctx) {
    LogError("op", "UvUdpSend::_OnSend, ctx is NULL, fatal error.");
    return;
  }
  if (ctx->callback)
    ctx->callback->OnSend(status, ctx->buffer, ctx->dest, ctx->user);
  else
    LogInfo("op", "UvUdpSend::_OnSend, canceled.");
  delete ctx;  // drops the self reference last
}

// The datagram may still go out; only its report is suppressed. The context stays until _OnSend,
// because libuv is still using the request.
void UvUdpSend::Cancel() {
  if (!m_ctx)
    return;
  m_ctx->callback.Reset();
  m_ctx->user = nullptr;
}

}  // namespace orbsocket
