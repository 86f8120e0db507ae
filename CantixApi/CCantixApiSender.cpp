/*
 * Passes queued blocks to one pooled thread, which sends them to the bridge window. Queue appends
 * a block under m_lock, starts a run if none is going and signals m_hWake; ThreadPoolRun takes
 * blocks from the front and waits on that event when the queue is empty. The lock is not held
 * while a block is sent, so a slow window holds up the run and not the callers of Queue.
 * StopThread ends the run and drops what is still queued.
 */
#include "CCantixApiSender.h"

#include <CantixApi/CBinDataIO.h>
#include <CantixCommon/CZLPAutoLock.h>
#include <CantixCommon/CZLPThreadPool.h>
#include <CantixCommon/Log.h>
#include <win/window.h>

#include <atomic>

namespace {

// A client that no window ever serves must not fill the memory: a page that keeps sending while the UI thread
// hangs loses its commands past these.
constexpr size_t kMaxQueuedBlocks = 4096;
// A block of the longest text takes 16 + 2 * 1048576 = 2097168 bytes, so 31 of them fit below this
// limit and the 32nd is refused.
constexpr size_t kMaxQueuedBytes = 64u << 20;
// Shorter than the 10000 ms one send may take, so a stop at unload can time out with a delivery
// still in hand.
constexpr unsigned long kStopWaitMs = 3000;

// Lets Made and the unload hook look for the sender without creating it, as a call to Instance
// would.
std::atomic<CCantixApiSender*> g_sender{nullptr};

// Stops the thread when the library goes away; the sender itself stays, for a thread that did not end in time.
struct StopAtUnload {
  ~StopAtUnload() {
    if (CCantixApiSender* sender = g_sender.load())
      sender->Stop(kStopWaitMs);
  }
} g_stopAtUnload;

}  // namespace

CCantixApiSender& CCantixApiSender::Instance() {
  static CCantixApiSender* sender = [] {
    auto* made = new CCantixApiSender;
    g_sender = made;
    return made;
  }();
  return *sender;
}

bool CCantixApiSender::Made() {
  return g_sender.load() != nullptr;
}

// Auto-reset and initially unsignalled: a signal set while the run is busy stays pending, so its
// next wait ends at once.
CCantixApiSender::CCantixApiSender() : m_hWake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

// True means the block was accepted, not delivered: the outcome of the send reaches only the log.
bool CCantixApiSender::Queue(ULONG_PTR kind, std::vector<BYTE> block) {
  bool start = false;
  {
    CZLPAutoLock<CZLPCritSec> hold(&m_lock);
    if (m_stopped || !m_hWake)
      return false;
    if (m_items.size() >= kMaxQueuedBlocks || m_bytes + block.size() > kMaxQueuedBytes) {
      melodex::WriteLog(melodex::kLogError, L"CCantixApiSender::Queue, queue full (%u blocks, %u bytes)",
                        unsigned(m_items.size()), unsigned(m_bytes));
      return false;
    }
    m_bytes += block.size();
    m_items.push_back(Item{kind, std::move(block)});
    // Decided under the lock, so of several threads queuing at once only one starts a run.
    if (!m_running) {
      m_running = true;
      start = true;
    }
  }
  if (start) {
    CZLPThreadPtr thread = CZLPThreadPool::Instance().GetZlpThread(this, 0);
    {
      // Must be stored before BeginThread: ThreadPoolRun reads m_thread once, at its start, and
      // returns at once if it is not valid.
      CZLPAutoLock<CZLPCritSec> hold(&m_lock);
      m_thread = thread;
    }
    if (!BeginThread(thread)) {
      melodex::WriteLog(melodex::kLogError, L"CCantixApiSender::Queue, no thread for the sender");
      CZLPAutoLock<CZLPCritSec> hold(&m_lock);
      m_items.clear();
      m_bytes = 0;
      m_running = false;
      m_thread.Release();
      return false;
    }
  }
  SetEvent(m_hWake);
  return true;
}

void CCantixApiSender::Stop(unsigned long ms) {
  {
    CZLPAutoLock<CZLPCritSec> hold(&m_lock);
    // Nothing clears this again after a Stop, so Stop is final, while StopThread alone leaves a
    // later Queue able to start a new run.
    m_stopped = true;
  }
  CZLPThreadPtr none;
  StopThread(none, ms);
}

void CCantixApiSender::StopThread(CZLPThreadPtr& thread, unsigned long ms) {
  CZLPThreadPtr own;
  {
    // Only the copy is made under the lock: the run needs the same lock to take a block and could
    // not reach its end if this method waited while holding it.
    CZLPAutoLock<CZLPCritSec> hold(&m_lock);
    own = m_thread;
  }
  TermThread();
  SetEvent(m_hWake);
  const bool ended = !own.IsValid() || own->WaitWhileBusy(ms);
  if (!ended)
    melodex::WriteLog(melodex::kLogError, L"CCantixApiSender::StopThread, the sender did not end within %u ms",
                      unsigned(ms));
  CZLPThreadSink::StopThread(own, 0);
  CZLPAutoLock<CZLPCritSec> hold(&m_lock);
  m_thread.Release();
  m_items.clear();
  m_bytes = 0;
  // A later block starts a new run (after the pool was stopped, say), but never beside a run still going.
  if (ended)
    m_running = false;
  else
    m_stopped = true;
}

unsigned CCantixApiSender::ThreadPoolRun(int) {
  CZLPThreadPtr thread;
  {
    CZLPAutoLock<CZLPCritSec> hold(&m_lock);
    thread = m_thread;
  }
  for (;;) {
    // Checked before each block, so a stop lets the current delivery finish and leaves the rest
    // undelivered.
    if (m_bTerminate || !thread.IsValid() || thread->QueryExitEvent(0))
      return 0;
    Item item;
    bool have = false;
    {
      CZLPAutoLock<CZLPCritSec> hold(&m_lock);
      if (!m_items.empty()) {
        item = std::move(m_items.front());
        m_items.pop_front();
        m_bytes -= item.block.size();
        have = true;
      }
    }
    if (have)
      Deliver(item);
    else
      QueryEvent(thread, m_hWake, true);
  }
}

void CCantixApiSender::Deliver(const Item& item) {
  HWND hwnd = FindWindowW(kCantixBridgeWindowName, kCantixBridgeWindowName);
  if (!hwnd) {
    melodex::WriteLog(melodex::kLogError, L"CCantixApiCli::FakeAsyncXmlCmd, no bridge window: command dropped");
    return;
  }
  COPYDATASTRUCT cds{item.kind, DWORD(item.block.size()), const_cast<BYTE*>(item.block.data())};
  DWORD_PTR answer = 0;
  // A zero result means failure or time-out and makes GetLastError meaningful; a result of 1 with
  // answer 0 means the window refused the block.
  const LRESULT sent = SendMessageTimeoutW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL,
                                           kCantixBridgeSendTimeoutMs, &answer);
  melodex::WriteLog(sent && answer ? melodex::kLogInfo : melodex::kLogError,
                    L"CCantixApiCli::FakeAsyncXmlCmd sent: ret: %d, answer: %d, error: %u", int(sent), int(answer),
                    sent ? 0u : unsigned(GetLastError()));
}
