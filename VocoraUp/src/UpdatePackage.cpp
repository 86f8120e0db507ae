/*
 * Manages the updater's data folder and starts the package in it. For a download,
 * SetDownLoadPathNameBegin empties the folder and sets the start of the package path, and
 * SetDownLoadPathNameEnd completes it once the channel is known. A package left in the folder is
 * found through IsMelodexPackageReady and ChooseMelodexPackage. StartPackageSetup works on the
 * global path g_strMelodexUpExePath, checks the file, runs it and clears the folder, so the path
 * must be set before that call.
 */
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/SignerCheck.h>
#include <VocoraUp/CCantixUpCmdParse.h>
#include <VocoraUp/UpdatePackage.h>

#include <win/file.h>
#include <win/process.h>
#include <win/shell.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/window.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

CString g_strMelodexUpExePath;
const wchar_t g_strPostFixForce[] = L"Force";
const wchar_t g_strPostFixRecommend[] = L"Recommend";

namespace {

// A path with "\" separators as the file system takes it.
std::string NativePath(const CString& path) {
  std::string out = win::WideToUtf8(path.GetString());
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Does not follow links: a symbolic link to a folder gives false, as does a path that does not
// exist.
bool IsFolder(const CString& path) {
  struct stat st;
  return lstat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void LogAssert(int line, const wchar_t* what) {
  melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"CantixUp\\CantixUpDlg",
                    line, what);
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0)
      close(fd);
  }
};

}  // namespace

CString GetCantixUpDataDir() {
  const CString appData = melodex::GetAppDataFolder();
  if (appData.IsEmpty())
    return CString();
  // Joined without a separator, so the application-data path has to end in one.
  const CString folder = appData + L"VocoraUp";
  melodex::WriteLog(melodex::kLogInfo, L"CCantixUpDlg::GetCantixUpDataDir(), strAppDataFolder = %s",
                    folder.GetString());
  return folder;
}

