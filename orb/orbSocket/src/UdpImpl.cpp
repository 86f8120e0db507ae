/*
 * Implements the UDP socket on a libuv loop, with Udp as a thin front that forwards to it.
 * Opening, closing, sending and receiving are carried to the loop thread, where the queue, the
 * flags and the sink are used without a lock. An outgoing datagram passes through m_queue to
 * m_sendReq, one at a time, and its completion comes back through the Adapter to _OnSend, which
 * starts the next one and tells the sink. Receiving takes the same way back through m_recvReq and
 * _OnRecv.
 */
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>

#include <orbSocket/Udp.h>

#include "Log.h"
#include "LoopCall.h"
#include "SinkAdapter.h"
#include "UvRequests.h"

namespace orbsocket {
namespace {

const char kTag[] = "udp";
// Counted in payload bytes still waiting in m_queue, 131072 of them; the datagram already handed
// to m_sendReq is not included.
constexpr int kQueueLimit = 0x20000;
// On from the moment a datagram goes to m_sendReq until _OnSend runs; meanwhile _SendQueueData
// starts nothing.
constexpr uint32_t kSending = 0x1;
constexpr uint32_t kReceiving = 0x2;
// Goes on together with kReceiving for StartRecv and makes _OnRecv leave kReceiving on after a
// datagram.
constexpr uint32_t kContinuous = 0x4;

// Close callback for uv_close. libuv uses the handle until this call, so the calloc'ed memory
// cannot be freed earlier.
void FreeHandle(uv_handle_t* handle) { free(handle); }

}  // namespace

class UdpImpl : public IUdp, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  explicit UdpImpl(IOLoop* loop) : m_loop(loop), m_async(loop) { m_adapter.Attach(new Adapter(this)); }

  // Detaching comes first, so that a completion arriving later finds no owner. The handle must be
  // closed on the loop thread, and the lambda uses this object, so it has to finish before the
  // destructor goes on.
  ~UdpImpl() override {
    m_adapter->Detach();
    RunOnLoop(m_loop, [this]() { _Close(); });
  }

  // The swap happens on the loop thread, where the reports read m_sink. A null sink silences them,
  // since each report checks for it.
  void SetSink(IUdpSink* sink) override {
    RefPtr<IUdpSink> keep(sink);
    RunOnLoop(m_loop, [this, keep]() { m_sink = keep; });
  }

  // The lambda writes to a local by reference, so this relies on RunOnLoop having run it before
  // returning. A failure to reach the loop takes precedence over the result of _Open.
  int Open(const UdpOpenOptions& options) override {
    if (!m_loop)
      return -1;
    int ret = -1;
    int posted = RunOnLoop(m_loop, [&]() { ret = _Open(options); });
    return posted != 0 ? posted : ret;
  }

  int Open(const IPEndPoint& local) override { return Open(UdpOpenOptions(local, true)); }

  // On the loop thread a nonzero result is the whole report and OnSend does not follow. From other
  // threads 0 means only that the call was posted; a later failure reaches the sink through
  // _AsyncSend.
  int Send(IConstBuffer* buffer, const IPEndPoint& dest, void* user) override {
    if (!m_loop || !buffer || !dest.IsValid())
      return -1;
    if (m_loop->IsLoopThread())
      return _Send(dest, buffer, user);
    // The posted call runs after the caller has gone on, so it holds its own reference to the
    // buffer and a copy of dest.
    RefPtr<IConstBuffer> keep(buffer);
    int ret = m_async.AsyncCall([this, keep, dest, user]() { _AsyncSend(dest, keep, user); });
    if (ret != 0)
      LogInfo(kTag, "UdpImpl::Send, AsyncCall fail, ret=%d", ret);
    return ret;
  }

  int Recv(IMutableBuffer* buffer, void* user) override { return _PostRecv(buffer, false, user); }
  int StartRecv(IMutableBuffer* buffer, void* user) override { return _PostRecv(buffer, true, user); }

  // UvUdpRecv::Cancel drops its context without a report, so _OnRecv will not clear the flags;
  // left on, they would make the next _Recv fail as in progress.
  int CancelRecv() override {
    return RunOnLoop(m_loop, [this]() {
      m_flags.ResetFlag(kReceiving | kContinuous);
      m_recvReq->Cancel();
    });
  }

  int Close() override { return RunOnLoop(m_loop, [this]() { _Close(); }); }

  bool IsOpen() override { return m_handle.load() != nullptr; }

