#pragma once
// One published work that a live room plays, by its share id: the work's detail (this request itself), the work's
// audio into the temporary folder as "<share id>.aac" (the video play address when there is one), and the timed
// lyrics of the song it was sung to, "<mid>.zrc" and "<mid>_Roma.zrc" in the temporary folder (replaced). Made
// and fed by CLiveShowDownloadOutput on the UI thread; its requests are cancelled when it goes.
#include <protocol/CProtocolDownloadOutput.h>
#include <protocol/CProtocolGetOutputInfo.h>
#include <protocol/CProtocolGetSongInfo.h>

class CLiveShowDownloadOutputTask : public CProtocolGetOutputInfo {
 public:
  explicit CLiveShowDownloadOutputTask(HWND notifyWnd) : m_hNotifyWnd(notifyWnd) {}
  ~CLiveShowDownloadOutputTask() override;

  void StartDownloadOutput(const CStringW& mid, const CStringW& shareId, const CStringW& ugcId);
  void GetOutputInfo(const CStringW& shareId);
  // The detail arrived (the task takes the record). False when it names nothing to download: no play address,
  // or a share id that cannot name the file; the caller then ends the work.
  bool OnOutputInfoCompleted(OutputInfo* info);
  void StartDownloadOutput(const CStringW& playUrl, const CStringW& videoUrl);
  void StartDownloadLyric(const CStringW& mid);
  // The song information of the work's song (the task takes the record).
  void OnOutputSongInfoCompleted(int code, ProtocolSongInfo* info);
  void Cancel();

  CStringW m_strShareID, m_strMid, m_strUgcID;
  int m_nSongInfoReplies = 0;  // song-information replies this task took

 private:
  CProtocolGetSongInfo m_songInfoRequest;
  CProtocolDownloadOutput m_downloadRequest;
  HWND m_hNotifyWnd;
};
