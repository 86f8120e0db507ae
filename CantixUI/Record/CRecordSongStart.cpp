// The record-song dialog from a picked song to a running take: the song start and the processor check, the
// download and its progress, the accompaniment's decode, the capture graph's build with the chosen devices and the
// start of a take with its three files.
#include <CantixCommon/BoostAsyncThread.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <CantixHBWrapper/HBAssert.h>
#include <DownloadSongs/CDownloadSongs.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/HandleAAC.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>
#include <protocol/ProtocolSongInfo.h>
#include <win/file.h>
#include <win/thread.h>

#include <memory>

#include "../report/CReportAVCapture.h"
#include "../windows/CCPUUsageQueryThread.h"
#include "CHBDeviceTestDlg.h"
#include "CRecordSongDlg.h"
#include "CantixInterface_Common.h"

namespace {
// Carries a picked song through a chain of window messages until its take is running. StartSong
// stores the MID and posts the start message, OnStartSongMsg starts the download, and
// OnDownloadComplete keeps the file paths and sends the AAC decoding to a worker. OnDecodeComplete
// then moves to the build frame, BuildCaptureGraph runs the build thread, and OnBuildGraphComplete
// enters the recording frame and asks for the recording state. StartRecording relies on the paths
// and the graph these steps left in the members. The MID and the frame number tell late results of
// another song from those of the current one.
const wchar_t kFile[] = L"CRecordSongStart.cpp";
// Percent of processor use, shared by the question before a song and the choice of buffer length
// in BuildCaptureGraph.
const double kBusyProcessor = 75.0;
}  // namespace

// Only prepares the song and posts the start message. With a song already in hand the user is
// asked first, and nothing of it is replaced if they decline.
void CRecordSongDlg::StartSong(const CStringW& mid, const CStringW&, const CStringW& songName) {
  if (m_pCompanions->OutputBusy() || m_bOutputBusy) {
    Box(L"正在输出另一作品，请稍候", L"忙碌", 0);
    return;
  }
  if (m_FrameTyp != 0) {
    // Recording pauses while the question is open; on answer 2 the state that held before is put
    // back.
    ChangeRecordState(3);
    if (Box(L"确认丢弃已经录制的内容，录制新的歌曲吗？", L"提示", 1) == 2) {
      ChangeRecordState(m_nPrevRecordState);
      return;
    }
    // The frame is tested again because it can change while the message box is handling messages.
    if (m_FrameTyp == 3)
      PauseUnderMask(false);
  }
  m_pCompanions->ClosePublishSettings();
  m_pCompanions->CancelAllOutput();
  // Must be set before the message is posted, as OnStartSongMsg downloads whatever MID it finds
  // here.
  m_strCantixMID = mid;
  ::PostMessageW(GetHMainWindow(), WM_RECORD_START_SONG, 0, 0);
  m_pCompanions->CloseRankTip();
  CStringW caption = L"Vocora";
  if (!songName.IsEmpty())
    caption += L" - " + songName;
  if (m_pWnd)
    m_pWnd->put_Caption(caption.GetString());
  if (m_pStatusMgr)
    m_pStatusMgr->put_SessionText(mid);
  m_bOutputBusy = FALSE;
  m_bRecorded = FALSE;
  Enable(m_BtnClose, TRUE);
}

void CRecordSongDlg::OnStartSongMsg() {
  const double usage = CCPUUsageQueryThread::GetInstance()->GetUsage();
  // The question appears only at 75 percent or more, and any answer other than 1 gives the song
  // up.
  if (usage >= kBusyProcessor &&
      Box(L"您当前的cpu占用过高，可能出现杂音或卡顿的情况哦~ 建议释放系统资源后再试，确定要继续录制吗？", L"小提示",
          1) != 1) {
    // Cleared before CloseRecord so that closing does not treat a take as still in hand; the error
    // paths below do the same.
    m_bRecorded = FALSE;
    CloseRecord();
    return;
  }
  // The frame has to be 1 before the download starts, since OnDownloadProgress drops reports that
  // arrive in any other frame.
  ChangeToNewFrame(1);
  CDownloadSongs::GetInstance()->StartDownloadCantix(m_strCantixMID);
}

