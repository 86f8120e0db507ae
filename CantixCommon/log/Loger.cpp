#include "log/Loger.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/CZLPThreadPool.h>
#include <CantixCommon/PlatformSdkWrapper.h>
#include <win/clock.h>
#include <win/module.h>
#include <win/registry.h>
#include <win/shell.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/thread.h>
#include <win/window.h>

#include "log/FileLogProvider.h"
#include "log/LogAssert.h"
#include <CantixCommon/LogRedaction.h>
#include "log/MemoryLogProvider.h"

namespace melodex {
namespace {

constexpr wchar_t kConfigKey[] = L"SOFTWARE\\Norvane\\Vocora\\LogConfig";
constexpr wchar_t kCreateKey[] = L"SOFTWARE\\NORVANE\\Vocora\\LogConfig";

bool ReadMask(HKEY key, const wchar_t* name, DWORD& out) {
  DWORD value = 0, type = 0, size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      size != sizeof value)
    return false;
  out = value;
  return true;
}

// The executable's file version from its version record: major, minor and the third number.
void ExeVersion(unsigned& major, unsigned& minor, unsigned& third) {
  major = minor = third = 0;
  auto* dll = static_cast<IVersionDll*>(CreatePltfrmSdkItf(ePlatformSdk_Version));
  if (!dll)
    return;
  WCHAR path[MAX_PATH * 4] = {};
  if (GetModuleFileNameW(nullptr, path, MAX_PATH * 4) != 0) {
    DWORD handle = 0;
    DWORD size = dll->GetFileVersionInfoSizeW(path, &handle);
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (size && dll->GetFileVersionInfoW(path, handle, size, block.data()) &&
        dll->VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &len) && fixed) {
      major = fixed->dwFileVersionMS >> 16;
      minor = fixed->dwFileVersionMS & 0xFFFF;
      third = fixed->dwFileVersionLS >> 16;
    }
  }
  dll->Release();
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is the atomic itself");

// Returns when woken, when `word` no longer holds `expected`, or after `ms`.
void FutexWait(std::atomic<int>& word, int expected, unsigned ms) {
  timespec rel{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, expected, &rel, nullptr, 0);
}

void FutexWake(std::atomic<int>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// The one store-load race between callers and the worker: a caller marks its line written and then looks
// whether a drain job is posted; the worker ending its job clears that flag and then looks for written lines.
// One of the two must see the other's store. The worker ends its job about once a second of silence, callers
// write every line: the worker pays for both sides with a process-wide barrier (membarrier), and a caller then
// needs no fence of its own, only the compiler's. Without membarrier both sides fence.
bool ProcessBarrierRegistered() {
  static const bool registered =
      syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 &&
      syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
  return registered;
}

const bool g_callerFences = !ProcessBarrierRegistered();

inline void CallerFence() {
  if (g_callerFences)
    std::atomic_thread_fence(std::memory_order_seq_cst);
  else
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void WorkerFence() {
  if (g_callerFences || syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0)
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Names the thread that holds the drain lock while it holds it.
struct DrainOwner {
  explicit DrainOwner(std::atomic<DWORD>& owner) : owner(owner) {
    owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
  }
  ~DrainOwner() { owner.store(0, std::memory_order_relaxed); }
  std::atomic<DWORD>& owner;
};

// A slot's text grown by a very long line is given back rather than kept for the next lap.
constexpr size_t kKeptTextChars = 16384;

}  // namespace

std::atomic<bool> Loger::m_bValid{true};
std::atomic<unsigned long> g_logLevels{0xFFFFFFFFul};

CZLPCritSec& Loger::CreationLock() {
  static CZLPCritSec* lock = new CZLPCritSec;
  return *lock;
}

std::wstring LogCacheRoot() {
  return CCachePathMgr::Instance().GetCachePath();
}

std::wstring LogExeName() {
  std::wstring path = win::Utf8ToWide(win::ProgramPath());
  size_t slash = path.find_last_of(L"/\\");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

LogerPtr Loger::Instance() {
  // The logger is never destroyed: threads still running at process exit may be in the middle of a line, and
  // callers hold no reference (they keep a plain pointer). At exit the outputs are closed (Shutdown) in the
  // order a static holder would have been destroyed; the object and its ring stay for such late callers.
  static LogerPtr* holder = new LogerPtr;
  struct Closer {
    ~Closer() {
      Loger* logger;
      {
        CZLPAutoLock<CZLPCritSec> guard(&CreationLock());
        logger = holder->Get();
      }
      if (logger)
        logger->Shutdown();
    }
  };
  static Closer closer;
  CZLPAutoLock<CZLPCritSec> guard(&CreationLock());
  if (!holder->IsValid() && m_bValid.load()) {
    *holder = new Loger;
    (*holder)->InitThread();
  }
  return *holder;
}

Loger::Loger() : m_slots(new Slot[kSlots]), m_seq(new std::atomic<uint64_t>[kSlots]) {
  m_masks[0] = 0;
  m_masks[1] = 12;
  m_masks[2] = 0xFFFFFFFF;
  for (size_t i = 0; i < kSlots; ++i)
    m_seq[i].store(i, std::memory_order_relaxed);
}

Loger::~Loger() {
  Shutdown();
}

void Loger::Shutdown() {
  if (m_shutDown.exchange(true))
    return;
  m_bReady = false;
  CZLPThreadPtr watch = WatchThread();
  StopThread(watch, 3000);
  m_stopping = true;
  WakeWorker();
  BoostAsyncThread::StopLogThread(3000);
  {
    // Lines written before the stop still reach the outputs, unless the worker is stuck in a job.
    std::unique_lock<std::mutex> own(m_drainLock, std::try_to_lock);
    if (own)
      DrainWritten();
  }
  for (auto& provider : m_providers)
    provider->close();
  m_providers.clear();
  if (m_hEvent)
    CloseHandle(m_hEvent);
  m_bValid = false;
  g_logLevels = 0;
}

void Loger::ReadMasks(DWORD fileDefault, DWORD memoryDefault) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kConfigKey, 0, KEY_NOTIFY | KEY_READ, &key) != ERROR_SUCCESS)
    return;
  DWORD file = fileDefault, memory = memoryDefault;
  ReadMask(key, L"FILE", file);
  ReadMask(key, L"MEMORY", memory);
  RegCloseKey(key);
  ChangeLogLevel(1, file);
  ChangeLogLevel(2, memory);
}

void Loger::InitThread() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kCreateKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
      ERROR_SUCCESS)
    RegCloseKey(key);
  ReadMasks(0xFFFFFFFF, 0xFFFFFFFF);

  std::wstring exe = LogExeName();
  unsigned major = 0, minor = 0, third = 0;
  ExeVersion(major, minor, third);
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::wstring folder = win::FormatW(L"%sLog/%s/", LogCacheRoot().c_str(), exe.c_str());
  SetLogFilePath(FormatFileName(folder, exe, major, minor, third, now, GetCurrentProcessId()));
  SetLogMemoryName(win::FormatW(L"%s%u_MemoryLog", exe.c_str(), GetCurrentProcessId()));
  Initialize();

  m_worker = BoostAsyncThread::GetInstanceLog();
  // Once a job ran, the worker's thread has logged its start: that line falls in the creation and is dropped,
  // rather than reaching the file at some later moment. Real time, bounded: a wait for another thread, which may
  // not answer at all when this logger is made inside the worker's own start or at exit, whatever a test did to
  // the platform's clock.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  m_worker->Post([this, ran] {
    m_workerThreadId = GetCurrentThreadId();
    ran->store(true);
  });
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
       !ran->load() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  m_hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_hEvent) {
    LogAssert(L"Log", __LINE__, L"0");
  } else {
    CZLPThreadPtr watch = CZLPThreadPool::Instance().GetZlpThread(this, 0);
    {
      CZLPAutoLock<CZLPCritSec> hold(&m_watchLock);
      m_watch = watch;
    }
    if (!BeginThread(watch)) {
      LogAssert(L"Log", __LINE__, L"FALSE");
    } else {
      // Real time: this waits for the watch's first step, not for anything the system times.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (!m_watchArmed.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    }
  }
  m_bReady = true;
}

