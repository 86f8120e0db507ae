// The record-song dialog: creation and tear-down, frames, the recording state machine, buttons, timers and the
// messages it handles. The song start and the capture graph are in CRecordSongStart.cpp, the preview in
// CRecordSongPreview.cpp.
#include "CRecordSongDlg.h"

#include <CantixCommon/ForegroundWindow.h>
#include <CantixCommon/Log.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/UtilHB.h>
#include <DownloadSongs/CDownloadSongs.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/ClientWindows.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/HandleAAC.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>
#include <win/thread.h>

#include "../report/CReportAVCapture.h"
#include "../report/CVXReport.h"
#include "RecordMessageBox.h"
#include "RecordUiHelpers.h"

namespace {

const wchar_t kFile[] = L"CRecordSongDlg.cpp";
const wchar_t kTag[] = L"CRecordSongDlg";
// Which of the two tips frame 1 shows next, over the life of the process.
int g_nNextTip = 0;

}  // namespace

CRecordSongDlg::CRecordSongDlg() : m_pCompanions(MakeRecordCompanions()) {
  m_strTips[0] = L"录歌时佩戴耳机效果更佳";
  m_strTips[1] = L"有杂音时，请在调音设置处关闭\"听到自己歌声\"";
  m_listener.Create(this);
}

// Waits until the graph build has ended before taking the dialog off the capture graph, so the
// build thread is not at work on it meanwhile. The score receiver goes too, because it belongs to
// the companion set that is destroyed with this object.
CRecordSongDlg::~CRecordSongDlg() {
  m_listener.ClearPreMessage();
  // The graphs outlive the dialog (process singletons): none of them may call it any more.
  if (m_pAVCapture) {
    while (m_BuildGraphThread.GetState() == CBaseThread::kRunning ||
           m_BuildGraphThread.GetState() == CBaseThread::kPaused)
      Sleep(10);
    m_pAVCapture->RemoveVideoRenderDelegate(this);
    m_pAVCapture->RemovePlayMusicDelegate(this);
    if (IAudioDataReceiver* receiver = m_pCompanions ? m_pCompanions->ScoreReceiver() : nullptr)
      m_pAVCapture->RemoveAudioDataReceiver(receiver);
  }
  if (m_pCantixPreview) {
    m_pCantixPreview->RemoveVideoRenderDelegate(this);
    m_pCantixPreview->RemovePlayMusicDelegate(this);
  }
}

// Replaces the companion windows while the capture graph may already exist. The old receiver has
// to be removed before the assignment below, which destroys the set that owns it. A null argument
// brings back the default set, so m_pCompanions is not left empty by the caller.
void CRecordSongDlg::SetCompanions(std::unique_ptr<IRecordCompanions> companions) {
  // The capture graph feeds the score window's receiver: it follows the set.
  if (m_pAVCapture && m_pCompanions && m_pCompanions->ScoreReceiver())
    m_pAVCapture->RemoveAudioDataReceiver(m_pCompanions->ScoreReceiver());
  m_pCompanions = companions ? std::move(companions) : MakeRecordCompanions();
  if (m_pAVCapture && m_pCompanions->ScoreReceiver())
    m_pAVCapture->SetAudioDataReceiver(m_pCompanions->ScoreReceiver());
}

// Index 0 is the audio capture device and 1 the audio render device; any other value gives the
// video capture device.
CStringW CRecordSongDlg::GetLastBuildDevice(int which) const {
  return which == 0 ? m_strLastAudioCapture : which == 1 ? m_strLastAudioRender : m_strLastVideoCapture;
}

// ---- element helpers ---------------------------------------------------------------------------------------------

void CRecordSongDlg::Hide(IHBFrame* element, BOOL hidden) {
  if (element)
    element->put_Hidden(hidden);
}

// Elements that are null or offer no check button interface are skipped, so callers can pass any
// frame pointer.
void CRecordSongDlg::Check(IHBFrame* element, BOOL checked) {
  if (CComQIPtr<IHBCheckButton> check{element})
    check->put_Checked(checked);
}

void CRecordSongDlg::Enable(IHBFrame* element, BOOL enable) {
  if (element)
    element->put_Enable(enable);
}

RECT CRecordSongDlg::ScreenRectOf(IHBFrame* element) {
  RECT r{0, 0, 0, 0};
  if (element)
    element->get_ScreenRect(&r);
  return r;
}

// A missing element gives an empty rectangle at 0, 0, which the layout methods then use as it is.
RECT CRecordSongDlg::WindowRectOf(IHBFrame* element) {
  RECT r{0, 0, 0, 0};
  if (element)
    element->get_WindowRect(&r);
  return r;
}

unsigned CRecordSongDlg::Box(const wchar_t* text, const wchar_t* caption, unsigned type, const wchar_t* okText) {
  return RecordMessageBox(GetHMainWindow(), text, caption, type, okText);
}

void CRecordSongDlg::BringToFront() {
  if (m_pWnd)
    melodex::ShowAndSetForeWnd(GetHMainWindow(), 5);
}

// ---- creation ----------------------------------------------------------------------------------------------------

