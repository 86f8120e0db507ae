/*
 * Carries one work from its share id to the files on disk. It first asks for the output info; that
 * reply starts two independent requests, one for the song info that supplies the lyrics and one
 * for the audio or video file. All replies go to m_hNotifyWnd, not to the task, and the window's
 * owner passes the info replies back in through the two completion methods. Destroying the task
 * cancels what is still running.
 */
#include <CantixCommon/Log.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <DownloadSongs/CDownloadSongTask.h>
#include <LiveShow/CLiveShowDownloadOutputTask.h>
#include <protocol/ProtocolCommon.h>

#include <memory>

namespace {
const wchar_t kSource[] = L"LiveShow\\LiveShowDownloadOutputTask";
}  // namespace

CLiveShowDownloadOutputTask::~CLiveShowDownloadOutputTask() {
  Cancel();
}

void CLiveShowDownloadOutputTask::Cancel() {
  StopTask();
  m_downloadRequest.StopDownload();
  m_songInfoRequest.Stop();
}

// The mid given here is provisional, as the output info reply replaces it. m_strShareID is left
// for GetOutputInfo to set, which needs the old value for its comparison.
void CLiveShowDownloadOutputTask::StartDownloadOutput(const CStringW& mid, const CStringW& shareId,
                                                      const CStringW& ugcId) {
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadOutputTask::StartDownloadOutput(), strShareID = %s",
                    shareId.GetString());
  m_strMid = mid;
  m_strUgcID = ugcId;
  GetOutputInfo(shareId);
}

void CLiveShowDownloadOutputTask::GetOutputInfo(const CStringW& shareId) {
  // Must run before m_strShareID is overwritten. Going from A to B stops the work on A; a first
  // call, where the id is still empty, and a repeated A stop nothing.
  if (shareId != m_strShareID && !m_strShareID.IsEmpty()) {
    StopTask();
    m_downloadRequest.StopDownload();
  }
  m_strShareID = shareId;
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadOutputTask::GetOutputInfo(), m_strShareID = %s",
                    m_strShareID.GetString());
  RegNotifyWnd(m_hNotifyWnd);
  // The class name is needed: without it this method would call itself.
  CProtocolGetOutputInfo::GetOutputInfo(shareId);
}

// Owns received. False means that no file download was started, and the caller then tells the
// registered windows of the failure. The lyrics are asked for before the checks, so that request
// may be running even when the answer is false.
bool CLiveShowDownloadOutputTask::OnOutputInfoCompleted(OutputInfo* received) {
  if (!received) {
    LogProtocolAssert(kSource, 68, L"pParam");
    return false;
  }
  std::unique_ptr<OutputInfo> info(received);
  m_strMid = info->strMid;
  if (!m_strMid.IsEmpty())
    StartDownloadLyric(m_strMid);
  else
    melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadOutputTask::OnOutputInfoCompleted(), strMid.IsEmpty");
  // One of the two addresses is enough, as PickOutputUrl chooses between them later.
  if (info->strPlayUrl.IsEmpty() && info->strPlayUrlVedio.IsEmpty()) {
    melodex::WriteLog(melodex::kLogError,
                      L"CLiveShowDownloadOutputTask::OnOutputInfoCompleted(), strPlayUrl and strPlayUrlVedio are Empty");
    return false;
  }
  // The same path is worked out again when the download starts; testing it here lets an unusable
  // share id count as a failure.
  if (CProtocolDownloadOutput::OutputFilePath(m_strShareID).IsEmpty()) {
    melodex::WriteLog(melodex::kLogError,
                      L"CLiveShowDownloadOutputTask::OnOutputInfoCompleted(), the share id cannot name a file");
    return false;
  }
  StartDownloadOutput(info->strPlayUrl, info->strPlayUrlVedio);
  return true;
}

void CLiveShowDownloadOutputTask::StartDownloadOutput(const CStringW& playUrl, const CStringW& videoUrl) {
  melodex::WriteLog(melodex::kLogInfo,
                    L"CLiveShowDownloadOutputTask::StartDownloadOutput(), strPlayUrl = %s, strVideoUrl = %s",
                    playUrl.GetString(), videoUrl.GetString());
  const CStringW url = CProtocolDownloadOutput::PickOutputUrl(playUrl, videoUrl);
  const CStringW file = CProtocolDownloadOutput::OutputFilePath(m_strShareID);
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadOutputTask::StartDownloadOutput(), strOutputFile = %s",
                    file.GetString());
  // The window is registered before the download starts, so that progress and completion have
  // somewhere to go.
  m_downloadRequest.RegNotifyWnd(m_hNotifyWnd);
  m_downloadRequest.DownLoadOutputFile(m_strShareID, url, file);
}

void CLiveShowDownloadOutputTask::StartDownloadLyric(const CStringW& mid) {
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowDownloadOutputTask::StartDownloadLyric(), strMid = %s",
                    mid.GetString());
  m_songInfoRequest.RegNotifyWnd(m_hNotifyWnd);
  m_songInfoRequest.GetSongInfo(mid, L"0");
}

// Owns received and turns a good reply into two lyric files. Failures end in the log, and the
// download of the work itself is not affected.
void CLiveShowDownloadOutputTask::OnOutputSongInfoCompleted(int code, ProtocolSongInfo* received) {
  if (!received) {
    LogProtocolAssert(kSource, 184, L"pSongInfo");
    return;
  }
  std::unique_ptr<ProtocolSongInfo> info(received);
  // Counted ahead of the checks below, so failed replies are included.
  ++m_nSongInfoReplies;
  melodex::WriteLog(melodex::kLogInfo,
                    L"CLiveShowDownloadOutputTask::OnOutputSongInfoCompleted(), hTask = %u, strCantixMid = %s",
                    unsigned(info->m_hTask), info->m_strCantixMid.GetString());
  if (code != 0) {
    melodex::WriteLog(melodex::kLogError, L"CDownloadSongs::OnCantixInfoDownloadOk(), dwRet = %d, strCantixMid = %s",
                      code, info->m_strCantixMid.GetString());
    return;
  }
  // The mid names the lyric files: one that could leave the temporary folder writes none.
  if (!IsServiceId(info->m_strCantixMid)) {
    melodex::WriteLog(melodex::kLogError, L"CLiveShowDownloadOutputTask::OnOutputSongInfoCompleted(), not a song id");
    return;
  }
  // The name is appended without a separator, so the folder has to end with one. Mid 001abc gives
  // 001abc.zrc for the lyrics and 001abc_Roma.zrc for the second text.
  const CStringW folder = CantixDataMgr::GetInstance()->GetTempPath();
  CDownloadSongTask::WriteZrcContent(info->strContentZrc, folder + info->m_strCantixMid + L".zrc", true);
  CDownloadSongTask::WriteZrcContent(info->strContentRoma, folder + info->m_strCantixMid + L"_Roma.zrc", true);
}
