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

void Loger::WriteLog(unsigned long level, const wchar_t* format, va_list args) {
  if (!m_bReady.load(std::memory_order_acquire))
    return;
  if (!format) {
    LogAssert(L"Log", __LINE__, L"lpszFormat");
    return;
  }
  if (!m_bEnabled.load(std::memory_order_relaxed))
    return;
  std::wstring message = win::VFormatW(format, args);
  RedactSecrets(message);
  SYSTEMTIME now;
  GetLocalTime(&now);
  // The text travels in the job (no shared slot can be overwritten first), already in the outputs' UTF-16.
  auto text = std::make_shared<const std::u16string>(win::ToUtf16(FormatLine(level, GetCurrentThreadId(), now,
                                                                              message)));
  m_worker->Post([this, text, level] { WriteLogAsync(*text, level); });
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
  // Jobs run in posting order: once this one ran, every earlier line is out.
  return m_worker && m_worker->PostTimeOut([this] { FlushProviders(); }, static_cast<int>(ms)) == 1;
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