void CRecordSongDlg::Create(HWND parent) {
  if (m_pWnd) {
    melodex::WriteLog(melodex::kLogError, L"CRecordSongDlg::Create(), m_pWnd not null.");
    return;
  }
  m_hParentWnd = parent;
  {
    GlobalCommonClass* registry = GlobalCommonClass::GetInstance();
    m_pStatusMgr = static_cast<IStatusMgrHost*>(registry->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  }
  CreateByXtml2(parent, L"platformxtml:Cantix.xml|RecordSongWnd");
  if (!m_pWnd) {
    hbwrapper::LogAssert(kFile, __LINE__, L"m_pWnd");
    return;
  }
  // Cleared before any state or frame helper runs, since many of them return at once while this
  // flag is set.
  m_bWndWillDestroy = FALSE;
  m_hSelf = GetHMainWindow();
  ClientWindows::SetRecordSongWnd(m_hSelf);

  if (!recordui::BindFrame(m_pWnd, kFile, L"FrmPrepareResource", m_pPrepareRosurceFrame, L"m_pPrepareRosurceFrame"))
    return;
  Hide(m_pPrepareRosurceFrame, TRUE);
  if (!recordui::BindFrame(m_pWnd, kFile, L"PrepareBkgImage", m_ImagePrepareBkgImg, L"m_ImagePrepareBkgImg") ||
      !recordui::BindWrapper(m_pWnd, kFile, L"DownloadProgress", m_DownloadProgress, L"m_DownloadProgress") ||
      !recordui::BindWrapper(m_pWnd, kFile, L"SmallTips", m_SmallTips, L"m_SmallTips") || !recordui::BindFrame(m_pWnd, kFile, L"BtnClose", m_BtnClose, L"m_BtnClose") ||
      !recordui::BindFrame(m_pWnd, kFile, L"FrmRecordingContainer", m_pRecordFrame, L"m_pRecordFrame") ||
      !recordui::BindFrame(m_pWnd, kFile, L"Record_RecordSong", m_BtnRecord, L"m_BtnRecord") ||
      !recordui::BindFrame(m_pWnd, kFile, L"Record_BtnOriginal", m_RecordBtnOriginal, L"m_RecordBtnOriginal") ||
      !recordui::BindFrame(m_pWnd, kFile, L"Record_Frame_VMR", m_pRecordVmrFrame, L"m_pRecordVmrFrame"))
    return;
  m_RecordRender.AttachFrame(m_pRecordVmrFrame);
  Hide(m_pRecordVmrFrame, TRUE);
  if (!recordui::BindFrame(m_pWnd, kFile, L"MakeRecordVideoSquareImage", m_pMakeVideoRenderSquareImg, L"m_pMakeVideoRenderSquareImg") ||
      !recordui::BindFrame(m_pWnd, kFile, L"RecordTwinkleFrame", m_pRecordTwinkleFrame, L"m_pRecordTwinkleFrame"))
    return;
  Hide(m_pRecordTwinkleFrame, TRUE);
  if (!recordui::BindFrame(m_pWnd, kFile, L"ImageRec", m_pImageRec, L"m_pImageRec") ||
      !recordui::BindFrame(m_pWnd, kFile, L"RecordMaskFrame", m_pRecordMaskFrame, L"m_pRecordMaskFrame") ||
      !recordui::BindFrame(m_pWnd, kFile, L"BtnMaskStartRecord", m_BtnMaskStartRecord, L"m_BtnMaskStartRecord") ||
      !recordui::BindFrame(m_pWnd, kFile, L"BtnMaskResumeRecord", m_BtnMaskResumeRecord, L"m_BtnMaskResumeRecord") ||
      !recordui::BindFrame(m_pWnd, kFile, L"MaskImageLogo", m_MaskImageLogo, L"m_MaskImageLogo"))
    return;
  // The frame number is a member and can still be 3 when the window is built again; the recording
  // look is then restored without another frame change.
  if (m_FrameTyp == 3) {
    Hide(m_pRecordMaskFrame, TRUE);
    ShowScorePanel(TRUE, TRUE);
    LayoutLyric(3, m_pCompanions->LyricGetShowMode());
    m_pCompanions->LyricShow(5);
  }
  if (!recordui::BindFrame(m_pWnd, kFile, L"Record_BtnCaptureFilter", m_RecordBtnFilter, L"m_RecordBtnFilter") ||
      !recordui::BindFrame(m_pWnd, kFile, L"Record_BtnVideoMode", m_RecordBtnVideoMode, L"m_RecordBtnVideoMode") ||
      !recordui::BindFrame(m_pWnd, kFile, L"Record_BtnSoundRecordMode", m_RecordBtnSoundRecordMode, L"m_RecordBtnSoundRecordMode") ||
      !recordui::BindFrame(m_pWnd, kFile, L"Record_BorderVideoMode", m_RecordBorderVideoMode, L"m_RecordBorderVideoMode") ||
      !recordui::BindFrame(m_pWnd, kFile, L"RecordingBkgImage", m_ImageRecordingBkgImg, L"m_ImageRecordingBkgImg") ||
      !recordui::BindFrame(m_pWnd, kFile, L"Record_BtnRomaLyric", m_BtnLyricRoma, L"m_BtnLyricRoma"))
    return;
  Hide(m_BtnLyricRoma, TRUE);
  if (!recordui::BindWrapper(m_pWnd, kFile, L"Record_BtnTuning", m_RecordBtnTuning, L"m_RecordBtnTuning") ||
      !recordui::BindWrapper(m_pWnd, kFile, L"Record_BkgMusicProgress", m_RecordProgress, L"m_RecordProgress"))
    return;
  // Progress is shown in thousandths of the song, whatever its length.
  m_RecordProgress.SetRange(0, 1000);
  if (!recordui::BindWrapper(m_pWnd, kFile, L"recordCurPos", m_RecordCurPos, L"m_RecordCurPos") ||
      !recordui::BindFrame(m_pWnd, kFile, L"FrmPreviewContainer", m_pPreviewFrame, L"m_pPreviewFrame") ||
      !recordui::BindFrame(m_pWnd, kFile, L"Preview_PlaySong", m_PreviewBtnPlay, L"m_PreviewBtnPlay") ||
      !recordui::BindFrame(m_pWnd, kFile, L"Preview_Frame_VMR", m_pPreviewVmrFrame, L"m_pPreviewVmrFrame"))
    return;
  m_PreviewRender.AttachFrame(m_pPreviewVmrFrame);
  Hide(m_pPreviewVmrFrame, TRUE);
  if (!recordui::BindFrame(m_pWnd, kFile, L"PreviewBkgImage", m_ImagePreviewBkgImg, L"m_ImagePreviewBkgImg") ||
      !recordui::BindFrame(m_pWnd, kFile, L"Preview_BtnToLocal", m_PreviewBtnToLocal, L"m_PreviewBtnToLocal") ||
      !recordui::BindWrapper(m_pWnd, kFile, L"Preview_Progress", m_PreviewProgress, L"m_PreviewProgress"))
    return;
  m_PreviewProgress.SetRange(0, 1000);
  if (!recordui::BindWrapper(m_pWnd, kFile, L"Slider_CaptureVolumn", m_SliderCaptureVolumn, L"m_SliderCaptureVolumn"))
    return;
  m_SliderCaptureVolumn.SetRange(0, 200);
  if (!recordui::BindWrapper(m_pWnd, kFile, L"Slider_BkgMusicVolumn", m_SliderBkgMusicVolumn, L"m_SliderBkgMusicVolumn"))
    return;
  m_SliderBkgMusicVolumn.SetRange(0, 200);
  if (!recordui::BindWrapper(m_pWnd, kFile, L"Slider_CaptureOffset", m_SliderCaptureOffset, L"m_SliderCaptureOffset"))
    return;
  m_SliderCaptureOffset.SetRange(0, 40);
  // The offset slider runs from 0 to 40 and starts in the middle, so it has 20 steps to either
  // side.
  m_SliderCaptureOffset.SetPos(20);
  if (!recordui::BindWrapper(m_pWnd, kFile, L"previewCurPos", m_PreviewCurPos, L"m_PreviewCurPos"))
    return;
  static const wchar_t* const kReverb[8] = {L"wu", L"ktv", L"wn", L"cx", L"kl", L"yy", L"mh", L"lcp"};
  // Each effect has three elements built from its key: for i = 1 they are "img_ktv",
  // "img_ktvselect" and "static_ktv". The index is also the effect number that OnButtonClick
  // passes to SelectPreviewEffect, so the order of the table matters. The member text is only
  // there for the assert message.
  for (int i = 0; i < 8; ++i) {
    CStringW image, select, text, member;
    image.Format(L"img_%s", kReverb[i]);
    select.Format(L"img_%sselect", kReverb[i]);
    text.Format(L"static_%s", kReverb[i]);
    member.Format(L"m_PreveiewFilterImage[%d]", i);
    if (!recordui::BindFrame(m_pWnd, kFile, image, m_PreveiewFilterImage[i], member))
      return;
    member.Format(L"m_PreveiewFilterSelectImage[%d]", i);
    if (!recordui::BindFrame(m_pWnd, kFile, select, m_PreveiewFilterSelectImage[i], member))
      return;
    member.Format(L"m_PreviewFilterText[%d]", i);
    if (!recordui::BindFrame(m_pWnd, kFile, text, m_PreviewFilterText[i], member))
      return;
  }
  static const wchar_t* const kVoice[4] = {L"wu", L"woman", L"man", L"baby"};
  // The same scheme for the four voices: i = 2 gives "bs_man", "bs_manselect" and "static_bsman",
  // and the index goes to SelectPreviewVoice.
  for (int i = 0; i < 4; ++i) {
    CStringW image, select, text, member;
    image.Format(L"bs_%s", kVoice[i]);
    select.Format(L"bs_%sselect", kVoice[i]);
    text.Format(L"static_bs%s", kVoice[i]);
    member.Format(L"m_PreveiewVoiceImage[%d]", i);
    if (!recordui::BindFrame(m_pWnd, kFile, image, m_PreveiewVoiceImage[i], member))
      return;
    member.Format(L"m_PreveiewVoiceSelectImage[%d]", i);
    if (!recordui::BindFrame(m_pWnd, kFile, select, m_PreveiewVoiceSelectImage[i], member))
      return;
    member.Format(L"m_PreviewVoiceText[%d]", i);
    if (!recordui::BindFrame(m_pWnd, kFile, text, m_PreviewVoiceText[i], member))
      return;
  }

  if (!m_pCompanions->ScoreExists()) {
    RECT bkg = WindowRectOf(m_ImageRecordingBkgImg);
    // The score window covers the lowest 80 pixels of the recording background: with a bottom of
    // 600 it reaches from 520 to 600. LayoutScore uses the same 80.
    m_pCompanions->ScoreCreate(GetHMainWindow(), RECT{bkg.left, bkg.bottom - 80, bkg.right, bkg.bottom});
    m_pCompanions->ToolBarCreate(GetHMainWindow());
  }
  InitDialog();
  InitializeListaner();

  if (!m_pAVCapture) {
    // A call that reports success but gives no object is treated as a failure. The pointer is then
    // set to null, because the other methods test it alone before using the graph.
    if (!CreateCantixAVCapture(&m_pAVCapture) || !m_pAVCapture) {
      m_pAVCapture = nullptr;
      hbwrapper::LogAssert(kFile, __LINE__, L"CreateCantixAVCapture(&m_pAVCapture)");
      return;
    }
    m_pAVCapture->SetVideoRenderDelegate(this);
    if (IAudioDataReceiver* receiver = m_pCompanions->ScoreReceiver())
      m_pAVCapture->SetAudioDataReceiver(receiver);
    melodex::WriteLog(melodex::kLogInfo, L"CreateCantixAVCapture, m_pAVCapture= %x",
                      unsigned(reinterpret_cast<uintptr_t>(m_pAVCapture)));
  }
  if (!m_pCantixPreview) {
    if (!CreateCantixPreview(&m_pCantixPreview) || !m_pCantixPreview) {
      m_pCantixPreview = nullptr;
      hbwrapper::LogAssert(kFile, __LINE__, L"CreateCantixPreview(&m_pCantixPreview)");
      return;
    }
    m_pCantixPreview->SetVideoRenderDelegate(this);
  }
  int guide = 0;
  if (m_pStatusMgr)
    m_pStatusMgr->get_SessionValue2(&guide);
  // Runs after the capture graph was created, so that the choice can reach it: a stored 0 becomes
  // 1, and any other value becomes 2, which turns the guide vocal on.
  SetGuideVocal(guide ? 2 : 1);
  // A new window starts in sound mode (1). The look is applied before the number is stored, as in
  // the other places that change the mode.
  if (m_nRecordMode != 1) {
    m_pCompanions->LyricSetShowBackground(FALSE);
    ApplyRecordModeLook(1);
    m_nRecordMode = 1;
  }
}

void CRecordSongDlg::InitDialog() {
  melodex::WriteLog(melodex::kLogInfo, L"CRecordSongDlg::InitDialog(), begin");
  if (m_pWnd)
    m_pWnd->put_Caption(L"Vocora");
  melodex::WriteLog(melodex::kLogInfo, L"CRecordSongDlg::InitDialog(), end");
}

void CRecordSongDlg::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  m_listener.Create(this);
  m_listener.SetPreMessage(this, &CRecordSongDlg::OnPreMessage);
  if (CComQIPtr<IHBMessageSupporter> supporter{m_pWnd})
    supporter->AddMessageListener(m_listener.get());
  // Pairs each slider with its handler; a slider that isn't bound is left out by the loop, so this
  // method also works on a partly built window.
  const struct {
    IHBSlider* slider;
    HRESULT (CRecordSongDlg::*handler)(INVData*);
  } sliders[] = {{m_RecordProgress, &CRecordSongDlg::OnSliderRecordProgress},
                 {m_PreviewProgress, &CRecordSongDlg::OnSliderPreviewProgress},
                 {m_SliderCaptureVolumn, &CRecordSongDlg::OnSliderCaptureVolumn},
                 {m_SliderBkgMusicVolumn, &CRecordSongDlg::OnSliderBkgMusicVolumn},
                 {m_SliderCaptureOffset, &CRecordSongDlg::OnSliderCaptureOffset}};
  for (const auto& s : sliders)
    if (s.slider)
      m_eventHelper.AddListener(s.slider, HBEVT_SLIDER_CHANGE, s.handler);
  if (m_pWnd)
    m_messageHelper.AddMessageListener(m_pWnd, HBMSG_SHOWWINDOW, &CRecordSongDlg::OnHBMsg_ShowWindow);
  CDownloadSongs::GetInstance()->RegNotifyWnd(GetHMainWindow());
}

