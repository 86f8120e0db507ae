#include "log/Loger.h"

#include <chrono>
#include <thread>
#include <vector>

#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/CZLPThreadPool.h>
#include <CantixCommon/PlatformSdkWrapper.h>
#include <win/module.h>
#include <win/registry.h>
#include <win/shell.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/thread.h>
#include <win/window.h>

#include "log/FileLogProvider.h"
#include "log/LogAssert.h"
#include "log/LogRedaction.h"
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

}  // namespace

std::atomic<bool> Loger::m_bValid{true};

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
  static LogerPtr holder;
  CZLPAutoLock<CZLPCritSec> guard(&CreationLock());
  if (!holder.IsValid() && m_bValid.load()) {
    holder = new Loger;
    holder->InitThread();
  }
  return holder;
}

Loger::Loger() {
  m_masks[0] = 0;
  m_masks[1] = 12;
  m_masks[2] = 0xFFFFFFFF;
}

Loger::~Loger() {
  m_bReady = false;
  CZLPThreadPtr watch = WatchThread();
  StopThread(watch, 3000);
  // Lines still queued are dropped: a stopped worker never runs them.
  BoostAsyncThread::StopLogThread(3000);
  for (auto& provider : m_providers)
    provider->close();
  m_providers.clear();
  if (m_hEvent)
    CloseHandle(m_hEvent);
  m_bValid = false;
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
  SetLogFilePath(FormatFileName(folder, exe, major, minor, third, now));
  SetLogMemoryName(win::FormatW(L"%s%u_MemoryLog", exe.c_str(), GetCurrentProcessId()));
  Initialize();

  m_worker = BoostAsyncThread::GetInstanceLog();
  // Once a job ran, the worker's thread has logged its start: that line falls in the creation and is dropped,
  // rather than reaching the file at some later moment. (Real time, bounded: a wait for another thread.)
  m_worker->PostTimeOut([] {}, 1000);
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
                                   unsigned minor, unsigned third, const SYSTEMTIME& s) {
  return win::FormatW(L"%s%s(%u.%u)%04u%02u%02u%02u%02u%02u.log", folder.c_str(), exe.c_str(), major * 100 + minor,
                      third, s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond);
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
  size_t plain = 0;
  while (plain < message.size() && static_cast<uint32_t>(message[plain]) < 0xD800)
    ++plain;
  size_t at = out.size();
  out.resize(at + plain);
  for (size_t i = 0; i < plain; ++i)
    out[at + i] = static_cast<char16_t>(message[i]);
  if (plain < message.size())
    out += win::ToUtf16(message.substr(plain));  // surrogates and characters beyond the BMP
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
  std::wstring message = win::VFormatW(format, args);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  Pending line{level, GetCurrentThreadId(), (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime,
               message.size()};
  bool post;
  {
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_pending.push_back(line);
    m_pendingText.append(message);
    post = !m_drainPosted;
    m_drainPosted = true;
    m_queued.store(true, std::memory_order_relaxed);
  }
  if (post)
    m_worker->Post([this] { DrainQueue(); });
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

void Loger::WriteBatch() {
  size_t at = 0;
  for (const Pending& p : m_batch) {
    std::wstring_view text(m_batchText.data() + at, p.length);
    at += p.length;
    if (!(p.level & (m_masks[1].load(std::memory_order_relaxed) | m_masks[2].load(std::memory_order_relaxed))))
      continue;
    m_message.assign(text);
    RedactSecrets(m_message);
    m_line.clear();
    AppendLine(m_line, p.level, p.threadId, LocalTime(p.time), m_message);
    WriteLogAsync(m_line, p.level);
  }
  m_batch.clear();
  m_batchText.clear();
  // A burst may have grown the batch far beyond the usual: give that memory back.
  if (m_batchText.capacity() > (1u << 20)) {
    std::wstring().swap(m_batchText);
    std::vector<Pending>().swap(m_batch);
  }
}

void Loger::DrainQueue() {
  // Bounded per job (lines and idle naps), so that other jobs and a stop get their turn during a long stream.
  constexpr size_t kLinesPerJob = 4096;
  constexpr int kNaps = 20;
  constexpr int kNapMicroseconds = 50;
  constexpr int kSpins = 64;
  size_t written = 0;
  int naps = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(m_queueLock);
      if (m_pending.empty()) {
        hold.unlock();
        // Lines come a few at a time: this job stays about a millisecond and looks for the next one, so that its
        // caller only queues it. A new job would make the caller wake this thread, which costs it several times
        // the line (SetEvent wakes every waiter of the process). A line waits at most one nap. The naps are on
        // the real clock: nothing depends on them but speed, and an injected clock must not stretch them.
        for (int i = 0; i < kSpins && !m_queued.load(std::memory_order_relaxed); ++i)
          CpuRelax();
        if (!m_queued.load(std::memory_order_relaxed) && naps < kNaps) {
          ++naps;
          std::this_thread::sleep_for(std::chrono::microseconds(kNapMicroseconds));
          continue;
        }
        hold.lock();
        if (m_pending.empty()) {
          m_drainPosted = false;
          return;
        }
      }
      if (written >= kLinesPerJob || naps >= kNaps) {
        // m_drainPosted stays true: the next job goes on where this one stopped.
        hold.unlock();
        m_worker->Post([this] { DrainQueue(); });
        return;
      }
      m_batch.swap(m_pending);
      m_batchText.swap(m_pendingText);
      m_queued.store(false, std::memory_order_relaxed);
    }
    written += m_batch.size();
    WriteBatch();
  }
}

void Loger::DrainNow() {
  {
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_batch.swap(m_pending);
    m_batchText.swap(m_pendingText);
    m_queued.store(false, std::memory_order_relaxed);
  }
  WriteBatch();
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
  // Runs on the worker: lines queued before this call are written first, whichever job drains the queue.
  return m_worker && m_worker->PostTimeOut(
                         [this] {
                           DrainNow();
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
  BoostAsyncThread::StopLogThread(3000);
  CZLPThreadPtr watch = WatchThread();
  StopThread(watch, 3000);
}

}  // namespace melodex
