// Per-thread message queues: posted and sent messages, WM_QUIT, timers, and the waits that serve them.
#include <win/clock.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "thread/ThreadExit.h"
#include "window/WindowInternal.h"

namespace win::detail {
namespace {

constexpr uint64_t kHungAfterMs = 5000;  // a thread that has not looked at its queue for this long is hung
// AddTimer raises shorter periods to this, so a timer of 0 ms cannot be due again at once and keep
// a message loop busy.
constexpr UINT kMinTimerMs = 10;

std::unordered_map<DWORD, QueuePtr>& Queues() {  // under KernelLock; lives to process exit
  static auto* queues = new std::unordered_map<DWORD, QueuePtr>();
  return *queues;
}

void ThreadEnded(const QueuePtr& q);

// Its destructor ends the queue at thread_local teardown. Normally the AtThreadExit callback has
// done so already, and the second run finds the lists empty.
struct ThreadQueue {
  QueuePtr queue;
  ~ThreadQueue() {
    if (queue)
      ThreadEnded(queue);
  }
};
thread_local ThreadQueue t_queue;
// The message whose window procedure is running on this thread, or null. InSendMessage and
// ReplyMessage depend on it.
thread_local SentMessage* t_inSend = nullptr;
thread_local DWORD t_messageTime = 0;
// Incremented before use, so the first thread timer gets id 0x7001.
std::atomic<UINT_PTR> g_nextThreadTimer{0x7000};

// Outside the kernel lock: a record's drop may free what posts or destroys windows.
void FreeDropped(const std::deque<PostedMessage>& dropped) {
  for (const PostedMessage& m : dropped)
    if (m.drop)
      m.drop(m.wParam, m.lParam);
}

// Closes a queue for good. The alive flag is cleared under the same lock under which messages are
// queued, so nothing can slip in after the lists have been emptied. May run twice for one queue.
void ThreadEnded(const QueuePtr& q) {
  DropThreadWindows(q->tid);
  std::deque<SentPtr> pending;
  std::deque<PostedMessage> dropped;
  {
    std::lock_guard lk(KernelLock());
    q->alive = false;
    auto it = Queues().find(q->tid);
    // The entry is erased only if it is still this queue: a new thread may have reused the id and
    // registered its own.
    if (it != Queues().end() && it->second == q)
      Queues().erase(it);
    // Moved out here and handled after unlocking, because replies and drop functions run code that
    // may need the kernel lock or post messages.
    pending.swap(q->sent);
    dropped.swap(q->posted);
    q->timers.clear();
    q->updates.clear();
  }
  // Nobody will serve these any more: answer 0 so their senders go on.
  for (auto& m : pending)
    ReplySent(m, 0);
  FreeDropped(dropped);
  KernelNotify();
}

// A handle of -1 selects messages without a window, a real handle that window and its descendants,
// and null leaves the filter's defaults. The descendants are listed at the time of the call, so a
// filter that is kept does not see children created later.
MessageFilter MakeFilter(HWND hwnd, UINT min, UINT max) {
  MessageFilter f;
  if (hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
    f.anyWindow = false;
    f.threadOnly = true;
  } else if (hwnd) {
    f.anyWindow = false;
    f.windows = WindowAndDescendants(hwnd);
  }
  f.min = min;
  f.max = max;
  return f;
}

// Under KernelLock: takes (or, without `remove`, copies) the next message for `f`: posted messages first, then
// WM_QUIT, then due timers (low priority, one pending per timer).
bool TakeMessage(MessageQueue& q, const MessageFilter& f, bool remove, MSG* out) {
  // Messages that do not match are skipped and keep their place. Copying into MSG leaves the drop
  // function behind, so once a message is removed its receiver owns whatever the parameters point
  // to.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (f.Matches(it->hwnd, it->message)) {
      *out = *it;
      if (remove)
        q.posted.erase(it);
      return true;
    }
  }
  uint64_t now = win::NowMs();
  // Quit is a flag rather than a queue entry: it waits until no posted message matches, ignores
  // the filter, and several PostQuitMessage calls before it is taken yield one WM_QUIT.
  if (q.quit) {
    *out = MSG{nullptr, WM_QUIT, WPARAM(q.quitCode), 0, DWORD(now), CursorPos()};
    if (remove)
      q.quit = false;
    return true;
  }
  // WM_PAINT comes after posted messages and before timers; it stays until the window is validated.
  for (auto& [hwnd, rect] : q.updates) {
    if (f.Matches(hwnd, WM_PAINT)) {
      *out = MSG{hwnd, WM_PAINT, 0, 0, DWORD(now), CursorPos()};
      return true;
    }
  }
  for (auto& t : q.timers) {
    if (t.due <= now && f.Matches(t.hwnd, WM_TIMER)) {
      *out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), DWORD(now), CursorPos()};
      // Counted from now, not from the old due time, so missed periods do not pile up. With an
      // interval of 100 and a due time of 1000, a timer taken at 1350 gives one message and is
      // next due at 1450. Without removal it stays due.
      if (remove)
        t.due = now + t.interval;
      return true;
    }
  }
  return false;
}