// The window handle is still needed to leave the download notifications, so this comes before the
// base class destroys the window. With m_hSelf cleared, OnPlayFinished has no window to post to
// and drops the event.
void CRecordSongDlg::Destroy() {
  CDownloadSongs::GetInstance()->UnRegNotifyWnd(GetHMainWindow());
  if (CComQIPtr<IHBMessageSupporter> supporter{m_pWnd})
    supporter->RemoveMessageListener(m_listener.get());
  ClientWindows::SetRecordSongWnd(nullptr);
  m_hSelf = nullptr;
  CPWHBWindow::Destroy();
}

HRESULT CRecordSongDlg::OnHBEvent_Destroy(INVData* data) {
  return CPWHBWindow::OnHBEvent_Destroy(data);
}

int CRecordSongDlg::OnHBHostEvent(long, void*) {
  if (!m_pHost)
    hbwrapper::LogAssert(kFile, __LINE__, L"m_pHost");
  return 0;
}

// Ends the window and everything that works for it; calling it without a window does nothing. The
// order counts: timers first, then the flag that blocks clicks and state changes, then the take,
// the companion windows, the graphs and at last the window itself.
void CRecordSongDlg::WindowDestroy() {
  if (!m_pWnd)
    return;
  melodex::WriteLog(melodex::kLogInfo, L"CRecordSongDlg::WindowDestroy()");
  KillTimer(kTag, 1);
  KillTimer(kTag, 2);
  KillTimer(kTag, 3);
  // From here on ChangeRecordState returns without acting, which is why the steps of state 0 are
  // written out below.
  m_bWndWillDestroy = TRUE;
  m_RecordRender.Detach();
  m_RecordRender.ReleaseBuffer();
  m_PreviewRender.Detach();
  m_PreviewRender.ReleaseBuffer();
  DeleteTempFiles();
  m_strCaptureVideoPath.Empty();
  m_strBkgAudioPath.Empty();
  m_strCapturePcmPath.Empty();
  ShowWindow(SW_HIDE);
  // As for state 0: the capture stopped, the build waited for, the graph stopped.
  if (m_nRecordState == 2 || m_nRecordState == 3)
    CaptureStop();
  if (m_pCantixPreview) {
    m_pCantixPreview->RemovePlayMusicDelegate(this);
    m_pCantixPreview->Stop();
  }
  m_pCompanions->LyricDestroy();
  m_pCompanions->ScoreDestroy();
  m_pCompanions->DestroyPanels();
  m_pCompanions->CloseRankTip();
  if (m_pAVCapture) {
    // The build thread works on the capture graph, which is destroyed below. This blocks the
    // calling thread, looking again every 10 milliseconds, until the build is neither running nor
    // paused.
    while (m_BuildGraphThread.GetState() == CBaseThread::kRunning ||
           m_BuildGraphThread.GetState() == CBaseThread::kPaused)
      Sleep(10);
    m_pAVCapture->RemoveVideoRenderDelegate(this);
    if (IAudioDataReceiver* receiver = m_pCompanions->ScoreReceiver())
      m_pAVCapture->RemoveAudioDataReceiver(receiver);
    m_pAVCapture->RemovePlayMusicDelegate(this);
    m_pAVCapture->Stop();
    DestroyCantixAVCapture(m_pAVCapture);
    m_pAVCapture = nullptr;
  }
  if (m_pCantixPreview) {
    // The preview graph is kept until the preparation thread has finished.
    while (m_pCompanions->PreparePreviewBusy())
      Sleep(10);
    m_pCantixPreview->RemoveVideoRenderDelegate(this);
    m_pCantixPreview->Stop();
    DestroyCantixPreview(m_pCantixPreview);
    m_pCantixPreview = nullptr;
  }
  if (m_pOutput) {
    m_pOutput->Stop();
    DestroyCantixOutput(m_pOutput);
    m_pOutput = nullptr;
  }
  Destroy();
}

// Any frame but 0 counts as busy, so a download or a preview does too and not just a running take.
BOOL CRecordSongDlg::IsRecordDlgBusy() {
  if (!m_pWnd) {
    melodex::WriteLog(melodex::kLogInfo, L"CRecordSongDlg::IsRecordDlgBusy(), NULL == m_pWnd");
    return FALSE;
  }
  return m_FrameTyp != 0;
}

void CRecordSongDlg::ShowAndSetForeWnd() {
  if (!m_pWnd || m_FrameTyp == 0)
    return;
  melodex::WriteLog(melodex::kLogInfo, L"CRecordSongDlg::ShowAndSetForeWnd()");
  BringToFront();
}

// ---- engine delegates --------------------------------------------------------------------------------------------

HRESULT CRecordSongDlg::OnPlayFinished() {
  HWND hwnd = m_hSelf.load();
  if (hwnd)
    ::PostMessageW(hwnd, WM_RECORD_PLAY_FINISHED, 0, 0);
  return S_OK;
}

