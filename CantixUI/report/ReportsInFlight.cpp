/*
 * Adds up the unanswered reports of three senders and, for the exit, dispatches messages until the
 * sum is zero or the time is up.
 */
#include "report/ReportsInFlight.h"

#include <CXProtocol/CProtocolBehaviorReport.h>
#include <CXProtocol/CProtocolReport.h>
#include <ZLNetwork/CMsgWndMainThread.h>
#include <win/window.h>

#include <thread>

#include "report/CTalloReport.h"

LONG ReportsInFlight() {
  return CProtocolBehaviorReport::Instance()->InFlight() + CProtocolReport::Instance()->InFlight() +
         CTalloReport::GetInstance()->InFlight();
}

LONG AwaitReportsInFlight(std::chrono::milliseconds bound) {
  const HWND notify = ZLNetwork::CMsgWndMainThread::Instance().Handle();
  const auto until = std::chrono::steady_clock::now() + bound;
  while (ReportsInFlight() > 0 && std::chrono::steady_clock::now() < until) {
    MSG m;
    // Without the handle check, a null window would make PeekMessageW take messages of every
    // window on this thread.
    while (notify && PeekMessageW(&m, notify, 0, 0, PM_REMOVE))
      DispatchMessageW(&m);
    if (ReportsInFlight() > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ReportsInFlight();
}