// Serves one message sent to the calling thread; false when there was none.
bool ServeOneSent(const QueuePtr& q) {
  SentPtr m;
  {
    std::lock_guard lk(KernelLock());
    q->lastActive = win::NowMs();
    if (q->sent.empty())
      return false;
    m = q->sent.front();
    q->sent.pop_front();
    // Set in the same locked step that takes the message off the queue. A sender that times out
    // reads it to tell whether the message can still be withdrawn.
    m->started = true;
  }
  // A function queued by RunOnWindowThread has no window procedure to call. It is answered with 0,
  // and t_inSend stays as it was.
  if (m->run) {
    m->run();
    ReplySent(m, 0);
    return true;
  }
  // The window procedure may itself send or retrieve messages and so serve another one inside this
  // call. The outer message is restored afterwards.
  SentMessage* outer = t_inSend;
  t_inSend = m.get();
  // WM_COPYDATA gets the message's own copy of the data, since the sender may have timed out and
  // released its buffer by now.
  LPARAM lp = m->msg == WM_COPYDATA && m->lParam ? reinterpret_cast<LPARAM>(&m->copy) : m->lParam;
  LRESULT r = CallWindowProcedure(m->hwnd, m->msg, m->wParam, lp);
  t_inSend = outer;
  // Has no effect if the window procedure already answered through ReplyMessage.
  ReplySent(m, r);
  return true;
}

void ServeAllSent(const QueuePtr& q) {
  while (ServeOneSent(q)) {
  }
}

// Waits for the calling thread's queue to have input of `mask` for `filter`, or the deadline.
// Returns true when input is there.
bool WaitQueue(const QueuePtr& q, UINT mask, const MessageFilter& filter, uint64_t deadline,
               const ObjectPtr* objects = nullptr, DWORD count = 0, bool waitAll = false, DWORD* objectResult = nullptr) {
  uint64_t wake;
  {
    std::lock_guard lk(KernelLock());
    // Published under the lock because MessageQueue::IsSignaled reads the mask and filter while
    // the wait is in progress.
    q->waitMask = mask;
    q->waitFilter = filter;
    // Cleared in the same locked step that computes the wake time. A timer added afterwards sets
    // it again and ends the wait, so the new due time is not missed.
    q->timersChanged = false;
    q->waiting = true;
    wake = (mask & QS_TIMER) ? q->NextTimerDue(filter) : UINT64_MAX;
  }
  uint64_t until = std::min(deadline, wake);
  DWORD ms = INFINITE;
  if (until != UINT64_MAX) {
    uint64_t now = win::NowMs();
    // A wake time already past gives 0. Long waits are cut to 0x7FFFFFFF ms, which keeps them
    // distinct from INFINITE, so a timeout can come before the deadline and callers must loop.
    ms = until > now ? DWORD(std::min<uint64_t>(until - now, 0x7FFFFFFF)) : 0;
  }
  // The queue is passed as one more object after the caller's. With two objects, results 0 and 1
  // are theirs and 2 means the queue.
  DWORD r = WaitObjects(objects, count, waitAll, ms, q.get());
  std::lock_guard lk(KernelLock());
  q->waiting = false;
  q->lastActive = win::NowMs();
  if (objectResult)
    *objectResult = r;
  // The second test catches a timer: the wait then ends by timeout at its due time, not by a
  // signal.
  return r == WAIT_OBJECT_0 + count || q->HasInput(mask, filter);
}

