/*
 * Writes one buffer at a time to a TCP stream. A heap context carries the libuv request and holds
 * the buffer, the sink and the sender itself until _OnSend reports the outcome and frees it.
 */
#include "Log.h"
#include "UvRequests.h"

namespace orbsocket {

struct UvTcpSend::Context {
  uv_write_t req;
  RefPtr<UvTcpSend> self;
  RefPtr<ITcpSink> callback;
  RefPtr<IConstBuffer> buffer;
  void* user = nullptr;
};

UvTcpSend::~UvTcpSend() { delete m_ctx; }

int UvTcpSend::Send(uv_tcp_t* handle, IConstBuffer* buffer, ITcpSink* callback, void* user) {
  if (!handle || !buffer || !callback)
    return -1;
  if (m_ctx) {
    LogInfo("op", "UvTcpSend::Send, in progress.");
    return -1;
  }
  Context* ctx = new Context();
  ctx->self = this;
  ctx->req.data = this;
  uv_buf_t buf = uv_buf_init(const_cast<char*>(buffer->GetBuf()), static_cast<unsigned>(buffer->GetLength()));
  int ret = uv_write(&ctx->req, reinterpret_cast<uv_stream_t*>(handle), &buf, 1, &UvTcpSend::_OnSend);
  if (ret != 0) {
    LogInfo("op", "UvTcpSend::Send, uv_write fail, ret=%d, %s", ret, uv_strerror(ret));
    delete ctx;
    return ret;
  }
  ctx->callback = callback;
  // libuv does not copy the bytes, so this reference must last until the write completes.
  ctx->buffer = buffer;
  ctx->user = user;
  m_ctx = ctx;
  return 0;
}

void UvTcpSend::_OnSend(uv_write_t* req, int status) {
  UvTcpSend* self = static_cast<UvTcpSend*>(req->data);
  Context* ctx = self->m_ctx;
  // Cleared before the sink is called, so that OnSend may pass the next buffer to Send.
  self->m_ctx = nullptr;
  if (!ctx) {
    LogError("op", "UvTcpSend::_OnSend, ctx is NULL.");
    return;
  }
  if (ctx->callback)
    ctx->callback->OnSend(status, ctx->buffer, ctx->user);
  else
    LogError("op", "UvTcpSend::_OnSend, canceled.");
  delete ctx;
}

// Only silences the report. libuv still owns the request, so the context stays and Send keeps
// refusing until _OnSend has run.
void UvTcpSend::Cancel() {
  if (!m_ctx)
    return;
  m_ctx->callback.Reset();
  m_ctx->user = nullptr;
}

}  // namespace orbsocket