// Chooses the renderer by frame: 2 and 3 belong to the capture graph, 4 and 5 to the preview.
// Frames 2 and 4 are included because a graph can announce its format while it is still being
// prepared, and for this ChangeToNewFrame sets m_FrameTyp early. In other frames the format is
// ignored and S_OK returned.
HRESULT CRecordSongDlg::InitRenderBuffer(const BITMAPINFOHEADER* header) {
  if (!header)
    return E_POINTER;
  BITMAPINFOHEADER copy = *header;
  const int frame = m_FrameTyp;
  if (frame == 2 || frame == 3)
    m_RecordRender.InitRenderBuffer(copy, TRUE);
  else if (frame == 4 || frame == 5)
    m_PreviewRender.InitRenderBuffer(copy, TRUE);
  return S_OK;
}

// Draws camera pictures only in frame 3 with video mode on; pictures that arrive in frame 2 are
// dropped although their buffer may be ready. In frames 4 and 5 the picture goes to the preview
// renderer. Null or empty data gives E_POINTER.
HRESULT CRecordSongDlg::OnVideoFrame(const BYTE* bytes, int length) {
  if (!bytes || length <= 0)
    return E_POINTER;
  const int frame = m_FrameTyp;
  if (frame == 3 && m_nRecordMode == 2) {
    recordui::PaintUpright(m_RecordRender, bytes, length);
  } else if (frame == 4 || frame == 5) {
    m_PreviewRender.SetRenderBuffer(const_cast<BYTE*>(bytes), length);
  }
  return S_OK;
}

// ---- window messages ---------------------------------------------------------------------------------------------

HRESULT CRecordSongDlg::OnHBMsg_ShowWindow(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) {
  // A value in p1 means the window is being shown, 0 that it is being hidden. The companions are
  // windows of their own and have to be hidden here one by one.
  if (arg && arg->p1) {
    ApplyCaptureFilterLook();
  } else if (arg) {
    m_pCompanions->ScoreShow(FALSE);
    m_pCompanions->ToolBarCheck(FALSE);
    m_pCompanions->ToolBarShow(SW_HIDE);
    LayoutScore();
    m_pCompanions->LyricShow(SW_HIDE);
    // The effect panels belong to this window: none is left on screen without it.
    m_pCompanions->HidePanels();
  }
  return CPWHBWindow::OnHBMsg_ShowWindow(arg, handled, result, def);
}

HRESULT CRecordSongDlg::OnHBMsg_PosChanging(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) {
  auto* pos = arg ? reinterpret_cast<WINDOWPOS*>(arg->p2) : nullptr;
  if (!pos) {
    hbwrapper::LogAssert(kFile, __LINE__, L"lpwndpos");
    return E_FAIL;
  }
  CPWHBWindow::OnHBMsg_PosChanging(arg, handled, result, def);
  // The lyric and score windows are laid out again only for a real move; a change of size or order
  // alone leaves them where they are.
  if (!(pos->flags & SWP_NOMOVE)) {
    LayoutLyric(m_FrameTyp, m_pCompanions->LyricGetShowMode());
    LayoutScore();
  }
  if (handled)
    *handled = TRUE;
  if (result)
    *result = 0;
  return S_OK;
}

// Sees the window's messages before the elements do. Clicks go to OnButtonClick by target, closing
// goes through CloseRecord so that the user can refuse, and posted messages arrive as HBMSG_USER
// with the message number in p1 and its two parameters in p2 and p3.
HRESULT CRecordSongDlg::OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL* handled, LRESULT*, BOOL* def) {
  if (!arg) {
    hbwrapper::LogAssert(kFile, __LINE__, L"NULL != pArg");
    return E_FAIL;
  }
  switch (arg->uMsg) {
    case HBMSG_CLICK:
      // The check buttons show the dialog's state: their own toggle is not wanted.
      if (def && CComQIPtr<IHBCheckButton>(target))
        *def = FALSE;
      return OnButtonClick(target);
    case HBMSG_SYSCOMMAND:
      if (arg->p1 == SC_RESTORE) {
        BringToFront();
      } else if (arg->p1 == SC_CLOSE) {
        CloseRecord();
        if (handled)
          *handled = TRUE;
      }
      return S_OK;
    case HBMSG_USER:
      HandleUserMsg(UINT(arg->p1), WPARAM(arg->p2), LPARAM(arg->p3));
      return S_OK;
    default:
      return S_OK;
  }
}

// Runs the work that other threads and windows ask for by message. Several cases check m_FrameTyp,
// because a message may arrive after the user has moved on to another frame.
void CRecordSongDlg::HandleUserMsg(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_RECORD_SCORE_PANEL:
      ShowScorePanel(!m_bShowScore, TRUE);
      LayoutLyric(3, m_pCompanions->LyricGetShowMode());
      break;
    case WM_RECORD_START_SONG:
      OnStartSongMsg();
      break;
    case WM_RECORD_PLAY_FINISHED:
      OnFinishRecord();
      break;
    case WM_RECORD_REVERB_CHOSEN:
      // The effect goes to the running graph and to the status manager, from where frame 3 reads
      // it again for the next song.
      if (m_pAVCapture)
        m_pAVCapture->SetReverbType(int(wParam));
      if (m_pStatusMgr)
        m_pStatusMgr->put_AudioCaptureFilter(int(wParam));
      ApplyCaptureFilterLook();
      break;
    case WM_RECORD_PAUSE_TAKE:
      // The mask comes up without a resume button, and the state then changes to paused; outside
      // frame 3 there is no mask to show.
      if (m_FrameTyp == 3)
        PauseUnderMask(false);
      ChangeRecordState(3);
      break;
    case WM_RECORD_DEVICES_CHOSEN:
      OnDevicesChosen();
      break;
    case WM_RECORD_STOP_TAKE:
      ChangeRecordState(0);
      if (m_pAVCapture)
        m_pAVCapture->Reset();
      break;
    case WM_RECORD_LEAVE:
      if (m_FrameTyp == 3 && m_bRecorded) {
        // No microphone to go on with, but a take in hand: leaving asks as the close button does.
        CloseRecord();
      } else if (m_FrameTyp != 5) {
        ChangeRecordState(0);
        ChangeToNewFrame(0);
        ShowWindow(SW_HIDE);
      }
      break;
    case WM_BUILDGRAPH_COMPLETE:
      OnBuildGraphComplete(HRESULT(int(wParam)));
      break;
    case WM_PREPARE_PREVIEW_COMPLETE:
      ChangeToNewFrame(5);
      break;
    case WM_PROTOCOL_RANK: {
      auto* reply = reinterpret_cast<RankInfo*>(lParam);
      // A rank reply counts only while the preview is shown and timer 2 has not yet closed the
      // waiting time. Late replies change nothing here but are still reported below.
      if (int(wParam) == 0 && reply && m_FrameTyp == 5 && m_bRankTipOpen) {
        m_nScoreRank = reply->nScoreRank;
        m_strRankTips = reply->strTips;
        m_bChampion = reply->nIsChampion;
        // TakeScore gives 1 to a take without scoring, so the limit of 2 keeps the rank tip away
        // from such songs.
        if (m_nTotalScore >= 2)
          m_pCompanions->ShowRankTip(GetHMainWindow(), m_strRankTips, m_nTotalScore, m_nScoreRank);
      }
      CReportAVCapture::GetInstance()->ReportCgiRank(int(wParam));
      break;
    }
    case WM_DECODE_AUDIO_COMPLETE:
      OnDecodeComplete(int(wParam), int(lParam));
      break;
    case WM_ON_SONG_DOWNLOAD_START:
    case WM_ON_SONG_DOWNLOAD_PROGRESS:
      OnDownloadProgress(msg, wParam);
      break;
    case WM_ON_SONG_DOWNLOAD_END:
      OnDownloadComplete(int(wParam), lParam);
      break;
    default:
      break;
  }
}