// The sender's wait: its message answered, or (unless blocked) a message sent to it that it must serve.
class SendWait : public KernelObject {
 public:
  // The object waited for is not owned and must outlive the wait. The sender's own queue is
  // shared, so it stays valid.
  SendWait(KernelObject* until, QueuePtr own, bool serve) : until_(until), own_(std::move(own)), serve_(serve) {}
  bool IsSignaled(DWORD tid) override { return until_->IsSignaled(tid) || (serve_ && !own_->sent.empty()); }
  bool IsPolled() const override { return until_->IsPolled(); }

 private:
  KernelObject* until_;
  QueuePtr own_;
  bool serve_;
};

// Turns a message's done flag into something WaitServingSends can wait on, and holds the message
// alive meanwhile.
class Answered : public KernelObject {
 public:
  explicit Answered(SentPtr m) : m_(std::move(m)) {}
  bool IsSignaled(DWORD) override { return m_->done; }

 private:
  SentPtr m_;
};

// Adds or replaces a timer and returns its id. A timer without a window keeps the requested id
// only if that id already exists. Asking for 5 when there is no such timer yields a fresh id such
// as 0x7001, which the caller needs for KillTimer.
UINT_PTR AddTimer(const QueuePtr& q, HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  elapse = std::max(elapse, kMinTimerMs);
  std::lock_guard lk(KernelLock());
  if (!hwnd && id) {
    bool known = std::any_of(q->timers.begin(), q->timers.end(),
                             [&](const QueueTimer& t) { return !t.hwnd && t.id == id; });
    if (!known)
      id = 0;
  }
  if (!hwnd && !id)
    id = ++g_nextThreadTimer;
  QueueTimer timer{hwnd, id, elapse, win::NowMs() + elapse, proc};
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const QueueTimer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it != q->timers.end())
    *it = timer;  // same window and id: the new timer replaces the old one
  else
    q->timers.push_back(timer);
  // The owner may be asleep with a timeout computed before this timer existed. The flag and the
  // notify make it wake and compute again.
  q->timersChanged = true;
  KernelNotify(q.get());
  return id;
}

// WM_TIMER is made up in TakeMessage from this list, so erasing the entry also cancels a tick that
// is due but not yet retrieved.
bool RemoveTimer(const QueuePtr& q, HWND hwnd, UINT_PTR id) {
  std::lock_guard lk(KernelLock());
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const QueueTimer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == q->timers.end())
    return false;
  q->timers.erase(it);
  return true;
}

bool IsTimerProc(const QueuePtr& q, TIMERPROC proc) {
  std::lock_guard lk(KernelLock());
  return std::any_of(q->timers.begin(), q->timers.end(), [&](const QueueTimer& t) { return t.proc == proc; });
}

// An absolute time lets a loop wait repeatedly without stretching the caller's timeout. INFINITE
// maps to UINT64_MAX, which the waits treat as no deadline.
uint64_t DeadlineFrom(DWORD ms) { return ms == INFINITE ? UINT64_MAX : win::NowMs() + ms; }

BOOL SendInternal(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT flags, DWORD timeout, LRESULT* result);

}  // namespace

// The window test comes first, then the message range, inclusive at both ends: 0x100 to 0x108
// accepts 0x100 and 0x108. Both limits at 0 mean no range.
bool MessageFilter::Matches(HWND hwnd, UINT msg) const {
  if (threadOnly && hwnd)
    return false;
  if (!anyWindow && !threadOnly && std::find(windows.begin(), windows.end(), hwnd) == windows.end())
    return false;
  if (min == 0 && max == 0)
    return true;
  return msg >= min && msg <= max;
}

// Takes no lock itself, so callers hold KernelLock. Its tests must agree with TakeMessage: if it
// reported input that TakeMessage does not return, GetMessageW would loop without sleeping.
bool MessageQueue::HasInput(UINT mask, const MessageFilter& f) {
  if ((mask & QS_SENDMESSAGE) && !sent.empty())
    return true;
  if (mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) {
    // Counts whatever the filter, as WM_QUIT does in TakeMessage.
    if (quit)
      return true;
    for (auto& m : posted)
      if (f.Matches(m.hwnd, m.message))
        return true;
  }
  if (mask & QS_PAINT) {
    for (auto& u : updates)
      if (f.Matches(u.first, WM_PAINT))
        return true;
  }
  if (mask & QS_TIMER) {
    uint64_t now = win::NowMs();
    for (auto& t : timers)
      if (t.due <= now && f.Matches(t.hwnd, WM_TIMER))
        return true;
  }
  return false;
}

