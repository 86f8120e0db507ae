/*
 * Puts the recording dialog's helper windows behind one interface, so that the dialog works with
 * plain calls and needs none of their classes. Most calls go straight to a member object that
 * lives as long as the set, while its window may be created and destroyed many times; calls that
 * use a window handle check for the window first. The lyric and score members are linked: scoring
 * takes its sentences from the loaded lyric. The modal helpers create their window, run it and
 * hand back a result, and the output progress window is a process-wide instance that is borrowed.
 */
#include "Record/CRecordCompanions.h"

#if __has_include("Record/RecordCompanions.h")
#include "Record/CAudioCaptureFilterSettingWnd.h"
#include "Record/CAudioTuningWnd.h"
#include "Record/CLyricRenderWnd.h"
#include "Record/COutputProgressWnd.h"
#include "Record/CPreparePreviewThread.h"
#include "Record/CPublishSettingWnd.h"
#include "Record/CRecMinimizeMsgWnd.h"
#include "Record/CScoreRankWnd.h"
#include "Record/CScoreToolBarWnd.h"
#include "Record/CScoreWnd.h"

namespace {

// Places a panel above its anchor, its left 50 pixels before the anchor's right edge.
void PlaceAbove(CPWHBWindow& panel, const RECT& anchor) {
  // For a panel of 200 by 120 and an anchor with right 400 and top 300, the panel goes to x 350
  // and y 180. The size comes from the window, so the panel has to be created before this call.
  SIZE size = panel.GetSize();
  panel.SetLocation(POINT{anchor.right - 50, anchor.top - size.cy});
}

class CRecordCompanions : public IRecordCompanions {
 public:
  ~CRecordCompanions() override { DestroyPanels(); }