// Timer 1 refreshes the progress of the frame on screen, timer 2 fires once and ends the wait for
// the rank reply, and timer 3 flips the recording sign. At 500 milliseconds per flip the sign goes
// through a full blink each second.
STDMETHODIMP CRecordSongDlg::OnTimer(UINT id) {
  switch (id) {
    case 1:
      if (m_FrameTyp == 3)
        RefreshRecordProgress();
      else if (m_FrameTyp == 5)
        RefreshPreviewProgress();
      break;
    case 2:
      KillTimer(kTag, 2);
      m_bRankTipOpen = FALSE;
      break;
    case 3:
      if (m_pImageRec) {
        BOOL hidden = FALSE;
        m_pImageRec->get_Hidden(&hidden);
        m_pImageRec->put_Hidden(!hidden);
      }
      break;
    default:
      break;
  }
  return S_OK;
}

// ---- clicks ------------------------------------------------------------------------------------------------------

HRESULT CRecordSongDlg::OnButtonClick(IHBFrame* target) {
  if (!target) {
    hbwrapper::LogAssert(kFile, __LINE__, L"pTargetFrame");
    return E_FAIL;
  }
  const CStringW name = Util::HB::ElementName(target);
  if (m_bWndWillDestroy) {
    melodex::WriteLog(melodex::kLogError, L"[CRecordSongDlg] WndWIllDestroy click disable!");
    return S_OK;
  }
  if (name == L"BtnMinimize") {
    OnBtnMinimize();
  } else if (name == L"BtnClose") {
    CloseRecord();
  } else if (name == L"Record_RecordSong") {
    // One button serves for start, pause and resume. Unless a take is running it asks for state 2,
    // which resumes from 3 and starts a new take from 1 or 4; otherwise it pauses under the mask.
    if (m_nRecordState != 2) {
      ChangeRecordState(2);
    } else {
      if (m_FrameTyp == 3)
        PauseUnderMask(true);
      ChangeRecordState(3);
    }
    // The check mark follows the state that was really reached, because the change above can be
    // refused or fail.
    Check(m_BtnRecord, m_nRecordState == 2);
  } else if (name == L"Record_BtnStopRecord") {
    FinishRecording();
  } else if (name == L"BtnMaskStartRecord" || name == L"BtnMaskResumeRecord") {
    ChangeRecordState(2);
  } else if (name == L"Record_BtnRomaLyric") {
    ToggleRomaLyric();
  } else if (name == L"Preview_PlaySong") {
    OnPreviewPlayClick();
  } else if (name == L"Preview_BtnToLocal") {
    CVXReport::ReportAction(L"311", L"113", L"129");
    SaveToLocal();
  } else if (name == L"Preview_BtnShare") {
    ShareWork();
  } else if (name == L"Preview_BtnTryAgain") {
    RetryFromPreview();
    CVXReport::ReportAction(L"311", L"273", L"");
  } else if (name == L"Preview_BtnCaptureLeft") {
    OnPreviewOffsetStep(-1);
  } else if (name == L"Preview_BtnCaptureRight") {
    OnPreviewOffsetStep(1);
  } else if (name == L"Record_BtnCaptureFilter" || name == L"Preview_BtnCaptureFilter") {
    RECT anchor = ScreenRectOf(m_RecordBtnFilter);
    m_pCompanions->OpenReverbPanel(GetHMainWindow(), anchor);
  } else if (name == L"Record_BtnTuning") {
    RECT anchor = ScreenRectOf(static_cast<IHBButton*>(m_RecordBtnTuning));
    m_pCompanions->OpenTuningPanel(GetHMainWindow(), m_pAVCapture, anchor);
  } else if (name == L"Record_BtnOriginal") {
    ToggleGuideVocal();
  } else if (name == L"Record_BtnTryAgain") {
    RetryRecording();
    CVXReport::ReportAction(L"311", L"113", L"112");
  } else if ((name == L"Record_BtnVideoMode" && m_nRecordMode != 2) ||
             (name == L"Record_BtnSoundRecordMode" && m_nRecordMode != 1)) {
    // Changing the mode discards the take, so an existing one is paused and the user asked first.
    // Answer 2 resumes the take and sets the two mode buttons back to the mode still in use.
    const int to = name == L"Record_BtnVideoMode" ? 2 : 1;
    if (m_bRecorded) {
      if (m_FrameTyp == 3)
        PauseUnderMask(false);
      ChangeRecordState(3);
      const unsigned answer =
          to == 1 ? Box(L"切换为录音模式将重新录制歌曲，是否切换？", L"切换为录音", 1)
                  : Box(L"切换为拍摄模式将重新录制歌曲，是否切换？", L"切换为拍摄", 1);
      if (answer == 2) {
        ChangeRecordState(2);
        ApplyRecordModeLook(m_nRecordMode);
        return S_OK;
      }
    }
    if (to == 1) {
      if (!m_bWndWillDestroy) {
        m_pCompanions->LyricSetShowBackground(FALSE);
        ApplyRecordModeLook(1);
        m_nRecordMode = 1;
      }
      // Going through state 1 is what makes this a new take: from 3 straight to 2 would resume the
      // old one. Sound mode records again at once, whereas SwitchRecordMode(2) stops at the mask
      // and waits for the start button.
      ChangeRecordState(1);
      ChangeRecordState(2);
    } else {
      SwitchRecordMode(2);
    }
  } else if (name == L"Record_BtnVideoMode" || name == L"Record_BtnSoundRecordMode") {
    // The mode that is on already: its button stays pressed.
    ApplyRecordModeLook(m_nRecordMode);
  } else {
    // The plain picture, the selected picture and the caption all stand for the same choice. A
    // click on the caption "static_ktv" ends the loop at j = 1.
    for (int j = 0; j < 8; ++j) {
      if (target == m_PreveiewFilterImage[j] || target == m_PreveiewFilterSelectImage[j] ||
          target == m_PreviewFilterText[j]) {
        SelectPreviewEffect(j);
        EnableSaveAsNeeded();
        return S_OK;
      }
    }
    for (int i = 0; i < 4; ++i) {
      if (target == m_PreveiewVoiceImage[i] || target == m_PreveiewVoiceSelectImage[i] ||
          target == m_PreviewVoiceText[i]) {
        SelectPreviewVoice(i);
        EnableSaveAsNeeded();
        return S_OK;
      }
    }
  }
  return S_OK;
}

void CRecordSongDlg::ToggleGuideVocal() {
  if (m_bWndWillDestroy)
    return;
  SetGuideVocal(m_nGuideVocal == 2 ? 1 : 2);
}

// Value 2 means with guide vocal and 1 without. An unchanged value returns early, so neither the
// button nor the graph is touched; a new value is remembered even when no graph exists.
void CRecordSongDlg::SetGuideVocal(int value) {
  if (m_bWndWillDestroy || m_nGuideVocal == value)
    return;
  Check(m_RecordBtnOriginal, value == 2);
  m_nGuideVocal = value;
  if (m_pAVCapture)
    m_pAVCapture->SetGuideVocal(value == 2);
}

// Switches between show modes 0 and 1. The window is resized before the mode is set, as mode 1
// needs the taller area from LayoutLyric.
void CRecordSongDlg::ToggleRomaLyric() {
  const int mode = m_pCompanions->LyricGetShowMode() ? 0 : 1;
  Check(m_BtnLyricRoma, mode);
  LayoutLyric(m_FrameTyp, mode);
  m_pCompanions->LyricSetShowMode(mode);
}

// Changes only what is on screen; callers stop the recording themselves with ChangeRecordState(3).
// With showResume false the mask stays bare, which suits a question box on top of it. The score
// panel is hidden without touching m_bShowScore, and CaptureResume takes the mask away again.
void CRecordSongDlg::PauseUnderMask(bool showResume) {
  Hide(m_BtnMaskStartRecord, TRUE);
  Hide(m_BtnMaskResumeRecord, !showResume);
  Hide(m_MaskImageLogo, !showResume);
  Hide(m_pRecordMaskFrame, FALSE);
  ShowScorePanel(FALSE, FALSE);
  m_pCompanions->LyricShow(SW_HIDE);
}

