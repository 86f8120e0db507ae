#pragma once
// The reliable send queue of a UDP channel: every message is sent at once and again on its option's schedule
// until the channel cancels its cookie (answered) or the schedule is used up (time-out, told to the sink).
// It pauses while the channel has no socket; the schedule keeps running meanwhile. The timer and the async
// belong to the channel's loop, and every member runs on that loop's thread.
#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include <orbSocket/Buffer.h>
#include <orbSocket/IPAddress.h>
#include <orbSocket/SendOption.h>
#include <orbSocket/Timer.h>
#include <orbSocket/Udp.h>

namespace orbsocket {

class IDataSenderSink {
 public:
  virtual ~IDataSenderSink() = default;
  virtual void OnPacketTimeout(uint32_t cookie, uint32_t retry, uint32_t send) = 0;
};

struct PendingPacket {
  uint32_t cookie = 0;
  RefPtr<IConstBuffer> data;
  IPEndPoint destination;
  uint32_t retry = 0;
  uint32_t send = 0;
  RefPtr<IChannelSendOption> option;
  uint64_t submitTick = 0;
  uint64_t queueTick = 0;
  int64_t queueTime = 0;
  std::vector<int64_t> attempts;
};

class DataSender {
 public:
  explicit DataSender(IOLoop* loop);
  virtual ~DataSender();
  DataSender(const DataSender&) = delete;
  DataSender& operator=(const DataSender&) = delete;

  // 0 when the datagram was handed to the socket.
  virtual int SendData(PendingPacket& packet) = 0;

  // False for a null buffer or option, an option without intervals, or a cookie already queued.
  bool SendPacket(IConstBuffer* data, IChannelSendOption* option, uint32_t cookie, uint64_t submitTick);
  bool CancelPacket(uint32_t cookie, uint32_t& send, uint32_t& retry);
  void ForceAllPacketsTimeout();
  void CancelForceAllPacketsTimeout();
  void CancelAllPackets();
  void _ResendAllPacketsWhenResumeFromPause();
  // Drops everything and silences the timer and the async; for the owner's teardown on the loop thread.
  void Shutdown();

  bool m_paused = true;
  IPEndPoint m_destination;
  IDataSenderSink* m_sink = nullptr;

 private:
  using PacketPtr = std::unique_ptr<PendingPacket>;
  struct ResendEntry {
    uint32_t cookie;
    uint64_t due;
    uint64_t seq;
  };
  struct LaterFirst {
    bool operator()(const ResendEntry& a, const ResendEntry& b) const {
      return a.due != b.due ? a.due > b.due : a.seq > b.seq;
    }
  };

  void _SendPacketNow(PendingPacket& packet);
  bool _CheckTimeout(PacketPtr& out);
  void _OnTimer();
  void _StartTimer();
  void _OnPacketTimeout(PendingPacket& packet);
  void _LogPacket(const PendingPacket& packet, bool debug, const char* text);
  void _PushEntry(uint32_t cookie, uint64_t due);
  ResendEntry _PopEntry();

  std::map<uint32_t, PacketPtr> m_packets;
  std::vector<ResendEntry> m_resend;  // min-heap on the due time
  uint64_t m_seq = 0;
  Timer m_timer;
  Async m_async;
  std::map<uint32_t, PacketPtr> m_timingOut;
};

class UdpDataSender : public DataSender {
 public:
  explicit UdpDataSender(IOLoop* loop) : DataSender(loop) {}
  int SendData(PendingPacket& packet) override;

  RefPtr<IUdp> m_socket;
};

}  // namespace orbsocket