void Loger::Initialize() {
  auto memory = std::make_unique<MemoryLogProvider>();
  auto file = std::make_unique<FileLogProvider>();
  std::map<std::wstring, std::wstring> config;
  {
    std::lock_guard<std::mutex> guard(m_configLock);
    config = m_config;
  }
  memory->open(config);
  file->open(config);
  m_providers.push_back(std::move(memory));
  m_providers.push_back(std::move(file));
}

void Loger::SetLogFilePath(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(m_configLock);
  m_config[L"logfile"] = path;
}

void Loger::SetLogMemoryName(const std::wstring& name) {
  std::lock_guard<std::mutex> guard(m_configLock);
  m_config[L"logmemory"] = name;
}

std::wstring Loger::LogFilePath() const {
  std::lock_guard<std::mutex> guard(m_configLock);
  auto it = m_config.find(L"logfile");
  return it == m_config.end() ? std::wstring() : it->second;
}

void Loger::ChangeLogLevel(int type, DWORD mask) {
  if (type < 1 || type > 2)
    return;
  m_masks[type] = mask;
  m_bEnabled = m_masks[1].load() != 0 || m_masks[2].load() != 0;
  g_logLevels = m_masks[1].load() | m_masks[2].load();
}

std::wstring Loger::FormatLine(unsigned long level, DWORD threadId, const SYSTEMTIME& t,
                               const std::wstring& message) {
  wchar_t letter = level == 2 ? L'I' : level == 4 ? L'E' : level == 8 ? L'C' : L'D';
  std::wstring line = win::FormatW(L"[%c]\t\t%u\t%04d-%02d-%02d %02d:%02d:%02d:%03d\t", letter, threadId, t.wYear,
                                   t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  line.reserve(line.size() + message.size() + 1);
  line += message;
  line += L'\n';
  return line;
}

std::wstring Loger::FormatFileName(const std::wstring& folder, const std::wstring& exe, unsigned major,
                                   unsigned minor, unsigned third, const SYSTEMTIME& s, DWORD processId) {
  return win::FormatW(L"%s%s(%u.%u)%04u%02u%02u%02u%02u%02u_%u.log", folder.c_str(), exe.c_str(),
                      major * 100 + minor, third, s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond,
                      unsigned(processId));
}

void Loger::AppendLine(std::u16string& out, unsigned long level, DWORD threadId, const SYSTEMTIME& t,
                       std::wstring_view message) {
  char16_t head[64];
  char16_t* p = head;
  auto number = [&p](unsigned value, int width) {
    char16_t digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char16_t>(u'0' + value % 10);
      value /= 10;
    } while (value);
    for (int i = n; i < width; ++i)
      *p++ = u'0';
    while (n)
      *p++ = digits[--n];
  };
  *p++ = u'[';
  *p++ = level == 2 ? u'I' : level == 4 ? u'E' : level == 8 ? u'C' : u'D';
  *p++ = u']';
  *p++ = u'\t';
  *p++ = u'\t';
  number(threadId, 0);
  *p++ = u'\t';
  number(t.wYear, 4);
  *p++ = u'-';
  number(t.wMonth, 2);
  *p++ = u'-';
  number(t.wDay, 2);
  *p++ = u' ';
  number(t.wHour, 2);
  *p++ = u':';
  number(t.wMinute, 2);
  *p++ = u':';
  number(t.wSecond, 2);
  *p++ = u':';
  number(t.wMilliseconds, 3);
  *p++ = u'\t';
  out.append(head, p);
  // Characters below the surrogates are copied as they are; a line with any other goes through the converter.
  // Two loops without an exit (a look at every character, then the copy), which the compiler can widen.
  const wchar_t* m = message.data();
  const size_t n = message.size();
  uint32_t beyond = 0;
  for (size_t i = 0; i < n; ++i)
    beyond |= static_cast<uint32_t>(m[i]) >= 0xD800 ? 1u : 0u;
  if (beyond) {
    out += win::ToUtf16(message);  // surrogates and characters beyond the BMP
  } else {
    const size_t at = out.size();
    out.resize(at + n);
    char16_t* to = &out[at];
    for (size_t i = 0; i < n; ++i)
      to[i] = static_cast<char16_t>(m[i]);
  }
  out += u'\n';
}

