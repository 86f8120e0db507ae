#pragma once
// The one process-wide object through which HTTP and TCP connections reach the socket layer. It embeds the
// communication loop and its event queue, keeps the lists of live connections, routes each socket event to the
// connection that owns the handler, HTTP list first (dispatch thread; the loop thread hands a small pass's events
// on itself while the dispatch thread is idle), and ticks the timer set on which the connections' time-outs hang
// (timer thread). Finished connections whose socket is still open are kept for keep-alive reuse by a later request to
// the same host and port.
//
// A CGI request on a kept-alive connection, while no other connection is in use, has its socket lent to the
// requesting thread, which reads and delivers the reply itself (ServeLoan) and then gives it back to the loop;
// not on a thread that serves a queue of other work (the task manager's worker) or delivers.
//
// Lock order: deliver lock, then queue lock or list lock; list lock, then timer lock; list lock, then API lock,
// then the loop's own locks. Connections are
// called with the list lock held (dispatch, tick and a borrower's delivery alike), so one connection never sees
// two of these threads.
// OnTimer runs without the timer lock: under the callback lock it takes, callbacks arm timers and make
// connections. RemoveTimerClient waits for a running OnTimer of its client.
#include <ZLNetwork/CCommunication.h>
#include <ZLNetwork/MsgQueue.h>
#include <ZLNetwork/NetAddress.h>
#include <ZLNetwork/Thread.h>
#include <ZLNetwork/Timer.h>
#include <ZLNetwork/WakeSignal.h>
#include <ZLNetwork/critical_section.h>
#include <ZLNetwork/mtshared_ptr.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ZLNetwork {

class CHttpConnection;
class CTcpConnection;

class CConnectionMgr : private IEventSink {
 public:
  // The process-wide manager, made on first use.
  static CConnectionMgr* Instance();

  CConnectionMgr();
  ~CConnectionMgr();
  CConnectionMgr(const CConnectionMgr&) = delete;
  CConnectionMgr& operator=(const CConnectionMgr&) = delete;

  // Without a proxy address (0 or 255.255.255.255) the proxy types fall back to their plain forms.
  uint32_t CreateHandler(const NetAddress& proxy, int type, const NetAddress& target, const std::string& user,
                         const std::string& password);
  void CloseHandler(uint32_t id);
  void SetSpeed(uint32_t id, uint32_t divisor, uint32_t rate);
  bool SendTo(uint32_t id, const NetAddress& address, const char* data, uint32_t length,
              Communication::Loan* loan = nullptr);
  // The waiting caller reads its reply itself: on this thread, reads the lent socket (see SendTo) until the
  // connection's reply is over, its owner lets go, the socket closes or `bound` (real time) passes, handing what
  // it reads to the connection as the dispatch thread would; then the loop has the socket back. One wake-up of
  // the caller serves the request, where the loop's read and the caller's wake-up would take two.
  void ServeLoan(Communication::Loan& loan, CHttpConnection* conn, std::chrono::microseconds bound);
  // Gives a lent socket back to the loop unread.
  void EndLoan(Communication::Loan& loan);
  // Runs `call` (a connection that tells its owner of a failure on the requesting thread) as a delivery runs: under
  // the list lock, which deliveries take before a connection's callback lock, and counted as delivering.
  void AsDelivery(const std::function<void()>& call);
  // False on a thread that is delivering events or running time-outs of a manager (a retry, a redirect made
  // there), or that serves a queue of other work (ServingQueue): a request made there leaves its reply to the loop.
  static bool MayReadHere();
  // While it lives, the calling thread serves a queue of other work (the task manager's worker). A request made
  // there never has its reply read and delivered inside the call that made it: the owner's callback, which may
  // stop or free the task, then never runs beneath that call, and the commands queued behind it wait for no reply.
  class ServingQueue {
   public:
    ServingQueue();
    ~ServingQueue();
    ServingQueue(const ServingQueue&) = delete;
    ServingQueue& operator=(const ServingQueue&) = delete;
  };

  // An idle kept-alive connection to host:port when there is one, else a new one; marked in use. A reused one
  // learns whether it is the only connection in use (only then may its caller read the reply itself).
  fund::mtshared_ptr<CHttpConnection> CreateHttpConnection(const std::string& host, uint16_t port);

  // A new connection for host:port (resolved here, outside the list lock), after every connection of the TCP list
  // that is no longer alive was dropped.
  fund::mtshared_ptr<CTcpConnection> CreateTcpConnection(const std::string& host, uint16_t port);

  Timer::ClientEntry* AddTimerClient(Timer::CallBack* client);
  // Removes the client and its timers at once (waiting for its OnTimer if the timer thread is running it).
  void RemoveTimerClient(Timer::ClientEntry* entry);
  void ArmTimer(Timer::ClientEntry* entry, uint32_t number, uint32_t interval);
  void DisarmTimer(Timer::ClientEntry* entry, uint32_t number);
  // Under the timer lock, Timer::ResetTimer.
  bool ResetTimer(Timer::ClientEntry* entry, uint32_t number);

  void ClearConnections();
  // Stops both threads (bounded by their 30 ms passes) and empties the lists.
  void Stop();
  // True after Stop: connections then no longer touch the timer set.
  bool Stopped() const { return m_stopped; }

  // For tests.
  size_t HttpConnectionCount();
  size_t TcpConnectionCount();
  Communication& communication() { return *m_comm; }

 private:
  void DispatchProc(void*);
  // The loop thread hands the events of a small pass on itself (see CCommunication).
  bool DeliverQueued(fund::lock::critical_section& queueLock, size_t max) override;
  // Pops one event under the queue lock; false when there is none.
  bool PopEvent(fund::lock::critical_section& queueLock, void** item);
  // Gives one event to the connection that owns its handler, under the list lock.
  void DeliverEvent(void* item);
  // The borrower's delivery: waits for the deliver lock, then hands on the events queued so far.
  void DeliverForBorrower();
  void TimerProc(void*);

  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stopped{false};
  // Held by whichever thread pops and delivers events (dispatch or loop), so they reach connections in order.
  // Before the loop in the layout: the loop thread may look at it from its first pass.
  std::mutex m_deliverLock;
  fund::lock::critical_section m_apiLock;
  MsgQueue m_queue;
  std::unique_ptr<Communication> m_comm;
  fund::lock::critical_section m_listLock;
  std::vector<fund::mtshared_ptr<CHttpConnection>> m_http;
  std::vector<fund::mtshared_ptr<CTcpConnection>> m_tcp;
  fund::lock::critical_section m_timerLock;
  Timer m_timer;
  // The client whose OnTimer the timer thread is running, under the timer lock; RemoveTimerClient from another
  // thread waits for the call to end, and one from inside the call marks it removed.
  Timer::ClientEntry* m_calling = nullptr;
  bool m_callingRemoved = false;
  std::condition_variable_any m_callEnded;
  std::atomic<std::thread::id> m_timerThreadId{};
  // Set by Stop: ends the timer thread's wait between ticks.
  fund::WakeSignal m_stopSignal;
  std::unique_ptr<fund::Thread<fund::BindMember0<CConnectionMgr>>> m_dispatch;
  std::unique_ptr<fund::Thread<fund::BindMember0<CConnectionMgr>>> m_timerThread;
};

}  // namespace ZLNetwork
