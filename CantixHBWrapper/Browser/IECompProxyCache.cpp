// The engine's cache folders: two sibling folders take turns; once per process (and after a crash) a pass on a
// pooled thread checks the folder in use and moves the engine to the other one when it has grown to 100 MiB and
// the last check is ten days old. The folder left behind is only recorded: nothing is deleted.
#include <CantixCommon/CZLPAutoLock.h>
#include <CantixCommon/CZLPThreadPool.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/ZLFileApi.h>
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <CantixHBWrapper/Browser/IECompProxy.h>
#include <win/file.h>
#include <win/profile.h>
#include <win/registry.h>
#include <win/shell.h>

#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

// Chooses the folder the web engine caches in and passes it on as a command-line switch.
// CleanWebkitCache() sets up the first folder on the calling thread or, when a path is already
// stored, leaves it in m_strCleanPath under m_csClean, sets m_hCleanEvent and lets ThreadPoolRun()
// do the rest. That thread keeps or changes the folder, appends the switch, saves the path and
// sets m_hCleanDone. InitForWebkitCache() has to run first, since it supplies the base path and
// the config object.
constexpr wchar_t kCacheDomain[] = L"CachePath.ini";
constexpr wchar_t kGlobalDomain[] = L"DOMAIN_GLOBAL";
constexpr wchar_t kCleanDayKey[] = L"BK_Clean_WebkitCache";
constexpr uint64_t kCacheLimit = 104857600;  // 100 MiB

bool FolderExists(const CString& path) {
  DWORD a = GetFileAttributesW(path);
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would pass
  // as a directory.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeHiddenFolder(const CString& folder) {
  if (FolderExists(folder))
    return;
  ZL::CreateDirectoryW(folder);
  // Read back so that the hidden bit is added to the attributes the new folder has; a failed
  // creation ends here.
  DWORD a = GetFileAttributesW(folder);
  if (a != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesW(folder, a | FILE_ATTRIBUTE_HIDDEN);
}

// The sizes of every file below the folder (the files' lengths, as their headers say).
uint64_t TreeSize(const std::wstring& folder) {
  uint64_t total = 0;
  std::vector<std::wstring> pending{folder};
  while (!pending.empty()) {
    std::wstring dir = pending.back();
    pending.pop_back();
    if (!dir.empty() && dir.back() != L'/' && dir.back() != L'\\')
      dir += L'/';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"*.*").c_str(), &data);
    // A folder that can't be opened adds 0 and the walk goes on, so a missing root gives a total
    // of 0.
    if (find == INVALID_HANDLE_VALUE)
      continue;
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..")
        continue;
      // Subfolders wait on the stack for a later round. File lengths come in two 32-bit halves:
      // high 1 and low 5 make 4294967301.
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        pending.push_back(dir + name);
      else
        total += (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  return total;
}

}  // namespace

void CIECompProxy::InitForWebkitCache() {
  wchar_t appData[MAX_PATH] = {};
  // An early return leaves m_pConfigInfo as it was; while that is null, CleanWebkitCache() does
  // nothing.
  if (!SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, TRUE) || !appData[0])
    return;
  CString base = appData;
  if (base[base.GetLength() - 1] != L'/' && base[base.GetLength() - 1] != L'\\')
    base += L"/";
  m_strCacheBase = base + L"Norvane/Melodex/";
  m_pConfigInfo = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
}

// Picks by comparing strings; no disk space is measured. "WebkitCache/" gives "WebkitCache2/", and
// anything else, an empty string included, gives "WebkitCache/". The trailing slash takes part in
// the comparison, so stored paths must keep it.
CString CIECompProxy::GetMaxFreeSpaceForWebkit(const CString& current) const {
  const CString a = m_strCacheBase + L"WebkitCache/";
  return current == a ? m_strCacheBase + L"WebkitCache2/" : a;
}

void CIECompProxy::AppendCacheSwitch(const CString& folder, unsigned group) {
  if (!m_spWebPageHost)
    return;
  // The folder must end in a slash, because the group number is added directly: ".../WebkitCache/"
  // and group 0 give "--cache_path=.../WebkitCache/0/".
  std::wstring sw = L"--cache_path=" + std::wstring(folder.GetString()) + std::to_wstring(group) + L"/";
  m_spWebPageHost->AppendSwitch(sw.c_str());
}

