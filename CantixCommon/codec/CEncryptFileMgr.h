#pragma once
// The process-wide cache of encrypted files (lower-cased path -> file) and its worker, which flushes every
// 600000 ms (win::GetClock()). One instance for the life of the library; its destructor stops the worker
// (bounded wait) and writes back every cached file. One lock guards the map and every file's content.
#include <CantixCommon/CEncryptFile.h>
#include <CantixCommon/CSimpleRefCnt.h>
#include <win/types.h>

#include <map>
#include <mutex>
#include <string>

class CEncryptFileMgr {
 public:
  static CEncryptFileMgr& Instance();
  static std::recursive_mutex& Lock();

  CSimpleRefCnt<CEncryptFile> GetFile(const wchar_t* path, BOOL keep);
  void Flush();
  ~CEncryptFileMgr();

 private:
  CEncryptFileMgr() = default;
  void StartWorker();
  static DWORD __stdcall Worker(void* self);

  std::map<std::wstring, CEncryptFile*> m_files;
  HANDLE m_quit = nullptr;
  HANDLE m_thread = nullptr;
  bool m_firstUse = true;
};
