// The client's start-up, single instance, main loop and shutdown, in the order the client has always run them.
#include <CXProtocol/CXProtocol.h>
#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/CZLPMutexRun.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/SharedInstance.h>
#include <Common/Boot.h>
#include <Common/DPI.h>
#include <FaultTrap/FaultTrap.h>
#include <ZLNetwork/CDownload.h>
#include <protocol/ProtocolReply.h>
#include <win/com.h>
#include <win/file.h>
#include <win/shell.h>
#include <win/process.h>
#include <win/thread.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "DriveRoadStart.h"
#include "HBHost/CantixStartup.h"
#include "HBHost/ClientWindows.h"
#include "HBHost/GlobalCommonClass.h"
#include "HBHost/SkinEngine.h"
#include "report/CTalloReport.h"

namespace {

constexpr DWORD kDefaultHandOverTimeOut = 10000;
constexpr DWORD kHandOverPoll = 50;

// The hand-over time-out in milliseconds: the setting "Client_"/"HandOverTimeOut", 10 s when it is not set.
DWORD HandOverTimeOut() {
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  int value = 0;
  if (store && store->GetInt(L"Client_", L"HandOverTimeOut", &value) && value > 0)
    return static_cast<DWORD>(value);
  return kDefaultHandOverTimeOut;
}

// The runtime root a process names its named objects and windows under (its XDG_RUNTIME_DIR), "" when unset;
// false when its environment cannot be read.
bool RuntimeRootOf(DWORD pid, std::string* root) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in)
    return false;
  root->clear();
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0)
      *root = entry.substr(16);
  }
  return true;
}

// Ends the running clients that hold the name but do not answer: only processes of this user (the platform
// opens no other), of this very program file and of this runtime root, never this process.
void EndHungOwners() {
  const DWORD self = GetCurrentProcessId();
  std::string ownRoot;
  RuntimeRootOf(self, &ownRoot);
  std::wstring ownExe;
  for (const win::ProcessInfo& p : win::ListProcesses()) {
    if (p.pid == self) {
      ownExe = p.exePath;
      break;
    }
  }
  if (ownExe.empty())
    return;
  for (const win::ProcessInfo& p : win::ListProcesses()) {
    std::string root;
    if (p.pid == self || p.exePath != ownExe || !RuntimeRootOf(p.pid, &root) || root != ownRoot)
      continue;
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p.pid);
    if (!h)
      continue;
    const BOOL ended = TerminateProcess(h, 1);
    WaitForSingleObject(h, 5000);
    CloseHandle(h);
    melodex::WriteLog(melodex::kLogInfo, L"DllCantixMain: the running client %u did not answer, ended: %d", p.pid,
                      ended);
  }
}

// The second start's side. TRUE when the command line went to the running client. FALSE when this process got
// the name meanwhile (owner gone) or after the hung owners were ended and the name taken.
BOOL HandOver(CZLPMutexRun& mutex, BOOL changeUser) {
  const DWORD timeout = HandOverTimeOut();
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (!changeUser) {
      HWND bridge = FindWindowW(kCantixBridgeWindow, kCantixBridgeWindow);
      DWORD_PTR answer = 0;
      const ULONGLONG spent = GetTickCount64() - start;
      if (bridge && spent < timeout &&
          SendMessageTimeoutW(bridge, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(timeout - spent), &answer)) {
        ICCantixApiSvr* svr = nullptr;  // borrowed
        if (SUCCEEDED(Cantix::GetICCantixApiSvr(&svr)) && svr) {
          CComBSTR line(GetCommandLineW());
          const HRESULT hr = svr->RollbackCmdLine(line);
          melodex::WriteLog(melodex::kLogInfo, L"DllCantixMain: command line handed over, 0x%08x", hr);
          if (SUCCEEDED(hr))
            return TRUE;
        }
      }
    }
    // The owner may have gone (or, for a change of user, be going): take the name then.
    if (mutex.SetRunName(kCantixRunName) && !mutex.HasRun())
      return FALSE;
    if (GetTickCount64() - start >= timeout)
      break;
    Sleep(kHandOverPoll);
  }
  EndHungOwners();
  for (int i = 0; i < 100; ++i) {
    if (mutex.SetRunName(kCantixRunName) && !mutex.HasRun())
      return FALSE;
    Sleep(kHandOverPoll);
  }
  return FALSE;
}

