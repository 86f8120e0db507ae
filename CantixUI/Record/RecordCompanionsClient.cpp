// The client's companions of the record-song dialog: its own lyric, score and tool-bar windows, the reverb and
// tuning panels, the minimise question, the score-rank tip, the publish settings, the output progress window and
// the preview preparation thread.
#include "RecordCompanionWindows.h"

#ifdef VOCORA_RECORD_COMPANION_WINDOWS
#include <CantixCommon/Log.h>

#include "COutputProgressWnd.h"
#include "CAudioCaptureFilterSettingWnd.h"
#include "CAudioTuningWnd.h"
#include "CLyricRenderWnd.h"
#include "CPreparePreviewThread.h"
#include "CPublishSettingWnd.h"
#include "CRecMinimizeMsgWnd.h"
#include "CScoreRankWnd.h"
#include "CScoreToolBarWnd.h"
#include "CScoreWnd.h"
#include "RecordCompanions.h"

namespace {

// A rectangle of the record window's client area on the screen (the companions are popups).
RECT OnScreen(HWND parent, RECT r) {
  // Both corners are converted, so the size is kept: with the client area's origin at (200, 100),
  // {10, 20, 110, 70} becomes {210, 120, 310, 170}. Without a parent the numbers pass through
  // unchanged.
  POINT a{r.left, r.top}, b{r.right, r.bottom};
  if (parent) {
    ClientToScreen(parent, &a);
    ClientToScreen(parent, &b);
  }
  return RECT{a.x, a.y, b.x, b.y};
}

// Holds the companion windows as members, so the C++ objects outlive their HWNDs: a window can be
// destroyed and created again on the same object. That is why most calls test IsWindow first. The
// output progress window is the exception, as it comes from a shared instance.
class CRecordCompanionsClient : public IRecordCompanions {
 public:
  // A preparation still running or paused is stopped and waited for before the members it belongs
  // to are destroyed.
  ~CRecordCompanionsClient() override {
    const int state = m_prepare.GetState();
    if (state == CBaseThread::kRunning || state == CBaseThread::kPaused)
      m_prepare.StopAndWait();
  }