// Minimises directly unless a take is running in frame 3. For a running take the stored settings
// decide whether to ask, to keep recording or to pause; without a status manager the answer is to
// ask.
void CRecordSongDlg::OnBtnMinimize() {
  if (!(m_FrameTyp == 3 && m_nRecordState == 2)) {
    ShowWindow(SW_MINIMIZE);
    return;
  }
  int ask = 1, keepOn = 1;
  if (m_pStatusMgr) {
    m_pStatusMgr->get_ShowRecMinimizeMsg(&ask);
    m_pStatusMgr->get_ContinueRecWhenMinimize(&keepOn);
  }
  if (ask) {
    // The take is paused while the question is open, so that nothing is recorded or missed behind
    // it.
    PauseUnderMask(false);
    ChangeRecordState(3);
    const int result = m_pCompanions->RunMinimizeQuestion(GetHMainWindow());
    if (result == 1) {
      if (m_pStatusMgr)
        m_pStatusMgr->get_ContinueRecWhenMinimize(&keepOn);
      if (keepOn)
        ChangeRecordState(2);
      else
        PauseUnderMask(true);
      ShowWindow(SW_MINIMIZE);
    } else if (result == 2) {
      // A cancelled question resumes the take and leaves the window open.
      ChangeRecordState(2);
    }
    return;
  }
  if (!keepOn) {
    PauseUnderMask(true);
    ChangeRecordState(3);
  }
  ShowWindow(SW_MINIMIZE);
}

void CRecordSongDlg::SwitchRecordMode(int mode) {
  if (m_bWndWillDestroy || mode == m_nRecordMode)
    return;
  if (mode == 2) {
    // Ends the current take but keeps the graph running, so the camera picture is available behind
    // the start mask.
    ChangeRecordState(1);
    if (m_FrameTyp == 3) {
      Hide(m_BtnMaskStartRecord, FALSE);
      Hide(m_BtnMaskResumeRecord, TRUE);
      Hide(m_MaskImageLogo, FALSE);
      Hide(m_pRecordMaskFrame, FALSE);
      ShowScorePanel(FALSE, FALSE);
      m_pCompanions->LyricShow(SW_HIDE);
    }
    m_pCompanions->LyricSetShowBackground(TRUE);
  } else {
    m_pCompanions->LyricSetShowBackground(FALSE);
  }
  ApplyRecordModeLook(mode);
  m_nRecordMode = mode;
}

// Shows a mode without storing it, so it can also be called to repair the buttons after a
// cancelled switch. The camera area is touched fully only in frame 3. Up to frame 2 it can only be
// hidden, and video mode has to wait for ChangeToNewFrame(3) to show it.
void CRecordSongDlg::ApplyRecordModeLook(int mode) {
  if (m_bWndWillDestroy)
    return;
  if (m_FrameTyp == 3) {
    Hide(m_pRecordVmrFrame, mode != 2);
    Hide(m_pMakeVideoRenderSquareImg, mode != 2);
  } else if (m_FrameTyp <= 2 && mode == 1) {
    Hide(m_pRecordVmrFrame, TRUE);
    Hide(m_pMakeVideoRenderSquareImg, TRUE);
  }
  if (m_FrameTyp <= 3) {
    Check(m_RecordBtnVideoMode, mode == 2);
    Check(m_RecordBtnSoundRecordMode, mode == 1);
  }
  m_pCompanions->LyricSetShowBackground(mode == 2);
}

// ---- frames ------------------------------------------------------------------------------------------------------

void CRecordSongDlg::ChangeToNewFrame(int frame) {
  if (m_bWndWillDestroy || frame == m_FrameTyp)
    return;
  const int old = m_FrameTyp;
  switch (frame) {
    case 0:
      break;
    case 1:
      // Without a song identifier the dialog stays in its old frame, and the final assignment is
      // skipped.
      if (m_strCantixMID.IsEmpty())
        return;
      BringToFront();
      Hide(m_pPrepareRosurceFrame, FALSE);
      Hide(m_pRecordVmrFrame, TRUE);
      Hide(m_pMakeVideoRenderSquareImg, TRUE);
      ShowScorePanel(TRUE, TRUE);
      Hide(m_pRecordFrame, TRUE);
      Hide(m_pPreviewFrame, TRUE);
      m_pCompanions->LyricShow(SW_HIDE);
      ChangeRecordState(0);
      m_SmallTips.SetText(m_strTips[g_nNextTip]);
      // Alternates between the two tips: 0 becomes 1 and 1 becomes 0.
      g_nNextTip = 1 - g_nNextTip;
      break;
    case 2:
      m_DownloadProgress.SetText(L"下载完成，设备准备中...");
      ChangeRecordState(0);
      // The frame is current before the build: its answer (and the camera's first frames) belong to it.
      m_FrameTyp = 2;
      BuildCaptureGraph();
      break;
    case 3: {
      // The preview is stopped before the capture graph runs again, which matters when the user
      // comes back from frame 5 to sing once more.
      StopPreview();
      Hide(m_pPrepareRosurceFrame, TRUE);
      if (m_nRecordMode == 2) {
        Hide(m_pRecordVmrFrame, FALSE);
        Hide(m_pMakeVideoRenderSquareImg, FALSE);
      }
      Hide(m_pRecordFrame, FALSE);
      Hide(m_pPreviewFrame, TRUE);
      m_pCompanions->LyricSetShowCountDown(TRUE);
      ShowScorePanel(TRUE, TRUE);
      m_pCompanions->ResetTuningKeyShift();
      // These values apply when there is no status manager: both volumes at 1.0, reverb 10, no key
      // shift and no ear monitoring.
      float voice = 1.0f, music = 1.0f;
      int reverb = 10, key = 0, earBack = 0;
      if (m_pStatusMgr) {
        // The stored key shift is cleared before it is read below, in line with the tuning panel
        // that was just set back to 0.
        m_pStatusMgr->put_SessionValue1(0);
        m_pStatusMgr->get_AudioCaptureVolumn(&voice);
        m_pStatusMgr->get_BkgMusicVolumn(&music);
        m_pStatusMgr->get_AudioCaptureFilter(&reverb);
        m_pStatusMgr->get_SessionValue1(&key);
        m_pStatusMgr->get_EnableEarBack(&earBack);
      }
      if (m_pAVCapture) {
        m_pAVCapture->SetVoiceVolume(voice);
        m_pAVCapture->SetMusicVolume(music);
        m_pAVCapture->SetReverbType(reverb);
        m_pAVCapture->SetKeyShift(key);
        m_pAVCapture->SetEarBack(earBack);
        m_pAVCapture->SetNotePath(m_strNotePath.GetString());
      }
      SetGuideVocal(1);
      UpdateVideoModeButton();
      if (SongResourceData* song = CantixDataMgr::GetInstance()->GetResourceDataByIndex(m_strCantixMID))
        Enable(m_RecordBtnOriginal, !(song->HasCP >= -399 && song->HasCP <= -200));
      // Comes after the settings, so the graph starts to run with the volumes, reverb and key
      // already in place.
      ChangeRecordState(1);
      break;
    }
    case 4:
      m_DownloadProgress.SetText(L"录制完成，准备预览中...");
      Hide(m_pPrepareRosurceFrame, FALSE);
      Hide(m_pRecordVmrFrame, TRUE);
      Hide(m_pMakeVideoRenderSquareImg, TRUE);
      ShowScorePanel(FALSE, FALSE);
      Hide(m_pRecordFrame, TRUE);
      Hide(m_pPreviewFrame, TRUE);
      m_pCompanions->LyricShow(SW_HIDE);
      StopTwinkle();
      // The capture graph is stopped before PreparePreview uses what was recorded. Coming from
      // state 4 this doesn't call CaptureStop again, so the scores and the length of the take are
      // kept.
      ChangeRecordState(0);
      // Stored before the preparation starts, so that a format or picture from the preview graph
      // goes to the preview renderer.
      m_FrameTyp = 4;
      PreparePreview();
      BringToFront();
      break;
    case 5:
      m_FrameTyp = 5;
      EnterPreviewFrame();
      break;
    default:
      return;
  }
  melodex::WriteLog(melodex::kLogInfo, L"[CRecordSongDlg] ChangeToNewFrame from %d to %d", old, frame);
  m_FrameTyp = frame;
}

