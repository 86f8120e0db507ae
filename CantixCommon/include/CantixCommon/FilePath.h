#pragma once
// The system's folders and the path and file-name kit of the melodex namespace. Free functions without state,
// apart from two first-use caches (the executable path and the optical drive list); any thread.
//
// On this system the shell's folders come back with "/" (win/file.h), so every function here takes "/" and "\"
// alike as separators. A path that starts with one "/" is a local path on the root drive (what "C:\" is on
// Windows); one that starts with two separators is a network path. Drives are mount points: their roots are
// the mount folders with a trailing "/", and their types come from /proc/mounts and /sys (see DriveType).
#include <win/text.h>
#include <win/types.h>

#include <string>
#include <vector>

#ifndef DRIVE_UNKNOWN
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6
#endif

namespace melodex {

// Folders.
CString GetModuleFolder(HMODULE module);
CString GetExeFolder();
CString GetRoot(HMODULE module);
// <APPDATA>\Norvane\Vocora\ (not created), or empty.
CString GetAppDataFolder();
// <APPDATA>\Norvane\Vocora\User Data\ (created), or empty.
CString GetAppUserDataFolder();
CString GetDocumentsSettingFolder();
CString GetWindowsFolder();
CString GetSystemDllPath(const CString& name);
CString GetProgramFilesFolder();
CString GetInternetCacheFolder();
CString GetCurrentUserDesktopFolder();
CString GetAppDefDnldFolder();
// The cache root (CCachePathMgr) + "Temp/", not created here; empty when there is no cache root.
CString GetTempFolder();
// The temporary folder + the text after the URL's last "/" (separators and control characters in it become
// "_"). A URL without "/" comes back unchanged; an empty last part, "." or ".." gives empty (logged).
CString GetNormalDownloadPath(const CString& url);
CString GetDownloadPicPath(const CString& folder, CString& artist, CString& title, int n);

// Names and parts of paths.
CString GetFileNameFormPath(CString path);
CString GetWholeFileName(const CString& path);
CString GetFileNameWithoutExtension(CString path);
CString FindExtension(CString path);
CString GetFileExtension(CString name, BOOL withDot);
CString GetParentFolder(CString path);
CString GetDeepestSubdirectory(CString path);
void RevisePathName(CString& name, const CString& keep);
bool IsArchiveFileName(const CString& name);
bool SplitArchiveFileName(const CString& name, CString& archive, CString& inner);
CString GetArchiveName(const CString& name);
CString GetArchiveFileName(const CString& name);
bool IsCueFileName(const CString& name);
CString GetCueRawFileName(const CString& name);
bool IsLocalFile(const CString& path);
bool PathFileEqual(const CString& a, const CString& b);

// Existence, creation and copying.
BOOL PathFileExistsW(const wchar_t* path);
BOOL PathIsDirectoryW(const wchar_t* path);
bool CreateDirectoryW(CString path);
bool CheckParentDirectory(const CString& path);
BOOL CopyFileW(const wchar_t* source, const wchar_t* target, BOOL failIfExists);
// A new path in the temporary folder (made when missing) named by a new GUID in its registry form, followed by
// the extension ("%s%s" for none, "%s%s%s" when it starts with ".", else "%s%s.%s"). With `create` the empty
// file is made (a failure logs and gives empty).
CString CreateTempFilePath(const CString& extension, bool create);
// A new empty file in the temporary folder, named by the platform's unique-name call with the prefix (its
// leading "." dropped); empty (logged) for an empty prefix or when the file cannot be made.
CString CreateTempFilePath(const CString& prefix);
bool CheckAutoRenameFileName(CString folder, CString& fileName);
bool IsValidRootPath(const CString& path);
bool CheckValidFolderPath(CString& path);

// Shell actions.
bool OpenFileDir(CString folder, const CString& file);
bool OpenFileDir2(const CString& path);
bool OpenFileWithDefaultApp(const CString& path);

// Drives. A mount on a block device is fixed, removable (the disk's /sys "removable" flag, or a disk on a USB
// bus) or an optical drive (sr*); network file systems are remote; tmpfs and ramfs are RAM disks; kernel file
// systems are unknown. GetLogicDriveStrings lists fixed, removable and optical drives.
void GetLogicDriveStrings(std::vector<CString>& roots);
int GetVecDiskPath(std::vector<CString>& drives);
UINT GetFilePathDriveType(const CString& path);
CString GetDriveLabel(const CString& root);

// The library that serves a class in process: the default value of HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32.
// `clsidOrProgId` is a braced CLSID or a ProgID (whose HKEY_CLASSES_ROOT\<ProgID>\CLSID names the class).
// 0 on success; the registry's error; CO_E_CLASSSTRING for an unknown ProgID; ERROR_MORE_DATA for a value of
// MAX_PATH characters or more.
LONG GetInprocServerFullPath(const wchar_t* clsidOrProgId, CString& path);

}  // namespace melodex
