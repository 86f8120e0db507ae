/*
 * Answers each companion call with a fixed value or from a few remembered flags, so the dialog can
 * go through its usual sequence without real windows. Create and destroy calls flip the existence
 * flags, and the show mode is handed back as it was set. Only the output and preview calls have
 * bodies elsewhere.
 */
#pragma once
// The companions' stand-ins while their windows are not part of the client: nothing is shown, the take runs
// without lyric lines or scoring (as with a missing lyric or note file), the preview is prepared at once and no
// work can be produced. Tests derive from it to script the windows they look at.
#include "RecordCompanions.h"

class CRecordCompanionsDefault : public IRecordCompanions {
 public:
  BOOL LyricExists() override { return m_bLyric; }
  void LyricCreate(HWND, const RECT&) override { m_bLyric = TRUE; }
  void LyricDestroy() override { m_bLyric = FALSE; }
  void LyricShow(int) override {}
  void LyricMove(const RECT&) override {}
  int LyricGetShowMode() override { return m_nShowMode; }
  void LyricSetShowMode(int mode) override { m_nShowMode = mode; }
  void LyricSetShowBackground(BOOL) override {}
  void LyricSetShowCountDown(BOOL) override {}
  void LyricSetBackLeft(int) override {}
  // E_NOTIMPL is negative, so the caller sees a failed load.
  HRESULT LyricLoad(const CStringW&, const CStringW&, const CStringW&) override { return E_NOTIMPL; }
  int LyricFlags() override { return 0; }
  void LyricOnPlayTime(double) override {}

  BOOL ScoreExists() override { return m_bScore; }
  void ScoreCreate(HWND, const RECT&) override { m_bScore = TRUE; }
  void ScoreDestroy() override { m_bScore = FALSE; }
  BOOL ScoreIsVisible() override { return m_bScoreVisible; }
  void ScoreShow(BOOL show) override { m_bScoreVisible = show; }
  void ScoreMove(int, int) override {}
  // FALSE tells the dialog that scoring is not active, in line with ScoreInited and the null
  // ScoreReceiver.
  BOOL ScoreInit(const CStringW&) override { return FALSE; }
  BOOL ScoreInited() override { return FALSE; }
  int ScoreTotal() override { return 0; }
  int ScoreAverage() override { return 0; }
  // One element, not an empty list.
  std::vector<int> ScoreAll() override { return {1}; }
  void ScorePause() override {}
  void ScoreResume() override {}
  void ScoreReset() override {}
  void ScoreSeek(double) override {}
  IAudioDataReceiver* ScoreReceiver() override { return nullptr; }
  BOOL ToolBarExists() override { return FALSE; }
  void ToolBarCreate(HWND) override {}
  SIZE ToolBarSize() override { return SIZE{0, 0}; }
  void ToolBarMove(int, int) override {}
  void ToolBarShow(int) override {}
  void ToolBarCheck(BOOL) override {}

  void OpenReverbPanel(HWND, const RECT&) override {}
  void OpenTuningPanel(HWND, ICantixAVCapture*, const RECT&) override {}
  void ResetTuningKeyShift() override {}
  void HidePanels() override {}
  void DestroyPanels() override {}
  // 1 means minimise, so the window minimises without a question.
  int RunMinimizeQuestion(HWND) override { return 1; }

  void CloseRankTip() override {}
  void ShowRankTip(HWND, const CStringW&, int, int) override {}
  void ClosePublishSettings() override {}
  // Never confirmed, and the caller's text is left untouched.
  BOOL RunPublishSettings(HWND, const CStringW&, CStringW*) override { return FALSE; }
  BOOL OutputBusy() override { return FALSE; }
  void CancelAllOutput() override {}
  RecordOutputResult RunOutput(HWND, const RecordOutputJob&) override;

  void StartPreparePreview(HWND window, const CStringW&, const CStringW&, DWORD) override;
  // StartPreparePreview has already posted its completion when it returns, so there is never work
  // pending.
  BOOL PreparePreviewBusy() override { return FALSE; }

 protected:
  // Protected so that derived tests can set the state directly.
  BOOL m_bLyric = FALSE;
  BOOL m_bScore = FALSE;
  // Follows ScoreShow alone; creating or destroying the score window does not change it.
  BOOL m_bScoreVisible = FALSE;
  int m_nShowMode = 0;
};
