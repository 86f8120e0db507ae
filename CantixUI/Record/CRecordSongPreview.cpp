// The record-song dialog's preview of a finished take (effects, volumes and the voice offset changed while it
// plays), the reverb look the frames share, the sliders, and the hand-over to the output and publish windows.
#include <CantixCommon/FilePath.h>
#include <CantixCommon/ForegroundWindow.h>
#include <CantixCommon/Log.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/ClientWindows.h>
#include <protocol/CProtocolGetRank.h>

#include "../report/CReportAVCapture.h"
#include "../report/CVXReport.h"
#include "CRecordSongDlg.h"
#include "RecordUiHelpers.h"

namespace {

// Takes a recorded take from its first playback to a finished work. EnterPreviewFrame loads the
// stored settings into the sliders and the preview engine, then opens and starts the graph through
// ChangePreviewState, which holds the rules for moving between stopped, ready, playing and paused.
// Volume, effect and voice changes go both to the engine and to the status manager, and
// IsPreviewSaveNeeded compares the status manager with the values RememberSavedWork copied when a
// work was made. SaveToLocal and ShareWork pause playback, pass the take's files, score and voice
// offset to RunOutput, and close the dialog unless the user cancelled.
const wchar_t kTag[] = L"CRecordSongDlg";
const UINT kMsgLocalWorksChanged = 10082;
const UINT kMsgPlayNewWork = 10080;

struct ReverbLook {
  const wchar_t* button;  // the button pictures' stem: _n, _h, _c
  const wchar_t* background;
  const wchar_t* mask;
};
// The row is the reverb value less 10, so 10 picks tc_ys and 17 picks tc_lcp. The order must stay
// in step with the effect indexes of SelectPreviewEffect.
const ReverbLook kLooks[8] = {
    {L"tc_ys", L"recording_bkg_lyp.png", L"rec_vmrmask_lyp.png"},
    {L"tc_ktv", L"recording_bkg_ktv.png", L"rec_vmrmask_ktv.png"},
    {L"tc_wn", L"recording_bkg_wn.png", L"rec_vmrmask_wn.png"},
    {L"tc_cx", L"recording_bkg_cx.png", L"rec_vmrmask_cx.png"},
    {L"tc_kl", L"recording_bkg_kl.png", L"rec_vmrmask_kl.png"},
    {L"tc_yy", L"recording_bkg_yy.png", L"rec_vmrmask_yy.png"},
    {L"tc_mh", L"recording_bkg_mh.png", L"rec_vmrmask_mh.png"},
    {L"tc_lcp", L"recording_bkg_lcp.png", L"rec_vmrmask_lcp.png"},
};

// Null event data reads as position 0, the left end of the slider.
int PosOf(INVData* data) {
  int pos = 0;
  if (data)
    data->GetInt(L"nPos", &pos);
  return pos;
}

// The path is set only on an element that really is an image, and an empty path takes the picture
// away.
void SetPicture(IHBFrame* element, const CStringW& path) {
  if (CComQIPtr<IHBImageStatic> image{element})
    image->put_TexturePath(path.GetString());
  if (element)
    element->Invalidate(nullptr);
}

}  // namespace

// ---- sliders -----------------------------------------------------------------------------------------------------

HRESULT CRecordSongDlg::OnSliderRecordProgress(INVData* data) {
  if (!m_pAVCapture)
    return S_OK;
  // The slider counts in thousandths of the song: position 250 of a 240 second accompaniment seeks
  // to 60 seconds.
  const double seconds = m_pAVCapture->GetBkgMusicDuration() * PosOf(data) / 1000.0;
  m_pAVCapture->SeekBkgMusic(seconds);
  // Scoring has to jump to the same second as the music, or the notes would be compared with the
  // wrong part of the song.
  m_pCompanions->ScoreSeek(seconds);
  return S_OK;
}

