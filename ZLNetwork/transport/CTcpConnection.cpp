/*
 * Runs one outgoing connection for a host and port and reports its results to an ITaskNotifier.
 * Connect and Send act through a handler of the CConnectionMgr, whose events come back by
 * OnConnected, OnData and OnClosed, with one timer bounding the wait for an answer. m_lock guards
 * the connection's state and m_outLock the outgoing notifications, which Drain hands over in order
 * of place. Callbacks can come from other threads, so notifications and timer calls are made with
 * m_lock released.
 */
#include <ZLNetwork/CCommunication.h>
#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CTcpConnection.h>
#include <ZLNetwork/ITaskNotifier.h>
#include <ZLNetwork/ResolveHost.h>
#include <ZLNetwork/scoped_lock.h>

#include <CantixCommon/Log.h>
#include <win/net.h>

namespace ZLNetwork {

namespace {
typedef fund::lock::scoped_lock<> Hold;
}  // namespace

CTcpConnection::CTcpConnection(CConnectionMgr* owner, const std::string& host, uint16_t port)
    : m_owner(owner), m_host(host), m_port(port) {
  m_ip = ResolveHost(host, IsIPAddressText(host));
  m_netPort = htons(port);
  m_timerEntry = m_owner->AddTimerClient(this);
}

CTcpConnection::~CTcpConnection() {
  {
    Hold hold(m_lock);
    // Callbacks that get the lock after this see the flag and return without notifying.
    m_destroyed = true;
    if (m_handle)
      m_owner->CloseHandler(m_handle);
    m_handle = 0;
  }
  // Outside m_lock, because OnTimer takes m_lock while the timer lock is held; the reverse order
  // could deadlock.
  if (!m_owner->Stopped())
    m_owner->RemoveTimerClient(m_timerEntry);
}

void CTcpConnection::SetSeqId(uint32_t id) {
  Hold hold(m_lock);
  m_seqId = id;
}

void CTcpConnection::SetTaskId(uint32_t id) {
  Hold hold(m_lock);
  m_taskId = id;
}

void CTcpConnection::SetNotifier(ITaskNotifier* notifier) {
  Hold hold(m_lock);
  m_notifier = notifier;
}

void CTcpConnection::SetTimeout(uint32_t ms) {
  Hold hold(m_lock);
  m_timeout = ms;
}

bool CTcpConnection::IsConnection(uint32_t handle) {
  Hold hold(m_lock);
  return handle != 0 && handle == m_handle;
}

bool CTcpConnection::IsAlive() {
  Hold hold(m_lock);
  // Connect clears m_closed once a handler exists, so this is already true while the connection is
  // being made.
  return !m_closed;
}

bool CTcpConnection::IsIdle() {
  Hold hold(m_lock);
  return m_handle == 0;
}

StreamParam CTcpConnection::Begin(int32_t kind) {
  Hold hold(m_lock);
  StreamParam n;
  // Task id and kind come first; callers append the code, then any data, and a reader has to take
  // them in that order.
  n << m_taskId << kind;
  return n;
}

// Timers are armed and killed with no lock of ours held: the timer thread calls OnTimer with the timer lock held.
void CTcpConnection::Arm(uint32_t ms) {
  {
    Hold hold(m_lock);
    m_armed = true;
  }
  m_owner->ArmTimer(m_timerEntry, kTimeoutTimer, ms);
}

void CTcpConnection::Disarm() {
  {
    Hold hold(m_lock);
    m_armed = false;
  }
  m_owner->DisarmTimer(m_timerEntry, kTimeoutTimer);
}

bool CTcpConnection::Connect() {
  {
    Hold hold(m_lock);
    if (m_handle)
      m_owner->CloseHandler(m_handle);
    m_handle = 0;
    m_connected = false;
  }
  StreamParam n = Begin(kKindConnect);
  if (m_ip == 0) {
    n << static_cast<int32_t>(kCodeNoAddress);
    Deliver(std::move(n));
    return false;
  }
  melodex::WriteLog(2, L"ZLDL: resolved ip [%S] ==> [%S]", m_host.c_str(), AddressText(m_ip).c_str());
  uint32_t timeout;
  bool created;
  {
    Hold hold(m_lock);
    NetAddress proxy{m_proxy.ip, m_proxy.port};
    // Created under m_lock, so a callback that asks IsConnection waits until m_handle is stored.
    m_handle = m_owner->CreateHandler(proxy, m_kind, NetAddress{m_ip, m_netPort}, m_proxy.user, m_proxy.password);
    created = m_handle != 0;
    if (created)
      m_closed = false;
    timeout = m_timeout;
  }
  // Decided on what CreateHandler gave: the network thread may already have reported a refusal and closed.
  if (!created) {
    n << static_cast<int32_t>(kCodeConnectFailed);
    Deliver(std::move(n));
    return false;
  }
  Arm(timeout);
  // True means only that an attempt has begun; its outcome comes through OnConnected, OnClosed or
  // OnTimer.
  return true;
}

bool CTcpConnection::Send(const std::vector<char>& data) {
  // The result's place is taken before the bytes go out, so an answer to them cannot be delivered first.
  uint64_t place = Reserve();
  StreamParam n = Begin(kKindSend);
  bool ready, wasArmed;
  uint32_t timeout;
  {
    Hold hold(m_lock);
    ready = m_connected && m_handle && !data.empty();
    wasArmed = m_armed;
    timeout = m_timeout;
  }
  bool sent = false;
  if (ready) {
    // Armed first: an answer that comes back at once must find the timer to cancel.
    Arm(timeout);
    // The lock was released for Arm, so the connection may have closed since; the conditions are
    // tested again.
    Hold hold(m_lock);
    sent = m_connected && m_handle &&
           m_owner->SendTo(m_handle, NetAddress{m_ip, m_netPort}, data.data(), static_cast<uint32_t>(data.size()));
  }
  if (sent) {
    melodex::WriteLog(2, L"CTcpConnection::SendTo");
    n << static_cast<int32_t>(kCodeOk);
  } else {
    // A timer that was already running belongs to an earlier send still awaiting its answer, so a
    // failed send leaves it on.
    if (ready && !wasArmed)
      Disarm();
    melodex::WriteLog(4, L"CTcpConnection::Send Error");
    n << static_cast<int32_t>(kCodeNotSent);
  }
  // Runs on failure too: a place never filled would hold back all later notifications.
  Fill(place, std::move(n));
  return sent;
}

void CTcpConnection::OnConnected() {
  {
    Hold hold(m_lock);
    if (m_destroyed)
      return;
    m_connected = true;
  }
  Disarm();
  StreamParam n = Begin(kKindConnect);
  n << static_cast<int32_t>(kCodeOk);
  Deliver(std::move(n));
}

void CTcpConnection::OnData(const char* data, uint32_t length) {
  {
    Hold hold(m_lock);
    if (m_destroyed)
      return;
  }
  // Even an empty delivery counts as an answer and stops the timer.
  Disarm();
  if (!data || length == 0)
    return;
  StreamParam n = Begin(kKindData);
  n << static_cast<int32_t>(kCodeOk) << std::vector<char>(data, data + length);
  Deliver(std::move(n));
}

void CTcpConnection::OnClosed() {
  bool wasConnected;
  {
    Hold hold(m_lock);
    if (m_destroyed)
      return;
    wasConnected = m_connected;
    m_connected = false;
  }
  // A connect that the peer refused never was a connection: the caller gets its connect result, not a close.
  StreamParam n = Begin(wasConnected ? kKindClosed : kKindConnect);
  n << static_cast<int32_t>(wasConnected ? kCodeOk : kCodeConnectFailed);
  Deliver(std::move(n));
  Close();
}

void CTcpConnection::OnTimer(uint32_t timerId) {
  // Disarmed first, so one Arm gives at most one timeout. The connection itself stays open after
  // the report.
  m_owner->DisarmTimer(m_timerEntry, timerId);
  bool connected;
  {
    Hold hold(m_lock);
    m_armed = false;
    if (m_destroyed || m_closed)
      return;
    connected = m_connected;
  }
  StreamParam n = Begin(connected ? kKindData : kKindConnect);
  n << static_cast<int32_t>(kCodeTimeout);
  Deliver(std::move(n));
}

bool CTcpConnection::Close() {
  {
    Hold hold(m_lock);
    if (m_handle)
      m_owner->CloseHandler(m_handle);
    m_handle = 0;
  }
  Disarm();
  Hold hold(m_lock);
  m_connected = false;
  m_closed = true;
  return true;
}

uint64_t CTcpConnection::Reserve() {
  Hold hold(m_outLock);
  uint64_t place = m_nextPlace++;
  m_reserved.insert(place);
  return place;
}

void CTcpConnection::Fill(uint64_t place, StreamParam&& notification) {
  {
    Hold hold(m_outLock);
    m_reserved.erase(place);
    m_outbox.emplace(place, std::move(notification));
  }
  Drain();
}

void CTcpConnection::Drain() {
  ITaskNotifier* notifier;
  uint32_t seqId;
  {
    // Read before m_outLock is taken, so the two locks are not nested here.
    Hold hold(m_lock);
    notifier = m_notifier;
    seqId = m_seqId;
  }
  Hold hold(m_outLock);
  if (m_draining)
    return;  // the thread that drains now delivers this one too, in its turn
  m_draining = true;
  // Only places below the lowest reserved one may leave. If Send holds 5 and its answer is filled
  // in as 6, 6 waits until 5 is filled, then both go out in order.
  while (!m_outbox.empty() && (m_reserved.empty() || m_outbox.begin()->first < *m_reserved.begin())) {
    StreamParam n(std::move(m_outbox.begin()->second));
    m_outbox.erase(m_outbox.begin());
    // Unlocked for the call, so the notifier may start another Send; its Fill finds m_draining set
    // and leaves the delivery to this loop.
    m_outLock.unlock();
    if (notifier)
      notifier->NotifyTask(seqId, n);
    m_outLock.lock();
  }
  m_draining = false;
}

}  // namespace ZLNetwork
