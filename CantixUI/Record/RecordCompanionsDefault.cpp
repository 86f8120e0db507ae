#include "RecordCompanionsDefault.h"
#include "RecordCompanionWindows.h"

#include <CantixCommon/Log.h>

RecordOutputResult CRecordCompanionsDefault::RunOutput(HWND, const RecordOutputJob&) {
  melodex::WriteLog(melodex::kLogError, L"CRecordSongDlg: no output window, the work is not made");
  RecordOutputResult result;
  // Reported as cancelled with an empty PID, which means nothing was saved.
  result.bCanceled = 1;
  return result;
}

void CRecordCompanionsDefault::StartPreparePreview(HWND window, const CStringW&, const CStringW&, DWORD) {
  ::PostMessageW(window, WM_PREPARE_PREVIEW_COMPLETE, 0, 0);
}

#ifndef VOCORA_RECORD_COMPANION_WINDOWS
std::unique_ptr<IRecordCompanions> MakeRecordCompanions() {
  return std::make_unique<CRecordCompanionsDefault>();
}
#endif