HRESULT CRecordSongDlg::OnSliderPreviewProgress(INVData* data) {
  if (m_pCantixPreview)
    m_pCantixPreview->Seek(float(m_pCantixPreview->GetDuration() * PosOf(data) / 1000.0));
  return S_OK;
}

HRESULT CRecordSongDlg::OnSliderCaptureVolumn(INVData* data) {
  // Position 80 becomes a volume of 0.8; EnterPreviewFrame multiplies by 100 to go back.
  const float volume = PosOf(data) / 100.0f;
  if (m_pCantixPreview)
    m_pCantixPreview->SetVoiceVolume(volume);
  // Stored before EnableSaveAsNeeded runs, because that check reads the volume back from the
  // status manager.
  if (m_pStatusMgr)
    m_pStatusMgr->put_AudioCaptureVolumn(volume);
  EnableSaveAsNeeded();
  return S_OK;
}

HRESULT CRecordSongDlg::OnSliderBkgMusicVolumn(INVData* data) {
  const float volume = PosOf(data) / 100.0f;
  if (m_pCantixPreview)
    m_pCantixPreview->SetMusicVolume(volume);
  if (m_pStatusMgr)
    m_pStatusMgr->put_BkgMusicVolumn(volume);
  EnableSaveAsNeeded();
  return S_OK;
}

HRESULT CRecordSongDlg::OnSliderCaptureOffset(INVData* data) {
  // Each slider step is 50 ms and position 20 is the centre: 0 gives -1000 ms, 20 gives 0 and 40
  // gives +1000 ms. OnPreviewOffsetStep and both output jobs use the same formula, so change them
  // together.
  if (m_pCantixPreview)
    m_pCantixPreview->SetVoiceOffset(PosOf(data) * 50 - 1000);
  // The offset is not among the values IsPreviewSaveNeeded compares, so the save button is enabled
  // directly here.
  Enable(m_PreviewBtnToLocal, TRUE);
  return S_OK;
}

void CRecordSongDlg::OnPreviewOffsetStep(int step) {
  int pos = m_SliderCaptureOffset.GetPos() + step;
  // Keeps the step buttons within 0 to 40, which holds the offset between -1000 and +1000 ms.
  pos = pos < 0 ? 0 : pos > 40 ? 40 : pos;
  m_SliderCaptureOffset.SetPos(pos);
  if (m_pCantixPreview)
    m_pCantixPreview->SetVoiceOffset(pos * 50 - 1000);
  Enable(m_PreviewBtnToLocal, TRUE);
}

void CRecordSongDlg::EnableSaveAsNeeded() {
  Enable(m_PreviewBtnToLocal, IsPreviewSaveNeeded());
}

// ---- preview -----------------------------------------------------------------------------------------------------

void CRecordSongDlg::PreparePreview() {
  // The voice file's size is read once, here, so the capture must have finished writing it before
  // this is called.
  const DWORD size = GetFileSizeByName(m_strCapturePcmPath);
  m_pCompanions->StartPreparePreview(GetHMainWindow(), m_strAccompanyPcm, m_strBkgAudioPath, size);
}

