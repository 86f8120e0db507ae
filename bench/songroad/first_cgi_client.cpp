// One client process of the first-request benchmark: logs in as the client does at start-up, then sends the rank
// request four times and prints the milliseconds each took from the call to its reply message:
// "first <ms> second <ms> hot <ms> kept <ms>". The first and the second each come after the same quiet time and
// each open a connection (the idle one is dropped between them), so that they differ only in what the process
// does for its first request; "hot" opens one right after the second (its threads and caches still warm from
// it), and "kept" reuses the kept-alive connection of "hot". Settings come from the HOME the benchmark prepared.
#include <CantixCommon/Log.h>
#include "CantixInterface_Common.h"
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <protocol/CProtocolGetRank.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolReply.h>
#include <ZLNetwork/CConnectionMgr.h>
#include <ZLNetwork/CDownload.h>

#include <chrono>
#include <cstdio>

// Under callgrind (--instr-atstart=no) each request is counted alone, on all threads, and dumped by its name;
// elsewhere the requests cost nothing more.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <win/thread.h>
#include <win/window.h>

namespace {

int g_replies = 0;

// What the client's start-up takes after the network engine's start, at the least; the second request waits as
// long before it goes.
constexpr DWORD kQuietMs = 50;

LRESULT CALLBACK Receive(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PROTOCOL_RANK) {
    g_replies += wParam == 0 ? 1 : 1000;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Milliseconds from the request to its reply; negative when it failed.
double TimedRank(HWND window, const char* name) {
  const int before = g_replies;
  CALLGRIND_START_INSTRUMENTATION;
  const auto start = std::chrono::steady_clock::now();
  if (!CProtocolGetRank::GetInstance()->GetRank(L"000vcDemo0001A", 80, 400))
    return -1;
  MSG msg;
  while (g_replies == before && GetMessageW(&msg, nullptr, 0, 0))
    DispatchMessageW(&msg);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  CALLGRIND_STOP_INSTRUMENTATION;
  CALLGRIND_DUMP_STATS_AT(name);
  return g_replies - before == 1 ? ms : -1;
}

}  // namespace

int main() {
  // What the client has done by the time it sends its first requests: its log started (its start-up writes many
  // lines before), its UI core loaded (the windows ask the getters for it), its network engine started (as the
  // start-up does before it makes the windows), the status manager made, the user logged in.
  melodex::WriteLog(melodex::kLogInfo, L"first_cgi_client started");
  if (FAILED(GetMelodexCore()))
    return 2;
  ZLNetwork::CDownload::StartEngine(&ProtocolBase::WarmUpReplyReading);
  // The client makes its login and main windows between the engine's start and its first request (most of a
  // second in a journey run); the engine's warm-up runs meanwhile. A short stand-in for that time:
  Sleep(kQuietMs);
  auto* status =
      static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  if (!status)
    return 2;
  UserLoginInfo login;
  login.strUid = L"vcUser0001";
  login.strMuid = L"vcMuid0001";
  login.strOpenId = L"vcOpenId0001";
  login.strOpenKey = L"vcOpenKey0001";
  status->put_UserLoginInfo(login);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Receive;
  wc.lpszClassName = L"FirstCgiClient";
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  CProtocolGetRank::GetInstance()->RegNotifyWnd(window);
  const double first = TimedRank(window, "first");
  // The first request's connection is idle now; the second opens its own, as the first did, after the same quiet
  // time: the engine's threads have slept as long before it.
  ZLNetwork::CConnectionMgr::Instance()->ClearConnections();
  Sleep(kQuietMs);
  const double second = TimedRank(window, "second");
  ZLNetwork::CConnectionMgr::Instance()->ClearConnections();
  const double hot = TimedRank(window, "hot");
  const double kept = TimedRank(window, "kept");
  printf("first %.3f second %.3f hot %.3f kept %.3f\n", first, second, hot, kept);
  fflush(stdout);
  DestroyWindow(window);
  GlobalCommonClass::GetInstance()->UnInit();
  return first > 0 && second > 0 && hot > 0 && kept > 0 ? 0 : 1;
}