// Sent messages wake the waiter whatever its mask, because their senders are blocked until this
// thread serves them.
bool MessageQueue::IsSignaled(DWORD) {
  // A timer set from another thread changes when the wait must wake: let the waiter recompute it.
  return HasInput(waitMask | QS_SENDMESSAGE, waitFilter) || ((waitMask & QS_TIMER) && timersChanged);
}

// UINT64_MAX means no matching timer. A time already past is returned as it is, and WaitQueue
// turns it into a wait of 0 ms.
uint64_t MessageQueue::NextTimerDue(const MessageFilter& f) const {
  uint64_t next = UINT64_MAX;
  for (auto& t : timers)
    if (f.Matches(t.hwnd, WM_TIMER))
      next = std::min(next, t.due);
  return next;
}

// A thread asleep in a wait is not hung however long it sleeps. Otherwise, with lastActive at
// 1000, it counts as hung from 6000 on, not at 5999.
bool MessageQueue::IsHung() const {
  uint64_t now = win::NowMs();  // compared without wrapping: the clock may have been swapped meanwhile
  return !waiting && now > lastActive && now - lastActive >= kHungAfterMs;
}

QueuePtr CurrentQueue() {
  // A queue is made on its thread's first use. Before that FindQueue returns null for the thread,
  // and PostThreadMessageW to it fails.
  if (!t_queue.queue) {
    auto q = std::make_shared<MessageQueue>(CurrentThreadId());
    std::lock_guard lk(KernelLock());
    q->lastActive = win::NowMs();
    Queues()[q->tid] = q;
    t_queue.queue = q;
    // Ended with the thread's other exit work, before its handle is signalled: once a waiter sees the thread
    // gone, nothing can be posted to it any more. (The thread_local's destructor is too late for that.)
    AtThreadExit([weak = std::weak_ptr<MessageQueue>(q)] {
      // The weak pointer keeps the exit callback from holding the queue alive. If the queue is
      // already gone there is nothing to end.
      if (QueuePtr ended = weak.lock())
        ThreadEnded(ended);
    });
  }
  return t_queue.queue;
}

// The shared pointer keeps the queue valid after the lock is released, even if its thread ends.
// The queueing functions then see alive as false and refuse.
QueuePtr FindQueue(DWORD tid) {
  std::lock_guard lk(KernelLock());
  auto it = Queues().find(tid);
  return it == Queues().end() ? nullptr : it->second;
}

// Removes a window's posted messages, timers and pending paint. Sent messages stay queued, so
// their senders still get an answer.
void ForgetWindowInQueue(const QueuePtr& q, HWND hwnd) {
  std::deque<PostedMessage> dropped;
  {
    std::lock_guard lk(KernelLock());
    std::erase_if(q->posted, [&](const PostedMessage& m) {
      if (m.hwnd != hwnd)
        return false;
      // Records with a drop function are copied out so that it runs after the lock is released.
      if (m.drop)
        dropped.push_back(m);
      return true;
    });
    std::erase_if(q->timers, [&](const QueueTimer& t) { return t.hwnd == hwnd; });
    std::erase_if(q->updates, [&](const std::pair<HWND, RECT>& u) { return u.first == hwnd; });
  }
  FreeDropped(dropped);
}

bool QueueSentMessage(const QueuePtr& q, const SentPtr& m) {
  {
    std::lock_guard lk(KernelLock());
    // False means nobody will ever answer, so the caller must not wait for a reply.
    if (!q->alive)
      return false;
    q->sent.push_back(m);
  }
  KernelNotify();  // everyone: a sender waiting for its answer serves sends to its own queue meanwhile
  return true;
}

// Takes over the record only on success. On false the drop function has not been called, and the
// caller still owns the data.
bool QueuePostedMessage(const QueuePtr& q, const MSG& msg, win::PostedRecordDrop drop) {
  {
    std::lock_guard lk(KernelLock());
    if (!q->alive)
      return false;
    PostedMessage posted{msg};
    posted.drop = drop;
    q->posted.push_back(posted);
  }
  KernelNotify(q.get());
  return true;
}

