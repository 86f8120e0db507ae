/*
 * Drives one TCP socket on a libuv loop and reports results to a sink. Open, Close, CancelRecv and
 * the address getters run on the loop while the caller waits; Connect, Send and Recv are posted to
 * it, and their results arrive later through the sink. One send and one receive are in flight at a
 * time, marked by a flag each, and the rest wait in two queues. A completion comes back through
 * the adapter, clears its flag, starts the next queued item and then tells the sink.
 */
#include <stdlib.h>

#include <atomic>
#include <deque>

#include <orbSocket/Tcp.h>

#include "Log.h"
#include "LoopCall.h"
#include "SinkAdapter.h"
#include "UvRequests.h"

namespace orbsocket {
namespace {

const char kTag[] = "tcp";
// Limit on the bytes waiting in the send queue; the buffer being written is no longer counted.
constexpr uint32_t kQueueLimit = 1048576;
// Set while a send is in flight, or while a failed one waits to be reported; kReading does the
// same for receives.
constexpr uint32_t kWriting = 0x2;
constexpr uint32_t kReading = 0x4;

void FreeHandle(uv_handle_t* handle) { free(handle); }

}  // namespace

class TcpImpl : public ITcp, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  explicit TcpImpl(IOLoop* loop) : m_loop(loop), m_async(loop) { m_adapter.Attach(new Adapter(this)); }

  // A socket released while open closes its handle, as the UDP socket does.
  ~TcpImpl() override {
    // Detached before the close, so a completion that arrives during or after it finds no owner.
    m_adapter->Detach();
    RunOnLoop(m_loop, [this]() { _Close(); });
  }

  void SetSink(ITcpSink* sink) override { m_sink = sink; }

  int Open(const IPEndPoint& local) override {
    if (!m_loop)
      return -1;
    int ret = -1;
    // The lambda may write to ret by reference because RunOnLoop returns only after the call has
    // run or was dropped; posted tells the two apart.
    int posted = RunOnLoop(m_loop, [&]() { ret = _Open(local); });
    return posted != 0 ? posted : ret;
  }

  // A return of 0 means just that the attempt was posted; its outcome comes through OnConnect. The
  // posted call holds a reference to this object and its own copy of the address.
  int Connect(const IPEndPoint& remote, void* user) override {
    if (!remote.IsValid())
      return -1;
    RefPtr<TcpImpl> self(this);
    int ret = m_async.AsyncCall([self, remote, user]() { self->_AsyncConnect(remote, user); });
    if (ret != 0)
      LogInfo(kTag, "Connect, AsyncCall fail, ret=%d", ret);
    return ret;
  }

  int Accept(const IPEndPoint& endpoint, void* user) override { return 0; }

  int Send(IConstBuffer* buffer, void* user) override {
    if (!buffer || buffer->GetLength() == 0) {
      LogInfo(kTag, "TcpImpl::Send, buffer is empty");
      return -1;
    }
    if (!IsOpen()) {
      // An unopened socket is bound here to any IPv4 address and a port the system picks, so the
      // caller waits for the loop once before the data is posted.
      int ret = Open(IPEndPoint("0.0.0.0", 0));
      if (ret != 0) {
        LogInfo(kTag, "TcpImpl::Send, Open fail, ret=%d", ret);
        return ret;
      }
    }
    // The posted call carries its own reference, so the caller may release the buffer as soon as
    // this returns.
    RefPtr<IConstBuffer> keep(buffer);
    int ret = m_async.AsyncCall([this, keep, user]() { _Send(keep, user); });
    if (ret != 0)
      LogInfo(kTag, "TcpImpl::Send, AsyncCall fail");
    return ret;
  }

  int Recv(IMutableBuffer* buffer, void* user) override {
    if (!buffer) {
      LogInfo(kTag, "TcpImpl::Recv, buffer is NULL.");
      return -1;
    }
    // Unlike Send, a receive does not open the socket.
    if (!IsOpen()) {
      LogInfo(kTag, "TcpImpl::Recv, IsOpen false.");
      return -1;
    }
    RefPtr<IMutableBuffer> keep(buffer);
    int ret = m_async.AsyncCall([this, keep, user]() { _Recv(keep, user); });
    if (ret != 0)
      LogInfo(kTag, "TcpImpl::Recv, AsyncCall, fail, ret=%u.", static_cast<unsigned>(ret));
    return ret;
  }

  int CancelRecv() override { return RunOnLoop(m_loop, [this]() { _CancelRecv(); }); }
  int Close() override { return RunOnLoop(m_loop, [this]() { _Close(); }); }
  bool IsOpen() override { return m_handle.load() != nullptr; }

  int GetLocalAddress(IPEndPoint& out) override { return _GetAddress(out, true); }
  int GetRemoteAddress(IPEndPoint& out) override { return _GetAddress(out, false); }
  int SetSendBufferSize(unsigned size) override { return -1; }
  int SetRecvBufferSize(unsigned size) override { return -1; }

