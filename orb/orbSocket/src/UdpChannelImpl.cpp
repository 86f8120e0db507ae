/*
 * Offers a message channel to one server over UDP. Connect is posted to the loop, resolves the
 * host, opens a local socket, starts receiving and then hands the socket to the sender, which
 * holds the packets and reports their timeouts back here. Incoming datagrams pass to the sink only
 * if they come from the resolved or the changed destination. A failed connect or a socket error
 * goes through _CloseSocket, which pauses the sender and forces its packets to time out. The
 * channel's state is worked on in the loop thread; public calls made elsewhere are posted or wait.
 */
#include <stdint.h>
#include <string.h>
#include <win/clock.h>

#include <memory>
#include <string>

#include <orbSocket/UdpChannel.h>
#include <orbSocket/Utils.h>

#include "DataSender.h"
#include "Log.h"
#include "LoopCall.h"
#include "SinkAdapter.h"

namespace orbsocket {
namespace {

const char kTag[] = "udp_channel";

// Same family, port and address; read in place, as it runs for every datagram.
bool SameEndPoint(const IPEndPoint& a, const IPEndPoint& b) {
  // An invalid address matches nothing, so a blank m_changedDest lets no datagram through. For
  // IPv6 the 16 address bytes count, not the scope id or flow label.
  const sockaddr* x = a.GetSockAddr();
  const sockaddr* y = b.GetSockAddr();
  if (x->sa_family != y->sa_family || !a.IsValid() || a.GetPort() != b.GetPort())
    return false;
  if (x->sa_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(x)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(y)->sin_addr.s_addr;
  return memcmp(&reinterpret_cast<const sockaddr_in6*>(x)->sin6_addr,
                &reinterpret_cast<const sockaddr_in6*>(y)->sin6_addr, sizeof(in6_addr)) == 0;
}

}  // namespace

class UdpChannelImpl : public IChannel, public RefCountBase, public IDataSenderSink {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  explicit UdpChannelImpl(IOLoop* loop) : m_loop(loop), m_async(loop), m_sender(loop) {
    m_socketAdapter.Attach(new SocketAdapter(this));
    m_resolveAdapter.Attach(new ResolveAdapter(this));
    // A plain pointer back to this object; the sender is a member, and the destructor shuts it
    // down before it goes.
    m_sender.m_sink = this;
  }

  ~UdpChannelImpl() override {
    // Both adapters let go first, so a late resolve or socket callback does not reach a
    // half-destroyed channel.
    m_socketAdapter->Detach();
    m_resolveAdapter->Detach();
    // Everything the sender and the socket own is let go on the loop, where their callbacks run.
    RunOnLoop(m_loop, [this]() {
      // Both flags must be false here: either one makes _CloseSocket take a reference to this
      // object, whose release would start the destruction a second time.
      _CloseSocket(false, false);
      m_async.Cancel();
      m_sender.Shutdown();
    });
  }

  void SetSink(IChannelSink* sink) override { m_sink = sink; }

  // A return of 0 means the attempt was posted; its result comes through OnConnect. Name and
  // options are copied, as the caller's may be gone when the call runs.
  int Connect(const char* host, uint16_t port, const ChannelConnectOption* options) override {
    std::string name = host ? host : "";
    std::shared_ptr<ChannelConnectOption> copy;
    if (options)
      copy = std::make_shared<ChannelConnectOption>(*options);
    int ret = m_async.AsyncCall([this, name, port, copy]() { _AsyncConnect(name, port, copy); });
    if (ret != 0)
      LogInfo(kTag, "UdpChannelImpl::Connect, AsyncCall fail.");
    return ret;
  }

  // Sends go to the new address from here on, while datagrams from the resolved one are still
  // accepted. The next successful resolve undoes the change.
  int ChangeDest(const IPEndPoint& dest) override {
    RunOnLoop(m_loop, [this, &dest]() {
      m_sender.m_destination = dest;
      m_changedDest = dest;
    });
    return 0;
  }