void ReplySent(const SentPtr& m, LRESULT result) {
  {
    std::lock_guard lk(KernelLock());
    // The first answer wins: a later one changes neither the result nor the flag, and onReply runs
    // at most once.
    if (m->done)
      return;
    m->result = result;
    m->done = true;
  }
  KernelNotify();  // everyone: the sender waits on a composite that no object's notify reaches
  // Runs on the answering thread, outside the lock, after the sender has been woken.
  if (m->onReply)
    m->onReply(result);
}

// Returns without waiting. True means queued, not run: if the thread ends first, ThreadEnded
// answers the message without calling the function. A call from the window's own thread is queued
// as well.
bool RunOnWindowThread(HWND hwnd, std::function<void()> run) {
  DWORD tid = 0;
  QueuePtr q;
  if (!run || !WindowOwner(hwnd, &tid, &q))
    return false;
  auto m = std::make_shared<SentMessage>();
  m->hwnd = hwnd;
  m->run = std::move(run);
  return QueueSentMessage(q, m);
}

bool PostInputMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, POINT pt, DWORD time) {
  DWORD tid = 0;
  QueuePtr q;
  if (!WindowOwner(hwnd, &tid, &q))
    return false;
  // The cursor moves as the message is posted, not when it is retrieved. Unlike PostMessageW, the
  // message carries the caller's position and time.
  SetCursorPos(pt.x, pt.y);
  return QueuePostedMessage(q, MSG{hwnd, msg, wParam, lParam, time, pt});
}

// Waits until the object is signalled or the deadline passes. With serve set it also answers sends
// to this thread, so two threads sending to each other do not block for ever.
bool WaitServingSends(KernelObject* until, bool serve, uint64_t deadline) {
  QueuePtr own = CurrentQueue();
  SendWait wait(until, own, serve);
  for (;;) {
    {
      std::lock_guard lk(KernelLock());
      // Tested before the deadline, so an answer that arrives just as time runs out still counts.
      if (until->IsSignaled(own->tid))
        return true;
    }
    uint64_t now = win::NowMs();
    if (deadline != UINT64_MAX && now >= deadline)
      return false;
    DWORD ms = deadline == UINT64_MAX ? INFINITE : DWORD(std::min<uint64_t>(deadline - now, 0x7FFFFFFF));
    {
      std::lock_guard lk(KernelLock());
      // Keeps IsHung from reporting this thread while it waits for someone else's answer.
      own->waiting = true;
    }
    WaitObjects(nullptr, 0, false, ms, &wait);
    {
      std::lock_guard lk(KernelLock());
      own->waiting = false;
      own->lastActive = win::NowMs();
    }
    // The wake may have come from an incoming send. Without serve such messages stay queued until
    // the thread next serves its queue.
    if (serve)
      ServeAllSent(own);
  }
}

