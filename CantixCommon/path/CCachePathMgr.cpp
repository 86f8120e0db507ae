/*
 * Chooses, creates and remembers the folder that holds cached files, and hands out the subfolders
 * below it. The root and the size in MB are kept in a config store; GetCachePath reads the root,
 * tests that it can be written, and otherwise falls back to an existing cache folder or to the
 * fixed drive with the most free space, as listed by CDriveMap. The download folders build on that
 * root and stay fixed for the process once made, so a later SetCachePath does not move them. A
 * path that cannot be had comes back empty.
 */
#include <CantixCommon/CCachePathMgr.h>

#include <wctype.h>

#include <memory>
#include <mutex>

#include <CantixCommon/CDriveMap.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/SharedInstance.h>
#include <win/file.h>
#include <win/registry.h>
#include <win/shell.h>
#include <win/sync.h>

namespace {

constexpr wchar_t kDomain[] = L"CachePath.ini";
// Appended straight to a drive root, so roots must end in a slash; CDriveMap's own scan sees to
// that, and a list given to SetDrives must do the same.
constexpr wchar_t kCacheLeaf[] = L"VocoraCache/";

// Empty stays empty, so a missing folder does not turn into "/", the root of the file system.
std::wstring WithSlash(std::wstring s) {
  if (!s.empty() && s.back() != L'/' && s.back() != L'\\')
    s += L'/';
  return s;
}

bool Exists(const std::wstring& path) {
  return !path.empty() && PathFileExistsW(path.c_str());
}

// The root of the drive named by "E", "E:" or "E:\", or empty.
std::wstring DriveRoot(const std::wstring& text) {
  if (text.empty() || text.size() > 3 || !iswalpha(text[0]))
    return L"";
  if (text.size() >= 2 && text[1] != L':')
    return L"";
  return CDriveMap::Instance().RootOf(text[0]);
}

}  // namespace

CCachePathMgr& CCachePathMgr::Instance() {
  static CCachePathMgr* instance = new CCachePathMgr();
  return *instance;
}

CCachePathMgr::CCachePathMgr() {
  WCHAR appData[MAX_PATH * 4] = {};
  // Without a folder from the shell m_strSettings stays empty, EnsureSettingsFolder fails, and
  // GetCachePath returns nothing.
  if (SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, TRUE)) {
    m_strSettings = WithSlash(appData) + L"Norvane/Vocora/";
    m_pConfig = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  }
}

CCachePathMgr::CCachePathMgr(IConfigInfo* store, const std::wstring& settingsFolder)
    : m_strSettings(WithSlash(settingsFolder)), m_pConfig(store) {}

// Works from the top down, since CreateDirectoryW makes one level at a time. The added final slash
// lets the loop reach the last part: "/a/b" becomes "/a/b/", and the prefixes tried are "/a" and
// "/a/b". Folders already made stay when a deeper one fails.
bool CCachePathMgr::CreateFolderPath(std::wstring path) {
  if (path.empty())
    return false;
  path = WithSlash(path);
  // Only absolute local paths: "//server/share" (a network path) fails as the original's empty prefix did.
  if (path[0] != L'/' || (path.size() > 1 && path[1] == L'/'))
    return false;
  for (size_t at = path.find(L'/', 1); at != std::wstring::npos; at = path.find(L'/', at + 1)) {
    std::wstring prefix = path.substr(0, at);
    // The second Exists accepts a folder that another thread or process made between the first
    // check and the create call.
    if (!Exists(prefix) && !CreateDirectoryW(prefix.c_str(), nullptr) && !Exists(prefix))
      return false;
  }
  return true;
}

bool CCachePathMgr::EnsureSettingsFolder() {
  return !m_strSettings.empty() && (Exists(m_strSettings) || CreateFolderPath(m_strSettings));
}

// The store allocates the text, so it is copied and then returned through FreeString. A missing
// store, a failed read and an empty value look the same to the caller: empty.
std::wstring CCachePathMgr::Stored(const wchar_t* key) {
  wchar_t* value = nullptr;
  if (!m_pConfig || !m_pConfig->GetString(kDomain, key, &value) || !value)
    return L"";
  std::wstring text = value;
  m_pConfig->FreeString(value);
  return text;
}

std::wstring CCachePathMgr::GetCachePath() {
  if (!EnsureSettingsFolder() || !m_pConfig)
    return L"";
  // An empty "Path" counts as none: the store's one-time migration enters the key empty when the old ini file
  // had no value, and a first start must still make the root and its notice.
  std::wstring stored = Stored(L"Path");
  if (!stored.empty()) {
    std::wstring path = stored;
    if (Exists(path) && IsCacheCanWriteFile(path))
      return path;
    // The replacement is stored but not necessarily created; GetP2PCachePath makes the folder and
    // its notice when they are missing.
    path = GetDefaultCachePath();
    m_pConfig->SetString(kDomain, L"Path", path.c_str());
    return path;
  }
  std::wstring path = GetDefaultCachePath();
  // A folder found here keeps its contents and gets no new notice. If creation fails nothing is
  // stored, so the next call starts over.
  if (!Exists(path)) {
    if (!CreateFolderPath(path))
      return L"";
    WritePronouncement(path);
  }
  m_pConfig->SetString(kDomain, L"Path", path.c_str());
  return path;
}