// Shows the preview frame and starts playing the take. Recording is stopped first, and the engine
// gets its settings before the graph is opened.
void CRecordSongDlg::EnterPreviewFrame() {
  CVXReport::ReportAction(L"312", L"114", L"");
  ChangeRecordState(0);
  // Drops the PID and settings of a work made from an earlier take, so that they are not compared
  // with this one.
  RememberSavedWork(L"");
  Enable(m_PreviewBtnToLocal, TRUE);
  Hide(m_pPrepareRosurceFrame, TRUE);
  Hide(m_pRecordVmrFrame, TRUE);
  Hide(m_pMakeVideoRenderSquareImg, TRUE);
  Hide(m_pRecordFrame, TRUE);
  Hide(m_pPreviewFrame, FALSE);
  ShowScorePanel(FALSE, FALSE);
  m_pCompanions->LyricSetShowCountDown(FALSE);
  m_pCompanions->LyricShow(SW_HIDE);
  StopTwinkle();
  if (m_pWnd)
    m_pWnd->Invalidate(nullptr);
  // These values stand when there is no status manager: full volumes, the first effect, no voice
  // change and no key shift.
  float voice = 1.0f, music = 1.0f;
  int reverb = 10, voiceChange = 0, key = 0;
  if (m_pStatusMgr) {
    // The voice change is cleared before it is read below, so a preview starts without one, while
    // the volumes and the reverb carry over from the last use.
    m_pStatusMgr->put_SessionValue3(0);
    m_pStatusMgr->get_AudioCaptureVolumn(&voice);
    m_pStatusMgr->get_BkgMusicVolumn(&music);
    m_pStatusMgr->get_AudioCaptureFilter(&reverb);
    m_pStatusMgr->get_SessionValue3(&voiceChange);
    m_pStatusMgr->get_SessionValue1(&key);
  }
  m_SliderCaptureVolumn.SetPos(int(voice * 100));
  m_SliderBkgMusicVolumn.SetPos(int(music * 100));
  m_PreviewProgress.SetPos(0);
  // Position 20 is the slider's zero (20 * 50 - 1000 = 0) and matches the SetVoiceOffset(0) below.
  m_SliderCaptureOffset.SetPos(20);
  if (m_pCantixPreview) {
    m_pCantixPreview->SetNotePath(m_strNotePath.GetString());
    m_pCantixPreview->SetReverbType(reverb);
    m_pCantixPreview->SetVoiceVolume(voice);
    m_pCantixPreview->SetMusicVolume(music);
    m_pCantixPreview->SetKeyShift(key);
    m_pCantixPreview->SetVoiceOffset(0);
  }
  // A stored reverb outside 10 to 17 gives an index that SelectPreviewEffect ignores, so the
  // highlighted effect then stays as it was.
  SelectPreviewEffect(reverb - 10);
  // Undoes the mapping of SelectPreviewVoice: 0 stays 0, and 4, 5 and 6 become indexes 1, 2 and 3.
  SelectPreviewVoice(voiceChange == 0 ? 0 : voiceChange - 3);
  // Ready opens the graph and playing starts it. If the open fails the state stays stopped, and
  // the second call is then refused.
  ChangePreviewState(1);
  ChangePreviewState(2);
  // A take with a camera file shows the picture and hides the lyric window; otherwise the lyrics
  // take over and start from time 0.
  if (m_nRecordMode == 2 && !m_strCaptureVideoPath.IsEmpty() &&
      melodex::PathFileExistsW(m_strCaptureVideoPath.GetString())) {
    Hide(m_pPreviewVmrFrame, FALSE);
    m_pCompanions->LyricShow(SW_HIDE);
  } else {
    Hide(m_pPreviewVmrFrame, TRUE);
    LayoutLyric(5, 0);
    m_pCompanions->LyricSetShowMode(0);
    m_pCompanions->LyricShow(5);
    m_pCompanions->LyricOnPlayTime(0);
  }
  // The window is registered before the rank is asked for, so that the answer has somewhere to go.
  CProtocolGetRank::GetInstance()->RegNotifyWnd(GetHMainWindow());
  CProtocolGetRank::GetInstance()->GetRank(m_strCantixMID, m_nAvgScore, m_nTotalScore);
  KillTimer(kTag, 2);
  SetTimeout(kTag, 2, 1000);
  m_bRankTipOpen = TRUE;
}

// Opens the files of the last take on the chosen output device. In sound mode the camera path is
// empty, and without a status manager the device id is empty too.
HRESULT CRecordSongDlg::BuildPreviewGraph() {
  if (!m_pCantixPreview)
    return E_FAIL;
  m_pCantixPreview->SetPlayMusicDelegate(this);
  CStringW render;
  if (m_pStatusMgr)
    m_pStatusMgr->get_AudioRenderDeviceID(&render);
  return m_pCantixPreview->Open(m_strCaptureVideoPath.GetString(), m_strBkgAudioPath.GetString(),
                                m_strCapturePcmPath.GetString(), render.GetString());
}

