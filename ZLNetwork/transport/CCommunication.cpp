#include <ZLNetwork/CCommunication.h>
#include <ZLNetwork/CHttpClient.h>
#include <ZLNetwork/CHttpProxy.h>
#include <ZLNetwork/CSock4Proxy.h>
#include <ZLNetwork/CSock5Proxy.h>
#include <ZLNetwork/CTcpClient.h>
#include <ZLNetwork/CTcpServer.h>
#include <ZLNetwork/CUdp.h>
#include <fcntl.h>

#include <ZLNetwork/SpareCpu.h>
#include <win/clock.h>
#include <win/thread.h>

#include <chrono>
#include <new>

namespace ZLNetwork {

namespace {
const unsigned kSlotCount = 256 + 20;
// After a pass with ready sockets the loop polls without sleeping for this long: the reply to the next request
// of a request/response exchange usually comes within it, and a thread asleep in poll takes several
// microseconds to wake. It trades a bounded amount of CPU after activity for latency, and only while a processor
// has nothing else to run (fund::SpareCpu): on a busy machine the spin would take a processor from work waiting
// for it. Real time, since nothing but speed depends on it and a held test clock must not make it spin for good.
constexpr std::chrono::microseconds kBusyPoll(100);
// After a request went out the loop polls awake for its reply for at most this long, under the same rule: a
// sleeping loop is woken at the send, while the peer works on the request, so that the reply does not also wait
// for the loop to wake (on an idle machine a sleeping thread can take tens of microseconds to run again). The
// first pass that posts events ends it.
constexpr std::chrono::microseconds kAwaitReply(500);

// Set while a borrower's read runs on this thread: the events it posts are counted here and delivered by the
// borrower itself, so no other thread is woken for them.
thread_local size_t* t_borrowerPosted = nullptr;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}

template <class P>
CCommunication<P>::CCommunication(MsgQueue* queue, IEventSink* sink)
    : m_queue(queue), m_slots(kSlotCount), m_sink(sink) {
  win::SockZero(&m_cachedRead);
  win::SockZero(&m_cachedWrite);
  win::SockZero(&m_cachedExcept);
  WSADATA data;
  WSAStartup(0x0101, &data);
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_wake) != 0)
    m_wake[0] = m_wake[1] = INVALID_SOCKET;
  m_thread.reset(new fund::Thread<fund::BindMember0<CCommunication>>(this, &CCommunication::Loop));
  m_thread->start();
}

template <class P>
void CCommunication<P>::StopLoop() {
  m_stop = true;
  Wake();
  m_thread.reset();
}

template <class P>
CCommunication<P>::~CCommunication() {
  // The loop thread is joined here (before any handler is released), so no handler runs after destruction.
  StopLoop();
  {
    fund::lock::scoped_lock<> hold(m_handlerLock);
    m_handlers.clear();
  }
  sock::Close(m_wake[0]);
  sock::Close(m_wake[1]);
  WSACleanup();
}

