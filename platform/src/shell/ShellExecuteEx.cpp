// ShellExecuteExW: programs start from an argument vector, everything else goes the way of ShellExecuteW.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <win/file.h>
#include <win/process.h>
#include <win/shell.h>
#include <win/sync.h>
#include <win/text.h>

namespace {

// Starts a program directly when the file is an executable, and hands other files and URLs to
// ShellExecuteW. ShellExecuteExW checks the record and the verb first, then resolves the file to a
// native path, which decides the route. Both routes report through hInstApp, where a value above
// 32 means success; Fail fills it together with the last error.
BOOL Fail(SHELLEXECUTEINFOW* info, int code, DWORD error) {
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(code));
  SetLastError(error);
  return FALSE;
}

// A folder that can be searched passes X_OK too, so the regular-file test is what keeps folders on
// the ShellExecuteW route.
bool IsProgram(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool IsUrl(const std::wstring& file) {
  return file.find(L"://") != std::wstring::npos;
}

}  // namespace

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  info->hInstApp = nullptr;
  std::wstring verb = info->lpVerb ? info->lpVerb : L"";
  if (win::CompareNoCase(verb, L"runas") == 0)
    return Fail(info, SE_ERR_ACCESSDENIED, ERROR_NOT_SUPPORTED);
  if (!verb.empty() && win::CompareNoCase(verb, L"open") != 0)
    return Fail(info, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
  if (!info->lpFile || !*info->lpFile)
    return Fail(info, SE_ERR_FNF, ERROR_FILE_NOT_FOUND);

  std::wstring file = info->lpFile;
  std::string native = win::ToNativePath(file);
  // A relative file is looked up in lpDirectory: native "tool" with the folder "/opt/app" becomes
  // "/opt/app/tool".
  if (!IsUrl(file) && native[0] != '/' && info->lpDirectory && *info->lpDirectory)
    native = win::ToNativePath(info->lpDirectory) + "/" + native;
  if (IsUrl(file) || !IsProgram(native)) {
    HINSTANCE r = ShellExecuteW(info->hwnd, info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory,
                                info->nShow);
    info->hInstApp = r;
    return reinterpret_cast<intptr_t>(r) > 32;
  }

  std::wstring program = win::Utf8ToWide(native);
  // Only the program is quoted here. lpParameters is already command-line text, and quoting it
  // again would merge its words into one argument.
  std::wstring line = win::ArgvToCommandLine({program});
  if (info->lpParameters && *info->lpParameters)
    line += L" " + std::wstring(info->lpParameters);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      info->lpDirectory && *info->lpDirectory ? info->lpDirectory : nullptr, &si, &pi)) {
    DWORD error = GetLastError();
    return Fail(info, error == ERROR_FILE_NOT_FOUND ? SE_ERR_FNF : SE_ERR_ACCESSDENIED, error);
  }
  CloseHandle(pi.hThread);
  // With the flag set, the caller owns the process handle and must close it. On the ShellExecuteW
  // route hProcess stays null.
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
    info->hProcess = pi.hProcess;
  else
    CloseHandle(pi.hProcess);
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(42));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