// Ready can be entered only from stopped, and playing only from ready or paused; paused and
// stopped are accepted from any other state. A refused or failed change leaves both state fields
// alone, while asking for the current state just records it as the previous one too.
void CRecordSongDlg::ChangePreviewState(int state) {
  if (m_bWndWillDestroy)
    return;
  const int from = m_nPreviewState;
  if (state == from) {
    m_nPrevPreviewState = from;
    return;
  }
  switch (state) {
    case 1: {
      // The graph is already open when playing or paused, so it is not built again.
      // OnPreviewPlayClick counts on this refusal.
      if (from == 2 || from == 3)
        return;
      if (FAILED(BuildPreviewGraph())) {
        melodex::WriteLog(melodex::kLogError, L"BuildPreviewGraph Failed");
        Box(L"文件预览失败", L"失败", 0);
        return;
      }
      const bool video = m_nRecordMode == 2 && !m_strCaptureVideoPath.IsEmpty() &&
                         melodex::PathFileExistsW(m_strCaptureVideoPath.GetString());
      Hide(m_pPreviewVmrFrame, !video);
      Check(m_PreviewBtnPlay, FALSE);
      KillTimer(kTag, 1);
      RefreshPreviewProgress();
      CReportAVCapture::GetInstance()->ReportAVCaptureTech8(
          m_pCantixPreview ? int(m_pCantixPreview->GetDuration()) : 0);
      break;
    }
    case 2: {
      if (from != 1 && from != 3)
        return;
      KillTimer(kTag, 1);
      // Of the preview states only playing keeps this 50 ms timer; ready, paused and stopped each
      // kill it.
      SetTimer(kTag, 1, 50);
      Check(m_PreviewBtnPlay, TRUE);
      if (m_pCantixPreview) {
        // The position is read before Run and sought again after it, so that resuming goes on from
        // where the take was paused.
        const double position = m_pCantixPreview->GetPosition();
        m_pCantixPreview->Run();
        m_pCantixPreview->Seek(float(position));
      }
      break;
    }
    case 3:
      Check(m_PreviewBtnPlay, FALSE);
      KillTimer(kTag, 1);
      if (m_pCantixPreview)
        m_pCantixPreview->Pause();
      break;
    case 0:
      Check(m_PreviewBtnPlay, FALSE);
      KillTimer(kTag, 1);
      m_RecordProgress.SetPos(0);
      if (m_pCantixPreview) {
        // The delegate is removed before the graph stops, so the dialog is no longer registered
        // for its play events.
        m_pCantixPreview->RemovePlayMusicDelegate(this);
        m_pCantixPreview->Stop();
      }
      break;
    default:
      return;
  }
  // Reached only when the change went through; RetryFromPreview uses the previous state to undo
  // its pause.
  m_nPrevPreviewState = from;
  m_nPreviewState = state;
}

void CRecordSongDlg::StopPreview() {
  if (m_nPreviewState != 0)
    ChangePreviewState(0);
}

// Pauses a playing take and leaves a ready or stopped one alone, whereas ChangePreviewState(3)
// would move those to paused as well.
void CRecordSongDlg::PausePreview() {
  if (m_bWndWillDestroy)
    return;
  if (m_nPreviewState == 3) {
    m_nPrevPreviewState = 3;
    return;
  }
  if (m_nPreviewState == 2)
    ChangePreviewState(3);
}