// Works depth first, because RemoveDirectoryW takes only an empty folder. A failed removal inside
// is not reported on its own; the entry left behind makes the last call fail, and that is the
// result the caller sees.
BOOL DeleteDir(const CString& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(folder + L"\\*.*", &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..")
        continue;
      const CString entry = folder + L"\\" + name.c_str();
      // lstat, not the attributes: a link to a folder is an entry of its own, never the way into its target.
      if (IsFolder(entry))
        DeleteDir(entry);
      else
        unlink(NativePath(entry).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  return RemoveDirectoryW(folder);
}

void CleanSetupEnvironment() {
  const CString folder = GetCantixUpDataDir();
  if (folder.IsEmpty() || !IsFolder(folder))
    return;
  if (!DeleteDir(folder))
    melodex::WriteLog(melodex::kLogError, L"CleanSetupEnvironment(), DeleteDir Failed, err = %d", int(GetLastError()));
}

void SetDownLoadPathNameBegin() {
  const CString folder = GetCantixUpDataDir();
  if (IsFolder(folder))
    DeleteDir(folder);
  CreateDirectoryW(folder, nullptr);
  g_strMelodexUpExePath = folder + L"\\VocoraUpManual";
  melodex::WriteLog(melodex::kLogInfo, L"SetDownLoadPathNameBegin(), g_strMelodexUpExePath = %s",
                    g_strMelodexUpExePath.GetString());
}

void SetDownLoadPathNameEnd(DWORD uDownloadType) {
  // Appends to what SetDownLoadPathNameBegin left, so it must run once after each Begin: channel 2
  // ends in "VocoraUpManualZLDL.exe", and a second call would add another suffix behind the
  // ".exe".
  g_strMelodexUpExePath += uDownloadType == 2 ? L"ZLDL" : L"Http";
  g_strMelodexUpExePath += L".exe";
  melodex::WriteLog(melodex::kLogInfo, L"SetDownLoadPathNameEnd(), g_strMelodexUpExePath = %s",
                    g_strMelodexUpExePath.GetString());
}

bool IsMelodexPackageReady(std::vector<std::wstring>& packages) {
  const CString folder = GetCantixUpDataDir();
  if (folder.IsEmpty() || !IsFolder(folder))
    return false;
  // Cleared only once the folder is known to exist; with no folder the caller's list stays
  // untouched. The list is also filled when the result is false for want of the "Force" folder.
  packages.clear();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(folder + L"\\*.*", &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..")
        continue;
      const CString entry = folder + L"\\" + name.c_str();
      // Only the text after the last dot counts, so "a.exe.sig" has the extension "sig" and a
      // signature is not listed as a package.
      const size_t dot = name.rfind(L'.');
      const std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
      if (!IsFolder(entry) && extension == L"exe")
        packages.push_back(entry.GetString());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  melodex::WriteLog(melodex::kLogInfo, L"IsMelodexPackageReady(), nExeNum = %d", int(packages.size()));
  return !packages.empty() && PathFileExistsW(folder + L"\\" + g_strPostFixForce);
}

std::wstring ChooseMelodexPackage(std::vector<std::wstring> packages) {
  if (packages.empty())
    return std::wstring();
  // The order is that of the characters, not of version numbers: "VocoraUpManualZLDL.exe" comes
  // after "VocoraUpManualHttp.exe", and a name with "10" sorts before one with "9". The list is a
  // copy, so the caller's order stays.
  std::sort(packages.begin(), packages.end());
  return packages.back();
}

bool IsPacketVersionName(const std::wstring& version) {
  int parts = 0;
  size_t at = 0;
  // The "<=" gives a trailing dot one more, empty part, which is refused, as is an empty version.
  // "1.20.3" has its parts at 0, 2 and 5, then moves on to 7 and stops with three.
  while (at <= version.size()) {
    size_t end = version.find(L'.', at);
    if (end == std::wstring::npos)
      end = version.size();
    if (end == at || end - at > 9)
      return false;
    for (size_t i = at; i < end; ++i)
      if (version[i] < L'0' || version[i] > L'9')
        return false;
    ++parts;
    at = end + 1;
  }
  return parts >= 1 && parts <= 4;
}

HRESULT CreateUpdateMarker(const wchar_t* marker, const std::wstring& version) {
  const CString folder = GetCantixUpDataDir();
  if (folder.IsEmpty())
    return E_FAIL;
  if (!IsFolder(folder))
    CreateDirectoryW(folder, nullptr);
  // The result of CreateDirectoryW is not looked at; this second test decides whether there is a
  // folder to write in.
  if (!IsFolder(folder))
    return E_FAIL;
  // The server's text becomes a file name: only a version name may.
  if (!IsPacketVersionName(version)) {
    LogAssert(600, L"IsPacketVersionName(strPacketVersion)");
    return E_FAIL;
  }
  const CString markerFolder = folder + L"\\" + marker;
  if (!IsFolder(markerFolder))
    CreateDirectoryW(markerFolder, nullptr);
  // CREATE_ALWAYS lets the same version be marked again without an error. A marker folder that
  // could not be made shows up here as an invalid handle.
  HANDLE file = CreateFileW(markerFolder + L"\\" + version.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    LogAssert(612, L"INVALID_HANDLE_VALUE != hFile");
    return E_FAIL;
  }
  CloseHandle(file);
  return S_OK;
}

// The two sizes are easily swapped: packetSize is what the update check announced and is compared
// with the file, while packageSize is what was downloaded and serves only the free-space estimate.
HRESULT StartPackageSetup(DWORD updateMode, uint32_t packageSize, uint32_t packetSize, bool* signatureRefused) {
  if (signatureRefused)
    *signatureRefused = false;
  melodex::WriteLog(melodex::kLogInfo, L"StartPackageSetup(), g_strMelodexUpExePath = %s",
                    g_strMelodexUpExePath.GetString());
  if (g_strMelodexUpExePath.IsEmpty())
    return E_FAIL;
  melodex::WriteLog(melodex::kLogInfo, L"StartPackageSetup(), 开始安装升级程序");
  // The first element is the program's own name, as a started process expects; the switches follow
  // it. The folder after "-d=" stays one argument even with spaces in it.
  std::vector<std::wstring> argv{g_strMelodexUpExePath.GetString()};
  if (updateMode == E_MELODEX_UPDATE_FORCE) {
    argv.push_back(L"/s");
    argv.push_back(L"/run");
    argv.push_back(std::wstring(L"-d=") + melodex::GetExeFolder().GetString());
  }
  melodex::WriteLog(melodex::kLogInfo, L"CCantixUpDlg::StartPackageSetup(), strCommandParam = %s",
                    win::ArgvToCommandLine(argv).c_str());

  // One open file is checked and then run: what runs is what was checked, whatever the path names later.
  Fd package;
  package.fd = open(NativePath(g_strMelodexUpExePath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // A failure to open counts as a missing file whatever its cause, including a symbolic link at
  // the path, which O_NOFOLLOW rejects.
  DWORD err = package.fd < 0 ? ERROR_FILE_NOT_FOUND : 0;
  if (package.fd >= 0) {
    struct stat st;
    const bool sized = fstat(package.fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       (packetSize == 0 || uint64_t(st.st_size) == uint64_t(packetSize));
    // The signature is looked at only if the file is a regular one of the expected size.
    if (!sized || !melodex::IsOpenFileSignedByNorvane(package.fd, win::Utf8ToWide(NativePath(g_strMelodexUpExePath) + ".sig").c_str())) {
      // A wrong size never reached the signature check, so it has no error code of its own and
      // counts as a bad digest. Of the check's codes only the missing signature is kept apart; the
      // others are folded into the bad digest.
      err = sized ? GetLastError() : TRUST_E_BAD_DIGEST;
      if (err != TRUST_E_NOSIGNATURE)
        err = TRUST_E_BAD_DIGEST;
      if (signatureRefused)
        *signatureRefused = true;
      melodex::WriteLog(melodex::kLogError,
                        L"StartPackageSetup(), the package's signature does not verify: nothing started");
    } else {
      PROCESS_INFORMATION pi{};
      // Executable only now that it is checked; run as the user, never elevated.
      if (fchmod(package.fd, 0700) == 0 && win::SpawnOpenFile(package.fd, argv, &pi)) {
        // An unlinked file keeps its content while a descriptor or a running process holds it, so
        // the folder can go while the setup runs.
        CleanSetupEnvironment();
        return S_OK;  // the setup runs on; its handles are the process's until it ends
      }
      err = GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED;
    }
  }
  melodex::WriteLog(melodex::kLogError, L"Error: 安装文件启动失败， err = %d", int(err));
  CleanSetupEnvironment();
  // A caller that asked for the flag learns of the refusal here and gets no free-space box, since
  // disk space was not the cause.
  if (signatureRefused && *signatureRefused)
    return E_FAIL;
  ULARGE_INTEGER free{}, total{}, totalFree{};
  const CString appData = melodex::GetAppDataFolder();
  // Measured after the cleanup, so the space the package took already counts as free. A 100 MB
  // package brings up the box below 500 MB; the 64-bit factor keeps the product from overflowing
  // for large packages.
  if (packageSize != 0 && !appData.IsEmpty() && GetDiskFreeSpaceExW(appData, &free, &total, &totalFree) &&
      totalFree.QuadPart < 5ull * packageSize) {
    melodex::WriteLog(melodex::kLogError, L"CCantixUpDlg::StartPackageSetup(), 磁盘空间不足, ullSysDiskFreeSpace.LowPart = %u",
                      unsigned(totalFree.QuadPart & 0xFFFFFFFFu));
    MessageBoxW(GetActiveWindow(), L"您的系统盘空间不足，请清理后重试。", L"提示", MB_OK);
    // Success here means that the user has been told, not that a setup is running.
    return S_OK;
  }
  return E_FAIL;
}
