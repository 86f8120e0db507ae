#pragma once
// Owns every socket of the library's own transport. It makes socket handlers by type and gives each an id (from 1
// upward, never reused), watches their sockets with one select loop on a thread of its own, calls the handlers
// when their sockets are ready, and queues what they report as events for its one user, the connection manager,
// which pops them under QueueLock() and may wait with WaitForEvent() for the next one.
//
// The loop wakes at once on a change of what it watches, on a close and on readiness; it still looks every 10 ms.
// A pass that posted only a few events (the head and body of a small reply) hands them on itself through the
// manager's IEventSink, unless the manager's dispatch thread is delivering: one thread fewer between a reply and
// its reader. Larger passes (a download's blocks) wake the dispatch thread, which takes them while the loop reads
// on. A socket lent to a waiting caller (Loan) is read on that caller's thread, under the handler lock, until the
// loan ends; the loop neither watches nor reads it meanwhile.
// Lock order: handler lock, then watch lock; handler lock, then queue lock. The manager's own lock comes first.
// Destruction stops and joins the loop thread before any handler is released.
#include <ZLNetwork/Cache.h>
#include <ZLNetwork/MelodexBinPacket.h>
#include <ZLNetwork/MsgObjImp.h>
#include <ZLNetwork/MsgQueue.h>
#include <ZLNetwork/Thread.h>
#include <ZLNetwork/WakeSignal.h>
#include <ZLNetwork/mtshared_ptr.h>
#include <ZLNetwork/scoped_lock.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include <ZLNetwork/CConnHandler.h>

namespace ZLNetwork {

enum HandlerType : int {
  kUdp = 0,
  kHttpClient = 1,
  kTcpClient = 2,
  kTcpServer = 3,
  kHttpProxyHttp = 4,
  kSock4ProxyHttp = 5,
  kSock5ProxyHttp = 6,
  kHttpProxyTcp = 7,
  kSock4ProxyTcp = 8,
  kSock5ProxyTcp = 9,
  kSock5UdpTcp = 10,
};

// Where queued events go when the loop hands them on itself.
class IEventSink {
 public:
  // Delivers up to `max` queued events (popped under `queueLock`) in order, unless another thread is delivering
  // just now; true when the queue was left empty. Called on the loop thread with none of its locks held.
  virtual bool DeliverQueued(fund::lock::critical_section& queueLock, size_t max) = 0;

 protected:
  ~IEventSink() = default;
};

template <class P>
class CCommunication {
 public:
  typedef CConnHandler<P> Handler;
  typedef MsgObjImp<P> Slot;

  // A pass hands at most this many events on itself; more wake the waiter.
  static constexpr size_t kInlineEvents = 4;

  // Without a sink every event is left to the waiter (WaitForEvent).
  explicit CCommunication(MsgQueue* queue, IEventSink* sink = nullptr);
  ~CCommunication();
  CCommunication(const CCommunication&) = delete;
  CCommunication& operator=(const CCommunication&) = delete;

  // For the connection manager (one call at a time, under its lock).
  uint32_t CreateHandler(int type, const NetAddress& address, const NetAddress& proxy, const std::string& user,
                         const std::string& password);
  void CloseHandler(uint32_t id);
  void SetSpeed(uint32_t id, uint32_t divisor, uint32_t rate);
  bool SendTo(uint32_t id, const NetAddress& address, const char* data, uint32_t length) {
    return SendTo(id, address, data, length, nullptr);
  }

  // A socket lent to the thread that waits for the reply to what it sent (see CConnectionMgr::ServeLoan): that
  // thread reads it, the loop neither watches nor reads it until the loan ends.
  struct Loan {
    fund::mtshared_ptr<Handler> handler;
    uint32_t id = 0;
    SOCKET socket = INVALID_SOCKET;
    // 0 when nothing was lent.
    uint64_t token = 0;
  };
  // With `loan`, a handler that allows it (a connected HTTP reader with nothing else pending) also lends its
  // socket in the same step as the send, so the loop cannot read the reply first; loan->token stays 0 otherwise.
  bool SendTo(uint32_t id, const NetAddress& address, const char* data, uint32_t length, Loan* loan);
  // One read of a lent socket on the borrower's thread: the handler reads as on the loop, and the events it posts
  // wait in the queue for the borrower to deliver (no other thread is woken for them). The number of events
  // posted, -1 when the loan is over already; *over when it should end now (the socket closed, the queue full).
  int ReadLent(const Loan& loan, bool* over);
  // The loop has the socket back and watches it again: at once with `wake` (a reply still to come), else from its
  // next pass. The loan lets go of the handler under the handler lock, so that a handler removed meanwhile is
  // destroyed as the loop destroys handlers.
  void EndLoan(Loan& loan, bool wake);

  fund::lock::critical_section& QueueLock() { return m_queueLock; }
  // True when an event was queued since the last call (or the wait was woken), false after `ms` without.
  bool WaitForEvent(unsigned ms) { return m_queueSignal.Wait(ms); }
  // Wakes a WaitForEvent (a stop).
  void WakeWaiter() { m_queueSignal.Set(); }
  // Ends the loop thread and waits for it (the exit's network stop); the handlers stay until destruction.
  void StopLoop();