void CRecordSongDlg::OnPreviewPlayClick() {
  if (m_nPreviewState == 2) {
    PausePreview();
    return;
  }
  // From stopped this opens the graph again, for example after the take has ended. From paused it
  // is refused, the state stays 3, and the next call resumes.
  ChangePreviewState(1);
  if (!m_bWndWillDestroy && (m_nPreviewState == 1 || m_nPreviewState == 3))
    ChangePreviewState(2);
  // Set from the state actually reached, so the button does not show playing after a failed open.
  Check(m_PreviewBtnPlay, m_nPreviewState == 2);
}

void CRecordSongDlg::RefreshPreviewProgress() {
  if (m_pCantixPreview) {
    const double position = m_pCantixPreview->GetPosition();
    recordui::ShowProgress(position, m_pCantixPreview->GetDuration(), m_PreviewProgress, m_PreviewCurPos);
    m_pCompanions->LyricOnPlayTime(position);
  } else {
    m_PreviewCurPos.SetText(L"00:00 | 00:00");
    m_pCompanions->LyricOnPlayTime(0);
  }
}

// Maps indexes 0 to 7 to reverb types 10 to 17 and ignores any other index.
void CRecordSongDlg::SelectPreviewEffect(int index) {
  if (index < 0 || index > 7)
    return;
  for (int j = 0; j < 8; ++j) {
    Hide(m_PreveiewFilterSelectImage[j], j != index);
    if (CComQIPtr<IHBControl> text{m_PreviewFilterText[j].p})
      text->put_TextColor(j == index ? 0xFFFFFFFF : 0xFF777777);
  }
  if (m_pCantixPreview)
    m_pCantixPreview->SetReverbType(index + 10);
  if (m_pStatusMgr)
    m_pStatusMgr->put_AudioCaptureFilter(index + 10);
  // Must come after the status manager has the new value, since the look is chosen from what is
  // stored there.
  ApplyCaptureFilterLook();
}

void CRecordSongDlg::SelectPreviewVoice(int index) {
  if (index < 0 || index > 3)
    return;
  for (int i = 0; i < 4; ++i) {
    Hide(m_PreveiewVoiceSelectImage[i], i != index);
    if (CComQIPtr<IHBControl> text{m_PreviewVoiceText[i].p})
      text->put_TextColor(i == index ? 0xFFFFFFFF : 0xFF777777);
  }
  // Index 0 means no change and indexes 1 to 3 become the types 4 to 6.
  const int value = index == 0 ? 0 : index + 3;
  if (m_pCantixPreview)
    m_pCantixPreview->SetVoiceChangeType(value);
  if (m_pStatusMgr)
    m_pStatusMgr->put_SessionValue3(value);
}

// Dresses the effect button and the backgrounds of all three frames from the stored reverb. A
// value outside 10 to 17 leaves the paths empty, so the pictures are cleared rather than read past
// the table.
void CRecordSongDlg::ApplyCaptureFilterLook() {
  if (m_bWndWillDestroy || !m_pWnd)
    return;
  int reverb = 10;
  if (m_pStatusMgr)
    m_pStatusMgr->get_AudioCaptureFilter(&reverb);
  const bool known = reverb >= 10 && reverb <= 17;
  CStringW normal, hover, pressed, background, mask;
  if (known) {
    const ReverbLook& look = kLooks[reverb - 10];
    const CStringW root = L"platformres:Recording\\";
    normal = root + look.button + L"_n.png";
    hover = root + look.button + L"_h.png";
    pressed = root + look.button + L"_c.png";
    background = root + look.background;
    mask = root + look.mask;
  }
  if (CComQIPtr<IHBButton> button{m_RecordBtnFilter.p}) {
    button->put_NormalTexture(normal.GetString());
    button->put_HoverTexture(hover.GetString());
    button->put_PressedTexture(pressed.GetString());
    m_RecordBtnFilter->Invalidate(nullptr);
  }
  SetPicture(m_ImagePrepareBkgImg, background);
  SetPicture(m_ImageRecordingBkgImg, background);
  SetPicture(m_ImagePreviewBkgImg, background);
  SetPicture(m_pMakeVideoRenderSquareImg, mask);
}