  // Gives the address from the last successful resolve, not one set by ChangeDest.
  int GetDestAddr(IPEndPoint& out) override {
    if (!m_loop)
      return -1;
    RunOnLoop(m_loop, [this, &out]() { out = m_dest; });
    return 0;
  }

  int Send(IConstBuffer* buffer, IChannelSendOption* option, uint32_t& cookie) override {
    if (!buffer || buffer->GetLength() == 0) {
      LogInfo(kTag, "UdpChannelImpl::Send, buffer is NULL.");
      return -1;
    }
    cookie = m_cookies.GetCookie();
    // Taken at the call and not on the loop, so the time spent waiting for the loop is part of
    // what the sender is told.
    uint64_t submit = win::NowMs();
    // On the loop thread a failure is the return value alone. From another thread 0 means posted,
    // and a later failure arrives as OnTimeout with this cookie and a send count of 0.
    if (m_loop && m_loop->IsLoopThread())
      return _SendData(buffer, option, cookie, submit);
    RefPtr<IConstBuffer> keepBuffer(buffer);
    RefPtr<IChannelSendOption> keepOption(option);
    uint32_t id = cookie;
    return m_async.AsyncCall(
        [this, keepBuffer, keepOption, id, submit]() { _AsyncSend(keepBuffer, keepOption, id, submit); });
  }

  // Waits for the loop, so the counts are final on return; they are 0 if the call did not run.
  // Either pointer may be null.
  void CancelSend(uint32_t cookie, int* retry, int* send) override {
    uint32_t sent = 0, retried = 0;
    if (RunOnLoop(m_loop, [&]() { m_sender.CancelPacket(cookie, sent, retried); }) != 0) {
      sent = 0;
      retried = 0;
    }
    if (retry)
      *retry = static_cast<int>(retried);
    if (send)
      *send = static_cast<int>(sent);
  }

  void CancelAll() override {
    RunOnLoop(m_loop, [this]() {
      LogInfo(kTag, "UdpChannelImpl::_CancelAll");
      m_sender.CancelAllPackets();
    });
  }

  void ForceAllTimeout() override {
    // The forced timeouts reach the sink through OnPacketTimeout, and the sink may release the
    // channel there.
    RefPtr<UdpChannelImpl> self(this);
    RunOnLoop(m_loop, [this]() { m_sender.ForceAllPacketsTimeout(); });
  }

  // Cancels the packets instead of timing them out and sends no OnClose; the sink stays set.
  void Close() override {
    if (!m_loop)
      return;
    RunOnLoop(m_loop, [this]() {
      LogInfo(kTag, "UdpChannelImpl::_Close");
      _CloseSocket(false, false);
    });
  }

  // Called by the sender; the sink is given the send count, and the retry count is not passed on.
  void OnPacketTimeout(uint32_t cookie, uint32_t retry, uint32_t send) override {
    RefPtr<IChannelSink> sink = m_sink;
    if (sink)
      sink->OnTimeout(cookie, static_cast<int>(send));
  }

 private:
  // Receives the socket's callbacks for the channel and drops them once detached.
  class SocketAdapter : public IUdpSink, public RefCountBase, public AdapterOwner<UdpChannelImpl> {
   public:
    ORBSOCKET_REFCOUNT_IMPL
    explicit SocketAdapter(UdpChannelImpl* owner) : AdapterOwner(owner) {}
    void OnSend(int result, IConstBuffer* buffer, const IPEndPoint& dest, void* user) override {
      if (UdpChannelImpl* owner = GetOwner())
        owner->_OnSend(result, buffer, dest, user);
    }
    void OnRecv(int result, IMutableBuffer* buffer, const IPEndPoint& sender, void* user) override {
      if (UdpChannelImpl* owner = GetOwner())
        owner->_OnRecv(result, buffer, sender, user);
    }
  };

