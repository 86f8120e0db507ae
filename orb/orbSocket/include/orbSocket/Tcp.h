#pragma once
// A TCP client socket on a loop: sends queue in order behind one write in flight, with at most 1,048,576 bytes
// waiting; receive requests are served one read at a time. Every result reaches the sink on the loop thread.
#include <orbSocket/Buffer.h>
#include <orbSocket/IOLoop.h>
#include <orbSocket/IPAddress.h>

namespace orbsocket {

class ITcpSink : public IRefCount {
 public:
  virtual void OnConnect(int result, const IPEndPoint& remote, void* user) = 0;
  virtual void OnAccept(int result, void* user) {}  // never called by this socket
  virtual void OnSend(int result, IConstBuffer* buffer, void* user) = 0;
  virtual void OnRecv(int result, IMutableBuffer* buffer, void* user) = 0;
};

class ITcp : public IRefCount {
 public:
  virtual void SetSink(ITcpSink* sink) = 0;
  virtual int Open(const IPEndPoint& local) = 0;
  virtual int Connect(const IPEndPoint& remote, void* user) = 0;
  virtual int Accept(const IPEndPoint& endpoint, void* user) = 0;
  virtual int Send(IConstBuffer* buffer, void* user) = 0;
  virtual int Recv(IMutableBuffer* buffer, void* user) = 0;
  virtual int CancelRecv() = 0;
  virtual int Close() = 0;
  virtual bool IsOpen() = 0;
  virtual int GetLocalAddress(IPEndPoint& out) = 0;
  virtual int GetRemoteAddress(IPEndPoint& out) = 0;
  virtual int SetSendBufferSize(unsigned size) = 0;
  virtual int SetRecvBufferSize(unsigned size) = 0;
};

bool CreateTcp(ITcp** out, IOLoop* loop = nullptr);
bool CreateTcp(RefPtr<ITcp>& out, IOLoop* loop = nullptr);

// A view of a socket that someone else owns: it holds no reference.
class UvTcp {
 public:
  UvTcp() = default;
  explicit UvTcp(ITcp* tcp) : m_impl(tcp) {}
  UvTcp& operator=(const UvTcp& other) = default;
  ~UvTcp() {}

  void SetSink(ITcpSink* sink) { m_impl->SetSink(sink); }
  int Open(const IPEndPoint& local) { return m_impl->Open(local); }
  int Connect(const IPEndPoint& remote, void* user) { return m_impl->Connect(remote, user); }
  int Accept(const IPEndPoint& endpoint, void* user) { return m_impl->Accept(endpoint, user); }
  int Send(IConstBuffer* buffer, void* user) { return m_impl->Send(buffer, user); }
  int Recv(IMutableBuffer* buffer, void* user) { return m_impl->Recv(buffer, user); }
  int CancelRecv() { return m_impl->CancelRecv(); }
  int Close() { return m_impl->Close(); }
  bool IsOpen() { return m_impl->IsOpen(); }
  int GetLocalAddress(IPEndPoint& out) { return m_impl->GetLocalAddress(out); }
  int GetRemoteAddress(IPEndPoint& out) { return m_impl->GetRemoteAddress(out); }
  int SetSendBufferSize(unsigned size) { return m_impl->SetSendBufferSize(size); }
  int SetRecvBufferSize(unsigned size) { return m_impl->SetRecvBufferSize(size); }

 private:
  ITcp* m_impl = nullptr;
};

}  // namespace orbsocket