void CIECompProxy::CleanWebkitCache() {
  if (!m_pConfigInfo)
    return;
  wchar_t* stored = nullptr;
  if (m_pConfigInfo->GetString(kCacheDomain, L"WebkitPath", &stored) && stored) {
    // The path has to be in place before the event is set, as the woken thread reads it under this
    // same lock.
    CZLPAutoLock<CZLPCritSec> hold(&m_csClean);
    m_strCleanPath = stored;
    m_pConfigInfo->FreeString(stored);
    m_hCleanEvent.Set();
    // A pass that moved the cache ends its thread, so a later call may find none running and takes
    // another from the pool.
    if (!IsThreadRunning(m_spThread)) {
      StopThread(m_spThread, 3000);
      m_spThread = CZLPThreadPool::Instance().GetZlpThread(this, 0);
      BeginThread(m_spThread);
    }
    return;
  }
  // First use on this machine.
  const CString folder = GetMaxFreeSpaceForWebkit(L"");
  MakeHiddenFolder(folder);
  m_uGroupid = 0;
  m_pConfigInfo->SetString(kCacheDomain, L"groupid", L"0");
  AppendCacheSwitch(folder, 0);
  SaveCachePath(folder);
  // Starts the day count; without a stored day IsCleanCircleOK() would report the check as due.
  SaveCleanWebkitDay();
}

// Serves one request per m_hCleanEvent. Keeping the folder loops back to wait for the next
// request, a move ends the run with 1, and the exit event or an unexpected handle ends it with 0.
unsigned CIECompProxy::ThreadPoolRun(int) {
  for (;;) {
    HANDLE fired = QueryEventByTime(m_spThread, m_hCleanEvent.Get(), 500, false);
    if (m_spThread.IsValid() && fired == m_spThread->GetExitEvent())
      return 0;
    if (fired != m_hCleanEvent.Get()) {
      if (fired == nullptr)
        continue;  // time-out
      return 0;
    }
    CString current;
    {
      // Copies the path and drops the lock at once, so a caller of CleanWebkitCache() isn't held
      // up while the folder is measured.
      CZLPAutoLock<CZLPCritSec> hold(&m_csClean);
      current = m_strCleanPath;
    }
    bool keep = true;
    CString next;
    if (current.IsEmpty()) {
      current = GetMaxFreeSpaceForWebkit(L"");
    } else if (IsCleanCircleOK(10)) {
      const CString single = melodex::GetAppDataFolder() + L"SINGLE_PROCESSMODE.ini";
      if (GetFileAttributesW(single) != INVALID_FILE_ATTRIBUTES)
        DeleteFileW(single);
      next = GetMaxFreeSpaceForWebkit(current);
      // The limit is inclusive: 104857600 bytes bring a move, 104857599 don't. The tree is walked
      // only when the check is due, as that can take long on a large cache.
      keep = !(TreeSize(current.GetString()) >= kCacheLimit && next != current);
    }
    if (keep) {
      if (!current.IsEmpty())
        MakeHiddenFolder(current);
      AppendCacheSwitch(current, m_uGroupid.load());
      SaveCachePath(current);
      m_hCleanDone.Set();
      continue;
    }
    MakeHiddenFolder(next);
    // Numbering starts again in the other folder; the member and the stored value are reset
    // together so that they agree.
    m_uGroupid = 0;
    if (m_pConfigInfo) {
      m_pConfigInfo->SetString(kCacheDomain, L"groupid", L"0");
    }
    AppendCacheSwitch(next, 0);
    SaveCachePath(next);
    if (m_pConfigInfo) {
      m_pConfigInfo->SetString(kCacheDomain, L"WebkitCleanPath", current);
      m_pConfigInfo->SetInt(kCacheDomain, L"WebkitCleanTimes", 0);
    }
    if (!current.IsEmpty())
      CleanWebkitCache(current);
    m_hCleanDone.Set();
    return 1;
  }
}

void CIECompProxy::CleanWebkitCache(const CString& folder) {
  // The old folder stays on disk, recorded as "WebkitCleanPath": the engine may still hold files in it.
  melodex::WriteLog(melodex::kLogInfo, L"CIECompProxy::CleanWebkitCache, left behind: %s", folder.GetString());
}

bool CIECompProxy::UtcToday(SYSTEMTIME* st) {
  time_t now = static_cast<time_t>(browser::NowUnixSeconds());
  struct tm parts {};
  if (!gmtime_r(&now, &parts))
    return false;
  *st = SYSTEMTIME{};
  // tm_year counts from 1900 and tm_mon from 0: 124 and 4 become 2024 and 5.
  st->wYear = static_cast<WORD>(parts.tm_year + 1900);
  st->wMonth = static_cast<WORD>(parts.tm_mon + 1);
  st->wDay = static_cast<WORD>(parts.tm_mday);
  return true;
}

