#pragma once
// Shell folders, the program's own path, opening URLs and documents, shortcuts and shell file operations.
//
// Special folders are read from HOME and XDG_* at every call (an XDG value counts only when it is an absolute
// path). Results have no trailing separator and use "/" (see win/file.h). The folder is returned whether or not
// it exists; with CSIDL_FLAG_CREATE (or fCreate) it is created with its missing parents.
//   CSIDL_APPDATA                         $XDG_DATA_HOME, else ~/.local/share
//   CSIDL_LOCAL_APPDATA                   $XDG_CACHE_HOME, else ~/.cache
//   CSIDL_INTERNET_CACHE                  <local application data>/INetCache
//   CSIDL_COOKIES                         <local application data>/INetCookies
//   CSIDL_COMMON_APPDATA                  <platform root>/ProgramData: the platform root is $VOCORA_PLATFORM_ROOT,
//                                         else $XDG_CONFIG_HOME/vocora-platform (a per-user stand-in of the
//                                         machine-wide folder, which a user could not write on Linux)
//   CSIDL_DESKTOP, CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY
//                                         $XDG_DESKTOP_DIR, else ~/Desktop
//   CSIDL_PROGRAMS, CSIDL_STARTMENU, CSIDL_COMMON_PROGRAMS, CSIDL_COMMON_STARTMENU
//                                         <application data>/applications (where .desktop files go)
//   CSIDL_PERSONAL (CSIDL_MYDOCUMENTS)    $XDG_DOCUMENTS_DIR, else ~/Documents
//   CSIDL_MYMUSIC, CSIDL_MYPICTURES, CSIDL_MYVIDEO
//                                         $XDG_MUSIC_DIR / $XDG_PICTURES_DIR / $XDG_VIDEOS_DIR, else ~/Music,
//                                         ~/Pictures, ~/Videos
//   CSIDL_PROFILE                         $HOME
//   CSIDL_PROGRAM_FILES                   the parent of the program's folder (the program is installed in a folder
//                                         of its own, as under Program Files)
//   CSIDL_SYSTEM, CSIDL_WINDOWS           /usr/lib (never created)
// Other CSIDL values fail (FALSE, E_INVALIDARG).
#include <win/window.h>
#include <win/types.h>

#include <string>

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_STARTMENU 0x000b
#define CSIDL_MYDOCUMENTS 0x000c
#define CSIDL_MYMUSIC 0x000d
#define CSIDL_MYVIDEO 0x000e
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_COMMON_STARTMENU 0x0016
#define CSIDL_COMMON_PROGRAMS 0x0017
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_INTERNET_CACHE 0x0020
#define CSIDL_COOKIES 0x0021
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_MYPICTURES 0x0027
#define CSIDL_PROFILE 0x0028
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// ShellExecuteW results at or below 32 are errors.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_SHARE 26
#define SE_ERR_ASSOCINCOMPLETE 27
#define SE_ERR_NOASSOC 31

// The SW_* show commands of ShellExecuteW come from win/window.h.

// `lpszPath` holds at least MAX_PATH characters.
BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR lpszPath, int csidl, BOOL fCreate);
// S_OK, or E_INVALIDARG for an unknown folder, or the HRESULT of a failed creation.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);
// Creates the folder and every missing parent: ERROR_SUCCESS, ERROR_ALREADY_EXISTS (ERROR_FILE_EXISTS when a
// file has the name), ERROR_BAD_PATHNAME for a relative path, or the error of the failed level.
int SHCreateDirectoryExW(HWND hwnd, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* psa);
BOOL PathFileExistsW(LPCWSTR pszPath);

// Opens an http or https URL, or an existing local file or folder, with the desktop's opener: the program named
// by $VOCORA_OPENER, else "xdg-open", started with posix_spawnp and the argument vector {opener, target} (never
// through a shell; the target is the URL or the file's absolute path). lpParameters and nShowCmd have no effect.
// A relative file is taken from lpDirectory, else from the current folder. "explorer.exe" (any case) with a
// folder, or "/select," / "/e,/select," and a path, as its parameters opens that folder (the path's folder for
// /select). Refused, with the result <= 32 and the last error set:
//   verbs other than null/"open"                      SE_ERR_NOASSOC
//   any other scheme ("ftp:", "file:", "javascript:") SE_ERR_NOASSOC
//   a URL with control characters or spaces           SE_ERR_NOASSOC
//   a file that does not exist                        SE_ERR_FNF (ERROR_FILE_NOT_FOUND)
//   an opener that cannot be started                  SE_ERR_NOASSOC
// The started opener is not waited for; ended openers are reaped by the next call.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd);

