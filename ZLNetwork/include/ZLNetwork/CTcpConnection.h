#pragma once
// One raw TCP connection of a TCP task, made only by the connection manager (which keeps it in its TCP list until
// it is no longer alive) and shared with the task that owns it. It resolves its host at construction, opens a
// plain TCP client handle on Connect, sends on the caller's thread, watches a time-out and reports every event
// to the starting CDownload through the notifier, routed by that CDownload's sequence id.
//
// Threads: Connect on the task manager's worker, Send on callers' threads, OnConnected/OnData/OnClosed on the
// manager's dispatch thread (or the socket loop's, for a small pass) and OnTimer on its timer thread (all under
// the manager's list lock). Every
// notification is a stream of its own; they reach the notifier one at a time in the order their events happened
// (a send's result before the bytes that answer it), and no lock of this object is held while one is delivered,
// so a receiver may call back into the engine.
#include <ZLNetwork/ProxyInfo.h>
#include <ZLNetwork/StreamParam.h>
#include <ZLNetwork/Timer.h>
#include <ZLNetwork/critical_section.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ZLNetwork {

class CConnectionMgr;
class ITaskNotifier;

class CTcpConnection : public Timer::CallBack {
 public:
  // Notification kinds and codes of a TCP task.
  enum : int32_t {
    kKindConnect = 4,
    kKindSend = 5,
    kKindData = 6,
    kKindClosed = 7,
    kCodeOk = 0,
    kCodeNoAddress = 2,
    kCodeConnectFailed = 405,
    kCodeNotSent = 406,
    kCodeTimeout = 407,
  };
  static const uint32_t kTimeoutTimer = 1;

  CTcpConnection(CConnectionMgr* owner, const std::string& host, uint16_t port);
  ~CTcpConnection() override;

  void OnTimer(uint32_t timerId) override;
  virtual void OnConnected();
  virtual void OnClosed();
  virtual void OnData(const char* data, uint32_t length);
  virtual bool IsConnection(uint32_t handle);
  // Not closed.
  virtual bool IsAlive();
  // No open socket.
  virtual bool IsIdle();

  // Opens the socket; false (after a kind-4 notification) when the host has no address or no handle is made.
  bool Connect();
  // The outcome always arrives as a kind-5 notification.
  bool Send(const std::vector<char>& data);
  bool Close();

  // Resolved address and port, network byte order.
  std::pair<uint32_t, uint16_t> GetAddress() const { return {m_ip, m_netPort}; }
  void SetSeqId(uint32_t id);
  void SetTaskId(uint32_t id);
  void SetNotifier(ITaskNotifier* notifier);
  // Milliseconds of the connect and answer time-out (60000).
  void SetTimeout(uint32_t ms);

 private:
  // A notification [task id, kind] to which the caller appends the rest.
  StreamParam Begin(int32_t kind);
  // Takes the next place in the order of notifications; Fill puts a notification there.
  uint64_t Reserve();
  void Fill(uint64_t place, StreamParam&& notification);
  void Deliver(StreamParam&& notification) { Fill(Reserve(), std::move(notification)); }
  // Hands the filled notifications on in order, on whichever thread finds them ready first.
  void Drain();
  void Arm(uint32_t ms);
  void Disarm();

  CConnectionMgr* m_owner;
  uint32_t m_timeout = 60000;
  uint32_t m_handle = 0;
  int32_t m_kind = 2;  // plain TCP client
  ProxyInfo m_proxy;
  std::string m_host;
  uint16_t m_port;
  bool m_connected = false;
  bool m_destroyed = false;
  bool m_closed = false;
  bool m_armed = false;
  uint32_t m_ip = 0;
  uint16_t m_netPort = 0;
  Timer::ClientEntry* m_timerEntry = nullptr;
  // Guards the flags, the handle and the ids.
  fund::lock::critical_section m_lock;
  uint32_t m_seqId = 0;
  uint32_t m_taskId = 0;
  ITaskNotifier* m_notifier = nullptr;

  // Notifications waiting for their turn, by place; places reserved and not yet filled hold back the later ones.
  fund::lock::critical_section m_outLock;
  std::map<uint64_t, StreamParam> m_outbox;
  std::set<uint64_t> m_reserved;
  uint64_t m_nextPlace = 0;
  bool m_draining = false;
};

}  // namespace ZLNetwork
