// ShellExecuteW: URLs and documents go to the desktop's opener, started with an argument vector.
#include <errno.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wctype.h>

#include <mutex>
#include <vector>

#include <win/file.h>
#include <win/shell.h>

#include "file/FileInternal.h"
#include "kernel/Utf8.h"

extern char** environ;

namespace {

HINSTANCE Fail(int code, DWORD error) {
  SetLastError(error);
  // ShellExecuteW reports failure as a fake HINSTANCE of 32 or less, so the code travels inside
  // the pointer value.
  return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(code));
}

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (towlower(a[i]) != towlower(b[i]))
      return false;
  return true;
}

bool StartsNoCase(std::wstring_view s, std::wstring_view prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

// "scheme:" with a scheme of two or more characters (one letter and ":" is a drive).
bool HasScheme(std::wstring_view s) {
  // "C:\x" has its colon at index 1 and passes as a path; "mailto:x" has it at 6 and counts as a
  // scheme. The first character must be a letter, later ones may also be digits, "+", "-" or ".".
  size_t colon = s.find(L':');
  if (colon == std::wstring_view::npos || colon < 2)
    return false;
  for (size_t i = 0; i < colon; ++i) {
    wchar_t c = s[i];
    bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (i > 0 && ((c >= L'0' && c <= L'9') ||
                                                                                 c == L'+' || c == L'-' || c == L'.'));
    if (!ok)
      return false;
  }
  return true;
}

std::mutex g_childrenLock;
std::vector<pid_t>& Children() {
  // Allocated once and never freed, so the list stays usable even while static objects are
  // destroyed at exit.
  static auto* children = new std::vector<pid_t>();
  return *children;
}

// Reaps openers that have ended, so that none stays a zombie for long.
void ReapChildren() {
  std::lock_guard lock(g_childrenLock);
  auto& list = Children();
  for (size_t i = 0; i < list.size();) {
    int status;
    // WNOHANG returns 0 for an opener that still runs, which keeps it in the list. ECHILD means
    // that it is no longer ours to wait for, so its entry is dropped as well.
    pid_t r = waitpid(list[i], &status, WNOHANG);
    if (r == list[i] || (r < 0 && errno == ECHILD)) {
      // The last entry fills the gap, so `i` stays put to examine it next.
      list[i] = list.back();
      list.pop_back();
    } else {
      ++i;
    }
  }
}

HINSTANCE RunOpener(const std::string& target) {
  const char* env = getenv("VOCORA_OPENER");
  // The whole value is the program's name, looked up in PATH if it has no slash; it is not split
  // into arguments.
  std::string opener = (env && *env) ? env : "xdg-open";
  std::vector<char*> argv = {opener.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid;
  // No shell is involved, so spaces and special characters in `target` reach the opener as one
  // argument. The error comes back as the return value, not in errno.
  int rc = posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0)
    return Fail(SE_ERR_NOASSOC, ERROR_FILE_NOT_FOUND);
  {
    std::lock_guard lock(g_childrenLock);
    Children().push_back(pid);
  }
  SetLastError(ERROR_SUCCESS);
  // Any value above 32 means success. It says that the opener was started, not that it managed to
  // open the target.
  return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(42));
}

std::wstring Unquote(std::wstring s) {
  while (!s.empty() && s.front() == L' ')
    s.erase(0, 1);
  while (!s.empty() && s.back() == L' ')
    s.pop_back();
  if (s.size() >= 2 && s.front() == L'"' && s.back() == L'"')
    s = s.substr(1, s.size() - 2);
  return s;
}

// What the explorer parameters name: the folder itself, or the folder that holds a /select'ed path.
std::wstring ExplorerTarget(const std::wstring& params, bool& select) {
  // Switches may follow one another: /e,/select,"C:\a b" loses 3 characters, then 8, sets `select`
  // and yields C:\a b without quotes. The selected path itself is returned; ShellExecuteW steps up
  // to its folder.
  std::wstring p = params;
  select = false;
  for (;;) {
    while (!p.empty() && p.front() == L' ')
      p.erase(0, 1);
    if (StartsNoCase(p, L"/e,")) {
      p.erase(0, 3);
    } else if (StartsNoCase(p, L"/select,")) {
      p.erase(0, 8);
      select = true;
    } else {
      break;
    }
  }
  return Unquote(p);
}

}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT) {
  // Ended openers are collected here, at the start of the next call, as no thread waits for them.
  ReapChildren();
  if (lpOperation && *lpOperation && !EqualNoCase(lpOperation, L"open"))
    return Fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
  if (!lpFile || !*lpFile)
    return Fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
  std::wstring file = lpFile;

  // Web addresses must be tested before HasScheme, which would refuse them along with every other
  // scheme.
  if (StartsNoCase(file, L"http://") || StartsNoCase(file, L"https://")) {
    // Spaces, control characters and DEL have to arrive percent-encoded; an address that holds
    // them raw is refused.
    for (wchar_t c : file)
      if (c <= L' ' || c == 0x7F)
        return Fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    return RunOpener(win::detail::WideToUtf8(file));
  }
  if (HasScheme(file))
    return Fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);

  bool select = false;
  if (EqualNoCase(file, L"explorer.exe") || EqualNoCase(file, L"explorer")) {
    file = ExplorerTarget(lpParameters ? lpParameters : L"", select);
    if (file.empty())
      return Fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
  }
  std::string path = win::ToNativePath(file);
  if (path[0] != '/') {
    std::string base = lpDirectory && *lpDirectory ? win::ToNativePath(lpDirectory) : std::string();
    // A relative lpDirectory is itself taken from the current folder: with /w as current folder,
    // "docs" and "a.txt" give /w/docs/a.txt.
    if (base.empty() || base[0] != '/') {
      char cwd[PATH_MAX];
      std::string here = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
      base = base.empty() ? here : here + "/" + base;
    }
    path = base + "/" + path;
  }
  char real[PATH_MAX];
  // Fails if the path does not exist, so the opener is not started for a missing file. The result
  // is absolute and begins with "/", so the opener cannot mistake it for an option.
  if (!realpath(path.c_str(), real))
    return Fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
  std::string target = real;
  // Done after realpath, so the selected entry itself has to exist, not just its folder.
  if (select)
    target = win::detail::FolderOf(target);
  return RunOpener(target);
}
