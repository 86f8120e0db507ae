#pragma once
// Owners of the libuv requests of the sockets. Each allows one operation in flight, keeps itself (and the
// buffer) alive until libuv calls back, and reports the completion to its socket's adapter. Cancel never
// withdraws the libuv request: it only makes the completion reach nobody. Loop thread only.
#include <uv.h>

#include <orbSocket/Buffer.h>
#include <orbSocket/IPAddress.h>
#include <orbSocket/Tcp.h>
#include <orbSocket/Udp.h>

namespace orbsocket {

class UvUdpSend : public IRefCount, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  ~UvUdpSend() override;
  int Send(uv_udp_t* handle, IConstBuffer* buffer, const IPEndPoint& dest, IUdpSink* callback, void* user);
  void Cancel();

 private:
  struct Context;
  static void _OnSend(uv_udp_send_t* req, int status);
  Context* m_ctx = nullptr;
};

class UvUdpRecv : public IRefCount, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  ~UvUdpRecv() override;
  int Recv(uv_udp_t* handle, bool continuous, IMutableBuffer* buffer, IUdpSink* callback, void* user);
  void Cancel();

 private:
  struct Context;
  static void _OnAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
  static void _RecvCallback(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf, const sockaddr* addr,
                            unsigned flags);
  void _OnRecv(uint64_t id);
  Context* m_ctx = nullptr;
  uint64_t m_nextId = 0;
};

class UvTcpConnect : public IRefCount, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  ~UvTcpConnect() override;
  bool Connect(uv_tcp_t* handle, const IPEndPoint& dest, void* user, ITcpSink* callback);
  void Cancel();

 private:
  struct Context;
  static void _OnConnect(uv_connect_t* req, int status);
  Context* m_ctx = nullptr;
};

class UvTcpSend : public IRefCount, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  ~UvTcpSend() override;
  int Send(uv_tcp_t* handle, IConstBuffer* buffer, ITcpSink* callback, void* user);
  void Cancel();

 private:
  struct Context;
  static void _OnSend(uv_write_t* req, int status);
  Context* m_ctx = nullptr;
};

class UvTcpRecv : public IRefCount, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  ~UvTcpRecv() override;
  int Recv(uv_tcp_t* handle, IMutableBuffer* buffer, ITcpSink* callback, void* user);
  void Cancel();

 private:
  struct Context;
  static void _OnAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
  static void _OnRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
  void _OnRecv(uint64_t id);
  Context* m_ctx = nullptr;
  uint64_t m_nextId = 0;
};

// A holder that cancels its request when it goes.
template <class T>
class RequestHolder {
 public:
  RequestHolder() { m_request.Attach(new T()); }
  ~RequestHolder() {
    if (m_request)
      m_request->Cancel();
  }
  T* operator->() const { return m_request.Get(); }

 private:
  RefPtr<T> m_request;
};

// A UDP socket of `family` made on the system's base provider; −1 when every attempt failed.
int CreateNonLSPSocket(int family);

}  // namespace orbsocket
