// Special folders, the program's path, SHCreateDirectoryExW and PathFileExistsW.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <win/file.h>
#include <win/shell.h>

#include "file/FileInternal.h"

namespace {

// Maps CSIDL numbers to native folders, mainly from HOME and the XDG variables, creates folders
// and finds the running program. Both SHGet functions go through FolderPath, which asks FolderOf
// for the path, creates it with MakeFolders if wanted and converts it for the caller. The
// environment is read again at each call, so a changed variable takes effect at the next one.
std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Home() {
  std::string h = Env("HOME");
  return h.empty() ? std::string("/") : h;
}

// An XDG variable counts only when it holds an absolute path.
std::string Xdg(const char* name, const char* fallbackUnderHome) {
  std::string v = Env(name);
  if (!v.empty() && v[0] == '/')
    return v;
  return Home() + "/" + fallbackUnderHome;
}

// A lone "/" is kept, since stripping it would leave an empty path.
std::string StripSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  return p;
}

// The native folder of a CSIDL, or "" for one we do not offer. `creatable` is false for system folders.
std::string FolderOf(int csidl, bool& creatable) {
  creatable = true;
  // The flag bits share the number with the folder, so they are masked off before the switch.
  switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_APPDATA:
      return Xdg("XDG_DATA_HOME", ".local/share");
    case CSIDL_LOCAL_APPDATA:
      return Xdg("XDG_CACHE_HOME", ".cache");
    case CSIDL_INTERNET_CACHE:
      return Xdg("XDG_CACHE_HOME", ".cache") + "/INetCache";
    case CSIDL_COOKIES:
      return Xdg("XDG_CACHE_HOME", ".cache") + "/INetCookies";
    case CSIDL_COMMON_APPDATA: {
      // An absolute VOCORA_PLATFORM_ROOT wins. Without it, and with HOME=/home/u and no
      // XDG_CONFIG_HOME, the result is /home/u/.config/vocora-platform/ProgramData.
      std::string root = Env("VOCORA_PLATFORM_ROOT");
      if (root.empty() || root[0] != '/')
        root = Xdg("XDG_CONFIG_HOME", ".config") + "/vocora-platform";
      return StripSlash(root) + "/ProgramData";
    }
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
    case CSIDL_COMMON_DESKTOPDIRECTORY:
      return Xdg("XDG_DESKTOP_DIR", "Desktop");
    case CSIDL_PROGRAMS:
    case CSIDL_STARTMENU:
    case CSIDL_COMMON_PROGRAMS:
    case CSIDL_COMMON_STARTMENU:
      return Xdg("XDG_DATA_HOME", ".local/share") + "/applications";
    case CSIDL_PERSONAL:
    case CSIDL_MYDOCUMENTS:
      return Xdg("XDG_DOCUMENTS_DIR", "Documents");
    case CSIDL_MYMUSIC:
      return Xdg("XDG_MUSIC_DIR", "Music");
    case CSIDL_MYPICTURES:
      return Xdg("XDG_PICTURES_DIR", "Pictures");
    case CSIDL_MYVIDEO:
      return Xdg("XDG_VIDEOS_DIR", "Videos");
    case CSIDL_PROFILE:
      return Home();
    case CSIDL_PROGRAM_FILES:
      return win::detail::FolderOf(win::ProgramDir());
    case CSIDL_SYSTEM:
    case CSIDL_WINDOWS:
      // A create request for these folders is not an error: FolderPath skips MakeFolders and still
      // returns the path.
      creatable = false;
      return "/usr/lib";
    default:
      return {};
  }
}

// mkdir -p; 0 or errno.
int MakeFolders(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? 0 : EEXIST;
  std::string parent = win::detail::FolderOf(path);
  // Parents are made first: for /a/b/c with only /a present, the call for /a/b runs before mkdir
  // of c. The recursion ends at an existing folder, or where the parent is "/", "." or the path
  // itself.
  if (parent != path && parent != "." && parent != "/") {
    int rc = MakeFolders(parent);
    if (rc != 0)
      return rc;
  }
  // EEXIST is accepted because another thread or process may make the same folder between the stat
  // above and this mkdir.
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
    return errno;
  return 0;
}

// Once out is known to be non-null, each failure leaves an empty string in it, so the caller does
// not read an old path. The buffer must have room for MAX_PATH characters.
HRESULT FolderPath(int csidl, bool create, LPWSTR out) {
  if (!out)
    return E_INVALIDARG;
  bool creatable;
  std::string folder = FolderOf(csidl, creatable);
  if (folder.empty()) {
    out[0] = 0;
    return E_INVALIDARG;
  }
  folder = StripSlash(folder);
  if (create && creatable) {
    int err = MakeFolders(folder);
    if (err != 0) {
      out[0] = 0;
      return HRESULT_FROM_WIN32(win::detail::ErrnoToWin32(err, folder));
    }
  }
  std::wstring wide = win::FromNativePath(folder);
  // The terminator needs a place too: with MAX_PATH at 260, 259 characters fit and 260 are
  // refused.
  if (wide.size() >= MAX_PATH) {
    out[0] = 0;
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  }
  wmemcpy(out, wide.c_str(), wide.size() + 1);
  return S_OK;
}

}  // namespace

BOOL SHGetSpecialFolderPathW(HWND, LPWSTR lpszPath, int csidl, BOOL fCreate) {
  // Creation can be asked for by fCreate or by the flag inside csidl; either is enough.
  HRESULT hr = FolderPath(csidl, fCreate || (csidl & CSIDL_FLAG_CREATE), lpszPath);
  if (FAILED(hr)) {
    // HRESULT_CODE takes the Win32 error back out of the HRESULT that FolderPath packed it into.
    SetLastError(hr == E_INVALIDARG ? ERROR_INVALID_PARAMETER : DWORD(HRESULT_CODE(hr)));
    return FALSE;
  }
  return TRUE;
}

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath) {
  return FolderPath(csidl, csidl & CSIDL_FLAG_CREATE, pszPath);
}

int SHCreateDirectoryExW(HWND, LPCWSTR pszPath, const SECURITY_ATTRIBUTES*) {
  std::string path = win::ToNativePath(pszPath);
  if (path.empty() || path[0] != '/') {
    SetLastError(ERROR_BAD_PATHNAME);
    return ERROR_BAD_PATHNAME;
  }
  path = StripSlash(path);
  struct stat st;
  // An existing folder is reported as ERROR_ALREADY_EXISTS, not as success, so callers that only
  // need the folder to be there must accept that code as well.
  if (stat(path.c_str(), &st) == 0) {
    int rc = S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    SetLastError(rc);
    return rc;
  }
  int err = MakeFolders(path);
  int rc = err == 0 ? ERROR_SUCCESS : int(win::detail::ErrnoToWin32(err, path));
  SetLastError(rc);
  return rc;
}

BOOL PathFileExistsW(LPCWSTR pszPath) {
  std::string path = win::ToNativePath(pszPath);
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    win::detail::SetLastErrorFromErrno(path);
    return FALSE;
  }
  return TRUE;
}

namespace win {

std::string ProgramPath() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0)
    return {};
  return std::string(buf, size_t(n));
}

std::string ProgramDir() { return detail::FolderOf(ProgramPath()); }

}  // namespace win
