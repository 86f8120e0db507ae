/*
 * Downloads an audio cover to a local path and only logs how it ended, so no message tells a
 * window about it.
 */
#include <CantixCommon/Log.h>
#include <protocol/CProtocolDownloadAudioCover.h>

int CProtocolDownloadAudioCover::DownloadAudioCover(const CStringW& url, const CStringW& path) {
  if (url.Left(7).CompareNoCase(L"http://") != 0 || path.IsEmpty())
    return 0;
  return m_pending.StartDownload(this, m_tasks, L"protocol\\ProtocolDownloadAudioCover", 8, url, path);
}

void CProtocolDownloadAudioCover::OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) {
  RequestStamp stamp;
  if (!m_pending.Take(m_tasks, hTask, stamp))
    return;
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolDownloadAudioCover::OnTaskNotifyCompleted(), hTask = %d, ret = %d",
                    hTask, DownloadResultCode(ret, nHttpErrorCode));
}