namespace {

// The common path of SendMessageW and SendMessageTimeoutW. The result is 0 unless the window
// answered, and on FALSE the last error is set for a window of this process.
BOOL SendInternal(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT flags, DWORD timeout, LRESULT* result) {
  *result = 0;
  if (IsRemoteHandle(hwnd))
    return RemoteSend(hwnd, msg, wp, lp, flags, timeout, result);
  if (hwnd == HWND_BROADCAST) {
    for (HWND w : TopLevelWindows()) {
      LRESULT ignored;
      // Windows are served one after another, each with the full timeout: three that do not answer
      // within 1000 ms take about 3000 ms. Single results and failures are ignored.
      SendInternal(w, msg, wp, lp, flags, timeout, &ignored);
    }
    return TRUE;
  }
  DWORD tid = 0;
  QueuePtr q;
  if (!WindowOwner(hwnd, &tid, &q)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A send within one thread is a plain call: no queue, no timeout, and t_inSend is unchanged.
  // Waiting here would block the very thread that has to answer.
  if (tid == CurrentThreadId()) {
    *result = CallWindowProcedure(hwnd, msg, wp, lp);
    return TRUE;
  }
  if (flags & SMTO_ABORTIFHUNG) {
    std::lock_guard lk(KernelLock());
    if (q->IsHung()) {
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    }
  }
  // Shared between sender and queue, so a receiver still at work keeps a valid message after the
  // sender has timed out and returned.
  auto m = std::make_shared<SentMessage>();
  m->hwnd = hwnd;
  m->msg = msg;
  m->wParam = wp;
  m->lParam = lp;
  if (msg == WM_COPYDATA && lp) {
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    const BYTE* bytes = static_cast<const BYTE*>(cds->lpData);
    // The bytes are copied before queueing, so the receiver does not depend on the sender's
    // buffer.
    if (bytes && cds->cbData)
      m->data.assign(bytes, bytes + cds->cbData);
    m->copy.dwData = cds->dwData;
    m->copy.cbData = DWORD(m->data.size());
    // Points into the message's own vector, which must not be resized after this.
    m->copy.lpData = m->data.empty() ? nullptr : m->data.data();
  }
  CurrentQueue();  // the sender must be able to receive sends while it waits
  if (!QueueSentMessage(q, m)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Answered answered(m);
  if (WaitServingSends(&answered, !(flags & SMTO_BLOCK), DeadlineFrom(timeout))) {
    *result = m->result;
    return TRUE;
  }
  {
    // Not answered in time: a message not yet taken is withdrawn; one being served finishes on its own.
    std::lock_guard lk(KernelLock());
    if (!m->started)
      std::erase(q->sent, m);
    // The answer may have come between the end of the wait and this lock, and it is then used
    // rather than lost.
    if (m->done) {
      *result = m->result;
      return TRUE;
    }
  }
  SetLastError(ERROR_TIMEOUT);
  return FALSE;
}

}  // namespace
}  // namespace win::detail

using namespace win::detail;

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // A null window means a message to the calling thread itself, retrieved with a null handle.
  if (!hWnd)
    return PostThreadMessageW(CurrentThreadId(), Msg, wParam, lParam);
  if (IsRemoteHandle(hWnd))
    return RemotePost(hWnd, Msg, wParam, lParam);
  if (hWnd == HWND_BROADCAST) {
    for (HWND w : TopLevelWindows())
      PostMessageW(w, Msg, wParam, lParam);
    // TRUE even if some windows could not be posted to.
    return TRUE;
  }
  DWORD tid = 0;
  QueuePtr q;
  MSG m{hWnd, Msg, wParam, lParam, DWORD(win::NowMs()), CursorPos()};
  if (!WindowOwner(hWnd, &tid, &q) || !QueuePostedMessage(q, m)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Posts a record together with the function that frees it if it is discarded unretrieved. A
// broadcast is refused because several queues would each free the same record. On FALSE the caller
// keeps ownership.
BOOL win::PostMessageOwning(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, PostedRecordDrop drop) {
  if (!hWnd || hWnd == HWND_BROADCAST || IsRemoteHandle(hWnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD tid = 0;
  QueuePtr q;
  MSG m{hWnd, Msg, wParam, lParam, DWORD(win::NowMs()), CursorPos()};
  if (!WindowOwner(hWnd, &tid, &q) || !QueuePostedMessage(q, m, drop)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  QueuePtr q = FindQueue(idThread);
  MSG m{nullptr, Msg, wParam, lParam, DWORD(win::NowMs()), CursorPos()};
  // Fails for an unknown thread, one that has not yet used its queue, and one that has ended.
  if (!q || !QueuePostedMessage(q, m)) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

// A failed send returns 0, just as a window procedure may, so the two cannot be told apart by the
// result.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  SendInternal(hWnd, Msg, wParam, lParam, SMTO_NORMAL, INFINITE, &r);
  return r;
}

LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult) {
  LRESULT r = 0;
  BOOL ok = SendInternal(hWnd, Msg, wParam, lParam, fuFlags, uTimeout, &r);
  // Zeroed on failure, so the caller does not read a stale value.
  if (lpdwResult)
    *lpdwResult = ok ? DWORD_PTR(r) : 0;
  return ok ? TRUE : 0;
}

BOOL SendNotifyMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (IsRemoteHandle(hWnd)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  DWORD tid = 0;
  QueuePtr q;
  if (!WindowOwner(hWnd, &tid, &q)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // On the window's own thread the call has finished on return. For another thread the message is
  // queued, nobody waits, and the answer is dropped.
  if (tid == CurrentThreadId()) {
    CallWindowProcedure(hWnd, Msg, wParam, lParam);
    return TRUE;
  }
  auto m = std::make_shared<SentMessage>();
  m->hwnd = hWnd;
  m->msg = Msg;
  m->wParam = wParam;
  m->lParam = lParam;
  if (!QueueSentMessage(q, m)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (hWnd && hWnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  QueuePtr q = CurrentQueue();
  // Sends are served first, and before the lock is taken, since this runs window procedures. It
  // happens even if no posted message is found.
  ServeAllSent(q);
  MessageFilter f = MakeFilter(hWnd, wMsgFilterMin, wMsgFilterMax);
  std::lock_guard lk(KernelLock());
  q->lastActive = win::NowMs();
  MSG m;
  if (!TakeMessage(*q, f, (wRemoveMsg & PM_REMOVE) != 0, &m))
    return FALSE;
  if (lpMsg)
    *lpMsg = m;
  t_messageTime = m.time;
  // Key state changes only with removal, so a key-down that was merely peeked does not yet show in
  // GetKeyState.
  if (wRemoveMsg & PM_REMOVE)
    NoteRetrievedMessage(m);
  return TRUE;
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // An error is -1, not FALSE, so a loop that tests for nonzero takes it for a message.
    return -1;
  }
  if (hWnd && hWnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  QueuePtr q = CurrentQueue();
  for (;;) {
    ServeAllSent(q);
    // Rebuilt on each pass, because sends served meanwhile may have created or destroyed child
    // windows.
    MessageFilter f = MakeFilter(hWnd, wMsgFilterMin, wMsgFilterMax);
    {
      std::lock_guard lk(KernelLock());
      q->lastActive = win::NowMs();
      if (TakeMessage(*q, f, true, lpMsg)) {
        t_messageTime = lpMsg->time;
        NoteRetrievedMessage(*lpMsg);
        return lpMsg->message == WM_QUIT ? FALSE : TRUE;
      }
    }
    // The result is not needed: the loop serves sends and looks for a message again whatever ended
    // the wait.
    WaitQueue(q, QS_ALLINPUT, f, UINT64_MAX);
  }
}

BOOL TranslateMessage(const MSG* lpMsg) { return FALSE; }  // no keyboard: nothing to translate

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg)
    return 0;
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    // Only a callback that a live timer of this thread holds is called, never an address from a posted message.
    auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
    // A timer killed between retrieval and dispatch is no longer in the list, so its callback is
    // skipped.
    if (IsTimerProc(CurrentQueue(), proc))
      proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, DWORD(win::NowMs()));
    return 0;
  }
  // Thread messages have no window procedure. The message loop itself has to handle them before
  // dispatching.
  if (!lpMsg->hwnd)
    return 0;
  DWORD tid = 0;
  QueuePtr q;
  if (!WindowOwner(lpMsg->hwnd, &tid, &q)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A window procedure runs on the thread that owns the window, so a message copied to another
  // thread is refused here.
  if (tid != CurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  return CallWindowProcedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

void PostQuitMessage(int nExitCode) {
  QueuePtr q = CurrentQueue();
  {
    std::lock_guard lk(KernelLock());
    // Does not end the loop at once: matching posted messages are still delivered first. A second
    // call before WM_QUIT is taken replaces the exit code.
    q->quit = true;
    q->quitCode = nExitCode;
  }
  KernelNotify(q.get());
}

BOOL WaitMessage() {
  QueuePtr q = CurrentQueue();
  MessageFilter all;
  for (;;) {
    ServeAllSent(q);
    {
      std::lock_guard lk(KernelLock());
      // Sent messages are left out: they have just been served and give the caller nothing to
      // retrieve. Input already queued returns at once.
      if (q->HasInput(QS_ALLINPUT & ~QS_SENDMESSAGE, all))
        return TRUE;
    }
    WaitQueue(q, QS_ALLINPUT, all, UINT64_MAX);
  }
}

DWORD GetQueueStatus(UINT flags) {
  QueuePtr q = CurrentQueue();
  MessageFilter all;
  DWORD status = 0;
  std::lock_guard lk(KernelLock());
  for (UINT bit : {QS_POSTMESSAGE, QS_SENDMESSAGE, QS_TIMER, QS_PAINT})
    if ((flags & bit) && q->HasInput(bit, all))
      status |= bit;
  if ((flags & QS_ALLPOSTMESSAGE) && q->HasInput(QS_POSTMESSAGE, all))
    status |= QS_ALLPOSTMESSAGE;
  // Both halves carry the same bits: what is in the queue now, with no separate record of what
  // arrived since the last call.
  return MAKELONG(status, status);
}

BOOL GetInputState() { return FALSE; }  // no keyboard or mouse input ever queues

DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags) {
  // One place is kept for the queue itself: with MAXIMUM_WAIT_OBJECTS at 64, up to 63 handles are
  // accepted.
  if (nCount > MAXIMUM_WAIT_OBJECTS - 1 || (nCount && !pHandles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<ObjectPtr> objects;
  for (DWORD i = 0; i < nCount; ++i) {
    // Holding references keeps the objects alive for the whole wait, even if another thread closes
    // the handles.
    ObjectPtr o = ReferenceHandle(pHandles[i]);
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(o));
  }
  bool waitAll = (dwFlags & MWMO_WAITALL) != 0;
  QueuePtr q = CurrentQueue();
  MessageFilter all;
  uint64_t deadline = DeadlineFrom(dwMilliseconds);
  // Sends are served in the loop and reported through the served flag, so the queue test leaves
  // them out.
  UINT inputMask = dwWakeMask & ~QS_SENDMESSAGE;
  for (;;) {
    bool served = false;
    while (ServeOneSent(q))
      served = true;
    // Serving a send ends the wait only if the caller asked for QS_SENDMESSAGE. Otherwise it goes
    // on until the same deadline.
    if (served && (dwWakeMask & QS_SENDMESSAGE))
      return WAIT_OBJECT_0 + nCount;
    {
      std::lock_guard lk(KernelLock());
      // Queue input is tested before the handles, so it is reported first when both are ready.
      if (q->HasInput(inputMask, all))
        return WAIT_OBJECT_0 + nCount;
    }
    DWORD r = WAIT_TIMEOUT;
    WaitQueue(q, dwWakeMask | QS_SENDMESSAGE, all, deadline, objects.data(), nCount, waitAll, &r);
    // With three handles, 0 to 2 is a signalled object and 0x80 to 0x82 an abandoned mutex. A
    // result of 3 means the queue woke, and the loop looks at why.
    if (r < WAIT_OBJECT_0 + nCount || (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + nCount))
      return r;
    // WaitQueue also times out when a timer is due or a long wait was cut short, so the timeout
    // counts only once the deadline has passed.
    if (r == WAIT_TIMEOUT && deadline != UINT64_MAX && win::NowMs() >= deadline) {
      std::lock_guard lk(KernelLock());
      return q->HasInput(inputMask, all) ? WAIT_OBJECT_0 + nCount : WAIT_TIMEOUT;
    }
  }
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask) {
  return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask, fWaitAll ? MWMO_WAITALL : 0);
}

BOOL InSendMessage() { return t_inSend != nullptr; }

DWORD InSendMessageEx(LPVOID) {
  return t_inSend ? ISMEX_SEND : ISMEX_NOSEND;
}

// Releases the sender while the window procedure goes on working. The value it returns later is
// ignored by ReplySent. Outside a send from another thread this returns FALSE.
BOOL ReplyMessage(LRESULT lResult) {
  if (!t_inSend)
    return FALSE;
  // A non-owning pointer: the message stays alive while it is being served.
  SentPtr self(SentPtr{}, t_inSend);
  ReplySent(self, lResult);
  return TRUE;
}

DWORD GetMessageTime() { return t_messageTime; }

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  QueuePtr q;
  if (hWnd) {
    DWORD tid = 0;
    if (!WindowOwner(hWnd, &tid, &q)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  } else {
    q = CurrentQueue();
  }
  UINT_PTR id = AddTimer(q, hWnd, nIDEvent, uElapse, lpTimerFunc);
  // Zero means failure to the caller, so a window timer with id 0 is reported as 1. It is stored
  // under 0, and its WM_TIMER carries 0.
  return hWnd && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  QueuePtr q;
  if (hWnd) {
    DWORD tid = 0;
    if (!WindowOwner(hWnd, &tid, &q)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  } else {
    q = CurrentQueue();
  }
  // Window and id must both match, so a window's timer is not found through a null handle.
  if (!RemoveTimer(q, hWnd, uIDEvent)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