void Loger::WriteLog(unsigned long level, const wchar_t* format, va_list args) {
  if (!m_bReady.load(std::memory_order_acquire))
    return;
  if (!format) {
    LogAssert(L"Log", __LINE__, L"lpszFormat");
    return;
  }
  if (!m_bEnabled.load(std::memory_order_relaxed))
    return;
  // A level no output takes would be dropped by the worker anyway.
  if (!(level & (m_masks[1].load(std::memory_order_relaxed) | m_masks[2].load(std::memory_order_relaxed))))
    return;
  // A stopped worker never writes again: its lines are dropped here rather than fill the ring.
  if (WorkerStopped())
    return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  DWORD threadId = GetCurrentThreadId();
  uint64_t ticket;
  if (threadId != m_workerThreadId.load(std::memory_order_relaxed)) {
    ticket = m_head.fetch_add(1, std::memory_order_relaxed);
  } else if (!TakeWorkerTicket(ticket)) {
    return;
  }
  // The worker's position as of its last pass says whether the slot is free without a look at the slot's own
  // state, which the worker has just written.
  if (ticket - m_tailSeen.load(std::memory_order_acquire) >= kSlots &&
      m_seq[ticket & (kSlots - 1)].load(std::memory_order_acquire) != ticket && !WaitForRoom(ticket))
    return;
  Slot& slot = m_slots[ticket & (kSlots - 1)];
  slot.level = level;
  slot.threadId = threadId;
  slot.time = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  slot.text.clear();
  try {
    win::VAppendFormatW(slot.text, format, args);
  } catch (...) {
    slot.text.clear();  // out of memory: the line goes out empty rather than hold up every later one
  }
  m_seq[ticket & (kSlots - 1)].store(ticket + 1, std::memory_order_release);
  // The worker ending its job either sees this line or is seen (CallerFence).
  CallerFence();
  if (!m_drainPosted.load(std::memory_order_relaxed)) {
    if (!m_drainPosted.exchange(true))
      PostDrain();
  } else if (ticket - m_tailSeen.load(std::memory_order_relaxed) >= kSlots / 2) {
    WakeWorker();
  }
}

