/*
 * Hands out shared CEncryptFile objects by path and writes their changes back from a background
 * worker. The first GetFile with a path starts the worker, which calls Flush every ten minutes
 * until StopThread signals the quit event. Lock() guards m_files and the files' content, while
 * m_threadLock guards the worker's thread and event. On destruction the worker is stopped before
 * the manager drops its references, and a file saves itself when its last reference goes.
 */
#include "codec/CEncryptFileMgr.h"

#include <CantixCommon/Log.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/thread.h>

#include <CantixCommon/CZLPThreadPool.h>

#include "config/DataFileKeySetting.h"

namespace {
constexpr DWORD kFlushIntervalMs = 600000;
constexpr DWORD kStopWaitMs = 3000;
}  // namespace

std::recursive_mutex& CEncryptFileMgr::Lock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;  // outlives the manager's destructor
  return *lock;
}

CEncryptFileMgr& CEncryptFileMgr::Instance() {
  static CEncryptFileMgr manager;
  return manager;
}

CEncryptFileMgr::~CEncryptFileMgr() {
  // Must come before Lock() is taken: the worker's Flush needs that lock, so waiting while holding
  // it could stall until the timeout.
  StopThread(m_thread, kStopWaitMs);
  std::lock_guard<std::recursive_mutex> hold(Lock());
  for (auto& [path, file] : m_files)
    if (file)
      file->Release();
  m_files.clear();
}

void CEncryptFileMgr::StartWorker() {
  HANDLE quit = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!quit) {
    melodex::WriteLog(melodex::kLogError, L"Create Event failed with errno %u.", ::GetLastError());
    return;
  }
  CZLPThreadPtr thread = CZLPThreadPool::Instance().GetZlpThread(this, 0);
  {
    // Both are stored before the thread begins, because ThreadPoolRun reads m_quit once at its
    // start and gives up when it is null.
    std::lock_guard<std::mutex> hold(m_threadLock);
    m_quit = quit;
    m_thread = thread;
  }
  if (!BeginThread(thread))
    melodex::WriteLog(melodex::kLogError, L"Create ManagerFilesThreadImp Thread failed with errno %u.",
                      ::GetLastError());
}

void CEncryptFileMgr::StopThread(CZLPThreadPtr& thread, unsigned long ms) {
  CZLPThreadPtr own;
  HANDLE quit = nullptr;
  {
    // Copied under the lock but waited on without it, since a run that is just starting needs
    // m_threadLock to fetch the event.
    std::lock_guard<std::mutex> hold(m_threadLock);
    own = m_thread;
    quit = m_quit;
  }
  if (quit)
    ::SetEvent(quit);
  TermThread();
  if (own.IsValid() && !own->WaitWhileBusy(ms))
    melodex::WriteLog(melodex::kLogError, L"ManagerFilesThreadImp did not end within %u ms", ms);
  const bool ended = !own.IsValid() || !IsThreadRunning(own);
  CZLPThreadSink::StopThread(own, 0);
  std::lock_guard<std::mutex> hold(m_threadLock);
  m_thread.Release();
  // A run that did not end may still wait on the event: it is left open then.
  if (ended && m_quit) {
    ::CloseHandle(m_quit);
    m_quit = nullptr;
  }
}

unsigned CEncryptFileMgr::ThreadPoolRun(int) {
  HANDLE quit = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_threadLock);
    quit = m_quit;
  }
  if (!quit) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"EncryptFileMgr",
                      __LINE__, L"m_hQuitEvent");
    return 0;
  }
  for (;;) {
    const DWORD result = ::WaitForSingleObject(quit, kFlushIntervalMs);
    // Quitting does not flush; changes still pending are saved when the files are released.
    if (result == WAIT_OBJECT_0 || m_bTerminate)
      return 0;
    if (result == WAIT_TIMEOUT) {
      Flush();
      continue;
    }
    if (result == WAIT_FAILED) {
      melodex::WriteLog(melodex::kLogError, L"wait quit event in ManagerFilesThreadImp failed with errno %u.",
                        ::GetLastError());
      return 0;
    }
  }
}

CSimpleRefCnt<CEncryptFile> CEncryptFileMgr::GetFile(const wchar_t* path, BOOL keep) {
  if (!path)
    return CSimpleRefCnt<CEncryptFile>();
  melodex::LoadDataFileKeySetting();
  // Started outside the file lock: a pool that is stopping waits for the worker, which may want that lock.
  std::call_once(m_startOnce, [this] { StartWorker(); });
  std::lock_guard<std::recursive_mutex> hold(Lock());
  std::wstring key(path);
  for (wchar_t& c : key)
    c = win::ToLower(c);
  auto it = m_files.find(key);
  if (it != m_files.end() && it->second) {
    // A hit ignores keep. The caller's reference is counted under the lock, so Flush cannot drop
    // the file in between.
    it->second->AddRef();
    return CSimpleRefCnt<CEncryptFile>(it->second);
  }
  CEncryptFile* file = new CEncryptFile;
  // The lower-cased path is the cache key only: names on this system's disks keep their case.
  if (!file->LoadFromMedium(path)) {
    melodex::WriteLog(melodex::kLogError, L"call LoadFromMedium for %s failed with errno %u.", path, ::GetLastError());
    delete file;
    return CSimpleRefCnt<CEncryptFile>();
  }
  // The map holds a reference of its own, which is why Flush reads a count of 1 as unused by
  // callers. Without keep the file is not cached, and a later call loads a separate object.
  if (keep) {
    file->AddRef();
    m_files[key] = file;
  }
  file->AddRef();
  return CSimpleRefCnt<CEncryptFile>(file);
}

void CEncryptFileMgr::Flush() {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  for (auto it = m_files.begin(); it != m_files.end();) {
    CEncryptFile* file = it->second;
    if (!file) {
      it = m_files.erase(it);
      continue;
    }
    if (!file->SaveToMedium()) {
      melodex::WriteLog(melodex::kLogError, L"call SaveToMedium failed with errno %u.", ::GetLastError());
      ++it;
      continue;
    }
    // Only the map's reference is left, and GetFile cannot add one while the lock is held. The
    // content has just been saved, so the delete in Release has nothing more to write.
    if (file->GetRefCnt() == 1) {
      it = m_files.erase(it);
      file->Release();
      continue;
    }
    ++it;
  }
}