  // Answers for IPv4 sockets only; another family gives -1. After binding to port 0 this is how
  // the port chosen by the system is learnt.
  int GetLocalAddress(IPEndPoint& out) override {
    uv_udp_t* handle = m_handle.load();
    if (!handle)
      return -1;
    sockaddr_in addr{};
    int len = sizeof(addr);
    if (uv_udp_getsockname(handle, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET) {
      out.FromSockaddr(reinterpret_cast<sockaddr*>(&addr));
      return 0;
    }
    return -1;
  }

  // Neither size can be changed here: both calls return -1 whatever the value.
  int SetSendBufferSize(unsigned size) override { return -1; }
  int SetRecvBufferSize(unsigned size) override { return -1; }

 private:
  // Stands between the requests and the socket. A request may complete after the socket is gone;
  // GetOwner then gives null and the completion is dropped.
  class Adapter : public IUdpSink, public RefCountBase, public AdapterOwner<UdpImpl> {
   public:
    ORBSOCKET_REFCOUNT_IMPL
    explicit Adapter(UdpImpl* owner) : AdapterOwner(owner) {}
    void OnSend(int result, IConstBuffer* buffer, const IPEndPoint& dest, void* user) override {
      if (UdpImpl* owner = GetOwner())
        owner->_OnSend(result, buffer, dest, user);
    }
    void OnRecv(int result, IMutableBuffer* buffer, const IPEndPoint& sender, void* user) override {
      if (UdpImpl* owner = GetOwner())
        owner->_OnRecv(result, buffer, sender, user);
    }
  };

  // A datagram waiting its turn. The buffer is kept alive by reference, while user is handed back
  // in OnSend without being touched.
  struct SendItem {
    void* user;
    IPEndPoint dest;
    RefPtr<IConstBuffer> buffer;
  };

  // Runs on the loop thread. m_handle is stored only after init, open and bind have all succeeded,
  // so the other methods never see a half-made socket.
  int _Open(const UdpOpenOptions& options) {
    if (m_handle.load()) {
      LogInfo(kTag, "UvUdpImpl.Open, udp already open.");
      return -1;
    }
    uv_udp_t* handle = static_cast<uv_udp_t*>(calloc(1, sizeof(uv_udp_t)));
    int ret = uv_udp_init(m_loop->Loop(), handle);
    if (ret != 0) {
      LogInfo(kTag, "UvUdpImpl, uv_udp_init fail, ret=%d, %s", ret, uv_strerror(ret));
      free(handle);  // never became a handle of the loop
      return ret;
    }
    // The plain socket is IPv4 whatever the endpoint says; only the other branch follows the
    // endpoint's family.
    int fd = options.nonLayeredSocket ? CreateNonLSPSocket(options.localEndpoint.GetSockAddr()->sa_family)
                                      : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
      LogInfo(kTag, "UvUdpImpl, CreateNonLSPSocket fail, non-lsp-socket=%d", options.nonLayeredSocket ? 1 : 0);
      // ret is still 0 from uv_udp_init and must change for the cleanup below to run.
      ret = -1;
    } else if ((ret = uv_udp_open(handle, fd)) != 0) {
      // Until uv_udp_open succeeds the descriptor belongs to this method. Afterwards uv_close
      // closes it, which is why the bind failure below does not.
      LogInfo(kTag, "UvUdpImpl, uv_udp_open fail, ret=%d, %s", ret, uv_strerror(ret));
      ::close(fd);
    } else if ((ret = uv_udp_bind(handle, options.localEndpoint.GetSockAddr(), 0)) != 0) {
      LogInfo(kTag, "UvUdpImpl, uv_udp_bind fail, port=%u, ret=%d, %s",
              static_cast<unsigned>(options.localEndpoint.GetPort()), ret, uv_strerror(ret));
    }
    // Once uv_udp_init has succeeded the loop knows the handle, so it must go through uv_close and
    // not a bare free.
    if (ret != 0) {
      uv_close(reinterpret_cast<uv_handle_t*>(handle), FreeHandle);
      return ret;
    }
    m_options.reset(new UdpOpenOptions(options));
    m_handle.store(handle);
    return 0;
  }

