#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CHttpConnection.h>
#include <ZLNetwork/CTcpConnection.h>
#include <ZLNetwork/scoped_lock.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace ZLNetwork {

namespace {
// Idle kept-alive connections beyond this many are dropped, oldest first.
const size_t kMaxIdle = 16;

// Depth of event deliveries and time-out calls on this thread.
thread_local int t_delivering = 0;
// Depth of ServingQueue scopes on this thread.
thread_local int t_servingQueue = 0;

struct DeliveringScope {
  DeliveringScope() { ++t_delivering; }
  ~DeliveringScope() { --t_delivering; }
};
}  // namespace

bool CConnectionMgr::MayReadHere() {
  return t_delivering == 0 && t_servingQueue == 0;
}

CConnectionMgr::ServingQueue::ServingQueue() {
  ++t_servingQueue;
}

CConnectionMgr::ServingQueue::~ServingQueue() {
  --t_servingQueue;
}

CConnectionMgr* CConnectionMgr::Instance() {
  // Never destroyed: objects destroyed later at exit (the task manager's tasks) still release connections, and
  // those call their manager. At exit, where its destructor ran, it only stops and closes its sockets.
  static CConnectionMgr* manager = [] {
    CConnectionMgr* made = new CConnectionMgr;
    std::atexit([] {
      Instance()->Stop();
      fund::lock::scoped_lock<> hold(Instance()->m_apiLock);
      Instance()->m_comm.reset();
    });
    return made;
  }();
  return manager;
}

CConnectionMgr::CConnectionMgr() : m_comm(new Communication(&m_queue, this)) {
  m_dispatch.reset(new fund::Thread<fund::BindMember0<CConnectionMgr>>(this, &CConnectionMgr::DispatchProc));
  m_timerThread.reset(new fund::Thread<fund::BindMember0<CConnectionMgr>>(this, &CConnectionMgr::TimerProc));
  m_running = true;
  if (!m_dispatch->start() || !m_timerThread->start())
    m_running = false;
}

CConnectionMgr::~CConnectionMgr() {
  Stop();
  m_comm.reset();
}

void CConnectionMgr::Stop() {
  m_stopped = true;
  m_running = false;
  m_stopSignal.Set();
  m_comm->WakeWaiter();
  // The threads end first, so no connection is called while the lists are emptied.
  m_dispatch.reset();
  m_timerThread.reset();
  ClearConnections();
  // The socket loop too, so nothing of the network runs after the exit's stop. Not under the API lock: a pass of
  // the loop may close a connection, which takes it. m_comm itself goes only at exit.
  if (m_comm)
    m_comm->StopLoop();
}

uint32_t CConnectionMgr::CreateHandler(const NetAddress& proxy, int type, const NetAddress& target,
                                       const std::string& user, const std::string& password) {
  if (proxy.ip == 0 || proxy.ip == 0xFFFFFFFFu) {
    if (type >= kHttpProxyHttp && type <= kSock5ProxyHttp)
      type = kHttpClient;
    else if (type >= kHttpProxyTcp && type <= kSock5ProxyTcp)
      type = kTcpClient;
    else if (type == kSock5UdpTcp)
      type = kUdp;
  }
  fund::lock::scoped_lock<> hold(m_apiLock);
  if (!m_comm || m_stopped)
    return 0;  // after the exit's stop
  return m_comm->CreateHandler(type, target, proxy, user, password);
}

void CConnectionMgr::CloseHandler(uint32_t id) {
  fund::lock::scoped_lock<> hold(m_apiLock);
  if (m_comm)
    m_comm->CloseHandler(id);
}

void CConnectionMgr::SetSpeed(uint32_t id, uint32_t divisor, uint32_t rate) {
  fund::lock::scoped_lock<> hold(m_apiLock);
  if (m_comm)
    m_comm->SetSpeed(id, divisor, rate);
}

bool CConnectionMgr::SendTo(uint32_t id, const NetAddress& address, const char* data, uint32_t length,
                            Communication::Loan* loan) {
  fund::lock::scoped_lock<> hold(m_apiLock);
  return m_comm && m_comm->SendTo(id, address, data, length, loan);
}

void CConnectionMgr::ServeLoan(Communication::Loan& loan, CHttpConnection* conn, std::chrono::microseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool over = false;
  while (!over && m_running && conn->AwaitsReply()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds(0))
      break;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // The loan's reference keeps the handler, and so its socket, open while this thread waits on it.
    pollfd p{loan.socket, POLLIN, 0};
    const int ready = ppoll(&p, 1, &wait, nullptr);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      break;
    int posted;
    {
      fund::lock::scoped_lock<> hold(m_apiLock);
      posted = m_comm ? m_comm->ReadLent(loan, &over) : -1;
    }
    if (posted < 0)
      break;  // taken back already: only the handler is let go of
    if (posted > 0)
      DeliverForBorrower();
  }
  // Asked before the API lock: the connection takes its own lock, which comes before the API lock.
  const bool awaited = m_running && conn->AwaitsReply();
  fund::lock::scoped_lock<> hold(m_apiLock);
  // A reply still to come is read by the loop from now on: it looks at the socket at once.
  if (m_comm)
    m_comm->EndLoan(loan, awaited);
  else
    loan = Communication::Loan();
}

