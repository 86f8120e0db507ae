#pragma once
// A message channel to one server over UDP. Connect resolves the host and opens a socket on a local port
// range; every message is sent at once and again on its schedule (by default at 0, 3 and 8 s, timing out at
// 15 s) until the host cancels its cookie or it times out. Only datagrams from the server (the resolved
// destination or the endpoint of the last ChangeDest) reach the sink. Every sink call runs on the loop thread.
#include <stdint.h>

#include <orbSocket/Buffer.h>
#include <orbSocket/IOLoop.h>
#include <orbSocket/IPAddress.h>
#include <orbSocket/SendOption.h>

namespace orbsocket {

class IChannelSink : public IRefCount {
 public:
  virtual void OnConnect(int result) = 0;
  virtual void OnSend(uint32_t cookie, IConstBuffer* buffer, const IPEndPoint& dest) = 0;
  virtual void OnRecv(const char* data, int length, const IPEndPoint& sender) = 0;
  virtual void OnTimeout(uint32_t cookie, int sendCount) = 0;
  virtual void OnClose() = 0;
};

class IChannel : public IRefCount {
 public:
  virtual void SetSink(IChannelSink* sink) = 0;
  virtual int Connect(const char* host, uint16_t port, const ChannelConnectOption* options) = 0;
  virtual int ChangeDest(const IPEndPoint& dest) = 0;
  virtual int GetDestAddr(IPEndPoint& out) = 0;
  virtual int Send(IConstBuffer* buffer, IChannelSendOption* option, uint32_t& cookie) = 0;
  virtual void CancelSend(uint32_t cookie, int* retry, int* send) = 0;
  virtual void CancelAll() = 0;
  virtual void ForceAllTimeout() = 0;
  virtual void Close() = 0;
};

bool CreateUdpChannel(IChannel** out, IOLoop* loop = nullptr);
bool CreateUdpChannel(RefPtr<IChannel>& out, IOLoop* loop = nullptr);

class UdpChannel {
 public:
  UdpChannel();
  virtual ~UdpChannel();
  UdpChannel(const UdpChannel&) = delete;
  UdpChannel& operator=(const UdpChannel&) = delete;

  void SetSink(IChannelSink* sink);
  int Connect(const char* host, uint16_t port, const ChannelConnectOption* options);
  int ChangeDest(const IPEndPoint& dest);
  int GetDestAddr(IPEndPoint& out);
  int Send(IConstBuffer* buffer, IChannelSendOption* option, uint32_t& cookie);
  void CancelSend(uint32_t cookie, int* retry, int* send);
  void CancelAll();
  void ForceAllTimeout();
  void Close();

 private:
  IChannel* m_impl;
};

}  // namespace orbsocket