  class ResolveAdapter : public IHostResolveSink, public RefCountBase, public AdapterOwner<UdpChannelImpl> {
   public:
    ORBSOCKET_REFCOUNT_IMPL
    explicit ResolveAdapter(UdpChannelImpl* owner) : AdapterOwner(owner) {}
    void OnHostResolve(int result, const char* host, const IPAddress& address, void* user) override {
      if (UdpChannelImpl* owner = GetOwner())
        owner->_OnHostResolve(result, host, address, user);
    }
  };

  void _AsyncConnect(const std::string& host, uint16_t port, const std::shared_ptr<ChannelConnectOption>& options) {
    // The sender keeps the old socket until this connect ends.
    m_socket.Reset();
    // Replaced on each connect, so options from an earlier one do not carry over when none are
    // given now.
    m_options.reset(options ? new ChannelConnectOption(*options) : nullptr);
    m_host = host;
    // Kept for _OnHostResolve, as the resolver returns an address without a port.
    m_port = port;
    if (!HostResolve(m_host.c_str(), m_resolveAdapter.Get(), nullptr)) {
      LogInfo(kTag, "UdpChannelImpl::_AsyncConnect, HostResolve fail.");
      _OnConnect(-1);
    }
  }

  void _OnHostResolve(int result, const char* host, const IPAddress& address, void* user) {
    if (result != 0) {
      LogInfo(kTag, "UdpChannelImpl::_OnHostResolve fail, host=%s, ret=%d", host ? host : "", result);
      _OnConnect(result);
      return;
    }
    m_dest = IPEndPoint(address, m_port);
    // A destination set for the previous connection must not admit datagrams on this one.
    m_changedDest = IPEndPoint();
    m_sender.m_destination = m_dest;

    RefPtr<IUdp> udp;
    CreateUdp(udp, m_loop);
    udp->SetSink(m_socketAdapter.Get());
    int ret = -1;
    if (m_options) {
      // 32 bits wide, so a range ending at 65535 ends.
      uint32_t first = m_options->firstLocalPort;
      // A last port below the first means one try. With 5000 and 5002 the loop tries 5000, 5001
      // and 5002 and stops at the first that opens; if none does, ret keeps the last error.
      uint32_t last = m_options->lastLocalPort > first ? m_options->lastLocalPort : first;
      for (uint32_t port = first; port <= last; ++port) {
        ret = udp->Open(UdpOpenOptions(IPEndPoint(m_options->localAddress, static_cast<uint16_t>(port)),
                                       m_options->nonLayeredSocket != 0));
        if (ret == 0)
          break;
      }
    } else {
      // Without options: any local address and a port the system picks.
      ret = udp->Open(UdpOpenOptions(IPEndPoint(IPAddress::Any, 0), true));
    }
    if (ret != 0) {
      LogInfo(kTag, "_OnHostResolve, udp open fail, err=%d", ret);
    } else {
      // The socket becomes the channel's only once it is receiving; otherwise m_socket stays empty
      // and the error goes to _OnConnect.
      ret = udp->StartRecv(m_recvBuffer, nullptr);
      if (ret != 0)
        LogInfo(kTag, "_OnHostResolve, udp recv fail, err=%d", ret);
      else
        m_socket = udp;
    }
    _OnConnect(ret);
  }

  void _OnConnect(int result) {
    RefPtr<UdpChannelImpl> self(this);
    if (result != 0) {
      LogInfo(kTag, "UdpChannelImpl::_OnConnect, fail, ret=%d", result);
      // Also closes the socket the sender kept from an earlier connect, so a failed reconnect ends
      // the old connection and times out its packets.
      _CloseSocket(true, false);
    } else {
      // The new socket must be in place before the pause is lifted, since the packets resent below
      // go out through it.
      m_sender.m_socket = m_socket;
      // Packets are resent only when coming out of a pause; a reconnect that replaces a working
      // socket leaves them to the sender's own course.
      bool wasPaused = m_sender.m_paused;
      m_sender.m_paused = false;
      if (wasPaused)
        m_sender._ResendAllPacketsWhenResumeFromPause();
      LogInfo(kTag, "UdpChannelImpl::_OnConnect, ok");
    }
    RefPtr<IChannelSink> sink = m_sink;
    if (sink)
      sink->OnConnect(result);
  }