void CRecordSongDlg::OnDownloadProgress(UINT, WPARAM wParam) {
  // The message hands over ownership of the record, so it is taken first and freed on the early
  // return as well.
  std::unique_ptr<SongDownloadProgress> record(reinterpret_cast<SongDownloadProgress*>(wParam));
  // Progress of a song picked earlier can still arrive and must not overwrite the text of the
  // current one.
  if (!record || m_FrameTyp != 1 || record->strMid != m_strCantixMID)
    return;
  CStringW text;
  text.Format(L"%d%% 歌曲加载中...", record->nPercent);
  m_DownloadProgress.SetText(text);
}

void CRecordSongDlg::OnDownloadComplete(int error, LPARAM lParam) {
  // Every window gets its own copy of the song record and frees it.
  std::unique_ptr<ProtocolSongInfo> info(reinterpret_cast<ProtocolSongInfo*>(lParam));
  // Closing is blocked from here through the decode and the build; each way out has to enable the
  // button again.
  Enable(m_BtnClose, FALSE);
  if (error != 0) {
    CStringW text;
    // The song record may be null on an error, so it is tested before its code is read. Code 1000
    // adds the advice to log in again.
    if (info && info->iCode == 1000)
      text.Format(L"下载出错，错误码[%d], 请尝试重新登录", error);
    else
      text.Format(L"下载出错，错误码[%d]", error);
    Box(text, L"错误", 0);
    Enable(m_BtnClose, TRUE);
    m_bRecorded = FALSE;
    CloseRecord();
    return;
  }
  if (!info) {
    melodex::WriteLog(melodex::kLogError, L"CRecordSongDlg::OnDownloadComplete pInfo is NULL!");
    Box(L"歌曲信息为空", L"错误", 0);
    Enable(m_BtnClose, TRUE);
    m_bRecorded = FALSE;
    CloseRecord();
    return;
  }
  melodex::WriteLog(melodex::kLogInfo,
                    L"[CRecordSongDlg] OnDownloadComplete m_FrameTyp = %d, m_strCantixMID = %s, downloadCantixMID = %s",
                    m_FrameTyp.load(), m_strCantixMID.GetString(), info->m_strCantixMid.GetString());
  if (info->m_strCantixMid != m_strCantixMID) {
    // In the download frame the dialog is waiting for its own song, so a different MID ends the
    // attempt.
    if (m_FrameTyp == 1) {
      melodex::WriteLog(
          melodex::kLogError,
          L"[CRecordSongDlg] OnDownloadComplete m_FrameTyp = %d, m_strCantixMID = %s, downloadCantixMID = %s",
          m_FrameTyp.load(), m_strCantixMID.GetString(), info->m_strCantixMid.GetString());
      Box(L"下载资源不匹配，请再点一次歌吧", L"错误", 0);
      Enable(m_BtnClose, TRUE);
      m_bRecorded = FALSE;
      CloseRecord();
    } else {
      melodex::WriteLog(melodex::kLogError,
                        L"[CRecordSongDlg] OnDownloadComplete m_FrameTyp = %d, m_strCantixMID = %s, "
                        L"downloadCantixMID = %s, ignore this download",
                        m_FrameTyp.load(), m_strCantixMID.GetString(), info->m_strCantixMid.GetString());
      // Another song's late result changes nothing of the song in hand.
      Enable(m_BtnClose, TRUE);
    }
    return;
  }
  m_strNotePath = info->m_strNotePath;
  // The Zrc lyric is preferred, and the Lrc one is used when there is none.
  m_strLyricPath = info->m_strZrcPath.IsEmpty() ? info->m_strLrcPath : info->m_strZrcPath;
  m_strRomaLyricPath = info->m_strRomaZrcPath;
  m_strAccompanyPcm = info->m_strAccompanyPcmPath;
  m_strSecondPcm = info->m_strSingerPcmPath;
  m_strAccompanyAac = info->m_strAccompanyAacPath;
  m_strSecondAac = info->m_strSingerAacPath;
  // The worker gets its own copies and the window handle instead of this object, because the
  // members may be replaced by another song while it decodes.
  const CStringW accompanyAac = m_strAccompanyAac, accompanyPcm = m_strAccompanyPcm, secondAac = m_strSecondAac,
                 secondPcm = m_strSecondPcm;
  HWND window = GetHMainWindow();
  BoostAsyncThread::GetInstance()->Post(
      [=] { HandleAAC(accompanyAac, accompanyPcm, secondAac, secondPcm, window); });
}