template <class P>
uint32_t CCommunication<P>::CreateHandler(int type, const NetAddress& address, const NetAddress& proxy,
                                          const std::string& user, const std::string& password) {
  typedef CTcpClient<P> Tcp;
  typedef CHttpClient<P> Http;
  Handler* made = nullptr;
  switch (type) {
    case kUdp: made = new (std::nothrow) CUdp<P>(this); break;
    case kHttpClient: made = new (std::nothrow) Http(this); break;
    case kTcpClient: made = new (std::nothrow) Tcp(this); break;
    case kTcpServer: made = new (std::nothrow) CTcpServer<P>(this); break;
    case kHttpProxyHttp: made = new (std::nothrow) CHttpProxy<P, Http>(this); break;
    case kSock4ProxyHttp: made = new (std::nothrow) CSock4Proxy<P, Http>(this); break;
    case kSock5ProxyHttp: made = new (std::nothrow) CSock5Proxy<P, Http>(this, 1); break;
    case kHttpProxyTcp: made = new (std::nothrow) CHttpProxy<P, Tcp>(this); break;
    case kSock4ProxyTcp: made = new (std::nothrow) CSock4Proxy<P, Tcp>(this); break;
    case kSock5ProxyTcp: made = new (std::nothrow) CSock5Proxy<P, Tcp>(this, 1); break;
    case kSock5UdpTcp: made = new (std::nothrow) CSock5Proxy<P, Tcp>(this, 3); break;
    default: break;
  }
  fund::mtshared_ptr<Handler> handler(made);
  if (made) {
    bool opened = type <= kTcpServer ? made->Open(address) : made->ConnectVia(address, proxy, user, password);
    if (!opened)
      handler.reset(nullptr);
  }
  uint32_t id = NewHandlerId();  // used up even when the handler could not be made
  if (!handler.get())
    return 0;
  {
    fund::lock::scoped_lock<> hold(m_handlerLock);
    handler->m_id = id;
    m_handlers[id] = handler;
    fund::lock::scoped_lock<> watch(m_watchLock);
    m_dirty = true;  // the next rebuild sees the id in the table
  }
  Wake();
  return id;
}

template <class P>
void CCommunication<P>::CloseHandler(uint32_t id) {
  {
    fund::lock::scoped_lock<> hold(m_handlerLock);
    m_closeList.push_back(id);
  }
  Wake();
}

template <class P>
void CCommunication<P>::SetSpeed(uint32_t id, uint32_t divisor, uint32_t rate) {
  fund::lock::scoped_lock<> hold(m_handlerLock);
  Handler* h = Find(id);
  if (!h)
    return;
  h->m_readDivisor = divisor;
  h->m_rateLimit = rate >= 1 && rate <= 99 ? 100 : rate;
}

template <class P>
bool CCommunication<P>::SendTo(uint32_t id, const NetAddress& address, const char* data, uint32_t length,
                               Loan* loan) {
  bool sent, lent = false;
  {
    fund::lock::scoped_lock<> hold(m_handlerLock);
    Handler* h = Find(id);
    sent = h && h->Send(address, data, length);
    if (sent && loan && !h->m_lent) {
      const SOCKET s = h->LendableSocket();
      if (s != INVALID_SOCKET) {
        h->m_lent = loan->token = ++m_loans;
        loan->handler = m_handlers[id];
        loan->id = id;
        loan->socket = s;
        Unwatch(m_readMap, s);
        lent = true;
      }
    }
  }
  // A borrower waits for its reply itself: the loop is not kept awake for it.
  if (sent && !lent && fund::SpareCpu())
    AwaitReply();
  return sent;
}

template <class P>
int CCommunication<P>::ReadLent(const Loan& loan, bool* over) {
  fund::lock::scoped_lock<> hold(m_handlerLock);
  Handler* h = loan.handler.get();
  if (!h || h->m_lent != loan.token || !Find(loan.id)) {
    *over = true;
    return -1;
  }
  size_t posted = 0;
  t_borrowerPosted = &posted;
  const bool read = h->OnRead(loan.socket);
  t_borrowerPosted = nullptr;
  // Closed by the read (the peer ended, or the bytes were no reply): nothing more to wait for on it.
  *over = !read || h->LendableSocket() != loan.socket;
  return static_cast<int>(posted);
}

template <class P>
void CCommunication<P>::EndLoan(Loan& loan, bool wake) {
  bool watched = false;
  {
    fund::lock::scoped_lock<> hold(m_handlerLock);
    Handler* h = loan.handler.get();
    if (h && h->m_lent == loan.token) {
      h->m_lent = 0;
      // A handler gone from the table, or whose socket closed, is not watched again.
      if (Find(loan.id) && h->LendableSocket() == loan.socket) {
        fund::lock::scoped_lock<> watch(m_watchLock);
        m_readMap[loan.socket] = h;
        m_dirty = true;
        watched = true;
      }
    }
    loan = Loan();
  }
  if (watched && wake)
    Wake();
}

