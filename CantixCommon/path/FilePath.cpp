/*
 * Builds, splits, checks and compares paths written with either separator, and finds the folders
 * the program works in. Failed preconditions go through Fail, after which the function returns an
 * empty string, false or the value it has so far. Temporary and download paths rest on
 * GetTempFolder, so without a cache root they come out empty. Inside this namespace
 * PathFileExistsW, PathIsDirectoryW, CreateDirectoryW and CopyFileW have versions of their own; a
 * leading "::" selects the system call, and dropping it changes behaviour.
 */
#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/ZLFileApi.h>
#include <win/com.h>
#include <win/file.h>
#include <win/module.h>
#include <win/shell.h>
#include <win/sync.h>

#include <wctype.h>

#include <mutex>

#include "ZLCA/FileAssert.h"

namespace melodex {
namespace {

const wchar_t kUnit[] = L"FilePath";

// Callers pass the number as a literal, so moving code does not change what is reported. Execution
// goes on here afterwards, so each caller has its own return.
void Fail(int line, const wchar_t* condition) { file_detail::AssertFailed(kUnit, line, condition); }

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

int FindSep(const CString& s, int start = 0) {
  for (int i = start; i < s.GetLength(); ++i)
    if (IsSep(s[i]))
      return i;
  return -1;
}

// Returns -1 when there is no separator, so "+ 1" gives 0 and callers get the whole name or an
// empty folder without a special case.
int ReverseFindSep(const CString& s) {
  for (int i = s.GetLength() - 1; i >= 0; --i)
    if (IsSep(s[i]))
      return i;
  return -1;
}

bool IsNetworkPath(const CString& s) { return s.GetLength() >= 2 && IsSep(s[0]) && IsSep(s[1]); }

CString ShellFolder(int csidl, bool create = false) {
  wchar_t buffer[MAX_PATH * 4] = {};
  if (!::SHGetSpecialFolderPathW(nullptr, buffer, csidl, create ? TRUE : FALSE))
    return CString();
  return CString(buffer);
}

// An empty path stays empty; adding a separator would turn "no folder" into a root.
CString WithTrailingSep(CString s) {
  if (!s.IsEmpty() && !IsSep(s[s.GetLength() - 1]))
    s += L"\\";
  return s;
}

CString& TrimRightBlanks(CString& s) { return s.TrimRight(); }

// One pass from the left: each pair of backslashes becomes one.
CString CollapseDoubleBackslashes(const CString& s) {
  CString out;
  for (int i = 0; i < s.GetLength(); ++i) {
    out.AppendChar(s[i]);
    // Skips the second half of the pair only, so three backslashes in a row come out as two.
    if (s[i] == L'\\' && i + 1 < s.GetLength() && s[i + 1] == L'\\')
      ++i;
  }
  return out;
}

// The "\\?\" prefix lifts the MAX_PATH limit but also switches off Windows' own path clean-up,
// hence the collapsing first. Network paths would need another prefix form and are passed on
// unchanged.
CString LongPath(const wchar_t* path) {
  CString p(path);
  if (IsNetworkPath(p))
    return p;
  return CString(L"\\\\?\\") + CollapseDoubleBackslashes(p);
}

CString Canonical(const CString& path) {
  wchar_t buffer[MAX_PATH * 4] = {};
  const DWORD n = ::GetFullPathNameW(path, MAX_PATH * 4, buffer, nullptr);
  // When the buffer is too small the call returns the size it needs, so a large n is a failure
  // just as 0 is.
  return n == 0 || n >= MAX_PATH * 4 ? CString() : CString(buffer);
}

// The root folder that stands for a drive: "x:\" for a drive-letter path, "/" for a local absolute path.
CString DriveRoot(const CString& canonical) {
  // "C:\Music" gives "c:\". Callers rule out network paths first, because "//host/share" would
  // otherwise match the "/" case below.
  if (canonical.GetLength() >= 2 && canonical[1] == L':' && iswalpha(canonical[0]))
    return CString(static_cast<wchar_t>(towlower(canonical[0]))) + L":\\";
  if (!canonical.IsEmpty() && canonical[0] == L'/')
    return CString(L"/");
  return CString();
}

}  // namespace

// The result ends with a separator, or is empty if the path has none. The executable's path is
// fetched once and kept; the path of any other module is asked for on each call.
CString GetModuleFolder(HMODULE module) {
  static std::once_flag once;
  static CString exePath;
  CString path;
  if (!module) {
    std::call_once(once, [] {
      wchar_t buffer[MAX_PATH * 4] = {};
      ::GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
      exePath = buffer;
    });
    path = exePath;
  } else {
    wchar_t buffer[MAX_PATH * 4] = {};
    ::GetModuleFileNameW(module, buffer, MAX_PATH * 4);
    path = buffer;
  }
  return path.Left(ReverseFindSep(path) + 1);
}

CString GetExeFolder() { return GetModuleFolder(nullptr); }

// Everything before the first separator: "C:\App\" gives "C:", while "/opt/app/" gives an empty
// string.
CString GetRoot(HMODULE module) {
  const CString folder = GetModuleFolder(module);
  const int pos = FindSep(folder);
  return pos < 0 ? folder : folder.Left(pos);
}

CString GetAppDataFolder() {
  const CString shell = ShellFolder(CSIDL_APPDATA);
  return shell.IsEmpty() ? CString() : shell + L"\\Norvane\\Vocora\\";
}

CString GetAppUserDataFolder() {
  const CString shell = ShellFolder(CSIDL_APPDATA);
  if (shell.IsEmpty())
    return CString();
  const CString folder = shell + L"\\Norvane\\Vocora\\User Data\\";
  if (!melodex::PathFileExistsW(folder))
    ZL::CreateDirectoryW(folder);
  return folder;
}

CString GetDocumentsSettingFolder() {
  const CString shell = ShellFolder(CSIDL_APPDATA);
  if (shell.IsEmpty())
    return CString();
  // The drive part: "x:" for a drive-letter path; on this system the root drive has the empty name, so a local
  // absolute path keeps its first level ("/home" from "/home/bob/.local/share").
  CString drive, dir;
  if (shell.GetLength() >= 2 && shell[1] == L':') {
    drive = shell.Left(2);
    dir = shell.Mid(2);
  } else if (!shell.IsEmpty() && shell[0] == L'/') {
    dir = shell;
  }
  // Both parts are empty when the folder is neither a drive-letter path nor one starting with "/",
  // such as "\\host\share".
  if (drive.IsEmpty() && dir.IsEmpty()) {
    Fail(67, L"!strDrive.IsEmpty()");
    return CString();
  }
  if (dir.GetLength() <= 2) {
    Fail(70, L"strDir.GetLength() > 2");
    return CString();
  }
  // The search starts behind the leading separator. "C:\Users\x\AppData" splits into "C:" and
  // "\Users\x\AppData"; the next separator is at 6, which gives "C:\Users".
  const int pos = FindSep(dir, drive.IsEmpty() ? 1 : 2);
  return pos < 0 ? CString() : drive + dir.Left(pos);
}

CString GetWindowsFolder() { return ShellFolder(CSIDL_WINDOWS); }

CString GetSystemDllPath(const CString& name) { return ShellFolder(CSIDL_SYSTEM) + L"\\" + name; }

CString GetProgramFilesFolder() { return ShellFolder(CSIDL_PROGRAM_FILES); }
CString GetInternetCacheFolder() { return ShellFolder(CSIDL_INTERNET_CACHE); }
CString GetCurrentUserDesktopFolder() { return ShellFolder(CSIDL_DESKTOPDIRECTORY); }

CString GetAppDefDnldFolder() {
  CString folder = ShellFolder(CSIDL_MYMUSIC, true);
  if (folder.IsEmpty()) {
    const CString desktop = ShellFolder(CSIDL_DESKTOPDIRECTORY);
    const CString documents = ShellFolder(CSIDL_PERSONAL);
    // GetParentFolder keeps the trailing separator, so the name is added directly:
    // "C:\Users\x\Desktop" leads to "C:\Users\x\My Documents\My Music".
    if (!desktop.IsEmpty())
      folder = GetParentFolder(desktop) + L"My Documents" + L"\\My Music";
    else if (!documents.IsEmpty())
      folder = WithTrailingSep(documents) + L"My Music";
  }
  if (folder.IsEmpty()) {
    Fail(279, L"!strAppDefDnldFolder.IsEmpty()");
    return folder;
  }
  return WithTrailingSep(folder);
}

CString GetTempFolder() {
  const std::wstring root = CCachePathMgr::Instance().GetCachePath();
  // Without a cache root there is no temporary folder: never a relative "Temp" in the current folder.
  if (root.empty())
    return CString();
  return WithTrailingSep(CString(root.c_str())) + L"Temp/";
}

CString GetNormalDownloadPath(const CString& url) {
  const int slash = url.ReverseFind(L'/');
  if (slash < 0)
    return url;
  CString name = url.Mid(slash + 1);
  if (name.IsEmpty()) {
    Fail(802, L"!strFileName.IsEmpty()");
    return CString();
  }
  // The name comes from outside: it must stay a name inside the temporary folder.
  RevisePathName(name, L":*?\"<>|");
  // Neither name holds an illegal character, so RevisePathName leaves both alone and they need a
  // test of their own.
  if (name == L"." || name == L"..") {
    Fail(803, L"strFileName != _T(\".\") && strFileName != _T(\"..\")");
    return CString();
  }
  const CString folder = GetTempFolder();
  if (folder.IsEmpty())
    return CString();
  CString path;
  path.Format(L"%s%s", folder.GetString(), name.GetString());
  return path;
}

// Cleans artist and title in the caller's own strings. The folder must already end with a
// separator, as the name is appended directly; "a/b", "c" and 2 give "a_b_c_2.jpg".
CString GetDownloadPicPath(const CString& folder, CString& artist, CString& title, int n) {
  RevisePathName(artist, CString());
  RevisePathName(title, CString());
  CString name;
  name.Format(L"%s_%s_%d.jpg", artist.GetString(), title.GetString(), n);
  return folder + name;
}

CString GetFileNameFormPath(CString path) { return ZL::GetFileNameFormPath(path); }

CString GetWholeFileName(const CString& path) { return path.Mid(ReverseFindSep(path) + 1); }

// Keeps any folder part in front of the name. No dot gives an empty string, not the full name;
// CheckAutoRenameFileName relies on that.
CString GetFileNameWithoutExtension(CString path) {
  TrimRightBlanks(path);
  const int pos = path.ReverseFind(L'.');
  return pos < 0 ? CString() : path.Left(pos);
}

// Returned without the dot. "a" and "a." both give an empty string.
CString FindExtension(CString path) {
  TrimRightBlanks(path);
  const int pos = path.ReverseFind(L'.');
  return pos < 0 ? CString() : path.Mid(pos + 1);
}

CString GetFileExtension(CString name, BOOL withDot) {
  if (name.IsEmpty()) {
    Fail(451, L"!strFileName.IsEmpty()");
    return CString();
  }
  name.Trim();
  // PathFindExtension: the last "." of the last component, with the dot.
  const int component = ReverseFindSep(name) + 1;
  // A dot in a folder name does not count: in "C:\a.b\c" the last component starts at 7 and the
  // last dot is at 4, so there is no extension. A missing dot, -1, fails the same test.
  const int dot = name.ReverseFind(L'.');
  CString extension = dot >= component ? name.Mid(dot) : CString();
  if (extension.IsEmpty() || withDot)
    return extension;
  if (extension[0] != L'.') {
    Fail(459, L"strExtension[0] == _T('.')");
    return extension;
  }
  return extension.Mid(1);
}

// The result keeps its trailing separator: "C:\a\b" and "C:\a\b\" both give "C:\a\". A path with
// no parent, such as "C:\" or a bare name, comes back unchanged.
CString GetParentFolder(CString path) {
  if (path.IsEmpty()) {
    Fail(290, L"!pathName.IsEmpty()");
    return CString();
  }
  int end = path.GetLength();
  while (end > 0 && IsSep(path[end - 1]))
    --end;
  if (end == 0)
    return path;
  if (end < path.GetLength()) {
    const CString bare = path.Left(end);
    if (FindSep(bare) < 0)
      return path;
    path = bare;
  }
  const int pos = ReverseFindSep(path);
  return pos < 0 ? path : path.Left(pos + 1);
}

// The last component is taken as a file name: "C:\a\b\c.txt" and "C:\a\b\" both give "b", but
// "C:\a\b" gives "a".
CString GetDeepestSubdirectory(CString path) {
  int pos = ReverseFindSep(path);
  if (pos < 0)
    return path;
  path = path.Left(pos);
  pos = ReverseFindSep(path);
  return pos < 0 ? path : path.Mid(pos + 1);
}

// Replaces characters one for one, so the length does not change. Characters in keep are spared,
// control characters included.
void RevisePathName(CString& name, const CString& keep) {
  static const wchar_t kIllegal[] = L"\\/:*?\"<>|\t";
  auto revise = [&](wchar_t c) {
    if (keep.Find(c) < 0)
      name.Replace(c, L'_');
  };
  for (const wchar_t* p = kIllegal; *p; ++p)
    revise(*p);
  for (wchar_t c = 1; c < 32; ++c)
    revise(c);
}

bool IsArchiveFileName(const CString& name) {
  CString lower(name);
  lower.MakeLower();
  for (const wchar_t* ext : {L".zip", L".rar", L".7z"})
    if (lower.Find(ext) > 0)
      return true;
  return false;
}

// Splits "archive|inner" and returns both parts in lower case; on false neither is touched. For
// "D:\A.ZIP|x\B.mp3" the marker is at 4 and the bar at 4 + 5 - 1 = 8, giving "d:\a.zip" and
// "x\b.mp3". If several markers occur, the order of the list decides, not their position.
bool SplitArchiveFileName(const CString& name, CString& archive, CString& inner) {
  CString lower(name);
  lower.MakeLower();
  for (const wchar_t* marker : {L".zip|", L".rar|", L".7z|"}) {
    const int pos = lower.Find(marker);
    if (pos > 0) {
      const int bar = pos + static_cast<int>(wcslen(marker)) - 1;
      archive = lower.Left(bar);
      inner = lower.Mid(bar + 1);
      return true;
    }
  }
  return false;
}

CString GetArchiveName(const CString& name) {
  CString archive, inner;
  return SplitArchiveFileName(name, archive, inner) ? archive : CString();
}

CString GetArchiveFileName(const CString& name) {
  CString archive, inner;
  return SplitArchiveFileName(name, archive, inner) ? GetWholeFileName(inner) : CString();
}

// Needs a "?" that is not the first character and a "-" somewhere after it, as in "a.ape?1-2".
// GetCueRawFileName returns the part before the "?", in lower case.
bool IsCueFileName(const CString& name) {
  CString lower(name);
  lower.MakeLower();
  const int q = lower.Find(L'?');
  return q > 0 && lower.Find(L'-', q + 1) > q;
}

CString GetCueRawFileName(const CString& name) {
  CString lower(name);
  lower.MakeLower();
  const int q = lower.Find(L'?');
  return q < 0 ? CString() : lower.Left(q);
}

bool IsLocalFile(const CString& path) {
  if (!path.IsEmpty() && path[0] == L'/' && !IsNetworkPath(path))
    return true;  // the root drive of this system
  const int pos = path.Find(L'\\');
  // The first backslash must be at index 2, which also proves the string long enough for the two
  // accesses. "c:/x" is therefore not local here.
  return pos == 2 && iswalpha(path[0]) && path[1] == L':';
}

// Compares text, ignoring case, the kind of separator and a folder's trailing separator; links and
// ".." are not resolved. A path that does not exist counts as a non-directory.
bool PathFileEqual(const CString& a, const CString& b) {
  const bool directory = melodex::PathIsDirectoryW(a) != FALSE;
  if (directory != (melodex::PathIsDirectoryW(b) != FALSE)) {
    Fail(598, L"bDirectory == melodex::PathIsDirectory(str2)");
    return false;
  }
  CString x(a), y(b);
  if (directory) {
    x = WithTrailingSep(x);
    y = WithTrailingSep(y);
  }
  x.Replace(L'/', L'\\');
  y.Replace(L'/', L'\\');
  return x.CompareNoCase(y) == 0;
}

BOOL PathFileExistsW(const wchar_t* path) {
  if (!path)
    return FALSE;
  return ::PathFileExistsW(LongPath(path));
}

BOOL PathIsDirectoryW(const wchar_t* path) {
  if (!path)
    return FALSE;
  const DWORD attributes = ::GetFileAttributesW(path);
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // as a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TRUE : FALSE;
}

// Creates every missing level of the folder part. Text after the last separator is taken as a file
// name and dropped, so "C:\a\b" creates only "C:\a\"; end the path with a separator to get the
// last level too. Network paths report true with nothing created.
bool CreateDirectoryW(CString path) {
  if (path.IsEmpty()) {
    Fail(895, L"!strPath.IsEmpty()");
    return false;
  }
  if (!IsSep(path[path.GetLength() - 1]))
    path = path.Left(ReverseFindSep(path) + 1);
  if (IsNetworkPath(path))
    return true;
  for (int i = 1; i < path.GetLength(); ++i) {
    if (!IsSep(path[i]))
      continue;
    const CString level = path.Left(i + 1);
    if (level.IsEmpty()) {
      Fail(908, L"!strTemp.IsEmpty()");
      return false;
    }
    if (melodex::PathIsDirectoryW(level))
      continue;
    // A plain file may occupy the level's name. It is deleted, named without the separator, and
    // the creation is tried once more.
    if (!::CreateDirectoryW(level, nullptr)) {
      ::DeleteFileW(path.Left(i));
      if (!::CreateDirectoryW(level, nullptr)) {
        Fail(915, L"::CreateDirectory(strTemp, NULL)");
        return false;
      }
    }
  }
  return true;
}

// Makes sure the folders above path exist, but does not create path itself. The recursion climbs
// until a directory or a path of at most three characters, such as "C:\", and creates the missing
// parents on the way back down.
bool CheckParentDirectory(const CString& path) {
  if (path.GetLength() <= 3)
    return melodex::PathFileExistsW(path) != FALSE;
  if (melodex::PathIsDirectoryW(path))
    return true;
  const int pos = ReverseFindSep(path);
  if (pos < 0)
    return false;
  const CString parent = path.Left(pos);
  if (parent.IsEmpty())
    return true;  // the root of a local absolute path
  if (!CheckParentDirectory(parent))
    return false;
  // Another thread or process may have created the folder in between, so a failed call still
  // counts as success if the folder is there now.
  if (!melodex::PathIsDirectoryW(parent) && !::CreateDirectoryW(parent, nullptr))
    return melodex::PathIsDirectoryW(parent) != FALSE;
  return true;
}

BOOL CopyFileW(const wchar_t* source, const wchar_t* target, BOOL failIfExists) {
  if (!source || !target)
    return FALSE;
  return ::CopyFileW(LongPath(source), LongPath(target), failIfExists);
}

CString CreateTempFilePath(const CString& extension, bool create) {
  const CString folder = GetTempFolder();
  // An empty folder, meaning no cache root, is refused there, so no path relative to the current
  // folder is built.
  if (!melodex::CreateDirectoryW(folder))
    return CString();
  GUID guid{};
  ::CoCreateGuid(&guid);
  const std::wstring id = win::GuidToString(guid);
  CString path;
  if (extension.IsEmpty())
    path.Format(L"%s%s", folder.GetString(), id.c_str());
  else if (extension[0] == L'.')
    path.Format(L"%s%s%s", folder.GetString(), id.c_str(), extension.GetString());
  else
    path.Format(L"%s%s.%s", folder.GetString(), id.c_str(), extension.GetString());
  if (create) {
    // CREATE_NEW fails if the file exists, so success means this call made the empty file. Without
    // create nothing is reserved on disk and the GUID alone keeps the name apart.
    HANDLE file = ::CreateFileW(path, 0, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      Fail(173, L"hFile != INVALID_HANDLE_VALUE");
      return CString();
    }
    ::CloseHandle(file);
  }
  return path;
}

CString CreateTempFilePath(const CString& prefix) {
  if (prefix.IsEmpty()) {
    Fail(183, L"!strExt.IsEmpty()");
    return CString();
  }
  const CString ext = prefix[0] == L'.' ? prefix.Mid(1) : prefix;
  const CString folder = GetTempFolder();
  if (!melodex::CreateDirectoryW(folder))
    return CString();
  wchar_t file[MAX_PATH] = {};
  // The 0 lets the system choose a unique number and create the file, so the caller owns an
  // existing empty file. The text passed serves as the start of the file name, not as its
  // extension.
  if (!::GetTempFileNameW(folder, ext, 0, file)) {
    Fail(192, L"GetTempFileName(strTempFolder, strExt, 0, szTempFile)");
    return CString();
  }
  return CString(file);
}

// Changes fileName only if it is already taken in the folder. Nothing is created, so the name is
// free only as of the check.
bool CheckAutoRenameFileName(CString folder, CString& fileName) {
  if (folder.IsEmpty() || fileName.IsEmpty()) {
    Fail(538, L"!folderPath.IsEmpty()&&!fileName.IsEmpty()");
    return false;
  }
  folder = WithTrailingSep(folder);
  const CString full = folder + fileName;
  if (full.GetLength() >= MAX_PATH) {
    Fail(543, L"pathName.GetLength() < MAX_PATH");
    return false;
  }
  if (!melodex::PathFileExistsW(full))
    return true;
  CString base = GetFileNameWithoutExtension(fileName);
  const CString extension = FindExtension(fileName);
  if (base.IsEmpty())
    base = fileName;  // no dot at all: the whole name is the base
  if (!base.IsEmpty() && base[base.GetLength() - 1] == L')') {
    const int open = base.ReverseFind(L'(');
    if (open >= 0) {
      // For "song(2)" the length is 7 and the bracket at 4, so 7 - 4 - 2 = 1 character, "2", is
      // taken. An old number is dropped and "song(2).mp3" is retried as "song(1).mp3", not
      // "song(2)(1).mp3".
      const CString digits = base.Mid(open + 1, base.GetLength() - open - 2);
      if (!digits.IsEmpty() && digits.SpanIncluding(L"0123456789").GetLength() == digits.GetLength())
        base = base.Left(open);
    }
  }
  for (int i = 1; i < 65536; ++i) {
    CString candidate;
    candidate.Format(L"%s(%d).%s", base.GetString(), i, extension.GetString());
    if (!melodex::PathFileExistsW(folder + candidate)) {
      fileName = candidate;
      return true;
    }
  }
  Fail(579, L"i < 65536");
  return false;
}

// For a local path only the root has to exist; for a network path the whole path must.
bool IsValidRootPath(const CString& path) {
  const CString canonical = Canonical(path);
  if (canonical.IsEmpty())
    return false;
  if (IsNetworkPath(canonical))
    return melodex::PathFileExistsW(canonical) != FALSE;
  const CString root = DriveRoot(canonical);
  return !root.IsEmpty() && melodex::PathFileExistsW(root);
}

bool CheckValidFolderPath(CString& path) {
  WriteLog(kLogDebug, L"CheckValidFolderPath1, strFolderPath is:%s.", path.GetString());
  const CString canonical = Canonical(path);
  if (canonical.IsEmpty())
    return false;
  const bool network = IsNetworkPath(path);
  if (!network) {
    const CString root = DriveRoot(canonical);
    WriteLog(kLogDebug, L"CheckValidFolderPath3 szDestPath is:%s,nDriveNumber is:%d.", canonical.GetString(),
             root.IsEmpty() ? -1 : 0);
    if (root.IsEmpty())
      return false;
    WriteLog(kLogDebug, L"CheckValidFolderPath4 strRoot is:%s", root.GetString());
    if (!melodex::PathFileExistsW(root)) {
      Fail(516, L"PathFileExists(strRoot)");
      return false;
    }
  }
  // From here on the caller's string holds the canonical form, even if a later check returns
  // false.
  path = canonical;
  WriteLog(kLogDebug, L"CheckValidFolderPath5 strFolderPath is:%s", path.GetString());
  if (!melodex::PathFileExistsW(path))
    return false;
  if (!melodex::PathIsDirectoryW(path)) {
    Fail(526, L"melodex::PathIsDirectory(strFolderPath)");
    return false;
  }
  path = CollapseDoubleBackslashes(path);
  // Collapsing also shortens the leading "\\" of a network path to one backslash; this puts the
  // second back.
  if (network && !IsNetworkPath(path))
    path.Insert(0, L'\\');
  return true;
}

bool OpenFileDir(CString folder, const CString& file) {
  if (!melodex::PathFileExistsW(folder))
    return false;
  const CString given = folder;
  while (!folder.IsEmpty() && folder[folder.GetLength() - 1] == L'\\')
    folder.Delete(folder.GetLength() - 1);
  const CString full = folder + L"\\" + file;
  CString parameters;
  // An existing file is selected in its folder; otherwise the folder is opened as it was given,
  // before its trailing backslashes were removed.
  if (melodex::PathFileExistsW(full))
    parameters.Format(L"/select,\"%s\"", full.GetString());
  else
    parameters = given;
  parameters = parameters.Left(291);
  HINSTANCE result = ::ShellExecuteW(nullptr, L"Open", L"Explorer.exe", parameters, nullptr, SW_SHOWDEFAULT);
  // ShellExecuteW returns a status dressed as a handle: values above 32 mean success.
  return reinterpret_cast<intptr_t>(result) > 32;
}

bool OpenFileDir2(const CString& path) {
  CString parameters;
  parameters.Format(L" /e,/select,\"%s\"", path.GetString());
  HINSTANCE result = ::ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters, nullptr, SW_SHOWDEFAULT);
  return reinterpret_cast<intptr_t>(result) > 32;
}

bool OpenFileWithDefaultApp(const CString& path) {
  HINSTANCE result = ::ShellExecuteW(nullptr, L"open", path, nullptr, nullptr, SW_SHOWDEFAULT);
  return reinterpret_cast<intptr_t>(result) > 32;
}

}  // namespace melodex
