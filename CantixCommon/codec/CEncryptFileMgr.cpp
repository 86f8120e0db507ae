#include "codec/CEncryptFileMgr.h"

#include <CantixCommon/Log.h>
#include <win/clock.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/thread.h>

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
  if (m_thread) {
    ::SetEvent(m_quit);
    if (::WaitForSingleObject(m_thread, kStopWaitMs) != WAIT_OBJECT_0)
      melodex::WriteLog(melodex::kLogError, L"ManagerFilesThreadImp did not end within %u ms", kStopWaitMs);
    ::CloseHandle(m_thread);
  }
  if (m_quit)
    ::CloseHandle(m_quit);
  std::lock_guard<std::recursive_mutex> hold(Lock());
  for (auto& [path, file] : m_files)
    if (file)
      file->Release();
  m_files.clear();
}

void CEncryptFileMgr::StartWorker() {
  m_firstUse = false;
  m_quit = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_quit) {
    melodex::WriteLog(melodex::kLogError, L"Create Event failed with errno %u.", ::GetLastError());
    return;
  }
  m_thread = ::CreateThread(nullptr, 0, &CEncryptFileMgr::Worker, this, 0, nullptr);
  if (!m_thread)
    melodex::WriteLog(melodex::kLogError, L"Create ManagerFilesThreadImp Thread failed with errno %u.",
                      ::GetLastError());
}

DWORD __stdcall CEncryptFileMgr::Worker(void* self) {
  CEncryptFileMgr* manager = static_cast<CEncryptFileMgr*>(self);
  for (;;) {
    const DWORD result = ::WaitForSingleObject(manager->m_quit, kFlushIntervalMs);
    if (result == WAIT_OBJECT_0)
      return 0;
    if (result == WAIT_TIMEOUT) {
      manager->Flush();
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
  std::lock_guard<std::recursive_mutex> hold(Lock());
  std::wstring key(path);
  for (wchar_t& c : key)
    c = win::ToLower(c);
  if (m_firstUse)
    StartWorker();
  auto it = m_files.find(key);
  if (it != m_files.end() && it->second) {
    it->second->AddRef();
    return CSimpleRefCnt<CEncryptFile>(it->second);
  }
  CEncryptFile* file = new CEncryptFile;
  // The lower-cased path is the cache key only: names on this system's disks keep their case.
  if (!file->LoadFromMedium(path)) {
    melodex::WriteLog(melodex::kLogError, L"call LoadFromMedium for %s failed with errno %u.", path,
                      ::GetLastError());
    delete file;
    return CSimpleRefCnt<CEncryptFile>();
  }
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
    if (file->GetRefCnt() == 1) {
      it = m_files.erase(it);
      file->Release();
      continue;
    }
    ++it;
  }
}