template <class P>
void CCommunication<P>::AwaitReply() {
  const int64_t until = SteadyNs() + std::chrono::nanoseconds(kAwaitReply).count();
  int64_t current = m_busyUntil.load(std::memory_order_relaxed);
  while (current < until && !m_busyUntil.compare_exchange_weak(current, until)) {
  }
  // Seen by the loop's look after it marks itself asleep, or this sees the mark (both sequentially consistent).
  if (m_asleep.load())
    Wake();
}

template <class P>
size_t CCommunication<P>::HandlerCount() {
  fund::lock::scoped_lock<> hold(m_handlerLock);
  return m_handlers.size();
}

template <class P>
bool CCommunication<P>::Watch(WatchMap& map, SOCKET s, Handler* h) {
  {
    fund::lock::scoped_lock<> hold(m_watchLock);
    map[s] = h;
    if (&map == &m_readMap)
      m_paused.erase(s);
    m_dirty = true;
  }
  Wake();
  return true;
}

template <class P>
bool CCommunication<P>::Unwatch(WatchMap& map, SOCKET s) {
  fund::lock::scoped_lock<> hold(m_watchLock);
  if (map.erase(s))
    m_dirty = true;
  if (&map == &m_readMap)
    m_paused.erase(s);
  return true;
}

template <class P>
void CCommunication<P>::PauseRead(SOCKET s, Handler* h, uint64_t untilMs) {
  fund::lock::scoped_lock<> hold(m_watchLock);
  m_readMap.erase(s);
  m_paused[s] = std::make_pair(h->m_id, untilMs);
  m_dirty = true;
}

template <class P>
void CCommunication<P>::ResumeDueReads() {
  fund::lock::scoped_lock<> hold(m_handlerLock);
  fund::lock::scoped_lock<> watch(m_watchLock);
  if (m_paused.empty())
    return;
  uint64_t now = win::NowMs();
  for (auto it = m_paused.begin(); it != m_paused.end();) {
    if (it->second.second > now) {
      ++it;
      continue;
    }
    // Only a handler still in the table reads again; a removed one's socket is gone with it.
    auto found = m_handlers.find(it->second.first);
    if (found != m_handlers.end()) {
      m_readMap[it->first] = found->second.get();
      m_dirty = true;
    }
    it = m_paused.erase(it);
  }
}

template <class P>
void CCommunication<P>::Wake() {
  // One byte is enough to wake the loop; more would only fill the pair.
  if (m_wake[1] != INVALID_SOCKET && !m_wakePending.exchange(true)) {
    char byte = 1;
    (void)!write(m_wake[1], &byte, 1);
  }
}

template <class P>
uint32_t CCommunication<P>::NewHandlerId() {
  fund::lock::scoped_lock<> hold(m_idLock);
  return ++m_lastId;
}

template <class P>
typename CCommunication<P>::Handler* CCommunication<P>::Find(uint32_t id) {
  auto it = m_handlers.find(id);
  return it == m_handlers.end() ? nullptr : it->second.get();
}

template <class P>
bool CCommunication<P>::Push(Slot* slot) {
  bool pushed;
  {
    fund::lock::scoped_lock<> hold(m_queueLock);
    pushed = m_queue->Push(slot);
  }
  if (!pushed)
    return false;
  m_slots.Advance();
  if (t_borrowerPosted) {
    ++*t_borrowerPosted;
    return true;
  }
  // Inside a pass of the loop the manager is woken once, when the pass has posted all it has (a head and its
  // body then arrive together); elsewhere at once, and at once too when it is awake for the pass anyway.
  if (m_inPass)
    ++m_passPosted;
  if (m_inPass && !m_queueSignal.Spinning())
    m_signalPending = true;
  else
    m_queueSignal.Set();
  return true;
}

