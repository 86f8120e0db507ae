/*
 * Receives datagrams into a buffer supplied by the caller, either once or until cancelled. A
 * single receive stops libuv after the first datagram and posts _OnRecv to the loop; a continuous
 * one calls _OnRecv directly and keeps its context for the next datagram. The handle's data field
 * leads the callbacks to the receiver, so a handle serves one receiver at a time.
 */
#include <orbSocket/IOLoop.h>

#include "Log.h"
#include "UvRequests.h"

namespace orbsocket {
namespace {
// Room for the largest datagram, so that none is cut.
constexpr int kRecvBytes = 65536;
}  // namespace

struct UvUdpRecv::Context {
  // Lets a posted _OnRecv recognise its own receive; after a cancel and a new Recv the ids differ
  // and the old call does nothing.
  uint64_t id = 0;
  uv_udp_t* handle = nullptr;
  RefPtr<UvUdpRecv> self;
  RefPtr<IMutableBuffer> buffer;
  RefPtr<IUdpSink> callback;
  void* user = nullptr;
  bool continuous = false;
  ssize_t nread = 0;
  unsigned flags = 0;
  IPEndPoint sender;
};

UvUdpRecv::~UvUdpRecv() { delete m_ctx; }

int UvUdpRecv::Recv(uv_udp_t* handle, bool continuous, IMutableBuffer* buffer, IUdpSink* callback, void* user) {
  if (!handle || !buffer || !callback) {
    LogInfo("op", "UvUdpRecv::Recv, invalid args.");
    return -1;
  }
  if (m_ctx) {
    LogInfo("op", "UvUdpRecv::Recv, in progress.");
    return -1;
  }
  Context* ctx = new Context();
  ctx->id = ++m_nextId;
  ctx->self = this;
  ctx->handle = handle;
  ctx->buffer = buffer;
  m_ctx = ctx;
  handle->data = this;
  int ret = uv_udp_recv_start(handle, &UvUdpRecv::_OnAlloc, &UvUdpRecv::_RecvCallback);
  if (ret != 0) {
    LogInfo("op", "UvUdpRecv::Recv, uv_udp_recv_start fail, ret=%d, %s", ret, uv_strerror(ret));
    m_ctx = nullptr;
    handle->data = nullptr;
    delete ctx;
    return ret;
  }
  ctx->callback = callback;
  ctx->user = user;
  ctx->continuous = continuous;
  return 0;
}

// Grows the buffer again for each datagram, because _OnRecv shrank it to the last one. A capacity
// of 2000 becomes 65536, while 100000 is used in full. In continuous mode the same memory is
// refilled, so the sink's data lasts only until the next datagram.
void UvUdpRecv::_OnAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf) {
  UvUdpRecv* self = static_cast<UvUdpRecv*>(handle->data);
  Context* ctx = self ? self->m_ctx : nullptr;
  if (!ctx || !ctx->buffer) {
    *buf = uv_buf_init(nullptr, 0);
    return;
  }
  IMutableBuffer* buffer = ctx->buffer;
  int capacity = buffer->GetCapacity();
  if (!buffer->Resize(capacity > kRecvBytes ? capacity : kRecvBytes)) {
    *buf = uv_buf_init(nullptr, 0);
    return;
  }
  *buf = uv_buf_init(buffer->GetBuf(), static_cast<unsigned>(buffer->GetLength()));
}

void UvUdpRecv::_RecvCallback(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf, const sockaddr* addr,
                              unsigned flags) {
  UvUdpRecv* self = static_cast<UvUdpRecv*>(handle->data);
  Context* ctx = self ? self->m_ctx : nullptr;
  if (!ctx)
    return;
  // libuv passes 0 when nothing is left to read and also for an empty datagram; neither reaches
  // the sink, and receiving goes on.
  if (nread == 0) {
    LogInfo("op", "UvUdpRecv::_RecvCallback, nread=0");
    return;
  }
  ctx->nread = nread;
  ctx->flags = flags;
  ctx->sender.FromSockaddr(addr);
  if (ctx->continuous) {
    self->_OnRecv(ctx->id);
    return;
  }
  // Keeps a second datagram from overwriting the buffer before the posted call delivers the first.
  uv_udp_recv_stop(handle);
  RefPtr<UvUdpRecv> keep(self);
  uint64_t id = ctx->id;
  IOLoop* loop = IOLoop::GetLoop();
  int ret = loop ? loop->AsyncCall([keep, id]() { keep->_OnRecv(id); }) : -1;
  if (ret != 0)
    LogInfo("op", "UvUdpRecv::_RecvCallback, AsyncCall fail, ret=%d", ret);
}

// For a single receive m_ctx is cleared before the sink is called, so OnRecv may start another. A
// count of 512 gives result 0 and a buffer of 512 bytes; a negative count becomes the result, with
// an empty buffer.
void UvUdpRecv::_OnRecv(uint64_t id) {
  Context* ctx = m_ctx;
  if (!ctx || ctx->id != id)
    return;  // cancelled meanwhile
  RefPtr<UvUdpRecv> keep(this);
  if (!ctx->continuous)
    m_ctx = nullptr;
  // Copied out so that nothing below depends on the context.
  RefPtr<IUdpSink> callback = ctx->callback;
  RefPtr<IMutableBuffer> buffer = ctx->buffer;
  IPEndPoint sender = ctx->sender;
  void* user = ctx->user;
  ssize_t nread = ctx->nread;
  if (!ctx->continuous) {
    ctx->handle->data = nullptr;
    delete ctx;
  }
  // ctx may be gone from here on: the sink may cancel or restart receiving.
  if (!callback) {
    LogError("op", "UvUdpRecv::_OnRecv, ctx is NULL, fatal error.");
    return;
  }
  buffer->Resize(nread < 0 ? 0 : static_cast<int>(nread));
  callback->OnRecv(nread < 0 ? static_cast<int>(nread) : 0, buffer, sender, user);
}

// Frees the context at once, as libuv makes no further use of it after the stop. It touches the
// handle, so it must run before the handle is closed and freed.
void UvUdpRecv::Cancel() {
  Context* ctx = m_ctx;
  if (!ctx)
    return;
  RefPtr<UvUdpRecv> keep(this);
  m_ctx = nullptr;
  uv_udp_recv_stop(ctx->handle);
  ctx->handle->data = nullptr;
  delete ctx;
}

}  // namespace orbsocket
