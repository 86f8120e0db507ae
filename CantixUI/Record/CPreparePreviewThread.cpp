/*
 * Checks the paths on the caller's thread, then decodes on a worker that posts the result; a
 * refused start posts nothing, so the caller must check the return value.
 */
#include "Record/CPreparePreviewThread.h"

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/Log.h>
#include <HBHost/CantixHelpers.h>
#include <win/file.h>

CPreparePreviewThread::~CPreparePreviewThread() {
  StopAndWait();
}

BOOL CPreparePreviewThread::Start(HWND notifyWnd, const CString& source, const CString& destination, int bytes) {
  if (!notifyWnd)
    return 0;
  m_hNotifyWnd = notifyWnd;
  m_strSource = source;
  m_strDestination = destination;
  m_nBytes = bytes;
  if (GetFileAttributesW(m_strSource) == INVALID_FILE_ATTRIBUTES)
    return 0;
  // Tested beforehand because the result of DeleteFileW below is not examined; a destination that
  // does not exist yet passes.
  if (GetFileAttributesW(m_strDestination) != INVALID_FILE_ATTRIBUTES && IsFileLocked(m_strDestination)) {
    melodex::WriteLog(4, L"Delete %s Failed", m_strDestination.GetString());
    return 0;
  }
  DeleteFileW(m_strDestination);
  return CBaseThread::Start() ? 1 : 0;
}

void CPreparePreviewThread::svc() {
  BOOL result = DecodePCMFile(m_strSource, m_strDestination, 1, m_nBytes);
  ::PostMessageW(m_hNotifyWnd, WM_PREVIEW_PREPARED, result, 0);
}
