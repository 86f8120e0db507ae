/*
 * Runs a chain of environment checks, driven by timer ids, and warns about each one that fails.
 * ScheduleCheck sets the first timer; OnTimer turns the id into an index, runs that check and sets
 * the timer for the next. A failing check hands back its text and a follow-up, which OnTimer calls
 * with the result of the warning. The warning box is shared by the process under a lock, while the
 * id, the folders and the failed folder belong to the object.
 */
#include "report/CCXCheck.h"

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/CDriveMap.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/Misc.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <Common/NVString.h>

#include <mutex>

#include <win/file.h>
#include <win/shell.h>

#include "report/CTalloReport.h"

namespace {

const int kClientErrorCommand = 29;
const int kSpaceError = 1020001;
const int kWriteError = 1020002;
const int kQuartzError = 1020003;
// Used only for the number in the warning, 2147483648 >> 30 = 2. The test itself is in
// IsSpaceEnough with its own constant, so the two must change together.
const ULONGLONG kNeededBytes = 2147483648ull;  // 2 GiB
const wchar_t kWriteHelpPage[] = L"/faq/140823UVzyiY161019mEZvA7.html";
const wchar_t kQuartzHelpPage[] = L"/faq/140823UVzyiY161017QJZRzU.html";

struct BoxSlot {
  std::mutex lock;
  CCXCheck::WarningBox box;
};

BoxSlot& Box() {
  static BoxSlot* slot = new BoxSlot;  // never destroyed: a check may run during shutdown
  return *slot;
}

// A text of the UI package's "platform" table; empty when the package has none.
CString PackageText(const wchar_t* name) {
  return NVLoadString(L"platform", name, L"");
}

CString CacheRoot() {
  return CCachePathMgr::Instance().GetCachePath().c_str();
}

// The help pages live on the service's web host.
CString HelpPage(const wchar_t* path) {
  CString url = vocora::service::GetServerSetting(vocora::service::kWebBase).c_str();
  url += path;
  return url;
}

void CountClientError(int code) {
  CTalloReport::GetInstance()->AddReport(kClientErrorCommand, code, 0, L"0");
}

}  // namespace

CCXCheck::CCXCheck() {
  m_strQuartzPath = melodex::GetSystemDllPath(L"quartz.dll");
  InitChecks();
}

CCXCheck::~CCXCheck() = default;

void CCXCheck::InitChecks() {
  using namespace std::placeholders;
  // The order of these calls fixes the timer ids: free space is 10000, write access 10001, the
  // media engine 10002. Each bound function holds this object's address and must not outlive it.
  AddCheck(std::bind(&CCXCheck::CheckSpace, this, _1, _2, _3));
  AddCheck(std::bind(&CCXCheck::CheckWriteable, this, _1, _2, _3));
  AddCheck(std::bind(&CCXCheck::CheckQuartz, this, _1, _2, _3));
}

void CCXCheck::AddCheck(CCXCheckFunc check) {
  m_checks.push_back(std::move(check));
}

void CCXCheck::SetWarningBox(WarningBox box) {
  std::lock_guard<std::mutex> hold(Box().lock);
  Box().box = std::move(box);
}

// The box is copied under the lock and called after its release. It may run a message loop for
// long, and a SetWarningBox call made from within it would otherwise block on the same mutex.
UINT CCXCheck::ShowWarning(const CString& message, UINT type) {
  WarningBox box;
  {
    std::lock_guard<std::mutex> hold(Box().lock);
    box = Box().box;
  }
  if (!box)
    return HBMessageBox(m_hParent, message, L"警告", type, L"", L"", L"", -1);
  return box(m_hParent, message, L"警告", type);
}

void CCXCheck::ScheduleCheck(HWND parent) {
  m_hParent = parent;
  // Going back to the first id restarts the chain, and an event that still carries a later id is
  // then ignored by OnTimer.
  m_uCurrentId = kFirstId;
  NVTimer::SetTimeout(kFirstDelay, m_pTimerCallback, kFirstId);
}

HRESULT CCXCheck::OnTimer(UINT id) {
  melodex::OutputDebugLog(L"CCXCheck OnTimer.....\n");
  if (id != m_uCurrentId)
    return 0;
  // The id equals m_uCurrentId here, which starts at 10000 and only grows from there, so the
  // unsigned subtraction cannot wrap: 10001 gives index 1.
  const size_t index = id - kFirstId;
  if (index >= m_checks.size())
    return 0;
  CString message;
  UINT type = 0;
  FollowUp followUp;
  if (!m_checks[index](message, type, followUp)) {
    // The box runs its own loop: another ScheduleCheck may come meanwhile, and this check still moves the id on.
    const UINT result = ShowWarning(message, type);
    if (followUp)
      followUp(result);
  }
  m_uCurrentId += 1;
  // After the third check the id is 10003, which equals 10000 + 3, so no further timer is set
  // until ScheduleCheck runs again.
  if (m_uCurrentId < kFirstId + m_checks.size())
    NVTimer::SetTimeout(kNextDelay, m_pTimerCallback, m_uCurrentId);
  return 0;
}

bool CCXCheck::IsSpaceEnough(ULONGLONG freeBytes) {
  // Any bit in the upper half means at least 4 GiB; otherwise the lower half decides. 2147483648
  // bytes pass, 2147483647 do not.
  return (freeBytes >> 32) != 0 || static_cast<uint32_t>(freeBytes) >= 0x80000000u;
}

