#include <CantixCommon/Log.h>
#include <protocol/CProtocolGetUserPortrait.h>
#include <protocol/ProtocolRecords.h>

#include <win/thread.h>

#include "protocol/ReportSeam.h"

int CProtocolGetUserPortrait::GetPortrait(const CStringW& url, const CStringW& path) {
  if (url.Left(7).CompareNoCase(L"http://") != 0 || path.IsEmpty())
    return 0;
  ZLNetwork::IZLNetworkDL* host = GetDownloadHost(L"protocol\\ProtocolGetUserPortrait", 14);
  if (!host)
    return 0;
  RequestStamp stamp{GetTickCount(), url, path};
  const int hTask = host->Download(this, url, path, 0, CStringW(), CStringW());
  m_pending.Keep(m_tasks, hTask, stamp);
  return hTask;
}

void CProtocolGetUserPortrait::OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) {
  RequestStamp stamp;
  if (!m_pending.Take(m_tasks, hTask, stamp))
    return;
  const int result = DownloadResultCode(ret, nHttpErrorCode);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolGetUserPortrait::OnTaskNotifyCompleted(), hTask = %d, ret = %d",
                    hTask, result);
  report_seam::GetProfile(stamp.url, result, int(TicksSince(stamp.startTick)));
  if (result != 0)
    return;
  PortraitInfo info;
  info.m_hTask = hTask;
  info.m_strPath = stamp.path;
  PostNotifyRecord(WM_PROTOCOL_PORTRAIT, 0, info);
}