void CRecordSongDlg::OnDecodeComplete(int accompany, int second) {
  CReportAVCapture::GetInstance()->ReportDecodeAudio(accompany, m_strCantixMID, 0);
  CReportAVCapture::GetInstance()->ReportDecodeAudio(second, m_strCantixMID, 1);
  // Only the accompaniment is essential. A failed second track is reported and the song goes on.
  if (accompany != 0) {
    Box(L"文件解码出错，请再点一次歌吧", L"错误", 0);
    Enable(m_BtnClose, TRUE);
    CloseRecord();
    return;
  }
  ChangeToNewFrame(2);
}

// Starts the build on its own thread with the devices now chosen; the result comes back as a
// message to OnBuildGraphComplete.
void CRecordSongDlg::BuildCaptureGraph() {
  CStringW capture, render, camera;
  int earBack = 1;
  if (m_pStatusMgr) {
    m_pStatusMgr->get_AudioCaptureDeviceID(&capture);
    m_pStatusMgr->get_AudioRenderDeviceID(&render);
    m_pStatusMgr->get_VideoCaptureDeviceID(&camera);
    m_pStatusMgr->get_EnableEarBack(&earBack);
  }
  melodex::WriteLog(melodex::kLogInfo, L"CRecordSongDlg::BuildCaptureGraph GetDevice: [%s], [%s], [%s]",
                    m_strLastAudioCapture.GetString(), m_strLastAudioRender.GetString(),
                    m_strLastVideoCapture.GetString());
  // Ear monitoring needs a short 10 ms buffer so singers hear themselves without a noticeable
  // delay; without it 50 ms is enough and easier on the processor.
  int bufferMs = earBack ? 10 : 50;
  if (earBack) {
    // The fraction is cut off before the test: 74.9 counts as 74 and keeps the short buffer, while
    // 75.2 counts as 75 and falls back to 50 ms with a tip to the user.
    const int usage = int(CCPUUsageQueryThread::GetInstance()->GetUsage());
    if (usage >= int(kBusyProcessor)) {
      IShellHost* shell = nullptr;
      if (!SUCCEEDED(GetIShellHost(&shell)) || !shell) {
        hbwrapper::LogAssert(kFile, __LINE__, L"SUCCEEDED(GetIShellHost(&pShellHost)) && pShellHost");
        Enable(m_BtnClose, TRUE);
        return;
      }
      shell->SetRecordWnd(GetHMainWindow());
      CComBSTR tip(L"您当前的cpu占用过高，耳返可能会因此出现延迟.");
      shell->ShowTipText(tip);
      shell->Release();
      bufferMs = 50;
    }
  }
  // The thread object is used again for each build, so an earlier run has to end before the next
  // one starts.
  const int state = m_BuildGraphThread.GetState();
  if (state == CBaseThread::kRunning || state == CBaseThread::kPaused)
    m_BuildGraphThread.StopAndWait();
  m_BuildGraphThread.Start(m_pAVCapture, GetHMainWindow(), camera.GetString(), capture.GetString(),
                           render.GetString(), bufferMs);
  if (!m_pAVCapture) {
    // Without a graph nothing is built: the device test opens as for a failed build.
    ::PostMessageW(GetHMainWindow(), WM_BUILDGRAPH_COMPLETE, WPARAM(E_FAIL), 0);
  }
}