HRESULT BootEngine(INVCoreCenter** center) {
  try {
    InitSkinEngine(center);
    return S_OK;
  } catch (const wchar_t* what) {
    const DWORD code = GetLastError();
    CStringW text;
    text.Format(L"皮肤引擎初始化失败。\r\n详细原因：\r\n%s\r\n错误码：0x%08x\r\n\r\n您需要重新安装Vocora，请到Vocora官网下载最新版本。",
                what, code);
    // No engine, so no engine-drawn box: the text is logged where the user's support reads it.
    melodex::WriteLog(melodex::kLogCritical, L"MessageBox(Cantix): %s", text.GetString());
    return E_FAIL;
  }
}

// The names of the process's threads other than the caller (/proc/self/task/<id>/comm), comma-separated; how
// many there are in `count`. What the exit left running shows in the log this way.
std::string OtherThreads(int* count) {
  const std::string self = std::to_string(syscall(SYS_gettid));
  std::string names;
  *count = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    if (task.path().filename() == self)
      continue;
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    names += (names.empty() ? "" : ",") + name;
    ++*count;
  }
  return names;
}

}  // namespace

void LogStartupStep(const wchar_t* name) {
  melodex::WriteLog(melodex::kLogInfo, L"Vocora step: %s", name);
}

extern "C" int DllCantixMain() {
  Util::HB::DPI::SetDPIAdapt(FALSE);
  melodex::WriteLog(melodex::kLogInfo, L"_tWinMain(), Vocora begin");
  OleInitialize(nullptr);
  InitReport();
  CTalloReport::GetInstance()->Start();
  auto undoReports = [] {
    CTalloReport::GetInstance()->Stop();
    UninitReport();
    OleUninitialize();
  };

  const CString appData = melodex::GetAppDataFolder();
  if (appData.IsEmpty()) {
    melodex::WriteLog(melodex::kLogError, L"_tWinMain(), no application-data folder");
    undoReports();
    return 0;
  }
  const std::wstring folder = std::wstring(appData.GetString()) + L"Norvane/Vocora/";
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  SetExceptionCatcher(folder.c_str(), L"VocoraExCept.log", 0);

  CCantixCommandLineInfo* cmd = CCantixCommandLineInfo::GetInstance();
  cmd->ParseArgs(win::CommandLineToArgv(GetCommandLineW()));

  CZLPMutexRun mutex;
  mutex.SetRunName(kCantixRunName);
  if (mutex.HasRun() && HandOver(mutex, cmd->m_bChangeUser)) {
    undoReports();
    return 0;
  }
  if (mutex.HasRun()) {
    melodex::WriteLog(melodex::kLogError, L"_tWinMain(), the running client holds the name and cannot be ended");
    undoReports();
    return E_FAIL;
  }
  LogStartupStep(L"single instance");
  // The only client now: what killed outputs left beside the works can go.
  SweepStaleWorkFiles(CCachePathMgr::Instance().GetCantixTempPath().c_str());
  cmd->Init();

  melodex::InitVersionInfo(nullptr);
  Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), GetCurrentThreadId());
  INVCoreCenter* center = nullptr;
  if (FAILED(BootEngine(&center))) {
    ExitSkinEngine(&center);
    cmd->Release();
    undoReports();
    return E_FAIL;
  }
  LogStartupStep(L"engine booted");
  // The windows made next send the first requests: the network engine's threads get going meanwhile, so that
  // the first request does not wait for them.
  ZLNetwork::CDownload::StartEngine(&ProtocolBase::WarmUpReplyReading);
  StartDriveRoad();

  CCantixUILoginMng::GetInstance()->Create();
  const int code = ClientWinMain();
  LogStartupStep(L"loop ended");
  StopDriveRoad();

  cmd->Release();
  LogStartupStep(L"command line released");
  GlobalCommonClass::GetInstance()->UnInit();
  LogStartupStep(L"global classes uninitialised");
  ReleaseMelodexCore();
  ExitSkinEngine(&center);
  LogStartupStep(L"engine shut down");
  int left = 0;
  const std::string names = OtherThreads(&left);
  melodex::WriteLog(melodex::kLogInfo, L"Vocora step: threads left: %d (%S)", left, names.c_str());
  melodex::WriteLog(melodex::kLogInfo, L"退出程序");
  OleUninitialize();
  return code == 0 ? 0 : code;
}
