/*
 * Performs one TCP read per call of Recv. _OnAlloc lends libuv the caller's buffer, _OnRead stops
 * reading and posts the result to the loop, and _OnRecv trims the buffer and tells the sink. The
 * handle's data field leads the callbacks to the receiver, and an id in the context ties each
 * posted call to its own read.
 */
#include <orbSocket/IOLoop.h>

#include "Log.h"
#include "UvRequests.h"

namespace orbsocket {

struct UvTcpRecv::Context {
  // Tells reads apart: if read 1 is cancelled after its result was posted and read 2 has begun,
  // the posted call carries 1, finds 2 and does nothing.
  uint64_t id = 0;
  uv_tcp_t* handle = nullptr;
  RefPtr<UvTcpRecv> self;
  RefPtr<IMutableBuffer> buffer;
  RefPtr<ITcpSink> callback;
  void* user = nullptr;
  ssize_t nread = 0;
};

UvTcpRecv::~UvTcpRecv() { delete m_ctx; }

int UvTcpRecv::Recv(uv_tcp_t* handle, IMutableBuffer* buffer, ITcpSink* callback, void* user) {
  if (!handle || !buffer || !callback)
    return -1;
  if (m_ctx) {
    LogError("op", "UvTcpRecv::Recv, in progress.");
    return -1;
  }
  Context* ctx = new Context();
  ctx->id = ++m_nextId;
  ctx->self = this;
  ctx->handle = handle;
  ctx->buffer = buffer;
  m_ctx = ctx;
  handle->data = this;
  int ret = uv_read_start(reinterpret_cast<uv_stream_t*>(handle), &UvTcpRecv::_OnAlloc, &UvTcpRecv::_OnRead);
  if (ret != 0) {
    LogInfo("op", "UvTcpRecv::Recv, uv_read_start fail, err=%d, %s", ret, uv_strerror(ret));
    // The callbacks must no longer find the context through either pointer once it is deleted.
    m_ctx = nullptr;
    handle->data = nullptr;
    delete ctx;
    return ret;
  }
  ctx->callback = callback;
  ctx->user = user;
  return 0;
}

// An empty buffer makes libuv report UV_ENOBUFS to _OnRead, so a failed Resize ends the read as an
// error.
void UvTcpRecv::_OnAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf) {
  UvTcpRecv* self = static_cast<UvTcpRecv*>(handle->data);
  Context* ctx = self ? self->m_ctx : nullptr;
  if (!ctx || !ctx->buffer->Resize(static_cast<int>(suggested))) {
    *buf = uv_buf_init(nullptr, 0);
    return;
  }
  *buf = uv_buf_init(ctx->buffer->GetBuf(), static_cast<unsigned>(ctx->buffer->GetLength()));
}

void UvTcpRecv::_OnRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  UvTcpRecv* self = static_cast<UvTcpRecv*>(stream->data);
  Context* ctx = self ? self->m_ctx : nullptr;
  if (!ctx)
    return;
  // 0 is libuv's "nothing to read yet", not the end of the stream: keep reading.
  if (nread == 0)
    return;
  // Stopped at once, or more data could overwrite the buffer before the posted _OnRecv delivers
  // it.
  uv_read_stop(stream);
  ctx->nread = nread;
  RefPtr<UvTcpRecv> keep(self);
  uint64_t id = ctx->id;
  IOLoop* loop = IOLoop::GetLoop();
  if (!loop || loop->AsyncCall([keep, id]() { keep->_OnRecv(id); }) != 0)
    LogError("op", "UvTcpRecv::_OnRead, AsyncCall fail");
}

void UvTcpRecv::_OnRecv(uint64_t id) {
  Context* ctx = m_ctx;
  if (!ctx || ctx->id != id) {
    if (!ctx)
      LogError("op", "UvTcpRecv::_OnRecv, ctx is NULL");
    return;
  }
  // Deleting the context drops its reference to this object, perhaps the last.
  RefPtr<UvTcpRecv> keep(this);
  m_ctx = nullptr;
  ctx->handle->data = nullptr;
  int status = 0;
  int length = 0;
  // The end of the stream arrives as status 0 with an empty buffer. 100 bytes give status 0 and
  // length 100; an error gives its negative code and length 0.
  if (ctx->nread == UV_EOF) {
    status = 0;
  } else if (ctx->nread < 0) {
    status = static_cast<int>(ctx->nread);
  } else if (ctx->nread == 0) {
    LogInfo("op", "UvTcpRecv::_OnRecv, nread==0");
  } else {
    length = static_cast<int>(ctx->nread);
  }
  RefPtr<ITcpSink> callback = ctx->callback;
  RefPtr<IMutableBuffer> buffer = ctx->buffer;
  void* user = ctx->user;
  delete ctx;
  buffer->Resize(length);
  if (callback)
    callback->OnRecv(status, buffer, user);
}

// Reading can be stopped on the spot, so the context is freed here and the sink hears nothing. The
// handle must still be alive.
void UvTcpRecv::Cancel() {
  Context* ctx = m_ctx;
  if (!ctx)
    return;
  RefPtr<UvTcpRecv> keep(this);
  m_ctx = nullptr;
  uv_read_stop(reinterpret_cast<uv_stream_t*>(ctx->handle));
  ctx->handle->data = nullptr;
  delete ctx;
}

}  // namespace orbsocket
