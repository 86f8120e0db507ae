// The updater and the new launcher of a change of user, started from the program folder.
#include "HBHost/AppUpgrade.h"

#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixInterface_Common.h>
#include <win/process.h>
#include <win/sync.h>

#include <vector>

#include "HBHost/ClientWindows.h"

namespace {

// Starts programs that lie in the client's own folder and hands the updater its arguments.
// CallAppUpgrade builds the argument text from the device id, the versions and the main window,
// and StartProgramBesideClient adds the folder and creates the process. The folder is that of the
// executable unless one was set here.
std::wstring g_folderForTesting;

std::wstring ProgramFolder() {
  if (!g_folderForTesting.empty())
    return g_folderForTesting;
  return melodex::GetExeFolder().GetString();
}

}  // namespace

void SetClientProgramFolderForTesting(const std::wstring& folder) {
  // ProgramFolder's result is joined directly to a file name, so "C:/app" is stored as "C:/app/".
  // An empty folder goes back to the executable's.
  g_folderForTesting = folder.empty() || folder.back() == L'/' || folder.back() == L'\\' ? folder : folder + L"/";
}

BOOL StartProgramBesideClient(const wchar_t* program, const std::wstring& arguments) {
  const std::wstring path = ProgramFolder() + program;
  // The quotes keep a path with spaces together as the new program's first argument.
  std::wstring line = L"\"" + path + L"\"";
  if (!arguments.empty())
    line += L" " + arguments;
  // CreateProcessW may write into its command line, so it gets a writable copy with its own null.
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    melodex::WriteLog(melodex::kLogError, L"StartProgramBesideClient(), %s cannot be started: %u", line.c_str(),
                      GetLastError());
    return FALSE;
  }
  melodex::WriteLog(melodex::kLogInfo, L"StartProgramBesideClient(), %s", line.c_str());
  // Closing the handles does not end the program; the client does not wait for it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return TRUE;
}

HRESULT CallAppUpgrade(int type) {
  // Type 0 becomes /manual and type 1 /force.
  if (type != 0 && type != 1)
    return E_INVALIDARG;
  melodex::InitVersionInfo(nullptr);
  const HWND main = ClientWindows::GetMainWnd();
  CStringW arguments;
  // The device id is decimal digits and the rest are numbers: nothing here needs quoting.
  arguments.Format(L"%s guid=%s ver=%u build_ver=%u hWnd=%u", type == 1 ? L"/force" : L"/manual", GetGUID().c_str(),
                   melodex::GetAppVersion(), melodex::GetAppVersionBuildNo(),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(main)));
  return StartProgramBesideClient(L"VocoraUp", arguments.GetString()) ? S_OK : E_FAIL;
}