bool Loger::TakeWorkerTicket(uint64_t& ticket) {
  // The worker cannot wait for room it would have to make itself. Only this thread moves m_tail, so a ticket
  // below m_tail + kSlots has a free slot; with the ring full a job of the worker's passes lines on itself, and
  // a line logged while lines are being passed on (from inside an output) is dropped.
  uint64_t head = m_head.load(std::memory_order_relaxed);
  for (;;) {
    if (head - m_tail >= kSlots) {
      if (m_drainOwner.load(std::memory_order_relaxed) == GetCurrentThreadId())
        return false;
      std::lock_guard<std::mutex> own(m_drainLock);
      DrainOwner mark(m_drainOwner);
      if (DrainWritten() == 0)
        std::this_thread::yield();  // the line at m_tail is still being formatted by its caller
      head = m_head.load(std::memory_order_relaxed);
      continue;
    }
    if (m_head.compare_exchange_weak(head, head + 1, std::memory_order_relaxed))
      break;
  }
  ticket = head;
  return true;
}

bool Loger::WorkerStopped() const {
  return m_stopping.load(std::memory_order_relaxed) || m_worker->Stopping();
}

void Loger::PostDrain() {
  m_worker->Post([this] { DrainQueue(); });
}

void Loger::WakeWorker() {
  if (m_sleeping.load(std::memory_order_relaxed) && m_sleeping.exchange(0))
    FutexWake(m_sleeping, 1);
}

bool Loger::WaitForRoom(uint64_t ticket) {
  std::atomic<uint64_t>& seq = m_seq[ticket & (kSlots - 1)];
  // The worker is passing lines on: the slot is usually free within a few lines.
  for (int i = 0; i < 256; ++i) {
    CpuRelax();
    if (seq.load(std::memory_order_acquire) == ticket)
      return true;
  }
  m_roomWaiters.fetch_add(1);
  bool free = false;
  for (;;) {
    int room = m_room.load();
    if (seq.load() == ticket) {
      free = true;
      break;
    }
    if (WorkerStopped())
      break;
    WakeWorker();
    // Bounded, so that a stop is seen even without a wake-up.
    FutexWait(m_room, room, 5);
  }
  m_roomWaiters.fetch_sub(1);
  return free;
}

bool Loger::Written(uint64_t ticket) const {
  return m_seq[ticket & (kSlots - 1)].load(std::memory_order_acquire) == ticket + 1;
}

