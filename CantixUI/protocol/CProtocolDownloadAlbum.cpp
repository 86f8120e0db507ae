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
  if (hTask) {
    m_tasks.Add(hTask);
    m_pending[hTask] = stamp;
  }
  return hTask;
}

void CProtocolDownloadAlbum::OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) {
  if (!m_tasks.Take(hTask))
    return;
  const RequestStamp stamp = m_pending[hTask];
  m_pending.erase(hTask);
  const int result = DownloadResultCode(ret, nHttpErrorCode);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolDownloadAlbum::OnTaskNotifyCompleted(), hTask = %d, ret = %d", hTask,
                    result);
  report_seam::DownloadCover(result, stamp.path, int(TicksSince(stamp.startTick)));
  PostNotifyMessage(WM_PROTOCOL_ALBUM_PICTURE, WPARAM(result), LPARAM(hTask));
}