  int _SendData(IConstBuffer* buffer, IChannelSendOption* option, uint32_t cookie, uint64_t submit) {
    if (!buffer) {
      LogInfo(kTag, "UdpChannelImpl::_SendData, buffer is NULL.");
      return -1;
    }
    if (!option) {
      // Made on first use and shared by later sends that bring no option. No lock is needed, as
      // this method runs on the loop thread.
      if (!m_defaultOption) {
        CreateChannelSendOption(m_defaultOption);
        m_defaultOption->SetDefaultForUdp();
      }
      option = m_defaultOption;
    }
    if (!m_sender.SendPacket(buffer, option, cookie, submit)) {
      LogInfo(kTag, "UdpChannelImpl::_SendData, SendPacket fail.");
      return -1;
    }
    return 0;
  }

  void _AsyncSend(const RefPtr<IConstBuffer>& buffer, const RefPtr<IChannelSendOption>& option, uint32_t cookie,
                  uint64_t submit) {
    int ret = _SendData(buffer, option, cookie, submit);
    if (ret != 0) {
      LogInfo(kTag, "UdpChannelImpl::_AsyncSend, _SendData fail, ret=%d", ret);
      // The caller of Send already got 0, so the sink is the one place left to report the failure.
      RefPtr<IChannelSink> sink = m_sink;
      if (sink)
        sink->OnTimeout(cookie, 0);
    }
  }

  void _OnSend(int result, IConstBuffer* buffer, const IPEndPoint& dest, void* user) {
    if (result != 0) {
      LogInfo(kTag, "UdpChannelImpl::_OnSend fail, ret=%d", result);
      // One failed send ends the connection: the sender's packets time out, then the sink gets
      // OnClose.
      _CloseSocket(true, true);
      return;
    }
    RefPtr<UdpChannelImpl> self(this);
    RefPtr<IChannelSink> sink = m_sink;
    // The user pointer carries the packet's cookie as a number, not an address.
    if (sink)
      sink->OnSend(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user)), buffer, dest);
  }

  void _OnRecv(int result, IMutableBuffer* buffer, const IPEndPoint& sender, void* user) {
    if (result != 0) {
      LogInfo(kTag, "UdpChannelImpl::_OnRecv fail, ret=%d", result);
      _CloseSocket(true, true);
      return;
    }
    // The channel talks to one server: a datagram from anyone else is not its answer.
    if (!SameEndPoint(sender, m_dest) && !SameEndPoint(sender, m_changedDest)) {
      LogInfo(kTag, "UdpChannelImpl::_OnRecv, drop datagram from unknown sender, addr=%s, port=%u",
              sender.GetAddress().GetString().c_str(), static_cast<unsigned>(sender.GetPort()));
      return;
    }
    RefPtr<UdpChannelImpl> self(this);
    RefPtr<IChannelSink> sink = m_sink;
    // The sink gets the receive buffer's own bytes; no copy is made here.
    if (sink)
      sink->OnRecv(buffer->GetBuf(), buffer->GetLength(), sender);
  }

