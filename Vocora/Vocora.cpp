// The launcher: runs the client library from the program's own folder and exits with its result.
#include <sys/stat.h>

#include <CantixCommon/Log.h>
#include <CantixCommon/FilePath.h>
#include <win/file.h>
#include <win/module.h>

#include <string>

int main() {
  // What the client makes (logs, settings, reports, works, the browser's profile) is the user's alone.
  umask(077);
  // The launch-profile prefetch, the real-time priority and the forced upgrade of the original launcher have no
  // work here (the system caches, the scheduler and the updater itself take care of them).
  melodex::WriteLog(melodex::kLogInfo, L"Vocora: prefetch, real-time priority and forced upgrade skipped");
  const CString folder = melodex::GetExeFolder();
  if (!SetCurrentDirectoryW(folder.GetString()))
    melodex::WriteLog(melodex::kLogError, L"Vocora: cannot enter %s", folder.GetString());
  // By path, from the program folder only.
  HMODULE ui = LoadLibraryW((std::wstring(folder.GetString()) + L"CantixUI.dll").c_str());
  if (!ui) {
    melodex::WriteLog(melodex::kLogError, L"Vocora: CantixUI cannot be loaded: %u", GetLastError());
    return 1;
  }
  using Main = int (*)();
  auto run = reinterpret_cast<Main>(GetProcAddress(ui, "DllCantixMain"));
  if (!run)
    melodex::WriteLog(melodex::kLogError, L"Vocora: CantixUI has no entry point DllCantixMain: %u", GetLastError());
  const int result = run ? run() : 1;
  FreeLibrary(ui);
  melodex::StopLogThread();
  return result;
}
