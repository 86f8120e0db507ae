/*
 * Routes log calls to the single Loger and, when one is set, to a test sink. WriteLog, Log and
 * Log2 meet in VWrite, which never waits for the logger to be made; the control calls go through
 * Current, which may. OutputDebugLog bypasses all this and prints to stderr. The memory log is
 * exported by opening its shared section by name and copying the ring to a file, with the memory
 * output switched off meanwhile.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/LogSinkForTest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>

#include <win/file.h>
#include <win/process.h>
#include <win/shell.h>
#include <win/sync.h>
#include <win/thread.h>

#include "log/FileLogProvider.h"
#include "log/LogAssert.h"
#include "log/Loger.h"
#include "log/MemoryLogProvider.h"

namespace melodex {
namespace {

struct SinkSlot {
  std::mutex lock;
  std::shared_ptr<LogSinkForTest> sink;
  // Lets ToSink skip the mutex when no sink is set; the pointer itself is read and changed only
  // under the lock.
  std::atomic<bool> set{false};
};

// Never destroyed: threads and static destructors may log during process exit.
SinkSlot& Slot() {
  static SinkSlot* slot = new SinkSlot;
  return *slot;
}

void ToSink(unsigned long level, const wchar_t* format, va_list args) {
  if (!Slot().set.load(std::memory_order_relaxed))
    return;
  std::shared_ptr<LogSinkForTest> sink;
  {
    // Only the pointer copy is locked. The sink runs unlocked, so it may log or replace itself
    // without deadlock, and the copy keeps it alive until the call ends.
    std::lock_guard<std::mutex> hold(Slot().lock);
    sink = Slot().sink;
  }
  if (!sink || !format)
    return;
  (*sink)(level, win::VFormatW(format, args));
}

std::atomic<Loger*> g_logger{nullptr};
// Goes true once and is never cleared; creation is under way while this is true and g_logger is
// still null.
std::atomic<bool> g_creating{false};

// The logger, made by the first caller; null while another thread makes it (`wait` false) or once it is gone.
// The holder lives for the library's life: the raw pointer is enough.
Loger* Running(bool wait) {
  if (!Loger::m_bValid.load(std::memory_order_relaxed))
    return nullptr;
  if (Loger* logger = g_logger.load(std::memory_order_acquire))
    return logger;
  bool expected = false;
  // The exchange lets exactly one thread through as the maker. A later caller either blocks in
  // Instance until the logger exists or gets null at once.
  if (!g_creating.compare_exchange_strong(expected, true))
    return wait ? Loger::Instance().Get() : nullptr;
  Loger* logger = Loger::Instance().Get();
  g_logger.store(logger, std::memory_order_release);
  return logger;
}

Loger* Current() {
  return Running(true);
}

void VWrite(unsigned long level, const wchar_t* format, va_list args) {
  // Lines logged while the logger is being made (by its own start-up: the thread pool, the cache path manager,
  // the store) are dropped everywhere, the test sink included; nobody waits for the creation.
  if (g_creating.load(std::memory_order_acquire) && !g_logger.load(std::memory_order_acquire) &&
      Loger::m_bValid.load(std::memory_order_relaxed))
    return;
  va_list copy;
  // Formatting uses up a va_list, so the sink gets a copy and args stays fresh for the logger.
  va_copy(copy, args);
  ToSink(level, format, copy);
  va_end(copy);
  if (Loger* logger = Running(false))
    logger->WriteLog(level, format, args);
}

// Writes in pieces of at most 1 MiB and continues after a short write; a write of zero bytes
// counts as failure, or the loop would never end.
bool WriteAll(HANDLE file, const BYTE* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0)
      return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

void SetLogSinkForTest(LogSinkForTest sink) {
  auto next = sink ? std::make_shared<LogSinkForTest>(std::move(sink)) : nullptr;
  std::lock_guard<std::mutex> hold(Slot().lock);
  Slot().set = next != nullptr;
  Slot().sink = std::move(next);
}

void WriteLog(unsigned long level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  VWrite(level, format, args);
  va_end(args);
}

void Log(const wchar_t*, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  VWrite(kLogDebug, format, args);
  va_end(args);
}

void Log2(unsigned int, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  VWrite(kLogDebug, format, args);
  va_end(args);
}

void OutputDebugLog(const wchar_t* format, ...) {
  wchar_t buffer[512];
  va_list args;
  va_start(args, format);
  // With _TRUNCATE a text that does not fit gives -1 and leaves a terminated buffer of 511
  // characters, which is printed after the notice.
  int n = _vsnwprintf_s(buffer, 512, _TRUNCATE, format, args);
  va_end(args);
  std::string out;
  if (n < 0)
    out = "Truncation occurred\n";
  out += win::WideToUtf8(buffer);
  fputs(out.c_str(), stderr);
}

void StopLog() {
  if (Loger* logger = Current()) {
    logger->ChangeLogLevel(1, 0);
    logger->ChangeLogLevel(2, 0);
  }
}

void StopLog(unsigned long type) {
  // A type other than 1 or 2 is ignored by ChangeLogLevel.
  if (Loger* logger = Current())
    logger->ChangeLogLevel(static_cast<int>(type), 0);
}

BOOL ResetLog() {
  Loger* logger = Current();
  // Only signals the watch thread, which rereads the masks from the registry; they may still be
  // unchanged when this returns.
  return logger ? logger->ResetLog() : FALSE;
}

void StopLogThread() {
  // Final for this process: the stopping flag is never cleared, so later lines are dropped.
  if (Loger* logger = Current())
    logger->StopTheThread();
}

// Returns 1 and sets path only when the whole ring was written. The last error is carried across
// the cleanup calls so that the caller can report it.
int SaveMemroyLog(CString& path) {
  std::wstring exe = LogExeName();
  if (exe.empty()) {
    LogAssert(L"Log", __LINE__, L"NULL != pIPsApiDll");
    return 0;
  }
  std::wstring name = win::FormatW(L"%s%u_MemoryLog", exe.c_str(), GetCurrentProcessId());
  HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (!section)
    return 0;
  const BYTE* view =
      static_cast<const BYTE*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, MemoryLogProvider::kSectionSize));
  if (!view) {
    DWORD err = GetLastError();
    CloseHandle(section);
    SetLastError(err);
    return 0;
  }
  DWORD offset = 0, wrapped = 0;
  memcpy(&offset, view, 4);
  memcpy(&wrapped, view + 4, 4);
  int ok = 0;
  // The offset decides how much is read from the view below, so the header is checked before it is
  // used.
  if (!MemoryLogProvider::ValidHeader(offset, wrapped)) {
    SetLastError(ERROR_INVALID_DATA);
  } else {
    SYSTEMTIME t;
    GetLocalTime(&t);
    std::wstring stamp = win::FormatW(L"%04d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                                      t.wSecond);
    MakePrivateLogFolder(LogCacheRoot() + L"Log");
    MakePrivateLogFolder(win::FormatW(L"%sLog/%s", LogCacheRoot().c_str(), exe.c_str()));
    std::wstring file = win::FormatW(L"%sLog/%s/%s_%u_ExportMemoryLog_%s.log", LogCacheRoot().c_str(), exe.c_str(),
                                     exe.c_str(), GetCurrentProcessId(), stamp.c_str());
    HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out != INVALID_HANDLE_VALUE)
      chmod(win::ToNativePath(file).c_str(), 0600);  // before a byte of the log is in it
    if (out != INVALID_HANDLE_VALUE) {
      const BYTE* data = view + 8;
      // Once the ring has wrapped, its oldest byte sits at offset. In a ring of 100 bytes with
      // offset 30, bytes 30 to 99 go out first, then 0 to 29; before the first wrap only the bytes
      // below offset hold text.
      bool written = wrapped ? WriteAll(out, data + offset, MemoryLogProvider::kDataSize - offset) &&
                                   WriteAll(out, data, offset)
                             : WriteAll(out, data, offset);
      DWORD err = GetLastError();
      CloseHandle(out);
      if (written) {
        path = file.c_str();
        ok = 1;
      }
      SetLastError(err);
    }
  }
  DWORD err = GetLastError();
  UnmapViewOfFile(view);
  CloseHandle(section);
  SetLastError(err);
  return ok;
}

int ExportMemLog(CString& path) {
  // Lines already handed to the worker land in the ring before it is frozen and read.
  if (Loger* logger = Current())
    logger->Flush();
  // Clears the memory mask so that new lines do not overwrite the ring during the copy.
  StopLog(2);
  int saved = SaveMemroyLog(path);
  if (!saved)
    WriteLog(kLogError, L"SaveMemroyLog failed with errno %u.", GetLastError());
  // Brings back the masks from the registry, or the watch thread's defaults, not the ones in force
  // before the stop.
  ResetLog();
  std::wstring copies = LogCacheRoot() + L"Log/MemroyLog/";
  MakePrivateLogFolder(LogCacheRoot() + L"Log");
  MakePrivateLogFolder(copies.substr(0, copies.size() - 1));
  if (!PathFileExistsW(copies.c_str()))
    return 0;
  if (saved) {
    std::wstring source = static_cast<const wchar_t*>(path);
    size_t slash = source.find_last_of(L"/\\");
    // The result of this second copy does not affect the return value; path keeps naming the first
    // file.
    CopyFileW(source.c_str(), (copies + source.substr(slash + 1)).c_str(), FALSE);
  }
  return saved;
}

}  // namespace melodex