  void _CloseSocket(bool forceAllTimeout, bool notifyOnClose) {
    LogInfo(kTag, "UdpChannelImpl::_CloseSocket, forceAllTimeout=%u, notifyOnClose=%u", forceAllTimeout ? 1u : 0u,
            notifyOnClose ? 1u : 0u);
    // The sink is removed before Close, so closing reports nothing back to the channel.
    if (m_socket) {
      m_socket->SetSink(nullptr);
      m_socket->Close();
      m_socket.Reset();
    }
    RefPtr<UdpChannelImpl> self;
    // The timeouts and OnClose call out to the sink, which may release the channel. Without either
    // flag no reference is taken, which the destructor relies on.
    if (forceAllTimeout || notifyOnClose)
      self = this;
    // Usually the same socket as above, but during a reconnect m_socket is empty and the sender
    // still holds the old one.
    if (m_sender.m_socket) {
      m_sender.m_socket->SetSink(nullptr);
      m_sender.m_socket->Close();
      m_sender.m_socket.Reset();
    }
    // Stays set until a connect succeeds; _OnConnect then clears it.
    m_sender.m_paused = true;
    m_sender.m_destination = IPEndPoint();
    if (forceAllTimeout)
      m_sender.ForceAllPacketsTimeout();
    else
      m_sender.CancelAllPackets();
    // Read after the timeouts, so a sink replaced during them is the one that hears OnClose.
    RefPtr<IChannelSink> sink = m_sink;
    if (notifyOnClose && sink)
      sink->OnClose();
  }

  IOLoop* m_loop;
  std::string m_host;
  uint16_t m_port = 0;
  std::unique_ptr<ChannelConnectOption> m_options;
  // The resolved server address, used to check senders; _CloseSocket leaves it as it is.
  IPEndPoint m_dest;
  // The address from ChangeDest, accepted in addition to m_dest; blank after a successful resolve.
  IPEndPoint m_changedDest;
  RefPtr<IChannelSink> m_sink;
  Async m_async;
  // Empty from the start of a connect until its new socket receives; the sender holds its own
  // reference.
  RefPtr<IUdp> m_socket;
  RefPtr<SocketAdapter> m_socketAdapter;
  Buffer m_recvBuffer;
  UdpDataSender m_sender;
  CookieMgr m_cookies;
  RefPtr<IChannelSendOption> m_defaultOption;
  RefPtr<ResolveAdapter> m_resolveAdapter;
};

// The caller owns the reference placed in out; a null loop means IOLoop::GetLoop().
bool CreateUdpChannel(IChannel** out, IOLoop* loop) {
  if (!out)
    return false;
  *out = nullptr;
  *out = new UdpChannelImpl(loop ? loop : IOLoop::GetLoop());
  return true;
}

bool CreateUdpChannel(RefPtr<IChannel>& out, IOLoop* loop) {
  out.Reset();
  IChannel* channel = nullptr;
  CreateUdpChannel(&channel, loop);
  // Takes over the reference from the other overload without adding one.
  out.Attach(channel);
  return true;
}

UdpChannel::UdpChannel() : m_impl(nullptr) { CreateUdpChannel(&m_impl, nullptr); }
UdpChannel::~UdpChannel() {
  // Gives up this wrapper's reference; the implementation goes when the last one is released.
  if (m_impl)
    m_impl->Release();
}
void UdpChannel::SetSink(IChannelSink* sink) { m_impl->SetSink(sink); }
int UdpChannel::Connect(const char* host, uint16_t port, const ChannelConnectOption* options) {
  return m_impl->Connect(host, port, options);
}
int UdpChannel::ChangeDest(const IPEndPoint& dest) { return m_impl->ChangeDest(dest); }
int UdpChannel::GetDestAddr(IPEndPoint& out) { return m_impl->GetDestAddr(out); }
int UdpChannel::Send(IConstBuffer* buffer, IChannelSendOption* option, uint32_t& cookie) {
  return m_impl->Send(buffer, option, cookie);
}
void UdpChannel::CancelSend(uint32_t cookie, int* retry, int* send) { m_impl->CancelSend(cookie, retry, send); }
void UdpChannel::CancelAll() { m_impl->CancelAll(); }
void UdpChannel::ForceAllTimeout() { m_impl->ForceAllTimeout(); }
void UdpChannel::Close() { m_impl->Close(); }

}  // namespace orbsocket