  // Opens the socket on first use, on any IPv4 address and a port chosen by the system. With
  // m_queued at 131072 a datagram is still accepted; at 131073 it is refused with -1. Once queued
  // the result is 0, and a refusal by libuv is reported through OnSend.
  int _Send(const IPEndPoint& dest, IConstBuffer* buffer, void* user) {
    if (!m_handle.load()) {
      int ret = _Open(UdpOpenOptions(IPEndPoint(IPAddress::Any, 0), true));
      if (ret != 0) {
        LogInfo(kTag, "UvUdpImpl, _Send, Open Fail, ret=%d, dest-addr=%s", ret, dest.GetAddress().GetString().c_str());
        return ret;
      }
    }
    // Only what already waits counts, so one datagram may take the queue past the limit.
    if (m_queued > kQueueLimit) {
      LogInfo(kTag, "UvUdpImpl, _Send, send queue is full, drop the data, queue-size=%u, dest-addr=%s.",
              static_cast<unsigned>(m_queued), dest.GetAddress().GetString().c_str());
      return -1;
    }
    m_queue.push_back(SendItem{user, dest, RefPtr<IConstBuffer>(buffer)});
    m_queued += buffer->GetLength();
    _SendQueueData();
    return 0;
  }

  // The caller already got 0 from Send, so the sink is the only place left to report a failure.
  void _AsyncSend(const IPEndPoint& dest, const RefPtr<IConstBuffer>& buffer, void* user) {
    int ret = _Send(dest, buffer, user);
    if (ret != 0) {
      RefPtr<IUdpSink> sink = m_sink;
      if (sink)
        sink->OnSend(ret, buffer, dest, user);
    }
  }

  // Starts the oldest waiting datagram unless one is under way. If A, B and C are sent in a row, A
  // leaves at once, B and C wait, and _OnSend for A starts B.
  void _SendQueueData() {
    if (m_queue.empty() || m_flags.IsFlagOn(kSending))
      return;
    SendItem item = std::move(m_queue.front());
    m_queue.pop_front();
    // Takes off what _Send added, so a buffer must keep its length while it is queued or m_queued
    // drifts.
    m_queued -= item.buffer->GetLength();
    int ret = m_sendReq->Send(m_handle.load(), item.buffer, item.dest, m_adapter.Get(), item.user);
    if (ret != 0) {
      LogInfo(kTag, "UvUdpImpl::_SendQueueData, Send fail, ret=%d", ret);
      RefPtr<IConstBuffer> buffer = item.buffer;
      IPEndPoint dest = item.dest;
      void* user = item.user;
      // Posted, not called directly: _OnSend clears kSending and starts the next item, and the
      // SetFlag below would then turn the flag on again after its completion had passed.
      m_async.AsyncCall([this, ret, buffer, dest, user]() { _OnSend(ret, buffer, dest, user); });
    }
    // Set after a failure too, so that the next datagram waits for the posted _OnSend.
    m_flags.SetFlag(kSending);
  }

  // kSending must be cleared first or _SendQueueData would return at once. The next datagram
  // starts before the sink hears of this one, so whatever the sink sends from OnSend queues behind
  // those already waiting.
  void _OnSend(int result, IConstBuffer* buffer, const IPEndPoint& dest, void* user) {
    m_flags.ResetFlag(kSending);
    if (result != 0)
      LogInfo(kTag, "UvUdpImpl::_OnSend, Send Fail, ret=%d", result);
    // The sink may release the last outside reference to the socket during its callback.
    RefPtr<UdpImpl> self(this);
    _SendQueueData();
    RefPtr<IUdpSink> sink = m_sink;
    if (sink)
      sink->OnSend(result, buffer, dest, user);
  }

  int _PostRecv(IMutableBuffer* buffer, bool continuous, void* user) {
    if (!m_loop || !buffer)
      return -1;
    if (m_loop->IsLoopThread())
      return _Recv(buffer, continuous, user);
    RefPtr<IMutableBuffer> keep(buffer);
    int ret = m_async.AsyncCall([this, keep, continuous, user]() { _AsyncRecv(keep, continuous, user); });
    if (ret != 0)
      LogInfo(kTag, "UdpImpl::Recv, AsyncCall fail, ret=%d", ret);
    return ret;
  }

  // Unlike _Send this does not open the socket. When m_recvReq refuses, the result is still 0 and
  // the error comes through OnRecv with an empty sender.
  int _Recv(IMutableBuffer* buffer, bool continuous, void* user) {
    if (m_flags.IsFlagOn(kReceiving)) {
      LogInfo(kTag, "UvUdpImpl::_Recv, _Recv fail, in progress.");
      return -1;
    }
    if (!m_handle.load()) {
      LogInfo(kTag, "UvUdpImpl::_Recv, _Recv fail, not open.");
      return -1;
    }
    int ret = m_recvReq->Recv(m_handle.load(), continuous, buffer, m_adapter.Get(), user);
    m_flags.SetFlag(continuous ? (kReceiving | kContinuous) : kReceiving);
    if (ret != 0) {
      LogInfo(kTag, "UvUdpImpl::RecvFrom, Recv fail, ret=%d", ret);
      RefPtr<IMutableBuffer> keep(buffer);
      m_async.AsyncCall([this, ret, keep, user]() { _OnRecv(ret, keep, IPEndPoint(), user); });
    }
    return 0;
  }