const SYSTEMTIME& Loger::LocalTime(uint64_t utcTicks) {
  constexpr uint64_t kTicksPerSecond = 10000000;
  uint64_t second = utcTicks / kTicksPerSecond;
  // The zone's offset is whole seconds: the local time of one second serves all its lines.
  if (second != m_cachedSecond) {
    uint64_t whole = second * kTicksPerSecond;
    FILETIME utc{static_cast<DWORD>(whole), static_cast<DWORD>(whole >> 32)}, local;
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, &m_cachedTime);
    m_cachedSecond = second;
  }
  m_cachedTime.wMilliseconds = static_cast<WORD>(utcTicks % kTicksPerSecond / 10000);
  return m_cachedTime;
}

void Loger::WriteSlot(Slot& slot) {
  if (!(slot.level & (m_masks[1].load(std::memory_order_relaxed) | m_masks[2].load(std::memory_order_relaxed))))
    return;
  RedactSecrets(slot.text);
  m_line.clear();
  AppendLine(m_line, slot.level, slot.threadId, LocalTime(slot.time), slot.text);
  WriteLogAsync(m_line, slot.level);
}

size_t Loger::DrainWritten() {
  size_t passed = 0;
  while (Written(m_tail)) {
    Slot& slot = m_slots[m_tail & (kSlots - 1)];
    WriteSlot(slot);
    if (slot.text.capacity() > kKeptTextChars)
      std::wstring().swap(slot.text);
    m_seq[m_tail & (kSlots - 1)].store(m_tail + kSlots, std::memory_order_release);
    ++m_tail;
    // Callers waiting for a slot are woken in groups, not for every line.
    if ((++passed & 63) == 0 || !Written(m_tail)) {
      m_tailSeen.store(m_tail, std::memory_order_release);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (m_roomWaiters.load(std::memory_order_relaxed) > 0) {
        m_room.fetch_add(1);
        FutexWake(m_room, INT_MAX);
      }
    }
  }
  return passed;
}

void Loger::DrainUpTo(uint64_t end) {
  // Real time: this waits for another thread to finish formatting a line it took a ticket for.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (static_cast<int64_t>(end - m_tail) > 0) {
    if (DrainWritten() == 0) {
      if (std::chrono::steady_clock::now() >= until)
        return;
      std::this_thread::yield();
    }
  }
}

void Loger::DrainQueue() {
  // Lines come a few at a time: the job stays and sleeps on a futex between passes, so that a caller only marks
  // its line written and never wakes this thread; a line waits at most one sleep. Sleeps grow while nothing
  // comes, and after a second without lines on the system's clock (win/clock.h) the job ends (the next line
  // posts a new one). The sleeps themselves are on the real clock: nothing depends on them but speed and
  // latency, and with a manual clock they are the job's pace of looking at it.
  constexpr unsigned kFirstSleepMs = 1;
  constexpr unsigned kLongestSleepMs = 16;
  constexpr uint64_t kIdleMs = 1000;
  std::lock_guard<std::mutex> own(m_drainLock);
  DrainOwner mark(m_drainOwner);
  unsigned sleepMs = kFirstSleepMs;
  uint64_t lastLineMs = win::NowMs();
  for (;;) {
    if (DrainWritten() > 0) {
      sleepMs = kFirstSleepMs;
      lastLineMs = win::NowMs();
    }
    if (WorkerStopped())
      return;  // m_drainPosted stays set: no job runs any more
    if (m_yield.load() > 0 || m_worker->HasQueuedJobs()) {
      // m_drainPosted stays set: this job goes on behind the others.
      PostDrain();
      return;
    }
    const uint64_t nowMs = win::NowMs();
    lastLineMs = std::min(lastLineMs, nowMs);  // a manual clock put back
    if (nowMs - lastLineMs >= kIdleMs) {
      m_drainPosted.store(false);
      WorkerFence();
      if (!Written(m_tail) || m_drainPosted.exchange(true))
        return;
      continue;  // a line came as the job was ending and its caller saw the job still posted
    }
    m_sleeping.store(1);
    if (Written(m_tail) || m_yield.load() > 0 || m_stopping.load()) {
      m_sleeping.store(0);
      continue;
    }
    FutexWait(m_sleeping, 1, sleepMs);
    m_sleeping.store(0);
    if (!Written(m_tail))
      sleepMs = std::min(sleepMs * 2, kLongestSleepMs);
  }
}