void CConnectionMgr::AsDelivery(const std::function<void()>& call) {
  DeliveringScope delivering;
  fund::lock::scoped_lock<> hold(m_listLock);
  call();
}

void CConnectionMgr::EndLoan(Communication::Loan& loan) {
  fund::lock::scoped_lock<> hold(m_apiLock);
  if (m_comm)
    m_comm->EndLoan(loan, true);
  else
    loan = Communication::Loan();
}

void CConnectionMgr::DeliverForBorrower() {
  std::lock_guard<std::mutex> deliver(m_deliverLock);
  int queued;
  {
    fund::lock::scoped_lock<> hold(m_comm->QueueLock());
    queued = m_queue.Count();
  }
  // Only what is queued now (the borrower's events among it): a download's stream behind them is the dispatch
  // thread's.
  for (int i = 0; i < queued; ++i) {
    void* item = nullptr;
    if (!PopEvent(m_comm->QueueLock(), &item))
      break;
    DeliverEvent(item);
  }
}

fund::mtshared_ptr<CHttpConnection> CConnectionMgr::CreateHttpConnection(const std::string& host, uint16_t port) {
  std::vector<fund::mtshared_ptr<CHttpConnection>> dropped;
  fund::mtshared_ptr<CHttpConnection> result;
  {
    fund::lock::scoped_lock<> hold(m_listLock);
    size_t idle = 0;
    size_t busy = 0;
    for (auto it = m_http.end(); it != m_http.begin();) {
      --it;
      CHttpConnection* c = it->get();
      if (c->IsBusy()) {
        ++busy;
        continue;
      }
      if (!result.get() && c->Reusable(host, port)) {
        result = *it;
        continue;
      }
      // Finished connections go, but for a few idle ones that may carry a later request.
      if (!c->Idle() || ++idle > kMaxIdle) {
        dropped.push_back(*it);
        it = m_http.erase(it);
      }
    }
    if (result.get()) {
      result->ResetForReuse(busy == 0);
    } else {
      result = fund::mtshared_ptr<CHttpConnection>(new CHttpConnection(this, host, port));
      result->SetBusy();
      m_http.push_back(result);
    }
  }
  return result;  // dropped connections are released here, outside the list lock
}

fund::mtshared_ptr<CTcpConnection> CConnectionMgr::CreateTcpConnection(const std::string& host, uint16_t port) {
  // Made (and its host resolved) before the list lock: a slow name lookup must not hold up the dispatch thread.
  fund::mtshared_ptr<CTcpConnection> result(new CTcpConnection(this, host, port));
  std::vector<fund::mtshared_ptr<CTcpConnection>> dropped;
  fund::lock::scoped_lock<> hold(m_listLock);
  for (auto it = m_tcp.begin(); it != m_tcp.end();) {
    if ((*it)->IsAlive()) {
      ++it;
    } else {
      dropped.push_back(*it);
      it = m_tcp.erase(it);
    }
  }
  m_tcp.push_back(result);
  return result;
}

Timer::ClientEntry* CConnectionMgr::AddTimerClient(Timer::CallBack* client) {
  fund::lock::scoped_lock<> hold(m_timerLock);
  return m_timer.AddClient(client);
}

void CConnectionMgr::RemoveTimerClient(Timer::ClientEntry* entry) {
  // At once rather than on the timer thread's next pass: a tick in between would call a destroyed client.
  fund::lock::scoped_lock<> hold(m_timerLock);
  if (m_calling == entry && std::this_thread::get_id() == m_timerThreadId.load())
    m_callingRemoved = true;
  while (m_calling == entry && std::this_thread::get_id() != m_timerThreadId.load())
    m_callEnded.wait(m_timerLock);
  m_timer.RemoveClient(entry);
}

void CConnectionMgr::ArmTimer(Timer::ClientEntry* entry, uint32_t number, uint32_t interval) {
  fund::lock::scoped_lock<> hold(m_timerLock);
  m_timer.SetTimer(entry, number, interval);
}

void CConnectionMgr::DisarmTimer(Timer::ClientEntry* entry, uint32_t number) {
  fund::lock::scoped_lock<> hold(m_timerLock);
  m_timer.KillTimer(number, entry);
}

bool CConnectionMgr::ResetTimer(Timer::ClientEntry* entry, uint32_t number) {
  fund::lock::scoped_lock<> hold(m_timerLock);
  return m_timer.ResetTimer(entry, number);
}