// Answers TRUE unless the last work is still on record, its file is still on disk and the reverb,
// volumes and voice change equal those it was made with.
BOOL CRecordSongDlg::IsPreviewSaveNeeded() {
  if (!CantixDataMgr::GetInstance()->FindOutputData(m_strSavedPid))
    return TRUE;
  const CStringW file = CantixDataMgr::GetInstance()->GetOutputFilePath(m_strSavedPid);
  if (file.IsEmpty() || !melodex::PathFileExistsW(file.GetString()))
    return TRUE;
  if (!m_pStatusMgr)
    return TRUE;
  int reverb = 10, voiceChange = 0;
  float voice = 0.5f, music = 1.0f;
  m_pStatusMgr->get_AudioCaptureFilter(&reverb);
  m_pStatusMgr->get_AudioCaptureVolumn(&voice);
  m_pStatusMgr->get_BkgMusicVolumn(&music);
  m_pStatusMgr->get_SessionValue3(&voiceChange);
  // Exact float comparison works because both sides come from the same getters: a slider moved
  // away and back to 80 stores the same 0.8 again.
  return !(reverb == m_nSavedReverb && voice == m_fSavedVoice && music == m_fSavedMusic &&
           voiceChange == m_nSavedVoiceChange);
}

// Copies the current settings beside the PID of the work just made. An empty PID, as after an
// output that made no work, leaves the values at zero.
void CRecordSongDlg::RememberSavedWork(const CStringW& pid) {
  m_nSavedReverb = 0;
  m_fSavedVoice = 0;
  m_fSavedMusic = 0;
  m_nSavedVoiceChange = 0;
  m_strSavedPid = pid;
  if (pid.IsEmpty() || !m_pStatusMgr)
    return;
  m_pStatusMgr->get_AudioCaptureFilter(&m_nSavedReverb);
  m_pStatusMgr->get_AudioCaptureVolumn(&m_fSavedVoice);
  m_pStatusMgr->get_BkgMusicVolumn(&m_fSavedMusic);
  m_pStatusMgr->get_SessionValue3(&m_nSavedVoiceChange);
}

void CRecordSongDlg::RetryFromPreview() {
  // Pauses while the question is open; the state before it is kept as the previous one.
  if (!m_bWndWillDestroy && m_nPreviewState != 3)
    ChangePreviewState(3);
  const unsigned answer = Box(L"重唱将舍弃已完成的录制，是否确认重唱？", L"重唱", 1);
  BringToFront();
  if (answer == 1) {
    StopPreview();
    ChangeToNewFrame(3);
    ChangeRecordState(2);
  } else {
    // A take that was playing has previous state 2 and resumes. One that was merely ready stays
    // paused, as ready is refused from paused.
    ChangePreviewState(m_nPrevPreviewState);
  }
  ApplyRecordModeLook(m_nRecordMode);
}

// ---- hand-over ---------------------------------------------------------------------------------------------------

namespace {

// Fills the fields both kinds of output share; the caller adds the output type, scores, duration,
// voice delay and last PID.
RecordOutputJob JobOf(const CStringW& camera, const CStringW& wav, const CStringW& pcm, const CStringW& mid,
                      const CStringW& note) {
  RecordOutputJob job;
  job.strCameraFile = camera;
  job.strAccompanyWav = wav;
  job.strVoicePcm = pcm;
  job.strMid = mid;
  job.strNotePath = note;
  return job;
}

}  // namespace