  BOOL LyricExists() override { return m_lyric.IsWindow(); }
  void LyricCreate(HWND parent, const RECT& rect) override { m_lyric.Create(parent, rect); }
  void LyricDestroy() override { m_lyric.DestroyWindow(); }
  void LyricShow(int command) override {
    // The command is read as a yes or no: any value but 0 shows the window without taking the
    // focus from the dialog.
    if (m_lyric.IsWindow())
      ::ShowWindow(m_lyric.m_hWnd, command ? SW_SHOWNOACTIVATE : SW_HIDE);
  }
  void LyricMove(const RECT& rect) override {
    if (m_lyric.IsWindow())
      ::SetWindowPos(m_lyric.m_hWnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
  }
  int LyricGetShowMode() override { return m_lyric.m_nShowMode; }
  void LyricSetShowMode(int mode) override { m_lyric.SetShowMode(mode); }
  void LyricSetShowBackground(BOOL show) override { m_lyric.m_bShowBackground = show ? 1 : 0; }
  void LyricSetShowCountDown(BOOL show) override { m_lyric.m_bShowCountDown = show ? 1 : 0; }
  void LyricSetBackLeft(int left) override { m_lyric.m_nBackLeft = left; }
  HRESULT LyricLoad(const CStringW& lyric, const CStringW& translation, const CStringW& roma) override {
    return m_lyric.LoadLyric(lyric.GetString(), translation.GetString(), roma.GetString()) ? S_OK : E_FAIL;
  }
  int LyricFlags() override { return m_lyric.m_nLyricFlags; }
  void LyricOnPlayTime(double seconds) override { m_lyric.OnPlayTime(static_cast<float>(seconds)); }

  BOOL ScoreExists() override { return m_score.IsWindow(); }
  void ScoreCreate(HWND parent, const RECT& rect) override { m_score.Create(parent, rect); }
  void ScoreDestroy() override { m_score.DestroyWindow(); }
  BOOL ScoreIsVisible() override { return m_score.IsWindow() && ::IsWindowVisible(m_score.m_hWnd); }
  void ScoreShow(BOOL show) override {
    if (m_score.IsWindow())
      ::ShowWindow(m_score.m_hWnd, show ? SW_SHOWNOACTIVATE : SW_HIDE);
  }
  void ScoreMove(int x, int y) override {
    if (m_score.IsWindow())
      ::SetWindowPos(m_score.m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The score window gets a pointer to the lyric held by m_lyric, so LyricLoad has to come before
  // this call for the sentences to match the song.
  BOOL ScoreInit(const CStringW& notePath) override {
    m_score.SetNotePath(notePath.GetString());
    m_score.SetSentences(&m_lyric.GetLyric());
    return m_score.Init();
  }
  BOOL ScoreInited() override { return m_score.m_bInited; }
  int ScoreTotal() override { return m_score.m_nTotalScore; }
  int ScoreAverage() override { return m_score.GetAverageScore(); }
  std::vector<int> ScoreAll() override {
    std::vector<int> all;
    m_score.GetAllScores(all);
    return all;
  }
  void ScorePause() override { m_score.m_bProcess = 0; }
  // Processing resumes only if the score window was initialised; otherwise the flag stays 0 and a
  // song without scoring remains unscored.
  void ScoreResume() override { m_score.m_bProcess = m_score.m_bInited; }
  // Wipes the scores of the take, so the caller must read ScoreTotal and ScoreAll first.
  // Processing and the redraw timer stop before the data is cleared, and the empty background is
  // drawn last.
  void ScoreReset() override {
    m_score.m_bProcess = 0;
    if (m_score.IsWindow())
      ::KillTimer(m_score.m_hWnd, CScoreWnd::kRedrawTimer);
    m_score.Reseek(0);
    m_score.m_nTotalScore = 0;
    m_score.m_nLastScore = 0;
    m_score.m_vecSung.clear();
    m_score.DrawBackgroundOnly();
  }
  void ScoreSeek(double seconds) override { m_score.Reseek(seconds); }
  // The receiver is a member of this set. Whoever registers it with the capture graph has to
  // remove it there before the set is destroyed.
  IAudioDataReceiver* ScoreReceiver() override { return &m_score; }
  BOOL ToolBarExists() override { return m_toolBar.IsWindow(); }
  void ToolBarCreate(HWND recordWnd) override { m_toolBar.Create(recordWnd); }
  SIZE ToolBarSize() override { return m_toolBar.GetSize(); }
  void ToolBarMove(int x, int y) override { m_toolBar.SetLocation(POINT{x, y}); }
  void ToolBarShow(int command) override { m_toolBar.ShowWindow(command); }
  void ToolBarCheck(BOOL checked) override { m_toolBar.SetChecked(checked ? 1 : 0); }

  // The panel is created first because its placement needs its size, and it is shown last so that
  // it appears in place with the current selection.
  void OpenReverbPanel(HWND parent, const RECT& anchor) override {
    m_reverb.Create(parent);
    PlaceAbove(m_reverb, anchor);
    m_reverb.RefreshSelection();
    m_reverb.ShowWindow(SW_SHOW);
  }
  void OpenTuningPanel(HWND parent, ICantixAVCapture* capture, const RECT& anchor) override {
    m_tuning.Create(parent, capture);
    PlaceAbove(m_tuning, anchor);
    m_tuning.Refresh();
    m_tuning.ShowWindow(SW_SHOW);
  }
  void ResetTuningKeyShift() override { m_tuning.SetTuneText(0); }
  void DestroyPanels() override {
    if (m_reverb.IsWindow())
      m_reverb.Destroy();
    if (m_tuning.IsWindow())
      m_tuning.Destroy();
  }
  int RunMinimizeQuestion(HWND parent) override {
    // The object is reused from one question to the next, so the answer of the last run is reset.
    // A window that cannot be created counts as 2, the same answer as a cancelled prompt.
    m_minimize.m_nResult = 1;
    m_minimize.Create(parent);
    if (!m_minimize.IsWindow())
      return 2;
    m_minimize.DoModal(1);
    return m_minimize.m_nResult;
  }

  void CloseRankTip() override {
    if (m_rank.IsWindow())
      m_rank.CloseWindow();
  }
  void ShowRankTip(HWND parent, const CStringW& tips, int totalScore, int scoreRank) override {
    m_rank.Create(parent);
    if (!m_rank.IsWindow())
      return;
    m_rank.SetScore(totalScore);
    m_rank.ShowRank(scoreRank);
    m_rank.SetRankTips(tips.GetString());
    m_rank.SetScoreTips(tips.GetString());
    CPWHBWindow::CenterWindow(m_rank.GetHMainWindow(), parent);
    m_rank.ShowWindow(SW_SHOW);
  }
  void ClosePublishSettings() override {
    if (m_publish.IsWindow())
      m_publish.CloseWindow();
  }
  BOOL RunPublishSettings(HWND parent, const CStringW& mid, CStringW* desc) override {
    m_publish.Create(parent);
    if (!m_publish.IsWindow())
      return FALSE;
    // Create fills the window for the status manager's song; this call replaces that with the song
    // the caller names.
    m_publish.ShowSettings(mid);
    m_publish.DoModal(1);
    if (m_publish.m_nResult != 1)
      return FALSE;
    // The text is written only after "okbtn", and a caller that doesn't want it may pass null.
    if (desc)
      *desc = m_publish.GetText();
    return TRUE;
  }
  BOOL OutputBusy() override { return COutputProgressWnd::GetInstance()->IsWindow(); }
  void CancelAllOutput() override { COutputProgressWnd::GetInstance()->CancelAll(); }
  RecordOutputResult RunOutput(HWND recordWnd, const RecordOutputJob& job) override {
    COutputProgressWnd* output = COutputProgressWnd::GetInstance();
    RecordOutputResult result;
    // There is one output window for the process. A second job is not queued but comes back at
    // once as cancelled, with the running job untouched.
    if (output->IsWindow()) {
      result.bCanceled = 1;
      return result;
    }
    output->SetCaptureFiles(job.strCameraFile, job.strAccompanyWav, job.strVoicePcm);
    output->SetMID(job.strMid);
    output->m_nScore = job.nScore;
    output->m_vecAllScores = job.vecAllScores;
    output->m_nScoreRank = job.nScoreRank;
    output->m_bNoteValid = job.bNoteValid;
    output->m_nVoiceDelayMs = job.nVoiceDelayMs;
    output->m_nProductDuration = job.nProductDuration;
    output->SetNotePath(job.strNotePath);
    // Only output type 1 carries the user's description; the others clear it, so text from an
    // earlier job in the shared instance isn't used again.
    output->SetDesc(job.nOutputType == 1 ? job.strDesc : CStringW());
    output->m_nOutputType = job.nOutputType;
    output->StartOutput(recordWnd, job.strLastPid);
    // The modal loop is entered only if StartOutput left a window open. The PID and the cancel
    // flag are read afterwards in either case.
    if (output->IsWindow())
      output->DoModal(1);
    result.strPid = output->GetPID();
    result.bCanceled = output->m_bCanceled;
    return result;
  }

  void StartPreparePreview(HWND window, const CStringW& decodedAccompany, const CStringW& takeWav,
                           DWORD voiceBytes) override {
    // Without a thread the dialog still hears that nothing was prepared.
    if (!m_prepare.Start(window, decodedAccompany, takeWav, static_cast<int>(voiceBytes)))
      ::PostMessageW(window, WM_PREVIEW_PREPARED, 0, 0);
  }
  BOOL PreparePreviewBusy() override { return m_prepare.GetState() == CBaseThread::kRunning; }

 private:
  CLyricRenderWnd m_lyric;
  CScoreWnd m_score;
  CScoreToolBarWnd m_toolBar;
  CAudioCaptureFilterSettingWnd m_reverb;
  CAudioTuningWnd m_tuning;
  CRecMinimizeMsgWnd m_minimize;
  CScoreRankWnd m_rank;
  CPublishSettingWnd m_publish;
  CPreparePreviewThread m_prepare;
};

}  // namespace

std::unique_ptr<IRecordCompanions> MakeClientRecordCompanions() {
  return std::make_unique<CRecordCompanions>();
}
#endif