void Loger::WriteLogAsync(const std::u16string& text, unsigned long level) {
  for (auto& provider : m_providers)
    if (level & m_masks[provider->m_nType].load(std::memory_order_relaxed))
      provider->write(text.data(), static_cast<unsigned>(text.size()));
}

void Loger::FlushProviders() {
  for (auto& provider : m_providers)
    provider->flush();
}

bool Loger::Flush(DWORD ms) {
  if (!m_worker)
    return false;
  // Every line whose call returned before this one holds a ticket below `end`.
  uint64_t end = m_head.load();
  // The drain job hands the thread back to this job, which runs on the worker as the outputs need no lock.
  m_yield.fetch_add(1);
  WakeWorker();
  return m_worker->PostTimeOut(
             [this, end] {
               m_yield.fetch_sub(1);
               std::lock_guard<std::mutex> own(m_drainLock);
               DrainOwner mark(m_drainOwner);
               DrainUpTo(end);
               FlushProviders();
             },
             static_cast<int>(ms)) == 1;
}

CZLPThreadPtr Loger::WatchThread() {
  CZLPAutoLock<CZLPCritSec> hold(&m_watchLock);
  return m_watch;
}

BOOL Loger::ResetLog() {
  if (!m_hEvent || !WatchThread().IsValid())
    return FALSE;
  return SetEvent(m_hEvent);
}

unsigned Loger::ThreadPoolRun(int) {
  ListenforChangeLogConfig();
  m_watchArmed = true;
  m_watchEnded = true;
  return 0;
}

void Loger::ListenforChangeLogConfig() {
  m_watchEnded = false;
  m_watchThreadId = GetCurrentThreadId();
  // Make sure this thread has a message queue before anyone posts the stop.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kConfigKey, 0, KEY_NOTIFY | KEY_READ, &key) != ERROR_SUCCESS) {
    LogAssert(L"Log", __LINE__, L"hKey");
    return;
  }
  while (!m_bTerminate.load()) {
    LSTATUS rc = RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, m_hEvent,
                                         TRUE);
    if (rc != ERROR_SUCCESS) {
      LogAssert(L"Log", __LINE__, L"lErrorCode == ERROR_SUCCESS");
      break;
    }
    m_watchArmed = true;
    DWORD wait = MsgWaitForMultipleObjects(1, &m_hEvent, FALSE, INFINITE, QS_POSTMESSAGE);
    if (wait == WAIT_OBJECT_0) {
      if (m_bTerminate.load())
        break;
      DWORD file = 12, memory = 0xFFFFFFFF;
      ReadMask(key, L"FILE", file);
      ReadMask(key, L"MEMORY", memory);
      ChangeLogLevel(1, file);
      ChangeLogLevel(2, memory);
      continue;
    }
    if (wait == WAIT_OBJECT_0 + 1)
      break;  // a posted message: the stop
    LogAssert(L"Log", __LINE__, L"0");
    break;
  }
  RegCloseKey(key);
  // The pooled thread goes on serving other sinks: the stop's quit message must not reach them.
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

void Loger::StopThread(CZLPThreadPtr&, unsigned long ms) {
  CZLPThreadPtr own = WatchThread();
  if (!own.IsValid())
    return;
  // The quit goes first, so that the watch takes it off its queue on the way out whichever wake-up it sees.
  // The watch may not have its queue yet: post until it is there (bounded by `ms`).
  for (DWORD waited = 0; waited < ms && !m_watchEnded.load(); ++waited) {
    DWORD id = m_watchThreadId.load();
    if (id && PostThreadMessageW(id, WM_QUIT, 0, 0))
      break;
    Sleep(1);
  }
  TermThread();
  if (m_hEvent)
    SetEvent(m_hEvent);
  CZLPThreadSink::StopThread(own, ms);
  CZLPAutoLock<CZLPCritSec> hold(&m_watchLock);
  m_watch.Release();
}

void Loger::StopTheThread() {
  m_stopping = true;
  WakeWorker();
  BoostAsyncThread::StopLogThread(3000);
  CZLPThreadPtr watch = WatchThread();
  StopThread(watch, 3000);
}

}  // namespace melodex
