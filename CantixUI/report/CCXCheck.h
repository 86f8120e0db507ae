#pragma once
// The environment check that the main window runs after every completed login: enough free space on the song
// cache's drive (2 GiB), write access to the cache and download folders, and a usable media engine. The checks
// run one after another on the UI thread: the first 2000 ms after ScheduleCheck, each further one 300 ms after
// the previous one finished (its warning included), on the UI engine's timers (NVTimer, the platform's
// injectable clock). A check that fails shows a warning, runs its follow-up and is counted as a client error
// (statistics command 29 with 1020001, 1020002 or 1020003); checks that pass are silent.
//
// Follow-ups: the free-space and write-access warnings open the folder in the desktop's file manager
// (OpenFolderAndSelect: the folder that holds the path, through the platform's shell layer) and the write-access
// one also opens its help page in the browser; a missing media engine opens its help page; a broken one (its
// library present) checks the media engine again, which is what registering the system's media libraries comes
// to on this system.
//
// The warning is the client's modal message box (HBMessageBox(parent, text, "警告", type, "", "", "", -1)), whose
// run nests a message loop on the UI thread; SetWarningBox puts a callable in its place.
//
// A member of the main window: constructed and destroyed with it; ScheduleCheck(main window) after each login.
#include <functional>
#include <vector>

#include <win/cstring.h>
#include <win/types.h>

#include "report/CNVTimerCallback.h"

class CCXCheck : public CNVTimerCallbackPtr<CCXCheck> {
 public:
  static const UINT kFirstId = 10000;
  static const UINT kFirstDelay = 2000;
  static const UINT kNextDelay = 300;

  // A follow-up gets the warning's result.
  typedef std::function<void(UINT)> FollowUp;
  // A check: non-zero when it passed; otherwise it fills the warning text, the box type and the follow-up.
  typedef std::function<int(CString& message, UINT& type, FollowUp& followUp)> CCXCheckFunc;
  // (parent, text, caption, type) -> the box's result: 1 OK, 2 cancel or close.
  typedef std::function<UINT(HWND, const CString&, const CString&, UINT)> WarningBox;

  CCXCheck();
  ~CCXCheck();

  void ScheduleCheck(HWND parent);
  // The engine's timer event; 0.
  HRESULT OnTimer(UINT id);

  int CheckSpace(CString& message, UINT& type, FollowUp& followUp);
  int CheckWriteable(CString& message, UINT& type, FollowUp& followUp);
  int CheckQuartz(CString& message, UINT& type, FollowUp& followUp);
  void OnCheckSpaceResult(UINT result);
  void OnCheckWriteableResult(UINT result);
  void OnRegistQuartzResult(UINT result);
  void OnCheckQuartzResult(UINT result);

  // Writes folder + "VocoraCheck.txt" (opened without truncation) and deletes it; 0 when it cannot be opened.
  static int TestWriteFile(const CString& folder);
  // At least 2 GiB available to the caller.
  static bool IsSpaceEnough(ULONGLONG freeBytes);
  // The drive letter ("C:") of the drive that holds the path, or the path itself when it lies on none.
  static CString DriveTextOf(const CString& path);

  // The process's warning box in place of the message box (empty: the message box again).
  static void SetWarningBox(WarningBox box);
  // The file whose presence tells a broken media engine from a missing one (the system's "quartz.dll").
  void SetQuartzPath(const CString& path) { m_strQuartzPath = path; }

  const std::vector<CString>& Folders() const { return m_vecFolders; }
  const CString& FailFolder() const { return m_strFailFolder; }

 private:
  void InitChecks();
  void AddCheck(CCXCheckFunc check);
  UINT ShowWarning(const CString& message, UINT type);

  UINT m_uCurrentId = kFirstId;
  std::vector<CCXCheckFunc> m_checks;
  HWND m_hParent = nullptr;
  std::vector<CString> m_vecFolders;
  CString m_strFailFolder;
  CString m_strQuartzPath;
};

// Opens the desktop's file manager on the folder that holds `path`.
void OpenFolderAndSelect(const CString& path);