template <class P>
bool CCommunication<P>::PostEvent(Handler* h, int kind, bool stream, Handler* accepted) {
  Slot* slot = m_slots.Current();
  slot->kind = kind;
  slot->handlerId = h->m_id;
  slot->stream = stream ? 1 : 0;
  slot->ip = 0;
  slot->port = 0;
  if (kind != kMsgAccepted || !accepted)
    return Push(slot);
  slot->handlerId = accepted->m_id;
  {
    fund::lock::scoped_lock<> hold(m_handlerLock);
    m_handlers[accepted->m_id] = fund::mtshared_ptr<Handler>(accepted);
    fund::lock::scoped_lock<> watch(m_watchLock);
    m_dirty = true;
  }
  if (Push(slot))
    return true;
  fund::lock::scoped_lock<> hold(m_handlerLock);
  m_closeList.push_back(accepted->m_id);
  return false;
}

template <class P>
bool CCommunication<P>::PostSlot(Handler* h) {
  Slot* slot = m_slots.Current();
  slot->handlerId = h->m_id;
  return Push(slot);
}

template <class P>
void CCommunication<P>::ProcessCloses() {
  if (m_closeList.empty())
    return;
  std::vector<uint32_t> ids;
  ids.swap(m_closeList);
  {
    fund::lock::scoped_lock<> watch(m_watchLock);
    m_dirty = true;
  }
  for (uint32_t id : ids)
    m_handlers.erase(id);  // the last reference closes the socket
}

template <class P>
size_t CCommunication<P>::BuildSets(win::SocketSet* r, win::SocketSet* w, win::SocketSet* e) {
  fund::lock::scoped_lock<> hold(m_handlerLock);
  fund::lock::scoped_lock<> watch(m_watchLock);
  if (m_dirty) {
    m_dirty = false;
    m_highest = 0;
    struct {
      WatchMap* map;
      win::SocketSet* set;
    } kinds[3] = {{&m_readMap, &m_cachedRead}, {&m_writeMap, &m_cachedWrite}, {&m_exceptMap, &m_cachedExcept}};
    for (auto& k : kinds) {
      win::SockZero(k.set);
      for (auto& entry : *k.map) {
        if (entry.first > m_highest)
          m_highest = entry.first;
        if (m_handlers.count(entry.second->m_id) && k.set->fd_count < win::kSocketSetSize - 1)
          win::SockSet(entry.first, k.set);
      }
    }
  }
  *r = m_cachedRead;
  *w = m_cachedWrite;
  *e = m_cachedExcept;
  return m_readMap.size() + m_writeMap.size() + m_exceptMap.size();
}

template <class P>
void CCommunication<P>::Dispatch(win::SocketSet* r, win::SocketSet* w, win::SocketSet* e) {
  m_readable.clear();
  m_writable.clear();
  m_exceptional.clear();
  {
    fund::lock::scoped_lock<> hold(m_handlerLock);
    fund::lock::scoped_lock<> watch(m_watchLock);
    struct {
      WatchMap* map;
      win::SocketSet* set;
      ReadyList* ready;
    } kinds[3] = {{&m_readMap, r, &m_readable}, {&m_writeMap, w, &m_writable}, {&m_exceptMap, e, &m_exceptional}};
    for (auto& k : kinds)
      for (auto& entry : *k.map)
        if (win::SockIsSet(entry.first, k.set))
          k.ready->push_back(std::make_pair(entry.second->m_id, entry.first));
  }
  for (;;) {
    bool again = false;
    {
      fund::lock::scoped_lock<> hold(m_handlerLock);
      ProcessCloses();
      for (auto& pair : m_readable) {
        // A copy keeps the handler alive while it runs, even if a close removes it meanwhile.
        auto it = m_handlers.find(pair.first);
        if (it == m_handlers.end())
          continue;
        fund::mtshared_ptr<Handler> keep(it->second);
        // Lent after the select saw it ready: the borrower reads it.
        if (keep->m_lent)
          continue;
        if (!keep->OnRead(pair.second))
          again = true;
      }
    }
    if (!again || m_stop)
      break;
    // The event queue is full: wake the manager and wait for it to take some events out.
    FlushSignal();
    Sleep(30);
  }
  fund::lock::scoped_lock<> hold(m_handlerLock);
  ProcessCloses();
  for (auto& pair : m_writable) {
    auto it = m_handlers.find(pair.first);
    if (it != m_handlers.end()) {
      fund::mtshared_ptr<Handler> keep(it->second);
      keep->OnWrite(pair.second);
    }
  }
  for (auto& pair : m_exceptional) {
    auto it = m_handlers.find(pair.first);
    if (it != m_handlers.end()) {
      fund::mtshared_ptr<Handler> keep(it->second);
      keep->OnExcept(pair.second);
    }
  }
}

