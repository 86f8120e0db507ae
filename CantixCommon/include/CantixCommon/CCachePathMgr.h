#pragma once
// Where the system keeps its bulky data: the cache root (the user's choice when usable, else the fixed, non-USB
// drive with the most free space; see CDriveMap.h for what a drive is here), the folders below it, and the cache
// size limit. The choice is kept in the configuration store under the domain "CachePath.ini".
//
// Paths are native ("/" separated, ending in "/"). A drive root written as "E:" or "E:\" (1 to 3 characters)
// stands for that drive of CDriveMap. On the system drive (C:) the default root is $XDG_CACHE_HOME/VocoraCache/:
// the original's "settings folder + VocoraCache\" form exists to keep out of the root of C:, which here already
// is a folder of the user's own.
//
// One process-wide instance; any thread may use it (its first creation, the write test and the download-folder
// texts are guarded; the store guards itself). A download folder is kept only once it exists.
#include <atomic>
#include <mutex>
#include <string>

#include <CantixCommon/CFrequenceControl.h>

class IConfigInfo;

class CCachePathMgr {
 public:
  static CCachePathMgr& Instance();

  std::wstring GetCachePath();
  std::wstring GetP2PCachePath();
  std::wstring GetEddyCachePath();
  std::wstring GetZLDLCachePath();
  std::wstring GetCantixPath();
  std::wstring GetCantixResourcePath();
  std::wstring GetCantixOutputPath();
  std::wstring GetCantixTempPath();
  std::wstring GetLiveAidePath();
  std::wstring GetDefaultCachePath();
  bool IsCacheCanWriteFile(const std::wstring& folder);
  void SetCachePath(const std::wstring& path);
  void SetCachePath2(const std::wstring& path);
  int GetCacheVolumn();
  int GetP2PCacheVolumn() { return GetCacheVolumn() * 7 / 10; }
  int GetEddyCacheVolumn() { return GetCacheVolumn() * 3 / 10; }
  int GetDefaultCacheVolumn() const { return m_nVolumnDefault; }
  void SetCacheVolumn(int mb);
  int GetConvertOldEddyCacheFlag();
  void SetConvertOldEddyCacheFlag();
  std::wstring GetOldEddyCachePath();
  // 9x/NT classes of the original; the fixed modern system here is class 8.
  static int ClassifyWindowsVersion();
  static bool CreateFolderPath(std::wstring path);

  // A manager over a given store (tests); Instance() uses the shared "ConfigInfo" store.
  CCachePathMgr(IConfigInfo* store, const std::wstring& settingsFolder);

 private:
  CCachePathMgr();
  std::wstring GetMaxFreeSpace();
  void WritePronouncement(const std::wstring& folder);
  std::wstring Stored(const wchar_t* key);
  std::wstring DownloadFolder(std::wstring& cache, const wchar_t* sub);
  bool EnsureSettingsFolder();

  std::wstring m_strSettings;
  std::atomic<int> m_nVolumnDefault{900};
  IConfigInfo* m_pConfig = nullptr;
  std::mutex m_writeTestLock;
  CFrequenceControl m_writeTest{30000, 20};
  bool m_bLastWrite = false;
  std::mutex m_folderLock;
  std::wstring m_download, m_resource, m_output, m_temp, m_liveAide;
};