// An existing cache folder beats free space, lowest letter first: with one on D and one on F, D is
// taken even if F has more room. Drives are measured only when C to J hold none.
std::wstring CCachePathMgr::GetDefaultCachePath() {
  for (wchar_t letter = L'C'; letter <= L'J'; ++letter) {
    std::wstring root = CDriveMap::Instance().RootOf(letter);
    if (!root.empty() && Exists(root + kCacheLeaf))
      return root + kCacheLeaf;
  }
  return GetMaxFreeSpace();
}

// Besides returning the folder, this sets m_nVolumnDefault, the size GetCacheVolumn falls back to.
std::wstring CCachePathMgr::GetMaxFreeSpace() {
  CDriveMap& drives = CDriveMap::Instance();
  std::wstring systemForm = drives.RootOf(L'C') + kCacheLeaf;
  ULONGLONG bestFree = 0;
  std::wstring best;
  for (const CDriveMap::Drive& d : drives.List()) {
    if (d.letter < L'C' || d.type != DRIVE_FIXED || d.usb)
      continue;
    std::wstring candidate = d.root + kCacheLeaf;
    if (Exists(candidate)) {
      if (!IsCacheCanWriteFile(candidate))
        continue;
    } else {
      // Whether a drive takes the folder is found out by making it. It is removed again so that
      // drives not chosen are left without one; RemoveDirectoryW deletes only an empty directory.
      bool ok = CreateFolderPath(candidate) && IsCacheCanWriteFile(candidate);
      RemoveDirectoryW(candidate.c_str());
      if (!ok)
        continue;
    }
    ULONGLONG free = drives.FreeMB(d);
    // On equal space the earlier drive stays, and a drive reporting 0 is not picked.
    if (free > bestFree) {
      bestFree = free;
      best = candidate;
    }
  }
  // A tenth of the free space, rounded down to a whole 100 MB: 12345 gives 1234, then 1200. With
  // 9999 free the result is 900 and the C form is returned, so a drive needs at least 10000 MB
  // free to win.
  long long share = static_cast<long long>(bestFree * 0.1) / 100 * 100;
  if (share <= 900 || best.empty())
    return systemForm;
  m_nVolumnDefault = static_cast<int>(share);
  return best;
}

bool CCachePathMgr::IsCacheCanWriteFile(const std::wstring& folder) {
  std::lock_guard<std::mutex> hold(m_writeTestLock);  // the limiter and the last result are shared by all callers
  // A success may be reused until the limiter permits another test; after a failure each call
  // tests again, so a repaired folder is noticed at once.
  if (m_writeTest.IsFrequenceOK() || !m_bLastWrite) {
    m_bLastWrite = false;
    std::wstring test = WithSlash(folder) + L"TestCache.dat";
    DeleteFileW(test.c_str());
    HANDLE f = CreateFileW(test.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      // 9 is the length of the text without its terminator. A short write, as on a full disk,
      // counts as failure.
      m_bLastWrite = WriteFile(f, "TestCache", 9, &written, nullptr) && written == 9;
      CloseHandle(f);
      DeleteFileW(test.c_str());
    }
  }
  return m_bLastWrite;
}

std::wstring CCachePathMgr::GetP2PCachePath() {
  std::wstring root = GetCachePath();
  if (!root.empty() && !Exists(root)) {
    if (!CreateFolderPath(root))
      return L"";
    WritePronouncement(root);
  }
  return root;
}

std::wstring CCachePathMgr::GetEddyCachePath() {
  std::wstring path = GetCachePath() + L"EddyCache/";
  return Exists(path) || CreateFolderPath(path) ? path : L"";
}

std::wstring CCachePathMgr::GetZLDLCachePath() {
  std::wstring path = GetCachePath() + L"ZLDL/";
  return Exists(path) || CreateFolderPath(path) ? path : L"";
}

// A null `sub` means the download folder itself; otherwise the parent comes from GetCantixPath,
// which enters this method again. The lock must therefore be released before that call, as a
// std::mutex cannot be taken twice by one thread.
std::wstring CCachePathMgr::DownloadFolder(std::wstring& cache, const wchar_t* sub) {
  {
    std::lock_guard<std::mutex> hold(m_folderLock);
    if (!cache.empty())
      return cache;
  }
  // Only a folder that exists is kept: a failed one (or one below a missing root, which would be a relative
  // path) gives the empty text for this call, and the next call tries again.
  std::wstring parent = sub ? GetCantixPath() : GetCachePath();
  if (parent.empty())
    return L"";
  std::wstring path = parent + (sub ? sub : L"VocoraDL/");
  if (!Exists(path) && !CreateFolderPath(path))
    return L"";
  // Two threads may both get here and create the same folder, which does no harm; the check under
  // the lock makes both return the same text.
  std::lock_guard<std::mutex> hold(m_folderLock);
  if (cache.empty())
    cache = path;  // the first caller's text stays for the process
  return cache;
}