  void _AsyncRecv(const RefPtr<IMutableBuffer>& buffer, bool continuous, void* user) {
    int ret = _Recv(buffer, continuous, user);
    if (ret != 0) {
      LogInfo(kTag, "UdpImpl::_AsyncRecv, _Recv fail, ret=%d", ret);
      _OnRecv(ret, buffer, IPEndPoint(), user);
    }
  }

  // A single receive clears kReceiving before the sink is called, so the sink can ask for the next
  // datagram from within OnRecv.
  void _OnRecv(int result, IMutableBuffer* buffer, const IPEndPoint& sender, void* user) {
    if (!m_flags.IsFlagOn(kContinuous))
      m_flags.ResetFlag(kReceiving);
    RefPtr<UdpImpl> self(this);
    RefPtr<IUdpSink> sink = m_sink;
    if (sink)
      sink->OnRecv(result, buffer, sender, user);
  }

  // Datagrams still queued are dropped without an OnSend. The requests are cancelled while the
  // handle is alive, because UvUdpRecv::Cancel stops reading on it. Exchanging m_handle for null
  // makes a second close harmless, as libuv does not allow uv_close twice on one handle.
  void _Close() {
    m_queue.clear();
    m_queued = 0;
    m_async.Cancel();
    m_sendReq->Cancel();
    m_recvReq->Cancel();
    m_flags.ResetAll();
    if (uv_udp_t* handle = m_handle.exchange(nullptr))
      uv_close(reinterpret_cast<uv_handle_t*>(handle), FreeHandle);
  }

  // Not owned; the loop must outlive this object, whose destructor still runs _Close on it.
  IOLoop* m_loop;
  // Atomic because IsOpen and GetLocalAddress load it on the caller's thread.
  std::atomic<uv_udp_t*> m_handle{nullptr};
  Async m_async;
  std::unique_ptr<UdpOpenOptions> m_options;
  RequestHolder<UvUdpSend> m_sendReq;
  RequestHolder<UvUdpRecv> m_recvReq;
  RefPtr<Adapter> m_adapter;
  RefPtr<IUdpSink> m_sink;
  std::deque<SendItem> m_queue;
  // Sum of the buffer lengths in m_queue, in bytes.
  int m_queued = 0;
  BitFlag m_flags;
};

// Hands the caller one reference, to be given back with Release as ~Udp does. A null loop selects
// IOLoop::GetLoop().
bool CreateUdp(IUdp** out, IOLoop* loop) {
  if (!out)
    return false;
  *out = nullptr;
  *out = new UdpImpl(loop ? loop : IOLoop::GetLoop());
  return true;
}

bool CreateUdp(RefPtr<IUdp>& out, IOLoop* loop) {
  IUdp* udp = nullptr;
  CreateUdp(&udp, loop);
  // Attach takes over the reference that the other overload handed out, without adding one.
  out.Attach(udp);
  return true;
}

Udp::Udp(IOLoop* loop) : m_impl(nullptr) { CreateUdp(&m_impl, loop); }
// Gives up the front's own reference; the implementation closes the socket when the last one goes.
Udp::~Udp() { m_impl->Release(); }
void Udp::SetSink(IUdpSink* sink) { m_impl->SetSink(sink); }
int Udp::Open(const IPEndPoint& local) { return m_impl->Open(local); }
int Udp::Send(IConstBuffer* buffer, const IPEndPoint& dest, void* user) { return m_impl->Send(buffer, dest, user); }
int Udp::Recv(IMutableBuffer* buffer, void* user) { return m_impl->Recv(buffer, user); }
int Udp::StartRecv(IMutableBuffer* buffer, void* user) { return m_impl->StartRecv(buffer, user); }
int Udp::CancelRecv() { return m_impl->CancelRecv(); }
int Udp::Close() { return m_impl->Close(); }
bool Udp::IsOpen() { return m_impl->IsOpen(); }
int Udp::GetLocalAddress(IPEndPoint& out) { return m_impl->GetLocalAddress(out); }
int Udp::SetSendBufferSize(unsigned size) { return m_impl->SetSendBufferSize(size); }
int Udp::SetRecvBufferSize(unsigned size) { return m_impl->SetRecvBufferSize(size); }

}  // namespace orbsocket