// ShellExecuteExW starts a program: with no verb or "open" and an executable file, the file runs with
// lpParameters split by the Windows command-line rules into its arguments (never through a shell), in
// lpDirectory (a relative file is taken from there). SEE_MASK_NOCLOSEPROCESS gives the process in hProcess,
// for the caller to close; otherwise it is not kept. A file that is no program (a document, an http(s) URL) is
// opened as ShellExecuteW opens it. "runas" fails with ERROR_NOT_SUPPORTED (nothing is elevated here), other verbs
// with ERROR_NO_ASSOCIATION; a missing file with ERROR_FILE_NOT_FOUND. On failure hInstApp holds the SE_ERR_*
// code and the last error the Win32 code; hwnd and nShow have no effect.
#define SEE_MASK_DEFAULT 0x00000000
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_FLAG_NO_UI 0x00000400
#define SEE_MASK_NOASYNC 0x00000100
typedef struct _SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo);

// ---- Shell file operations ---------------------------------------------------------------------------------
// SHFileOperationW copies, moves, deletes or renames the paths listed in pFrom (each zero-terminated, the list
// ending with a second zero). Paths go through win::ToNativePath; a name with "*" or "?" is refused
// (ERROR_INVALID_NAME): wildcards are not expanded here.
//
// No window is shown: there is no progress, confirmation or error dialog, so hwnd, lpszProgressTitle,
// FOF_SILENT and FOF_NOERRORUI have no effect, and hNameMappings stays null. There is no recycle bin either:
// FO_DELETE removes for good, with or without FOF_ALLOWUNDO.
// Where the shell would ask before replacing an existing target (a file, or a folder it would merge into), the
// answer here is "no" unless FOF_NOCONFIRMATION is set: the operation stops there with ERROR_CANCELLED and
// fAnyOperationsAborted TRUE. With FOF_NOCONFIRMATION a file is replaced and a folder merged into.
//
// Symbolic links are never followed: FO_DELETE removes a link (even one inside a folder it empties) and not
// what it points at, walking folders through descriptors opened without following links; FO_COPY makes a new
// link with the same target text and reads nothing through it; FO_MOVE moves the link itself.
//
// FO_COPY / FO_MOVE: pTo is one path. When it is an existing folder, each source goes into it under its own
// name; otherwise one source takes that name and several sources go into a folder of that name. With
// FOF_MULTIDESTFILES pTo lists one full target name per source, source i going to target i. Missing parent
// folders of a target are created. A folder cannot go into itself or its own subtree (ERROR_INVALID_PARAMETER).
// A move across file systems copies, then deletes the source.
// FO_RENAME: one source; pTo is the new path (a bare name stays in the source's folder); an existing target
// fails with ERROR_ALREADY_EXISTS.
//
// The result is 0 on success, else the Win32 error code of the first failure (also the last error). The
// operation stops at that failure; what was done before it stays done.
#define FO_MOVE 0x0001
#define FO_COPY 0x0002
#define FO_DELETE 0x0003
#define FO_RENAME 0x0004
#define FOF_MULTIDESTFILES 0x0001
#define FOF_SILENT 0x0004
#define FOF_NOCONFIRMATION 0x0010
#define FOF_ALLOWUNDO 0x0040
#define FOF_NOERRORUI 0x0400
typedef WORD FILEOP_FLAGS;
typedef struct _SHFILEOPSTRUCTW {
  HWND hwnd;
  UINT wFunc;
  PCWSTR pFrom;
  PCWSTR pTo;
  FILEOP_FLAGS fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  PCWSTR lpszProgressTitle;
} SHFILEOPSTRUCTW, *LPSHFILEOPSTRUCTW;
int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp);

namespace win {

// The running program's file (from /proc/self/exe) and its folder, native.
std::string ProgramPath();
std::string ProgramDir();

// Writes a desktop entry (a .desktop file, written atomically) that starts `target` with `args` (split as a
// Windows command line: blanks separate, double quotes group). A ".lnk" at the end of `path` becomes ".desktop";
// no extension gets ".desktop". `description` is the entry's name (the file's stem when empty). Control
// characters in any field are refused (FALSE, ERROR_INVALID_PARAMETER): they would start new entry lines.
BOOL CreateShortcut(const std::wstring& path, const std::wstring& target, const std::wstring& args,
                    const std::wstring& description, const std::wstring& icon);
// Removes the desktop entry that CreateShortcut(path, ...) wrote.
BOOL DeleteShortcut(const std::wstring& path);

}  // namespace win
