#pragma once
// TEMPORARY stand-in until the sync area (win/sync.h) lands: the standard declarations of the event functions
// that the registry's change notice uses. The definitions in SyncStandIn.cpp are weak, so the real ones of the
// sync area replace them as soon as they are linked in. When win/sync.h exists, the includes below pick it up
// by themselves; then delete SyncStandIn.h and SyncStandIn.cpp.
#include <win/types.h>

#if __has_include(<win/sync.h>)
#include <win/sync.h>
#else
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL CloseHandle(HANDLE hObject);
#endif