 private:
  // Stands between the request objects and the socket: they get this object as their sink, and it
  // forwards a completion while the owner is still attached.
  class Adapter : public ITcpSink, public RefCountBase, public AdapterOwner<TcpImpl> {
   public:
    ORBSOCKET_REFCOUNT_IMPL
    explicit Adapter(TcpImpl* owner) : AdapterOwner(owner) {}
    void OnConnect(int result, const IPEndPoint& remote, void* user) override {
      if (TcpImpl* owner = GetOwner())
        owner->_OnConnect(result, remote, user);
    }
    void OnSend(int result, IConstBuffer* buffer, void* user) override {
      if (TcpImpl* owner = GetOwner())
        owner->_OnSend(result, buffer, user);
    }
    void OnRecv(int result, IMutableBuffer* buffer, void* user) override {
      if (TcpImpl* owner = GetOwner())
        owner->_OnRecv(result, buffer, user);
    }
  };

  struct SendItem {
    RefPtr<IConstBuffer> buffer;
    void* user;
  };
  struct RecvItem {
    RefPtr<IMutableBuffer> buffer;
    void* user;
  };

  int _Open(const IPEndPoint& local) {
    if (m_handle.load()) {
      LogInfo(kTag, "Open, tcp already open.");
      return -1;
    }
    // Zeroed heap memory, as libuv needs the handle to outlive this object until its close
    // callback has run.
    uv_tcp_t* handle = static_cast<uv_tcp_t*>(calloc(1, sizeof(uv_tcp_t)));
    int ret = uv_tcp_init(m_loop->Loop(), handle);
    if (ret != 0) {
      LogInfo(kTag, "Open, uv_tcp_init fail, err=%d, %s", ret, uv_strerror(ret));
      // The handle never joined the loop, so plain free is right here; once uv_tcp_init has
      // succeeded, the memory may go only through uv_close and FreeHandle.
      free(handle);
      return ret;
    }
    ret = uv_tcp_bind(handle, local.GetSockAddr(), 0);
    if (ret != 0) {
      LogInfo(kTag, "Open, uv_tcp_bind fail, err=%d, %s", ret, uv_strerror(ret));
      uv_close(reinterpret_cast<uv_handle_t*>(handle), FreeHandle);
      return ret;
    }
    // Stored only after the bind worked, so IsOpen on another thread does not see a handle that is
    // still being set up.
    m_handle.store(handle);
    return 0;
  }

  void _AsyncConnect(const IPEndPoint& remote, void* user) {
    int ret = 0;
    if (!IsOpen()) {
      ret = _Open(IPEndPoint(IPAddress::Any, 0));
      if (ret != 0)
        LogInfo(kTag, "_AsyncConnect, Open fail, ret=%d", ret);
    }
    if (ret == 0 && !m_connectReq->Connect(m_handle.load(), remote, user, m_adapter.Get()))
      ret = -1;
    // A connect that could not start is reported from here, with an empty address; one that did
    // start reports through the adapter.
    if (ret != 0) {
      RefPtr<ITcpSink> sink = m_sink;
      if (sink)
        sink->OnConnect(ret, IPEndPoint(), user);
    }
  }

  void _OnConnect(int result, const IPEndPoint& remote, void* user) {
    // The sink may release the socket or replace itself during the call; the two local references
    // keep both alive until it returns.
    RefPtr<TcpImpl> self(this);
    RefPtr<ITcpSink> sink = m_sink;
    if (sink)
      sink->OnConnect(result, remote, user);
  }

  void _Send(const RefPtr<IConstBuffer>& buffer, void* user) {
    uint32_t length = static_cast<uint32_t>(buffer->GetLength());
    // With 1048000 bytes waiting, 576 more still fit and 577 are refused with −1 through OnSend. A
    // single buffer above the limit is refused even when the queue is empty.
    if (length + m_queued > kQueueLimit) {
      LogInfo(kTag, "TcpImpl::Send, buffer overflowed, drop data, queue-size=%u, data-size=%u", m_queued, length);
      RefPtr<ITcpSink> sink = m_sink;
      if (sink)
        sink->OnSend(-1, buffer, user);
      return;
    }
    m_sendQueue.push_back(SendItem{buffer, user});
    m_queued += length;
    _SendQueueData();
  }

  void _SendQueueData() {
    if (m_sendQueue.empty() || m_flags.IsFlagOn(kWriting))
      return;
    SendItem item = std::move(m_sendQueue.front());
    m_sendQueue.pop_front();
    m_queued -= static_cast<uint32_t>(item.buffer->GetLength());
    int ret = -1;
    if (m_handle.load() && item.buffer && m_adapter)
      ret = m_sendReq->Send(m_handle.load(), item.buffer, m_adapter.Get(), item.user);
    if (ret != 0) {
      LogInfo(kTag, "TcpImpl::Send, Send fail, ret=%d", ret);
      RefPtr<IConstBuffer> buffer = item.buffer;
      void* user = item.user;
      // The failure is posted instead of reported in place, so _OnSend does not recurse through
      // this method when several queued items fail in a row.
      m_async.AsyncCall([this, ret, buffer, user]() { _OnSend(ret, buffer, user); });
    }
    // Set after a failure too: the queue stays blocked until the posted _OnSend clears the flag
    // and moves on to the next item.
    m_flags.SetFlag(kWriting);
  }

