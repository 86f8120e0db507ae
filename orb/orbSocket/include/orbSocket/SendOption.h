#pragma once
// The retry schedule of one message and the plain option records of channels and UDP sockets.
#include <stdint.h>

#include <orbSocket/IPAddress.h>
#include <orbSocket/RefCount.h>

namespace orbsocket {

// Interval i is the wait after attempt i; the number of intervals is the number of attempts.
class IChannelSendOption : public IRefCount {
 public:
  virtual void Reset() = 0;
  virtual bool IsValid() const = 0;
  virtual void SetDefaultForUdp() = 0;
  virtual void SetDefaultForTcp() = 0;
  virtual int GetPacketPerSend() const = 0;
  virtual void SetPacketPerSend(int n) = 0;
  virtual void AddSendInterval(int ms) = 0;
  virtual int GetSendCount() const = 0;
  // Throws std::out_of_range("invalid vector<T> subscript") outside the schedule.
  virtual int GetSendInterval(int index) const = 0;
  virtual void CopyTo(IChannelSendOption* target) const = 0;
};

bool CreateChannelSendOption(IChannelSendOption** out);
bool CreateChannelSendOption(RefPtr<IChannelSendOption>& out);

class ChannelSendOption {
 public:
  ChannelSendOption();
  ChannelSendOption(const ChannelSendOption& other);
  ChannelSendOption& operator=(const ChannelSendOption& other);
  ~ChannelSendOption();

  void Reset();
  bool IsValid() const;
  void SetDefaultForUdp();
  void SetDefaultForTcp();
  int GetPacketPerSend() const;
  void SetPacketPerSend(int n);
  void AddSendInterval(int ms);
  int GetSendCount() const;
  int GetSendInterval(int index) const;
  operator IChannelSendOption*() const;

 private:
  IChannelSendOption* m_impl;
};

// Proxy settings, carried and copied byte for byte; this library does not read them.
struct Proxy {
  Proxy();
  int32_t kind;
  char host[256];
  uint16_t port;
  char text1[256];
  char text2[256];
  char text3[256];
};

struct ChannelConnectOption {
  ChannelConnectOption();
  ChannelConnectOption(const ChannelConnectOption& other) = default;
  ChannelConnectOption& operator=(const ChannelConnectOption& other) = default;
  ~ChannelConnectOption() = default;

  int32_t first;
  IPAddress localAddress;
  uint16_t firstLocalPort;
  uint16_t lastLocalPort;  // below firstLocalPort counts as firstLocalPort
  uint8_t flag1;
  uint8_t nonLayeredSocket;
  Proxy proxy;
  uint8_t flag2;
  int32_t value1;
  int32_t value2;
  uint8_t flag3;
};

struct UdpOpenOptions {
  UdpOpenOptions() = default;
  UdpOpenOptions(const IPEndPoint& endpoint, bool nonLayered) : localEndpoint(endpoint), nonLayeredSocket(nonLayered) {}
  IPEndPoint localEndpoint;
  bool nonLayeredSocket = true;
};

}  // namespace orbsocket