// Tells whether the check is due. A missing config object, a missing key, an unreadable day and a
// failed clock count as due, so a broken record can't put the check off for good.
int CIECompProxy::IsCleanCircleOK(int nDays) {
  if (!m_pConfigInfo) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"IECompProxy.cpp",
                      1402, L"pConfigInfo");
    return 1;
  }
  wchar_t* text = nullptr;
  if (!m_pConfigInfo->GetString(kGlobalDomain, kCleanDayKey, &text) || !text) {
    melodex::WriteLog(melodex::kLogError, L"CIECompProxy::IsCleanCircleOK(), key not exist, key = %s", kCleanDayKey);
    return 1;
  }
  CString stored = text;
  m_pConfigInfo->FreeString(text);
  SYSTEMTIME last{};
  if (FAILED(ParseConfigDay(stored, last)))
    return 1;
  melodex::WriteLog(melodex::kLogInfo,
                    L"CIECompProxy::IsCleanCircleOK(), stLastCleanSysTime.wYear = %d, stLastCleanSysTime.wMonth = %d, "
                    L"stLastCleanSysTime.wDay = %d",
                    last.wYear, last.wMonth, last.wDay);
  SYSTEMTIME now{};
  if (!UtcToday(&now)) {
    melodex::WriteLog(melodex::kLogError, L"CIECompProxy::IsCleanCircleOK(), FileTimeToSystemTime failed, err = %d",
                      0);
    return 1;
  }
  melodex::WriteLog(melodex::kLogInfo,
                    L"CIECompProxy::IsCleanCircleOK(), stCurSysTime.wYear = %d, stCurSysTime.wMonth = %d, "
                    L"stCurSysTime.wDay = %d",
                    now.wYear, now.wMonth, now.wDay);
  // Day numbers are compared within one month; another month or year is due at once, so 31 May to
  // 1 June gives 1.
  if (now.wYear != last.wYear || now.wMonth != last.wMonth)
    return 1;
  // With nDays 10, a stored day 3 gives 0 on day 12 (9 days) and 1 on day 13. A day earlier than
  // the stored one, as after the clock was set back, is also due.
  return now.wDay < last.wDay || now.wDay - last.wDay >= nDays;
}

// Splits "2024-5-3" at positions 4 and 6 into 2024, 5 and 3. Only the two dashes are checked:
// wcstol turns a part without digits into 0 and the result is still S_OK.
HRESULT CIECompProxy::ParseConfigDay(const CString& text, SYSTEMTIME& st) {
  int first = text.Find(L'-');
  if (first < 0) {
    melodex::WriteLog(melodex::kLogError, L"CIECompProxy::ParseConfigDay(), nFind1 failed, strYearMonDay = %s",
                      text.GetString());
    return E_FAIL;
  }
  int second = text.Find(L'-', first + 1);
  if (second < 0) {
    melodex::WriteLog(melodex::kLogError, L"CIECompProxy::ParseConfigDay(), nFind2 failed, strYearMonDay = %s",
                      text.GetString());
    return E_FAIL;
  }
  st.wYear = static_cast<WORD>(wcstol(text.Left(first).GetString(), nullptr, 10));
  st.wMonth = static_cast<WORD>(wcstol(text.Mid(first + 1, second - first - 1).GetString(), nullptr, 10));
  st.wDay = static_cast<WORD>(wcstol(text.Mid(second + 1).GetString(), nullptr, 10));
  return S_OK;
}

void CIECompProxy::SaveCachePath(const CString& folder) {
  if (!m_pConfigInfo)
    return;
  // This is the copy that CleanWebkitCache() reads back on a later start.
  m_pConfigInfo->SetString(kCacheDomain, L"WebkitPath", folder);
  WritePrivateProfileStringW(L"WebkitCache", L"Path", folder, melodex::GetAppDataFolder() + L"WebkitCachePath.ini");
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\NORVANE\\Melodex\\LogConfig", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) == ERROR_SUCCESS)
    RegCloseKey(key);
  key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Norvane\\Melodex\\LogConfig", 0, KEY_ALL_ACCESS, &key) ==
      ERROR_SUCCESS) {
    RegSetValueExW(key, L"WEBKITCACHE", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.GetString()),
                   DWORD(folder.GetLength() * sizeof(wchar_t)));
    RegCloseKey(key);
  }
}

void CIECompProxy::SaveCleanWebkitDay() {
  if (!m_pConfigInfo) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"IECompProxy.cpp",
                      1480, L"pConfigInfo");
    return;
  }
  SYSTEMTIME today{};
  if (!UtcToday(&today)) {
    melodex::WriteLog(melodex::kLogError, L"CIECompProxy::SaveCleanWebkitDay(), FileTimeToSystemTime failed, err = %d",
                      0);
    return;
  }
  // Three WORDs and two dashes take at most 17 characters, so 32 is enough.
  wchar_t text[32];
  swprintf(text, 32, L"%d-%d-%d", today.wYear, today.wMonth, today.wDay);
  melodex::WriteLog(melodex::kLogInfo, L"CIECompProxy::SaveCleanWebkitDay(), strConfigKey = %s", kCleanDayKey);
  melodex::WriteLog(melodex::kLogInfo, L"CIECompProxy::SaveCleanWebkitDay(), %d-%d-%d", today.wYear, today.wMonth,
                    today.wDay);
  m_pConfigInfo->SetString(kGlobalDomain, kCleanDayKey, text);
}
