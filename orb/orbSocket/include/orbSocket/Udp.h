#pragma once
// A UDP socket on a loop: sends queue behind one send in flight (new datagrams are refused once more than
// 131,072 bytes wait); receives one datagram at a time or continuously. Every result reaches the sink on the
// loop thread.
#include <orbSocket/Buffer.h>
#include <orbSocket/IOLoop.h>
#include <orbSocket/IPAddress.h>
#include <orbSocket/SendOption.h>

namespace orbsocket {

class IUdpSink : public IRefCount {
 public:
  virtual void OnSend(int result, IConstBuffer* buffer, const IPEndPoint& dest, void* user) = 0;
  virtual void OnRecv(int result, IMutableBuffer* buffer, const IPEndPoint& sender, void* user) = 0;
};

class IUdp : public IRefCount {
 public:
  virtual void SetSink(IUdpSink* sink) = 0;
  virtual int Open(const UdpOpenOptions& options) = 0;
  virtual int Open(const IPEndPoint& local) = 0;
  virtual int Send(IConstBuffer* buffer, const IPEndPoint& dest, void* user) = 0;
  virtual int Recv(IMutableBuffer* buffer, void* user) = 0;
  virtual int StartRecv(IMutableBuffer* buffer, void* user) = 0;
  virtual int CancelRecv() = 0;
  virtual int Close() = 0;
  virtual bool IsOpen() = 0;
  virtual int GetLocalAddress(IPEndPoint& out) = 0;
  virtual int SetSendBufferSize(unsigned size) = 0;
  virtual int SetRecvBufferSize(unsigned size) = 0;
};

// A null loop means IOLoop::GetLoop().
bool CreateUdp(IUdp** out, IOLoop* loop = nullptr);
bool CreateUdp(RefPtr<IUdp>& out, IOLoop* loop = nullptr);

class Udp {
 public:
  explicit Udp(IOLoop* loop = nullptr);
  ~Udp();
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  void SetSink(IUdpSink* sink);
  int Open(const IPEndPoint& local);
  int Send(IConstBuffer* buffer, const IPEndPoint& dest, void* user);
  int Recv(IMutableBuffer* buffer, void* user);
  int StartRecv(IMutableBuffer* buffer, void* user);
  int CancelRecv();
  int Close();
  bool IsOpen();
  int GetLocalAddress(IPEndPoint& out);
  int SetSendBufferSize(unsigned size);
  int SetRecvBufferSize(unsigned size);
  operator IUdp*() const { return m_impl; }

 private:
  IUdp* m_impl;
};

}  // namespace orbsocket