std::wstring CCachePathMgr::GetCantixPath() {
  return DownloadFolder(m_download, nullptr);
}
std::wstring CCachePathMgr::GetCantixResourcePath() {
  return DownloadFolder(m_resource, L"Res/");
}
std::wstring CCachePathMgr::GetCantixOutputPath() {
  return DownloadFolder(m_output, L"Output/");
}
std::wstring CCachePathMgr::GetCantixTempPath() {
  return DownloadFolder(m_temp, L"Temp/");
}
std::wstring CCachePathMgr::GetLiveAidePath() {
  return DownloadFolder(m_liveAide, L"LiveAide/");
}

int CCachePathMgr::GetCacheVolumn() {
  int volume = m_nVolumnDefault;
  if (!EnsureSettingsFolder() || !m_pConfig)
    return volume;
  std::wstring text = Stored(L"Volumn");
  if (text.empty())
    return volume;
  long long v = _wtoi64(text.c_str());
  // The range is checked on reading, not in SetCacheVolumn: a stored "500" or a text that is no
  // number (read as 0) gives the default.
  return v >= 600 && v <= 1024000 ? static_cast<int>(v) : volume;
}

void CCachePathMgr::SetCacheVolumn(int mb) {
  if (!EnsureSettingsFolder() || !m_pConfig)
    return;
  m_pConfig->SetString(kDomain, L"Volumn", std::to_wstring(mb).c_str());
}

void CCachePathMgr::SetCachePath(const std::wstring& given) {
  std::wstring path = given;
  // Up to three characters is taken as a drive, so "E:" becomes that drive's root plus the cache
  // folder, created if needed. Longer text is stored as given and first tested by GetCachePath;
  // empty text is stored too and counts there as no path.
  if (!path.empty() && path.size() <= 3) {
    melodex::WriteLog(melodex::kLogDebug, L"[P2P]CCachePathMgr::SetCachePaths1");
    std::wstring root = DriveRoot(path);
    if (root.empty())
      return;  // no such drive: nothing to store
    path = root + kCacheLeaf;
    if (!Exists(path)) {
      melodex::WriteLog(melodex::kLogDebug, L"[P2P]CCachePathMgr::SetCachePaths2");
      if (!CreateFolderPath(path))
        return;
    }
  }
  if (!Exists(m_strSettings)) {
    melodex::WriteLog(melodex::kLogDebug, L"[P2P]CCachePathMgr::SetCachePaths3");
    if (!CreateFolderPath(m_strSettings))
      return;
  }
  if (m_pConfig)
    m_pConfig->SetString(kDomain, L"Path", path.c_str());
  melodex::WriteLog(melodex::kLogDebug, L"[P2P]CCachePathMgr::SetCachePath:%s", path.c_str());
}

void CCachePathMgr::SetCachePath2(const std::wstring& path) {
  SetCachePath(path);
  m_strSettings = WithSlash(path);
}

int CCachePathMgr::GetConvertOldEddyCacheFlag() {
  if (!m_pConfig)
    return 0;
  // An absent key reads as empty text, which converts to 0: not converted yet.
  return _wtoi(Stored(L"Convert").c_str());
}

void CCachePathMgr::SetConvertOldEddyCacheFlag() {
  if (m_pConfig)
    m_pConfig->SetString(kDomain, L"Convert", L"1");
}

int CCachePathMgr::ClassifyWindowsVersion() {
  return 8;
}

// Unlike the other getters this one does not create the folder; empty means there is no old cache.
std::wstring CCachePathMgr::GetOldEddyCachePath() {
  WCHAR appData[MAX_PATH * 4] = {};
  if (!SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, TRUE))
    return L"";
  std::wstring path = WithSlash(appData) + L"Norvane/Cantix/EddyCache/";
  return Exists(path) ? path : L"";
}

// Leaves a note for users in the folder and hides it. Both are best effort: no failure is
// reported, and the folder is usable without them.
void CCachePathMgr::WritePronouncement(const std::wstring& folder) {
  std::wstring file = WithSlash(folder) + L"此为Melodex的缓存目录.txt";
  HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    std::string text = win::WideToUtf8(
        L"该目录为Melodex的缓存目录。\r\n保留该目录下的文件可以减少您收听歌曲时等待缓冲的时间，也可以供Melodex客户端在未联网状态下"
        L"收听您最近听过的歌曲。如果磁盘空间不足，可以在关闭Melodex客户端的情况下删除本目录下的文件。");
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
  }
  DWORD attributes = GetFileAttributesW(folder.c_str());
  // The hidden bit is added to the attributes just read so the others survive. The check matters
  // because the failure value has all bits set.
  if (attributes != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesW(folder.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}
