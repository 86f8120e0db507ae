#include <CantixCommon/Log.h>
#include <protocol/CProtocolDownloadAlbum.h>

#include <win/thread.h>

#include "protocol/ReportSeam.h"

int CProtocolDownloadAlbum::GetCompete(const CStringW& url, const CStringW& path) {
  ZLNetwork::IZLNetworkDL* host = GetDownloadHost(L"protocol\\ProtocolDownloadAlbum", 10);
  if (!host)
    return 0;
  RequestStamp stamp{GetTickCount(), url, path};
  const int hTask = host->Download(this, url, path, 0, CStringW(), CStringW());
  m_pending.Keep(m_tasks, hTask, stamp);
  return hTask;
}

void CProtocolDownloadAlbum::OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) {
  RequestStamp stamp;
  if (!m_pending.Take(m_tasks, hTask, stamp))
    return;
  const int result = DownloadResultCode(ret, nHttpErrorCode);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolDownloadAlbum::OnTaskNotifyCompleted(), hTask = %d, ret = %d", hTask,
                    result);
  report_seam::DownloadCover(result, stamp.path, int(TicksSince(stamp.startTick)));
  PostNotifyMessage(WM_PROTOCOL_ALBUM_PICTURE, WPARAM(result), LPARAM(hTask));
}