void CRecordSongDlg::SaveToLocal() {
  PausePreview();
  if (m_pCompanions->OutputBusy()) {
    Box(L"正在输出另一作品，请稍候", L"忙碌", 0);
    return;
  }
  RecordOutputJob job = JobOf(m_strCaptureVideoPath, m_strBkgAudioPath, m_strCapturePcmPath, m_strCantixMID,
                              m_strNotePath);
  job.nOutputType = 0;
  job.nScore = m_nTotalScore;
  job.vecAllScores = m_vecAllScores;
  job.nScoreRank = m_nScoreRank;
  job.bNoteValid = m_bNoteValid;
  job.nProductDuration = m_nRecordedMs;
  job.nVoiceDelayMs = m_SliderCaptureOffset.GetPos() * 50 - 1000;
  job.strLastPid = m_strSavedPid;
  // StartSong refuses a new song while this is set, so the take's files and fields stay put during
  // the output. Every path from here must reach the reset at the end.
  m_bOutputBusy = TRUE;
  const RecordOutputResult result = m_pCompanions->RunOutput(GetHMainWindow(), job);
  RememberSavedWork(result.strPid);
  HWND main = ClientWindows::GetMainWnd();
  if (!result.strPid.IsEmpty()) {
    // The take is a work now: leaving no longer asks.
    m_bRecorded = FALSE;
    if (main)
      ::PostMessageW(main, kMsgLocalWorksChanged, 0, 0);
    if (Box(L"成功保存为本地作品", L"保存成功", 0, L"播放") == 1 && main)
      ::PostMessageW(main, kMsgPlayNewWork, 0, 0);
  } else if (!result.bCanceled) {
    CStringW text;
    text.Format(L"文件编码失败，错误码[%d]", 1000106);
    Box(text, L"错误", 0);
  }
  // A cancelled output leaves the preview open and paused for another try; success and failure
  // both close the dialog.
  if (!result.bCanceled) {
    ShowWindow(SW_HIDE);
    ChangeRecordState(0);
    StopPreview();
    ChangeToNewFrame(0);
    if (main)
      melodex::ShowAndSetForeWnd(main, 5);
  }
  m_bOutputBusy = FALSE;
}

void CRecordSongDlg::ShareWork() {
  PausePreview();
  if (m_pCompanions->OutputBusy()) {
    Box(L"正在输出另一作品，请稍候", L"忙碌", 0);
    return;
  }
  CStringW desc;
  HWND main = ClientWindows::GetMainWnd();
  // When the user backs out of the publish settings no output runs, yet the main window is still
  // told below to refresh its works.
  if (m_pCompanions->RunPublishSettings(GetHMainWindow(), m_strCantixMID, &desc)) {
    const bool video = m_nRecordMode == 2 && !m_strCaptureVideoPath.IsEmpty() &&
                       melodex::PathFileExistsW(m_strCaptureVideoPath.GetString());
    CVXReport::ReportAction(L"305", video ? L"156" : L"106", L"");
    RecordOutputJob job = JobOf(m_strCaptureVideoPath, m_strBkgAudioPath, m_strCapturePcmPath, m_strCantixMID,
                                m_strNotePath);
    job.strDesc = desc;
    job.nOutputType = 1;
    job.nScore = m_nTotalScore;
    job.vecAllScores = m_vecAllScores;
    job.nScoreRank = m_nScoreRank;
    job.bNoteValid = m_bNoteValid;
    job.nProductDuration = m_nRecordedMs;
    job.nVoiceDelayMs = m_SliderCaptureOffset.GetPos() * 50 - 1000;
    job.strLastPid = m_strSavedPid;
    m_bOutputBusy = TRUE;
    const RecordOutputResult result = m_pCompanions->RunOutput(GetHMainWindow(), job);
    RememberSavedWork(result.strPid);
    if (!result.strPid.IsEmpty()) {
      m_bRecorded = FALSE;
      Enable(m_PreviewBtnToLocal, FALSE);
    }
    if (!result.bCanceled) {
      ShowWindow(SW_HIDE);
      ChangeRecordState(0);
      StopPreview();
      ChangeToNewFrame(0);
      if (main)
        melodex::ShowAndSetForeWnd(main, 5);
    }
  }
  if (main)
    ::PostMessageW(main, kMsgLocalWorksChanged, 0, 0);
  m_bOutputBusy = FALSE;
}