// A busy camera counts as success without a picture. Any other failure opens the device test, and
// the frame stays at 2 so that OnDevicesChosen builds again.
void CRecordSongDlg::OnBuildGraphComplete(HRESULT hr) {
  Enable(m_BtnClose, TRUE);
  // Keeps the ids of the devices the graph was built with; OnDevicesChosen compares later choices
  // with them.
  auto storeIds = [this] {
    if (!m_pStatusMgr)
      return;
    m_pStatusMgr->get_AudioCaptureDeviceID(&m_strLastAudioCapture);
    m_pStatusMgr->get_AudioRenderDeviceID(&m_strLastAudioRender);
    m_pStatusMgr->get_VideoCaptureDeviceID(&m_strLastVideoCapture);
  };
  if (hr == HRESULT_CAMERA_BUSY || SUCCEEDED(hr)) {
    const bool busy = hr == HRESULT_CAMERA_BUSY;
    // The camera is cleared before the ids are stored, so the remembered camera is empty like the
    // one in use.
    if (busy && m_pStatusMgr) {
      m_pStatusMgr->put_VideoCaptureDeviceID(L"");
      m_pStatusMgr->put_VideoCaptureDeviceName(L"");
    }
    storeIds();
    ChangeToNewFrame(3);
    // Asks only if a take was in hand and has some length. The flag is cleared straight away so
    // that it counts for this build alone.
    const bool hadTake = m_bTakeBeforeRebuild && m_nRecordedMs > 0;
    m_bTakeBeforeRebuild = FALSE;
    if (hadTake && Box(L"重唱将舍弃已完成的录制，是否确认重唱？", L"重唱", 1) != 1) {
      // Kept: the take as far as it went is finished (its capture stopped before the build) and previewed.
      m_wndLock.Lock();
      // The fields are set directly, under the lock, because the capture has already stopped and
      // ChangeRecordState would run the steps of a transition.
      m_nPrevRecordState = m_nRecordState;
      m_nRecordState = 4;
      m_wndLock.Unlock();
      ChangeToNewFrame(4);
      return;
    }
    if (!ChangeRecordState(2)) {
      melodex::WriteLog(melodex::kLogError, busy ? L"[CRecordSongDlg] ChangeToNewRecordState Failed - 2"
                                                 : L"[CRecordSongDlg] ChangeToNewRecordState Failed - 1");
      // StartRecording closed the window after its own message when it failed; a refused state says so here.
      if (m_FrameTyp != 0) {
        Box(L"录制状态出错，请再点一次歌吧", L"错误", 0);
        m_bRecorded = FALSE;
        CloseRecord();
      }
    }
    return;
  }
  melodex::WriteLog(melodex::kLogError, L"[CRecordSongDlg] WM_BUILDGRAPH_COMPLETE Failed hr = 0x%x", unsigned(hr));
  // A failed build leaves no devices in use, so none are remembered.
  m_strLastAudioCapture.Empty();
  m_strLastAudioRender.Empty();
  m_strLastVideoCapture.Empty();
  CHBDeviceTestDlg* test = CHBDeviceTestDlg::GetInstance();
  if (!test->IsWindow())
    test->Create(nullptr);
  test->SetRecordWnd(GetHMainWindow());
  BringToFront();
  test->ShowWithMode(2);
  test->BringToTop();
}