CString CCXCheck::DriveTextOf(const CString& path) {
  const std::wstring text = path.GetString();
  size_t best = 0;
  wchar_t letter = 0;
  // Roots can nest, so the longest match wins: with the roots "/" and "/data/", the path
  // "/data/cache/" gets the letter of "/data/". Adding a slash for the second comparison also
  // accepts a root written without its last one.
  for (const CDriveMap::Drive& drive : CDriveMap::Instance().List()) {
    const std::wstring& root = drive.root;  // ends in "/"
    const bool inside = text.compare(0, root.size(), root) == 0 || text + L"/" == root;
    if (inside && root.size() > best) {
      best = root.size();
      letter = drive.letter;
    }
  }
  if (!letter)
    return path;
  CString drive(letter);
  drive += L':';
  return drive;
}

int CCXCheck::CheckSpace(CString& message, UINT& type, FollowUp& followUp) {
  const CString root = CacheRoot();
  const CString drive = DriveTextOf(root);
  ULARGE_INTEGER available{};
  // The file system of the cache root is its drive's.
  if (root.IsEmpty() || !GetDiskFreeSpaceExW(root, &available, nullptr, nullptr)) {
    // Nothing known is nothing to warn about.
    melodex::WriteLog(melodex::kLogError, L"CCXCheck::CheckSpace(), free space of \"%s\" unknown (%u)",
                      root.GetString(), GetLastError());
    return 1;
  }
  if (IsSpaceEnough(available.QuadPart))
    return 1;
  const CString format = PackageText(L"Error_CheckSpace");
  // The package text must take two strings and then a 64-bit integer, in this order.
  message.Format(format, drive.GetString(), drive.GetString(), static_cast<long long>(kNeededBytes >> 30));
  followUp = std::bind(&CCXCheck::OnCheckSpaceResult, this, std::placeholders::_1);
  melodex::WriteLog(melodex::kLogError, L"%s盘磁盘剩余空间不足", drive.GetString());
  CountClientError(kSpaceError);
  return 0;
}

void CCXCheck::OnCheckSpaceResult(UINT result) {
  // The folder opens whichever button closed the warning.
  OpenFolderAndSelect(CacheRoot());
}

int CCXCheck::TestWriteFile(const CString& folder) {
  // The name is appended directly, so the folder must end in a separator.
  const CString path = folder + L"VocoraCheck.txt";
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() != 0)
    return 0;
  if (file != INVALID_HANDLE_VALUE)
    CloseHandle(file);
  DeleteFileW(path);
  return 1;
}

int CCXCheck::CheckWriteable(CString& message, UINT& type, FollowUp& followUp) {
  // Rebuilt on each run, so a cache path changed since the last login is picked up.
  m_vecFolders.clear();
  const CString root = CacheRoot();
  const CString download = root + L"VocoraDL/";
  m_vecFolders.push_back(root);
  m_vecFolders.push_back(download);
  m_vecFolders.push_back(download + L"Output/");
  m_vecFolders.push_back(download + L"Res/");
  m_vecFolders.push_back(download + L"Temp/");
  for (const CString& folder : m_vecFolders) {
    // Mode 0 asks only whether the folder exists; whether it can be written is left to
    // TestWriteFile.
    if (folder.IsEmpty() || _waccess(folder, 0) != 0)
      continue;  // a folder that is not there yet is not made here
    if (TestWriteFile(folder))
      continue;
    melodex::WriteLog(melodex::kLogError, L"%s 目录没有写权限", folder.GetString());
    message = PackageText(L"Error_CheckWriteable");
    // Kept in the object because the follow-up runs after this method has returned. The loop stops
    // at the first folder that fails, so one run gives at most one write warning.
    m_strFailFolder = folder;
    followUp = std::bind(&CCXCheck::OnCheckWriteableResult, this, std::placeholders::_1);
    CountClientError(kWriteError);
    return 0;
  }
  return 1;
}

void CCXCheck::OnCheckWriteableResult(UINT result) {
  OpenFolderAndSelect(m_strFailFolder);
  melodex::Navigate(HelpPage(kWriteHelpPage));
}

int CCXCheck::CheckQuartz(CString& message, UINT& type, FollowUp& followUp) {
  const BOOL ok = IsQuartzInstallOK();
  if (ok)
    return ok;
  // The engine has already failed here; the file only selects the text and the follow-up.
  if (melodex::PathFileExistsW(m_strQuartzPath)) {
    message = PackageText(L"Error_RegistQuartz");
    followUp = std::bind(&CCXCheck::OnRegistQuartzResult, this, std::placeholders::_1);
  } else {
    message = PackageText(L"Error_CheckQuartz");
    followUp = std::bind(&CCXCheck::OnCheckQuartzResult, this, std::placeholders::_1);
  }
  CountClientError(kQuartzError);
  return 0;
}

void CCXCheck::OnRegistQuartzResult(UINT result) {
  // Nothing to register here: the engine's libraries are loaded with the program. See whether it works now.
  const BOOL ok = IsQuartzInstallOK();
  melodex::WriteLog(ok ? melodex::kLogInfo : melodex::kLogError,
                    L"CCXCheck::OnRegistQuartzResult(), the media engine checked again: %d", ok);
}

void CCXCheck::OnCheckQuartzResult(UINT result) {
  melodex::Navigate(HelpPage(kQuartzHelpPage));
}

void OpenFolderAndSelect(const CString& path) {
  const CString parameters = L"/select," + path;
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value above 32, so the handle is compared as a number.
  if (reinterpret_cast<intptr_t>(result) <= 32)
    melodex::WriteLog(melodex::kLogError, L"OpenFolderAndSelect(), \"%s\" not opened (%u)", path.GetString(),
                      GetLastError());
}