// Without a camera the video button is disabled, and a dialog still in video mode falls back to
// sound mode.
void CRecordSongDlg::UpdateVideoModeButton() {
  CStringW camera;
  if (m_pStatusMgr)
    m_pStatusMgr->get_VideoCaptureDeviceID(&camera);
  Enable(m_RecordBtnVideoMode, !camera.IsEmpty());
  Hide(m_RecordBorderVideoMode, !camera.IsEmpty());
  if (camera.IsEmpty() && !m_bWndWillDestroy && m_nRecordMode != 1) {
    m_pCompanions->LyricSetShowBackground(FALSE);
    ApplyRecordModeLook(1);
    m_nRecordMode = 1;
  }
}

// ---- the recording state machine ---------------------------------------------------------------------------------

BOOL CRecordSongDlg::ChangeRecordState(int state) {
  if (m_bWndWillDestroy)
    return TRUE;
  m_wndLock.Lock();
  const int from = m_nRecordState;
  melodex::WriteLog(melodex::kLogInfo, L"[CRecordSongDlg] Start ChangeRecordState From %d to %d", from, state);
  if (state == from) {
    // Asking for the present state still records it as the previous one. CloseRecord and
    // RetryRecording rely on this: if they ask for a pause while already paused, going back to
    // m_nPrevRecordState gives 3 and doesn't start recording.
    m_nPrevRecordState = from;
    m_wndLock.Unlock();
    return TRUE;
  }
  // The new state is stored only after the step has succeeded. Helpers such as CaptureStop
  // therefore see the old state and can tell whether a take was running.
  if (!RunTransition(from, state)) {
    m_wndLock.Unlock();
    return FALSE;
  }
  m_nPrevRecordState = from;
  m_nRecordState = state;
  melodex::WriteLog(melodex::kLogInfo, L"[CRecordSongDlg] End ChangeRecordState From %d to %d", from, state);
  m_wndLock.Unlock();
  return TRUE;
}

// Carries out a step without storing the state; callers hold the lock and store it themselves.
// Recording cannot start from 0, since the graph isn't running, and a pause is possible only from
// 2.
BOOL CRecordSongDlg::RunTransition(int from, int to) {
  switch (to) {
    case 0:
      RefreshRecordProgress();
      Check(m_BtnRecord, FALSE);
      Hide(m_pRecordVmrFrame, TRUE);
      Hide(m_pMakeVideoRenderSquareImg, TRUE);
      KillTimer(kTag, 1);
      if (from == 2 || from == 3 || from == 1)
        CaptureStop();
      // Stopping waits for a build in progress, so the graph is not stopped while the build thread
      // still works on it.
      while (m_BuildGraphThread.GetState() == CBaseThread::kRunning ||
             m_BuildGraphThread.GetState() == CBaseThread::kPaused)
        Sleep(10);
      if (m_pAVCapture)
        m_pAVCapture->Stop();
      return TRUE;
    case 1:
      RefreshRecordProgress();
      Check(m_BtnRecord, FALSE);
      KillTimer(kTag, 1);
      // Only a step from 0 has to run the graph. From 2 or 3 the graph goes on and just the take
      // is ended.
      if (from == 0) {
        if (m_pAVCapture)
          m_pAVCapture->Run();
        if (m_nRecordMode == 2) {
          Hide(m_pRecordVmrFrame, FALSE);
          Hide(m_pMakeVideoRenderSquareImg, FALSE);
        }
      } else if (from == 2 || from == 3) {
        CaptureStop();
      }
      return TRUE;
    case 2:
      if (from == 0)
        return FALSE;
      if (from == 3) {
        CaptureResume();
      } else {
        if (from == 4)
          CaptureStop();
        if (!StartRecording()) {
          // The flag is cleared first so that CloseRecord closes without asking about a take that
          // never began. CloseRecord itself calls ChangeRecordState(0) on this thread while the
          // lock is held, so the lock must allow nested entry. The FALSE below makes the outer
          // call leave the state 0 in place.
          m_bRecorded = FALSE;
          CloseRecord();
          return FALSE;
        }
      }
      Check(m_BtnRecord, TRUE);
      m_bRecorded = TRUE;
      KillTimer(kTag, 1);
      // Every 50 milliseconds, so progress and lyric are refreshed up to 20 times a second; the
      // timer is stopped first to avoid a second one.
      SetTimer(kTag, 1, 50);
      return TRUE;
    case 3:
      if (from != 2)
        return FALSE;
      Check(m_BtnRecord, FALSE);
      KillTimer(kTag, 1);
      CapturePause();
      return TRUE;
    case 4:
      Check(m_BtnRecord, FALSE);
      KillTimer(kTag, 1);
      RefreshRecordProgress();
      CaptureStop();
      return TRUE;
    default:
      return FALSE;
  }
}

// Brings back sound, scoring and the blinking sign together. In frame 3 it also undoes
// PauseUnderMask; the score panel is shown before the lyric is laid out, because its visibility
// decides how low the lyric may reach.
void CRecordSongDlg::CaptureResume() {
  if (m_pAVCapture)
    m_pAVCapture->Resume();
  m_pCompanions->ScoreResume();
  StartTwinkle();
  if (m_FrameTyp == 3) {
    Hide(m_pRecordMaskFrame, TRUE);
    ShowScorePanel(TRUE, TRUE);
    LayoutLyric(3, m_pCompanions->LyricGetShowMode());
    m_pCompanions->LyricShow(5);
  }
}

void CRecordSongDlg::CapturePause() {
  if (m_pAVCapture)
    m_pAVCapture->Pause();
  m_pCompanions->ScorePause();
  KillTimer(kTag, 3);
  if (!m_bWndWillDestroy)
    Hide(m_pRecordTwinkleFrame, TRUE);
}

void CRecordSongDlg::CaptureStop() {
  if (m_pAVCapture) {
    // The length is taken only from a running or paused take and before the music is stopped. A
    // position of 83.25 seconds is stored as 83250; a call in state 1 leaves the earlier value
    // alone.
    if (m_nRecordState == 2 || m_nRecordState == 3)
      m_nRecordedMs = int(m_pAVCapture->GetBkgMusicPosition() * 1000.0);
    m_pAVCapture->RemovePlayMusicDelegate(this);
    m_pAVCapture->StopEncoders();
    m_pAVCapture->StopBkgMusic();
  }
  m_pCompanions->LyricShow(SW_HIDE);
  int total = 0;
  // Score and the scoring flag must be read before ScoreReset below, which clears them for the
  // next take.
  TakeScore(&total);
  m_bNoteValid = m_pCompanions->ScoreInited();
  m_pCompanions->ScoreReset();
  StopTwinkle();
}

void CRecordSongDlg::StartTwinkle() {
  if (!m_bWndWillDestroy)
    Hide(m_pRecordTwinkleFrame, FALSE);
  KillTimer(kTag, 3);
  SetTimer(kTag, 3, 500);
}

void CRecordSongDlg::StopTwinkle() {
  KillTimer(kTag, 3);
  Hide(m_pRecordTwinkleFrame, TRUE);
}

// Works out the total and stores it with the average and the single scores. If the reported total
// and the sum of the positive scores are both above 0, the sum wins: scores of 0, 60, -1 and 80
// give 140. Without scoring the total is 1 and the list holds a single 1, so the take still passes
// the check for a total above 0.
void CRecordSongDlg::TakeScore(int* total) {
  int score = 1;
  if (m_pCompanions->ScoreInited())
    score = m_pCompanions->ScoreTotal();
  m_nAvgScore = m_pCompanions->ScoreAverage();
  m_vecAllScores = m_pCompanions->ScoreInited() ? m_pCompanions->ScoreAll() : std::vector<int>{1};
  int positive = 0;
  for (int s : m_vecAllScores)
    if (s > 0)
      positive += s;
  if (score > 0 && positive > 0)
    score = positive;
  m_nTotalScore = score;
  *total = score;
}

// Brings the take to state 4 at most once. A second call does nothing, which protects the stored
// score from being read again after the score window was reset.
void CRecordSongDlg::FinishTakeUnderLock() {
  if (m_bWndWillDestroy)
    return;
  m_wndLock.Lock();
  if (m_nRecordState != 4) {
    const int from = m_nRecordState;
    RunTransition(from, 4);
    m_nPrevRecordState = from;
    m_nRecordState = 4;
  }
  m_wndLock.Unlock();
}