void CConnectionMgr::ClearConnections() {
  std::vector<fund::mtshared_ptr<CHttpConnection>> dropped;
  std::vector<fund::mtshared_ptr<CTcpConnection>> droppedTcp;
  fund::lock::scoped_lock<> hold(m_listLock);
  dropped.swap(m_http);
  droppedTcp.swap(m_tcp);
}

size_t CConnectionMgr::HttpConnectionCount() {
  fund::lock::scoped_lock<> hold(m_listLock);
  return m_http.size();
}

size_t CConnectionMgr::TcpConnectionCount() {
  fund::lock::scoped_lock<> hold(m_listLock);
  return m_tcp.size();
}

bool CConnectionMgr::PopEvent(fund::lock::critical_section& queueLock, void** item) {
  fund::lock::scoped_lock<> hold(queueLock);
  return m_queue.Pop(*item);
}

bool CConnectionMgr::DeliverQueued(fund::lock::critical_section& queueLock, size_t max) {
  // Not before both threads run (the loop starts within the constructor), nor once stopping.
  if (!m_running)
    return false;
  std::unique_lock<std::mutex> deliver(m_deliverLock, std::try_to_lock);
  if (!deliver.owns_lock())
    return false;  // the dispatch thread is delivering: it takes these too, in order
  for (size_t i = 0; i < max; ++i) {
    void* item = nullptr;
    if (!PopEvent(queueLock, &item))
      return true;
    DeliverEvent(item);
  }
  fund::lock::scoped_lock<> hold(queueLock);
  return m_queue.Count() == 0;
}

void CConnectionMgr::DispatchProc(void*) {
  while (m_running) {
    void* item = nullptr;
    std::unique_lock<std::mutex> deliver(m_deliverLock);
    if (!PopEvent(m_comm->QueueLock(), &item)) {
      deliver.unlock();
      // Woken by the next event; the 30 ms bound only notices a stop.
      m_comm->WaitForEvent(30);
      continue;
    }
    DeliverEvent(item);
  }
}

void CConnectionMgr::DeliverEvent(void* item) {
  MsgObjImp<MelodexBinPacket>* event = static_cast<MsgObjImp<MelodexBinPacket>*>(item);
  DeliveringScope delivering;
  fund::lock::scoped_lock<> hold(m_listLock);
  if (!m_running)
    return;
  bool found = false;
  for (size_t i = 0; i < m_http.size() && !found; ++i) {
    if (!m_http[i]->IsConnection(event->handlerId))
      continue;
    fund::mtshared_ptr<CHttpConnection> owner(m_http[i]);
    switch (event->kind) {
      case kMsgConnected:
        owner->OnConnected();
        break;
      case kMsgClosed:
        owner->OnClosed();
        break;
      case kMsgData:
        owner->OnData(event->head, event->packet.Bytes(), event->packet.length);
        break;
      case kMsgHead:
        owner->OnResponseHead(event->head);
        break;
      default:
        break;
    }
    found = true;
  }
  for (size_t i = 0; i < m_tcp.size() && !found; ++i) {
    if (!m_tcp[i]->IsConnection(event->handlerId))
      continue;
    fund::mtshared_ptr<CTcpConnection> owner(m_tcp[i]);
    if (event->kind == kMsgConnected)
      owner->OnConnected();
    else if (event->kind == kMsgClosed)
      owner->OnClosed();
    else if (event->kind == kMsgData)
      owner->OnData(event->packet.Bytes(), event->packet.length);
    found = true;
  }
}

void CConnectionMgr::TimerProc(void*) {
  m_timerThreadId = std::this_thread::get_id();
  std::vector<std::pair<Timer::ClientEntry*, uint32_t>> due;
  while (m_running) {
    {
      fund::lock::scoped_lock<> hold(m_listLock);
      // Copies keep every connection alive through the tick, even one its owner lets go from inside OnTimer.
      std::vector<fund::mtshared_ptr<CHttpConnection>> alive(m_http);
      std::vector<fund::mtshared_ptr<CTcpConnection>> aliveTcp(m_tcp);
      due.clear();
      {
        fund::lock::scoped_lock<> timers(m_timerLock);
        if (m_running)
          m_timer.DueTimers(&due);
      }
      for (auto& [entry, number] : due) {
        Timer::CallBack* client;
        {
          fund::lock::scoped_lock<> timers(m_timerLock);
          // Disarmed, re-armed or removed by an earlier call of this pass (or by another thread).
          if (!m_running || !m_timer.IsDueNow(entry, number))
            continue;
          client = entry->client;
          m_calling = entry;
          m_callingRemoved = false;
        }
        {
          DeliveringScope delivering;
          client->OnTimer(number);
        }
        {
          fund::lock::scoped_lock<> timers(m_timerLock);
          // The next period counts from the end of the call.
          if (!m_callingRemoved)
            m_timer.ResetTimer(entry, number);
          m_calling = nullptr;
        }
        m_callEnded.notify_all();
      }
      alive.clear();
      aliveTcp.clear();
    }
    m_stopSignal.Wait(30);
  }
}

}  // namespace ZLNetwork