template <class P>
void CCommunication<P>::Loop(void*) {
  win::SocketSet r, w, e;
  while (!m_stop) {
    ++m_passes;
    ResumeDueReads();
    BuildSets(&r, &w, &e);
    if (m_wake[0] != INVALID_SOCKET)
      win::SockSet(m_wake[0], &r);
    bool busy = SteadyNs() < m_busyUntil.load(std::memory_order_relaxed);
    if (!busy) {
      m_asleep.store(true);
      busy = SteadyNs() < m_busyUntil.load();  // a send that came meanwhile
    }
    timeval tv{0, busy ? 0 : 10000};
    int ready = win::SelectSockets(0, &r, &w, &e, &tv);
    m_asleep.store(false, std::memory_order_relaxed);
    if (ready < 0) {
      Sleep(1);
      fund::lock::scoped_lock<> hold(m_handlerLock);
      ProcessCloses();
      continue;
    }
    if (m_wake[0] != INVALID_SOCKET && win::SockIsSet(m_wake[0], &r)) {
      char drain[64];
      while (read(m_wake[0], drain, sizeof(drain)) > 0) {
      }
      // Cleared only after the drain: a wake-up that came in between would otherwise be read away here while its
      // flag stays set, and every later Wake() would then write nothing (the loop woke only by its time-out).
      m_wakePending = false;
      win::SockClr(m_wake[0], &r);
      --ready;
    }
    if (ready <= 0) {
      fund::lock::scoped_lock<> hold(m_handlerLock);
      ProcessCloses();
      continue;
    }
    // When the last pass with ready sockets posted more events than it hands on itself, this one likely does
    // too: the manager wakes while the pass runs, not after it. Passes that only gather bytes (a slow body) or
    // post a small reply do not wake it in vain; nor is it kept awake while no processor is to spare.
    const bool spare = fund::SpareCpu();
    if (m_lastPassPosted > kInlineEvents && spare)
      m_queueSignal.Announce();
    m_passPosted = 0;
    m_inPass = true;
    Dispatch(&r, &w, &e);
    m_inPass = false;
    const size_t posted = m_passPosted;
    // A pass that posted events answered what a send awaited: from here only the short poll after activity. One
    // that only gathered bytes leaves a longer wait for a reply standing.
    const int64_t after = spare ? SteadyNs() + std::chrono::nanoseconds(kBusyPoll).count() : 0;
    if (posted > 0)
      m_busyUntil.store(after, std::memory_order_relaxed);
    else if (m_busyUntil.load(std::memory_order_relaxed) < after)
      m_busyUntil.store(after, std::memory_order_relaxed);
    m_lastPassPosted = posted;
    // A small pass's events go on from here (unless the dispatch thread is at work), so no other thread has to
    // wake for them; so do a large pass's while no processor is to spare, since the dispatch thread could then
    // only take its turn on one that the loop's own work is waiting for.
    if (m_sink && posted > 0 && (posted <= kInlineEvents || !spare) && m_signalPending &&
        m_sink->DeliverQueued(m_queueLock, posted))
      m_signalPending = false;
    if (!m_signalPending)
      m_queueSignal.Withdraw();
    FlushSignal();
  }
}

template <class P>
void CCommunication<P>::FlushSignal() {
  if (m_signalPending.exchange(false))
    m_queueSignal.Set();
}

template class CCommunication<MelodexBinPacket>;

}  // namespace ZLNetwork