// Called when the music has played to its end. In frame 3 a total above 0 leads on to the preview,
// while 0 starts a new take by way of state 1. In frame 5 the preview is stopped and put back to
// 0.1 seconds, ready to be played again.
void CRecordSongDlg::OnFinishRecord() {
  if (m_FrameTyp == 3) {
    int total = 0;
    TakeScore(&total);
    melodex::WriteLog(melodex::kLogInfo, L"RecordingScore = %d", total);
    if (total > 0) {
      FinishTakeUnderLock();
      ChangeToNewFrame(4);
    } else {
      BringToFront();
      Box(L"您唱的分数太低啦，再多唱几句吧！", L"完成录制", 0, L"好的");
      ChangeRecordState(1);
      ChangeRecordState(2);
    }
  } else if (m_FrameTyp == 5) {
    StopPreview();
    ChangePreviewState(1);
    if (m_pCantixPreview)
      m_pCantixPreview->Seek(0.1f);
  }
}

// Ends a take at the user's wish. It pauses first, so the position and score cannot change while
// they are checked, and then needs more than 15 seconds of music, a score above 0 and a
// confirmation. If one of these is missing the paused take resumes.
void CRecordSongDlg::FinishRecording() {
  if (m_FrameTyp == 3)
    PauseUnderMask(false);
  if (!m_bWndWillDestroy) {
    m_wndLock.Lock();
    if (m_nRecordState == 2) {
      Check(m_BtnRecord, FALSE);
      KillTimer(kTag, 1);
      CapturePause();
      m_nPrevRecordState = 2;
      m_nRecordState = 3;
    }
    m_wndLock.Unlock();
  }
  int total = 0;
  TakeScore(&total);
  switch (m_nRecordState) {
    case 0:
    case 1:
      Box(L"你本次没有进行录制，无法预览", L"请完成录制", 0);
      break;
    case 3: {
      const double position = m_pAVCapture ? m_pAVCapture->GetBkgMusicPosition() : 0.0;
      // The limit itself is not enough: 15.0 seconds are refused and 15.1 are accepted.
      if (position > 15.0) {
        melodex::WriteLog(melodex::kLogInfo, L"RecordingScore = %d", total);
        if (total > 0) {
          if (Box(L"确定要完成录制吗？", L"完成录制", 1) == 1) {
            // State 4 is reached before the frame changes, so CaptureStop stores the length and
            // scores that the preview and the upload work with.
            FinishTakeUnderLock();
            ChangeToNewFrame(4);
          } else {
            ChangeRecordState(2);
          }
        } else {
          Box(L"您唱的分数太低啦，再多唱几句吧！", L"完成录制", 0, L"好的");
          ChangeRecordState(2);
        }
      } else {
        Box(L"您演唱的时间太短啦，再多唱几句吧！", L"完成录制", 0, L"好的");
        ChangeRecordState(2);
      }
      break;
    }
    case 4:
      ChangeToNewFrame(4);
      break;
    default:
      break;
  }
  ApplyRecordModeLook(m_nRecordMode);
}

// Asks before a take is thrown away. After a yes, the way through state 1 ends the old take, and
// state 2 then starts a new one instead of resuming. Without a take only a paused state is
// continued.
void CRecordSongDlg::RetryRecording() {
  if (m_bRecorded) {
    if (m_FrameTyp == 3)
      PauseUnderMask(false);
    ChangeRecordState(3);
    if (Box(L"重唱将舍弃已完成的录制，是否确认重唱？", L"重唱", 1) == 1) {
      ChangeRecordState(1);
      ChangeRecordState(2);
    } else {
      // A cancelled question keeps the take as it was: paused where the user was.
      ChangeRecordState(m_nPrevRecordState);
    }
  } else if (m_nRecordState == 3) {
    ChangeRecordState(2);
  }
}

// Closes the dialog's work but keeps its window, which is only hidden. Answers FALSE if the user
// wants to keep the take, and TRUE once everything is stopped and frame 0 is reached.
BOOL CRecordSongDlg::CloseRecord() {
  if (m_bRecorded) {
    if (m_FrameTyp == 3) {
      PauseUnderMask(false);
      ChangeRecordState(3);
    } else if (m_FrameTyp == 5) {
      PausePreview();
    }
    BringToFront();
    if (Box(L"关闭录制界面将舍弃已完成的录制，是否确认关闭？", L"关闭录制界面", 1) != 1) {
      if (m_FrameTyp == 3)
        ChangeRecordState(m_nPrevRecordState);
      else if (m_FrameTyp == 5)
        ChangePreviewState(m_nPrevPreviewState);
      return FALSE;
    }
  }
  CDownloadSongs::GetInstance()->StopDownloadCantix(m_strCantixMID);
  ShowWindow(SW_HIDE);
  // Recording and preview are stopped before the frame becomes 0, since IsRecordDlgBusy then
  // reports the dialog as free.
  ChangeRecordState(0);
  StopPreview();
  ChangeToNewFrame(0);
  m_bRecorded = FALSE;
  if (HWND main = ClientWindows::GetMainWnd())
    melodex::ShowAndSetForeWnd(main, 5);
  return TRUE;
}

// ---- progress, layout, score panel ------------------------------------------------------------------------------

void CRecordSongDlg::RefreshRecordProgress() {
  if (m_pAVCapture) {
    const double position = m_pAVCapture->GetBkgMusicPosition();
    recordui::ShowProgress(position, m_pAVCapture->GetBkgMusicDuration(), m_RecordProgress, m_RecordCurPos);
    m_pCompanions->LyricOnPlayTime(position);
  } else {
    m_RecordCurPos.SetText(L"00:00 | 00:00");
    m_pCompanions->LyricOnPlayTime(0);
  }
}

// Places the lyric at the foot of the picture area, 10 pixels in from each side. For a recording
// area with left 0, right 640 and bottom 480 and a visible score window, the bottom is 401; the
// top is 224 in mode 0 with height 177, and 121 in mode 1 with height 280. In frame 5 the mode and
// the score window don't matter.
void CRecordSongDlg::LayoutLyric(int frame, int showMode) {
  if (!m_pCompanions->LyricExists())
    return;
  RECT r{};
  if (frame == 5) {
    RECT v = WindowRectOf(m_pPreviewVmrFrame);
    r = RECT{v.left + 10, v.bottom - 10 - 177, v.right - 10, v.bottom - 10};
  } else {
    RECT v = WindowRectOf(m_pRecordVmrFrame);
    const int height = showMode == 1 ? 280 : 177;
    const int bottom = m_pCompanions->ScoreIsVisible() ? v.bottom - 79 : v.bottom;
    r = RECT{v.left + 10, bottom - height, v.right - 10, bottom};
  }
  m_pCompanions->LyricMove(r);
}

// Puts the score window at the foot of the background and the bar at its right, 20 pixels from the
// edge. With right 800, bottom 600 and a bar of 100 by 24, the bar goes to x 680, and to y 521
// over a visible score window or y 576 without one.
void CRecordSongDlg::LayoutScore() {
  RECT bkg = WindowRectOf(m_ImageRecordingBkgImg);
  if (m_pCompanions->ScoreExists())
    m_pCompanions->ScoreMove(bkg.left, bkg.bottom - 80);
  if (m_pCompanions->ToolBarExists()) {
    const SIZE size = m_pCompanions->ToolBarSize();
    const int y = m_pCompanions->ScoreExists() && m_pCompanions->ScoreIsVisible() ? bkg.bottom - 79
                                                                                  : bkg.bottom - size.cy;
    m_pCompanions->ToolBarMove(bkg.right - size.cx - 20, y);
  }
}

// With remember set, the choice is kept in m_bShowScore for the next toggle and the bar stays
// visible, so that the user can bring a hidden panel back. Without it the bar disappears too and
// the stored choice is untouched. The layout comes last because it depends on whether the score
// window is visible.
void CRecordSongDlg::ShowScorePanel(BOOL show, BOOL remember) {
  m_pCompanions->ScoreShow(show);
  m_pCompanions->ToolBarCheck(show);
  if (remember) {
    m_pCompanions->ToolBarShow(5);
    m_bShowScore = show;
  } else {
    m_pCompanions->ToolBarShow(SW_HIDE);
  }
  LayoutScore();
}

