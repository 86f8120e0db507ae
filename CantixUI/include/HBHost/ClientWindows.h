#pragma once
// Where the UI core finds the client's named windows: the login manager records the main window when it makes
// it and clears it when it goes, the record-song dialog its own. The UI core's global data block carries the
// main window and its thread. Any thread.
#include <win/types.h>

// The block that ICantixUICore::GetGlobalInterface hands out; owned by the UI core, read-only for others.
struct CantixGlobalData {
  HWND hMainWnd;       // the main window, or null
  DWORD dwUIThreadId;  // the thread that made it, or 0
};

namespace ClientWindows {

void SetMainWnd(HWND hwnd);
HWND GetMainWnd();
void SetRecordSongWnd(HWND hwnd);
HWND GetRecordSongWnd();
// The UI core's block (kept current by SetMainWnd).
CantixGlobalData* GetGlobalData();

}  // namespace ClientWindows
