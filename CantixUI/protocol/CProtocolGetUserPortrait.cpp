/*
 * Downloads a portrait to a given path and posts the path once the file has arrived. Each accepted
 * completion is logged and reported with its time cost.
 */
#include <CantixCommon/Log.h>
#include <protocol/CProtocolGetUserPortrait.h>
#include <protocol/ProtocolRecords.h>

#include "report/CReportProtocolCGI.h"

int CProtocolGetUserPortrait::GetPortrait(const CStringW& url, const CStringW& path) {
  if (url.Left(7).CompareNoCase(L"http://") != 0 || path.IsEmpty())
    return 0;
  return m_pending.StartDownload(this, m_tasks, L"protocol\\ProtocolGetUserPortrait", 14, url, path);
}

void CProtocolGetUserPortrait::OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) {
  RequestStamp stamp;
  if (!m_pending.Take(m_tasks, hTask, stamp))
    return;
  const int result = DownloadResultCode(ret, nHttpErrorCode);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolGetUserPortrait::OnTaskNotifyCompleted(), hTask = %d, ret = %d",
                    hTask, result);
  CReportProtocolCGI::GetInstance()->ReportGetProfile(stamp.url, result, int(TicksSince(stamp.startTick)));
  // A failure posts no message, so a window must not wait for one.
  if (result != 0)
    return;
  PortraitInfo info;
  info.m_hTask = hTask;
  info.m_strPath = stamp.path;
  PostNotifyRecord(WM_PROTOCOL_PORTRAIT, 0, info);
}
