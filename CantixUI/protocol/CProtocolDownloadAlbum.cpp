/*
 * Downloads album pictures and, when one ends, reports the result with its duration and posts
 * WM_PROTOCOL_ALBUM_PICTURE carrying the result code and the task handle.
 */
#include <CantixCommon/Log.h>
#include <protocol/CProtocolDownloadAlbum.h>

#include "report/CReportDownload.h"

int CProtocolDownloadAlbum::GetCompete(const CStringW& url, const CStringW& path) {
  return m_pending.StartDownload(this, m_tasks, L"protocol\\ProtocolDownloadAlbum", 10, url, path);
}

void CProtocolDownloadAlbum::OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) {
  RequestStamp stamp;
  // Take hands back the stamp kept since the start; a task it does not know is neither reported
  // nor posted.
  if (!m_pending.Take(m_tasks, hTask, stamp))
    return;
  const int result = DownloadResultCode(ret, nHttpErrorCode);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolDownloadAlbum::OnTaskNotifyCompleted(), hTask = %d, ret = %d", hTask,
                    result);
  CReportDownload::GetInstance()->ReportDownloadCover(result, stamp.path, int(TicksSince(stamp.startTick)));
  PostNotifyMessage(WM_PROTOCOL_ALBUM_PICTURE, WPARAM(result), LPARAM(hTask));
}