void CRecordSongDlg::OnDevicesChosen() {
  CStringW capture, render, camera;
  if (m_pStatusMgr) {
    m_pStatusMgr->get_AudioCaptureDeviceID(&capture);
    m_pStatusMgr->get_AudioRenderDeviceID(&render);
    m_pStatusMgr->get_VideoCaptureDeviceID(&camera);
  }
  // In the build frame the last attempt failed, so the graph is built again even with the same
  // devices.
  if (m_FrameTyp == 2) {
    BuildCaptureGraph();
  } else if (m_FrameTyp == 3) {
    // While recording, a rebuild is needed only if one of the three ids differs or the device
    // window was shown in context 3.
    const bool changed = capture != m_strLastAudioCapture || render != m_strLastAudioRender ||
                         camera != m_strLastVideoCapture || CHBDeviceTestDlg::GetInstance()->GetShowContext() == 3;
    if (changed) {
      // The take so far stays on disk through the new build; the user decides about it when the graph is back.
      m_bTakeBeforeRebuild = m_bRecorded;
      ChangeToNewFrame(2);
      UpdateVideoModeButton();
    } else {
      // Nothing changed, so recording returns to the state it had before the device window
      // interrupted it.
      ChangeRecordState(m_nPrevRecordState);
    }
  }
}

// Names the three files of the next take. The folder is joined without a separator, so the stored
// path must end with one.
void CRecordSongDlg::MakeRecordPaths() {
  CStringW folder;
  if (m_pStatusMgr)
    m_pStatusMgr->get_RecordTempDir(&folder);
  if (!folder.IsEmpty() && !melodex::PathFileExistsW(folder.GetString()))
    melodex::CreateDirectoryW(folder);
  // Outside mode 2 the camera path stays empty, which the preview and the output read as a take
  // without a picture.
  m_strCaptureVideoPath.Empty();
  if (m_nRecordMode == 2)
    m_strCaptureVideoPath = folder + CStringW(GetLocalTimeStamp().GetString()) + L"-" + L"Capture.mp4";
  // The time stamp is taken anew for each file, so the prefixes of one take can differ and no name
  // may be derived from another.
  m_strBkgAudioPath = folder + CStringW(GetLocalTimeStamp().GetString()) + L"-" + L"BkgAudio.wav";
  m_strCapturePcmPath = folder + CStringW(GetLocalTimeStamp().GetString()) + L"-" + L"Capture.pcm";
}

// Works on the paths as they stand, skipping empty ones and missing files. A file that cannot be
// deleted is logged and does not stop the next take.
int CRecordSongDlg::DeleteTempFiles() {
  for (const CStringW* path : {&m_strCaptureVideoPath, &m_strCapturePcmPath, &m_strBkgAudioPath}) {
    if (path->IsEmpty() || !melodex::PathFileExistsW(path->GetString()))
      continue;
    DeleteFileW(path->GetString());
    if (melodex::PathFileExistsW(path->GetString()))
      melodex::WriteLog(melodex::kLogError, L"Delete %s Failed", path->GetString());
    DeleteFileW(path->GetString());
  }
  return 1;
}