  // For the handlers, on the loop thread (or while a handler is opened).
  bool WatchRead(SOCKET s, Handler* h) { return Watch(m_readMap, s, h); }
  bool WatchWrite(SOCKET s, Handler* h) { return Watch(m_writeMap, s, h); }
  bool WatchExcept(SOCKET s, Handler* h) { return Watch(m_exceptMap, s, h); }
  bool UnwatchRead(SOCKET s) { return Unwatch(m_readMap, s); }
  bool UnwatchWrite(SOCKET s) { return Unwatch(m_writeMap, s); }
  bool UnwatchExcept(SOCKET s) { return Unwatch(m_exceptMap, s); }
  // Stops watching `s` for reading until the clock (win::GetClock()) reaches `untilMs`: a reader that may not
  // read yet (rate limit, read divisor) is not called again in the meantime, so the loop does not spin on a
  // readable socket. Watching or unwatching it for reading ends the pause.
  void PauseRead(SOCKET s, Handler* h, uint64_t untilMs);
  Slot* Current() { return m_slots.Current(); }
  // Fills the current slot's kind, id and stream flag (address 0) and queues it. For kAccepted with an accepted
  // handler, the slot carries that handler's id and the handler joins the table (it is removed again when the
  // queue refuses the event). False when the queue is full.
  bool PostEvent(Handler* h, int kind, bool stream, Handler* accepted);
  // Queues the current slot that `h` has filled itself.
  bool PostSlot(Handler* h);
  uint32_t NewHandlerId();

  // Ids still in the table (for tests).
  size_t HandlerCount();
  // Passes of the loop so far (for tests).
  uint64_t LoopPasses() const { return m_passes; }

 private:
  typedef std::map<SOCKET, Handler*> WatchMap;
  typedef std::vector<std::pair<uint32_t, SOCKET>> ReadyList;

  bool Watch(WatchMap& map, SOCKET s, Handler* h);
  bool Unwatch(WatchMap& map, SOCKET s);
  void ResumeDueReads();
  void Wake();
  bool Push(Slot* slot);
  void FlushSignal();
  void Loop(void*);
  size_t BuildSets(win::SocketSet* r, win::SocketSet* w, win::SocketSet* e);
  void Dispatch(win::SocketSet* r, win::SocketSet* w, win::SocketSet* e);
  void ProcessCloses();
  Handler* Find(uint32_t id);

  fund::lock::critical_section m_queueLock;
  fund::lock::critical_section m_watchLock;
  WatchMap m_readMap, m_writeMap, m_exceptMap;
  win::SocketSet m_cachedRead, m_cachedWrite, m_cachedExcept;
  SOCKET m_highest = 0;
  bool m_dirty = true;
  ReadyList m_readable, m_writable, m_exceptional;
  fund::lock::critical_section m_handlerLock;
  std::map<uint32_t, fund::mtshared_ptr<Handler>> m_handlers;
  MsgQueue* m_queue;
  fund::Cache<Slot> m_slots;
  std::atomic<bool> m_stop{false};
  std::vector<uint32_t> m_closeList;
  fund::lock::critical_section m_idLock;
  uint32_t m_lastId = 0;
  fund::WakeSignal m_queueSignal;
  // Sockets whose reading is paused: the handler's id and the time reading resumes (under the watch lock).
  std::map<SOCKET, std::pair<uint32_t, uint64_t>> m_paused;
  std::atomic<uint64_t> m_passes{0};
  // The last loan's token (under the handler lock).
  uint64_t m_loans = 0;
  // Until when the loop polls without sleeping (steady clock, nanoseconds): set by the loop after activity and by
  // a send that awaits its reply; m_asleep while the loop is in a wait that only readiness or Wake ends.
  std::atomic<int64_t> m_busyUntil{0};
  std::atomic<bool> m_asleep{false};
  // A send expects its reply soon: the loop polls awake for it (a sleeping loop is woken while the peer works).
  void AwaitReply();
  // The loop thread posts events (and a borrower, under the handler lock, for itself); while the loop runs a pass
  // it wakes the manager once at the end.
  std::atomic<bool> m_inPass{false};
  std::atomic<bool> m_signalPending{false};
  // Events the pass posted, and those of the last pass with ready sockets.
  std::atomic<size_t> m_passPosted{0};
  size_t m_lastPassPosted = kInlineEvents + 1;
  IEventSink* m_sink;
  // A socket pair whose reading end is always watched: a byte on it wakes the loop.
  SOCKET m_wake[2] = {INVALID_SOCKET, INVALID_SOCKET};
  std::atomic<bool> m_wakePending{false};
  std::unique_ptr<fund::Thread<fund::BindMember0<CCommunication>>> m_thread;
};

// The one build of the transport.
typedef CCommunication<MelodexBinPacket> Communication;
extern template class CCommunication<MelodexBinPacket>;

}  // namespace ZLNetwork