  BOOL LyricExists() override { return m_lyric.IsWindow(); }
  void LyricCreate(HWND parent, const RECT& rect) override {
    // Kept because LyricMove gets client coordinates but no parent to convert them with.
    m_hParent = parent;
    m_lyric.Create(parent, OnScreen(parent, rect));
  }
  void LyricDestroy() override {
    if (m_lyric.IsWindow())
      m_lyric.DestroyWindow();
  }
  void LyricShow(int command) override {
    if (m_lyric.IsWindow())
      ::ShowWindow(m_lyric.m_hWnd, command);
  }
  void LyricMove(const RECT& rect) override {
    if (!m_lyric.IsWindow())
      return;
    const RECT r = OnScreen(m_hParent, rect);
    ::SetWindowPos(m_lyric.m_hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  }
  int LyricGetShowMode() override { return m_lyric.m_nShowMode; }
  void LyricSetShowMode(int mode) override { m_lyric.SetShowMode(mode); }
  void LyricSetShowBackground(BOOL show) override { m_lyric.m_bShowBackground = show; }
  void LyricSetShowCountDown(BOOL show) override { m_lyric.m_bShowCountDown = show; }
  void LyricSetBackLeft(int left) override { m_lyric.m_nBackLeft = left; }
  HRESULT LyricLoad(const CStringW& lyric, const CStringW& translation, const CStringW& roma) override {
    // The interface promises a negative HRESULT on failure, which E_FAIL gives.
    return m_lyric.LoadLyric(lyric.GetString(), translation.GetString(), roma.GetString()) ? S_OK : E_FAIL;
  }
  int LyricFlags() override { return m_lyric.m_nLyricFlags; }
  void LyricOnPlayTime(double seconds) override {
    if (m_lyric.IsWindow())
      m_lyric.OnPlayTime(float(seconds));
  }

  BOOL ScoreExists() override { return m_score.IsWindow(); }
  void ScoreCreate(HWND parent, const RECT& rect) override {
    m_hParent = parent;
    m_score.Create(parent, OnScreen(parent, rect));
  }
  void ScoreDestroy() override {
    // The tool bar may have been created on the score window (see ToolBarCreate), so it goes
    // before that window does.
    if (m_toolbar.IsWindow())
      m_toolbar.Destroy();
    if (m_score.IsWindow())
      m_score.DestroyWindow();
  }
  BOOL ScoreIsVisible() override { return m_score.IsWindow() && ::IsWindowVisible(m_score.m_hWnd); }
  void ScoreShow(BOOL show) override {
    // Showing without activation leaves the keyboard focus where it was.
    if (m_score.IsWindow())
      ::ShowWindow(m_score.m_hWnd, show ? SW_SHOWNOACTIVATE : SW_HIDE);
  }
  void ScoreMove(int x, int y) override {
    if (!m_score.IsWindow())
      return;
    // Only the position changes; the zero width and height below are ignored because of
    // SWP_NOSIZE.
    POINT p{x, y};
    if (m_hParent)
      ClientToScreen(m_hParent, &p);
    ::SetWindowPos(m_score.m_hWnd, nullptr, p.x, p.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  }
  // The note path and sentences must be in place before Init. The sentences come from the lyric
  // window's loaded lyric, so LyricLoad has to run before this.
  BOOL ScoreInit(const CStringW& notePath) override {
    m_score.SetNotePath(notePath.GetString());
    m_score.SetSentences(&m_lyric.GetLyric());
    return m_score.Init() ? TRUE : FALSE;
  }
  BOOL ScoreInited() override { return m_score.m_bInited; }
  int ScoreTotal() override { return m_score.m_nTotalScore; }
  int ScoreAverage() override { return m_score.GetAverageScore(); }
  std::vector<int> ScoreAll() override {
    std::vector<int> scores;
    m_score.GetAllScores(scores);
    return scores;
  }
  // Only the atomic flag read by the capture thread changes; the position, the scores and the
  // redraw timer are left alone.
  void ScorePause() override { m_score.m_bProcess = 0; }
  // Stays off unless Init succeeded, so a take without notes is not scored by a resume.
  void ScoreResume() override { m_score.m_bProcess = m_score.m_bInited ? 1 : 0; }
  // The timer is killed before the background is drawn, as a later tick would paint the graph over
  // it again. m_bInited is not touched, so ScoreInited answers as before.
  void ScoreReset() override {
    m_score.m_bProcess = 0;
    m_score.m_llTotalBytes = 0;
    m_score.m_nTotalScore = 0;
    if (m_score.IsWindow()) {
      ::KillTimer(m_score.m_hWnd, CScoreWnd::kRedrawTimer);
      m_score.DrawBackgroundOnly();
    }
  }
  void ScoreSeek(double seconds) override {
    // The position is counted in bytes, 176400 to a second: seeking to 2.5 s sets 441000. It is
    // set even when scoring is not active, while the scorer itself is moved only after a
    // successful Init.
    m_score.m_llTotalBytes = (long long)(seconds * 176400);
    if (m_score.m_bInited)
      m_score.Reseek(seconds);
  }
  // Points into this object, so the capture graph must stop using it before the companions are
  // destroyed.
  IAudioDataReceiver* ScoreReceiver() override { return &m_score; }
  BOOL ToolBarExists() override { return m_toolbar.IsWindow(); }
  // Create the score window first if the tool bar is to belong to it. Positions given to
  // ToolBarMove are still relative to the record window, hence m_hParent.
  void ToolBarCreate(HWND recordWnd) override {
    m_hParent = recordWnd;
    m_toolbar.Create(m_score.IsWindow() ? m_score.m_hWnd : recordWnd);
  }
  SIZE ToolBarSize() override { return m_toolbar.GetSize(); }
  void ToolBarMove(int x, int y) override {
    POINT p{x, y};
    if (m_hParent)
      ClientToScreen(m_hParent, &p);
    m_toolbar.SetLocation(p);
  }
  void ToolBarShow(int command) override { m_toolbar.ShowWindow(command); }
  void ToolBarCheck(BOOL checked) override { m_toolbar.SetChecked(checked); }

  // The two panels open above neighbouring buttons and would overlap: opening one puts the other away.
  void OpenReverbPanel(HWND parent, const RECT& anchor) override {
    if (m_tuning.IsWindow())
      m_tuning.ShowWindow(SW_HIDE);
    if (!m_reverb.IsWindow())
      m_reverb.Create(parent);
    // The size is needed to place the panel above its button, so the window has to exist by now.
    // With an anchor right of 600 and top of 500, a panel 200 high lands at (550, 295), leaving a
    // gap of 5.
    const SIZE size = m_reverb.GetSize();
    m_reverb.SetLocation(POINT{anchor.right - 50, anchor.top - size.cy - 5});
    m_reverb.RefreshSelection();
    // 5 is the value of SW_SHOW.
    m_reverb.ShowWindow(5);
  }
  void OpenTuningPanel(HWND parent, ICantixAVCapture* capture, const RECT& anchor) override {
    if (m_reverb.IsWindow())
      m_reverb.ShowWindow(SW_HIDE);
    if (!m_tuning.IsWindow())
      m_tuning.Create(parent, capture);
    const SIZE size = m_tuning.GetSize();
    // Same placement as the reverb panel but 32 left of the anchor's right edge: 600 gives 568.
    m_tuning.SetLocation(POINT{anchor.right - 32, anchor.top - size.cy - 5});
    m_tuning.Refresh();
    m_tuning.ShowWindow(5);
  }
  void ResetTuningKeyShift() override {
    if (m_tuning.IsWindow())
      m_tuning.SetTuneText(0);
  }
  void HidePanels() override {
    if (m_reverb.IsWindow())
      m_reverb.ShowWindow(SW_HIDE);
    if (m_tuning.IsWindow())
      m_tuning.ShowWindow(SW_HIDE);
  }
  // Also takes down the minimise question and the rank tip. All four are created again when next
  // opened.
  void DestroyPanels() override {
    if (m_reverb.IsWindow())
      m_reverb.Destroy();
    if (m_tuning.IsWindow())
      m_tuning.Destroy();
    if (m_minimize.IsWindow())
      m_minimize.Destroy();
    if (m_rank.IsWindow())
      m_rank.Destroy();
  }
  // The window is kept between questions; the answer is read once the modal loop has ended.
  int RunMinimizeQuestion(HWND parent) override {
    if (!m_minimize.IsWindow())
      m_minimize.Create(parent);
    m_minimize.DoModal(1);
    return m_minimize.m_nResult;
  }

  void CloseRankTip() override {
    if (m_rank.IsWindow())
      m_rank.CloseWindow();
  }
  void ShowRankTip(HWND parent, const CStringW& tips, int totalScore, int scoreRank) override {
    if (!m_rank.IsWindow())
      m_rank.Create(parent);
    m_rank.SetRankTips(tips.GetString());
    m_rank.SetScoreTips(tips.GetString());
    m_rank.SetScore(totalScore);
    m_rank.ShowRank(scoreRank);
    // With rank 0 and no text there is nothing to tell, so no modal loop is run. A text alone, or
    // a non-zero rank alone, is enough to run it.
    if (scoreRank != 0 || !tips.IsEmpty()) {
      if (parent)
        ::SetForegroundWindow(parent);
      m_rank.DoModal(1);
    }
  }
  void ClosePublishSettings() override {
    if (m_publish.IsWindow())
      m_publish.CloseWindow();
  }
  BOOL RunPublishSettings(HWND parent, const CStringW& mid, CStringW* desc) override {
    if (!m_publish.IsWindow())
      m_publish.Create(parent);
    m_publish.ShowSettings(mid);
    m_publish.DoModal(1);
    // The text is copied out even when the user did not confirm, so callers should go by the
    // return value. A null desc is accepted.
    if (desc)
      *desc = m_publish.GetText();
    return m_publish.m_nResult == 1;
  }
  // Busy means that the shared output window exists.
  BOOL OutputBusy() override { return COutputProgressWnd::GetInstance()->IsWindow(); }
  void CancelAllOutput() override { COutputProgressWnd::GetInstance()->CancelAll(); }
  // Fills the shared output window from the job before starting it, then blocks in DoModal and
  // reads the PID and the cancel flag afterwards. The publish text is passed for type 1 only.
  RecordOutputResult RunOutput(HWND recordWnd, const RecordOutputJob& job) override {
    COutputProgressWnd* output = COutputProgressWnd::GetInstance();
    output->SetCaptureFiles(job.strCameraFile, job.strAccompanyWav, job.strVoicePcm);
    output->SetMID(job.strMid);
    if (job.nOutputType == 1)
      output->SetDesc(job.strDesc);
    output->SetNotePath(job.strNotePath);
    output->m_nOutputType = job.nOutputType;
    output->m_nScore = job.nScore;
    output->m_vecAllScores = job.vecAllScores;
    output->m_nScoreRank = job.nScoreRank;
    output->m_bNoteValid = job.bNoteValid;
    output->m_nProductDuration = job.nProductDuration;
    output->m_nVoiceDelayMs = job.nVoiceDelayMs;
    // A window that already exists is not started a second time; the call just joins it modally.
    if (!output->IsWindow())
      output->StartOutput(recordWnd, job.strLastPid);
    output->DoModal(1);
    RecordOutputResult result;
    result.strPid = output->GetPID();
    result.bCanceled = output->m_bCanceled;
    return result;
  }

  void StartPreparePreview(HWND window, const CStringW& decodedAccompany, const CStringW& takeWav,
                           DWORD voiceBytes) override {
    // One thread object serves every preview, so an earlier preparation is ended before the next
    // start.
    const int state = m_prepare.GetState();
    if (state == CBaseThread::kRunning || state == CBaseThread::kPaused)
      m_prepare.StopAndWait();
    // The preview opens whatever the preparation did: a start refused is answered at once.
    if (!m_prepare.Start(window, decodedAccompany, takeWav, int(voiceBytes)))
      ::PostMessageW(window, WM_PREPARE_PREVIEW_COMPLETE, 0, 0);
  }
  // A paused preparation counts as busy, matching the states in which the destructor and
  // StartPreparePreview stop it.
  BOOL PreparePreviewBusy() override {
    const int state = m_prepare.GetState();
    return state == CBaseThread::kRunning || state == CBaseThread::kPaused;
  }

 private:
  // The record window last given to LyricCreate, ScoreCreate or ToolBarCreate. The move methods
  // convert against it; while it is null they take coordinates as screen positions.
  HWND m_hParent = nullptr;
  CLyricRenderWnd m_lyric;
  CScoreWnd m_score;
  CScoreToolBarWnd m_toolbar;
  CAudioCaptureFilterSettingWnd m_reverb;
  CAudioTuningWnd m_tuning;
  CRecMinimizeMsgWnd m_minimize;
  CScoreRankWnd m_rank;
  CPublishSettingWnd m_publish;
  CPreparePreviewThread m_prepare;
};

}  // namespace

// The macro lets exactly one definition of this function into the build; the other is in
// RecordCompanionsDefault.cpp.
std::unique_ptr<IRecordCompanions> MakeRecordCompanions() {
  return std::make_unique<CRecordCompanionsClient>();
}

#endif  // VOCORA_RECORD_COMPANION_WINDOWS