  void _OnSend(int result, IConstBuffer* buffer, void* user) {
    m_flags.ResetFlag(kWriting);
    RefPtr<TcpImpl> self(this);
    // _SendQueueData may give the same request object its next buffer, so this one is held until
    // the sink has seen it.
    RefPtr<IConstBuffer> keep(buffer);
    _SendQueueData();
    RefPtr<ITcpSink> sink = m_sink;
    if (sink)
      sink->OnSend(result, buffer, user);
  }

  void _Recv(const RefPtr<IMutableBuffer>& buffer, void* user) {
    m_recvQueue.push_back(RecvItem{buffer, user});
    _RecvQueueData();
  }

  void _RecvQueueData() {
    if (m_recvQueue.empty() || m_flags.IsFlagOn(kReading))
      return;
    RecvItem item = std::move(m_recvQueue.front());
    m_recvQueue.pop_front();
    int ret = -1;
    if (m_handle.load() && item.buffer && m_adapter)
      ret = m_recvReq->Recv(m_handle.load(), item.buffer, m_adapter.Get(), item.user);
    if (ret != 0) {
      RefPtr<IMutableBuffer> buffer = item.buffer;
      void* user = item.user;
      m_async.AsyncCall([this, ret, buffer, user]() { _OnRecv(ret, buffer, user); });
    }
    // As with sends, a failed receive keeps the flag until its posted _OnRecv has run.
    m_flags.SetFlag(kReading);
  }

  void _OnRecv(int result, IMutableBuffer* buffer, void* user) {
    m_flags.ResetFlag(kReading);
    RefPtr<TcpImpl> self(this);
    RefPtr<IMutableBuffer> keep(buffer);
    // The next waiting buffer is handed over before the sink is told, so receiving goes on while
    // the sink handles this one.
    _RecvQueueData();
    RefPtr<ITcpSink> sink = m_sink;
    if (sink)
      sink->OnRecv(result, buffer, user);
  }

  void _CancelRecv() {
    m_flags.ResetFlag(kReading);
    // Buffers still waiting are dropped without an OnRecv.
    m_recvQueue.clear();
    m_recvReq->Cancel();
  }

  void _Close() {
    // The sink goes first, so nothing below reports to it. It is not restored: a socket that is
    // opened again needs a new SetSink.
    m_sink.Reset();
    m_flags.ResetAll();
    m_async.Cancel();
    m_connectReq->Cancel();
    m_recvReq->Cancel();
    m_sendReq->Cancel();
    m_sendQueue.clear();
    m_recvQueue.clear();
    m_queued = 0;
    // The exchange makes a second close find null and do nothing; the memory is freed later, in
    // the close callback.
    if (uv_tcp_t* handle = m_handle.exchange(nullptr))
      uv_close(reinterpret_cast<uv_handle_t*>(handle), FreeHandle);
  }

  int _GetAddress(IPEndPoint& out, bool local) {
    if (!m_loop)
      return -1;
    int ret = -1;
    int posted = RunOnLoop(m_loop, [&]() {
      uv_tcp_t* handle = m_handle.load();
      if (!handle) {
        out = IPEndPoint();
        ret = -1;
        return;
      }
      // In: the room for an address of any family; out: the length libuv wrote.
      int len = sizeof(sockaddr_storage);
      ret = local ? uv_tcp_getsockname(handle, out.GetSockAddr(), &len)
                  : uv_tcp_getpeername(handle, out.GetSockAddr(), &len);
    });
    return posted != 0 ? posted : ret;
  }

  IOLoop* m_loop;
  // Written on the loop thread and read by IsOpen on any thread, hence atomic.
  std::atomic<uv_tcp_t*> m_handle{nullptr};
  RefPtr<ITcpSink> m_sink;
  Async m_async;
  RefPtr<Adapter> m_adapter;
  RequestHolder<UvTcpConnect> m_connectReq;
  RequestHolder<UvTcpSend> m_sendReq;
  RequestHolder<UvTcpRecv> m_recvReq;
  std::deque<SendItem> m_sendQueue;
  // Sum of the lengths in m_sendQueue: raised on push, lowered on pop, zeroed by _Close.
  uint32_t m_queued = 0;
  std::deque<RecvItem> m_recvQueue;
  BitFlag m_flags;
};

// The caller owns the reference placed in out and must release it; a null loop means
// IOLoop::GetLoop().
bool CreateTcp(ITcp** out, IOLoop* loop) {
  if (!out)
    return false;
  *out = nullptr;
  *out = new TcpImpl(loop ? loop : IOLoop::GetLoop());
  return true;
}

bool CreateTcp(RefPtr<ITcp>& out, IOLoop* loop) {
  out.Reset();
  ITcp* tcp = nullptr;
  CreateTcp(&tcp, loop);
  // Attach takes over the reference the other overload returned, so no extra Release is needed.
  out.Attach(tcp);
  return true;
}

}  // namespace orbsocket