// Returns FALSE when the capture engine, the decoder or the encoders fail. Lyrics or notes that
// cannot be read are logged, and recording goes on without them.
BOOL CRecordSongDlg::StartRecording() {
  melodex::WriteLog(melodex::kLogInfo, L"[CRecordSongDlg] StartRecording()");
  // The old files must go before MakeRecordPaths replaces the names, or nothing would point to
  // them any more.
  DeleteTempFiles();
  MakeRecordPaths();
  if (!m_pAVCapture)
    return FALSE;
  // Gives the number of tracks opened: 0 is a failure, and 1 means there is no second track to
  // switch to, so that button is disabled.
  const int tracks = m_pAVCapture->InitBkgMusicDecoder(m_strAccompanyPcm.GetString(), m_strSecondPcm.GetString());
  if (tracks == 0) {
    melodex::WriteLog(melodex::kLogError, L"InitBkgMusicDeocder for %s failed", m_strAccompanyPcm.GetString());
    Box(L"初始化PCM解码器失败", L"错误", 0);
    if (!m_strCantixMID.IsEmpty()) {
      // The next start of the song downloads the tracks again.
      for (const CStringW* path : {&m_strAccompanyPcm, &m_strSecondPcm, &m_strAccompanyAac, &m_strSecondAac})
        if (!path->IsEmpty())
          DeleteFileW(path->GetString());
    }
    return FALSE;
  }
  if (tracks == 1)
    Enable(m_RecordBtnOriginal, FALSE);
  Sleep(10);
  // Registered before the encoders start, so that the end of the music is reported for this take.
  m_pAVCapture->SetPlayMusicDelegate(this);
  m_nRecordedMs = 0;
  if (FAILED(m_pAVCapture->StartEncoders(m_strCaptureVideoPath.GetString(), m_strBkgAudioPath.GetString(),
                                         m_strCapturePcmPath.GetString()))) {
    melodex::WriteLog(melodex::kLogError, L"StartRecording for [%s] [%s] [%s] failed",
                      m_strCaptureVideoPath.GetString(), m_strBkgAudioPath.GetString(),
                      m_strCapturePcmPath.GetString());
    Box(L"开启录制线程失败", L"错误", 0);
    return FALSE;
  }
  // The lyric window is created once and kept for later takes. It ends 80 pixels above the bottom
  // of the video area: with a bottom of 700 it spans 340 to 620 in show mode 1 and 443 to 620
  // otherwise.
  if (!m_pCompanions->LyricExists() && m_pRecordVmrFrame) {
    const int height = m_pCompanions->LyricGetShowMode() == 1 ? 280 : 177;
    RECT v = WindowRectOf(m_pRecordVmrFrame);
    const LONG bottom = v.bottom - 80;
    m_pCompanions->LyricCreate(GetHMainWindow(), RECT{v.left, bottom - height, v.right, bottom});
    m_pCompanions->LyricSetBackLeft(92);
  }
  LayoutScore();
  Hide(m_BtnLyricRoma, TRUE);
  const HRESULT lyric = m_pCompanions->LyricLoad(m_strLyricPath, L"", m_strRomaLyricPath);
  // Bit 0x100 of the loaded lyric selects show mode 1, the taller layout, and brings up the button
  // that switches it. Otherwise the button is hidden and mode 0 is used.
  if (SUCCEEDED(lyric) && (m_pCompanions->LyricFlags() & 0x100)) {
    LayoutLyric(3, 1);
    m_pCompanions->LyricSetShowMode(1);
    Check(m_BtnLyricRoma, TRUE);
    Hide(m_BtnLyricRoma, FALSE);
  } else {
    LayoutLyric(3, 0);
    Check(m_BtnLyricRoma, FALSE);
    Hide(m_BtnLyricRoma, TRUE);
    m_pCompanions->LyricSetShowMode(0);
    if (FAILED(lyric))
      melodex::WriteLog(melodex::kLogError, L"歌词解析错误，错误码[%d]", 1000104);
  }
  // The result decides whether the score panel is shown at first.
  const BOOL noteOk = m_pCompanions->ScoreInit(m_strNotePath);
  if (!noteOk)
    melodex::WriteLog(melodex::kLogError, L"打分Note解析错误，错误码[%d]", 1000105);
  ShowScorePanel(noteOk, TRUE);
  CReportAVCapture::GetInstance()->ReportAVCaptureTech7(noteOk, m_strCantixMID);
  CReportAVCapture::GetInstance()->ReportInitLyric(noteOk, m_strCantixMID);
  if (m_FrameTyp == 3) {
    Hide(m_pRecordMaskFrame, TRUE);
    ShowScorePanel(TRUE, TRUE);
    LayoutLyric(3, m_pCompanions->LyricGetShowMode());
    m_pCompanions->LyricShow(5);
  }
  StartTwinkle();
  if (m_pCompanions->LyricExists()) {
    LayoutLyric(3, m_pCompanions->LyricGetShowMode());
    m_pCompanions->LyricShow(5);
  }
  return TRUE;
}
