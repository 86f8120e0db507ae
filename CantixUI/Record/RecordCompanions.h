#pragma once
// What the record-song dialog asks of the windows that follow a take (lyric, score and tool bar, the reverb and
// tuning panels, the minimise question, the score-rank tip, the publish settings, the output progress) and of the
// preview preparation. The dialog owns one set for its life and creates, shows, hides and destroys the windows
// through it, on the UI thread. MakeRecordCompanions gives the client's set; tests give their own.
#include <CantixAVCapture/AVDelegates.h>
#include <CantixAVCapture/ICantixAVCapture.h>
#include <win/cstring.h>
#include <win/types.h>
#include <win/window.h>

#include <memory>
#include <vector>

// Posted by the preview preparation when the take's files are ready for the preview (the result is not read).
#define WM_PREPARE_PREVIEW_COMPLETE 1826

// What the output progress window is given for one work, and what it answers.
struct RecordOutputJob {
  CStringW strCameraFile, strAccompanyWav, strVoicePcm;
  CStringW strMid;
  CStringW strDesc;  // the publish text (publish only)
  CStringW strNotePath;
  CStringW strLastPid;  // the PID of the last save of this take (empty: none)
  int nOutputType = 0;  // 0 save to the local works, 1 publish
  int nScore = 0;
  std::vector<int> vecAllScores;
  int nScoreRank = 0;
  int bNoteValid = 0;
  int nProductDuration = 0;  // ms
  int nVoiceDelayMs = 0;
};
struct RecordOutputResult {
  CStringW strPid;  // empty: nothing saved
  int bCanceled = 0;
};

class IRecordCompanions {
 public:
  virtual ~IRecordCompanions() = default;

  // The lyric and score windows' rectangles and points are in the record window's client area; the panels'
  // anchors are screen rectangles.
  // ---- lyric window ----
  virtual BOOL LyricExists() = 0;
  virtual void LyricCreate(HWND parent, const RECT& rect) = 0;
  virtual void LyricDestroy() = 0;
  virtual void LyricShow(int command) = 0;
  virtual void LyricMove(const RECT& rect) = 0;
  virtual int LyricGetShowMode() = 0;  // 1 with romanised lines
  virtual void LyricSetShowMode(int mode) = 0;
  virtual void LyricSetShowBackground(BOOL show) = 0;
  virtual void LyricSetShowCountDown(BOOL show) = 0;
  virtual void LyricSetBackLeft(int left) = 0;
  // HRESULT of the lyric host's load; negative when the main file cannot be parsed.
  virtual HRESULT LyricLoad(const CStringW& lyric, const CStringW& translation, const CStringW& roma) = 0;
  virtual int LyricFlags() = 0;  // 0x100: romanised lines
  virtual void LyricOnPlayTime(double seconds) = 0;

  // ---- score window and its tool bar ----
  virtual BOOL ScoreExists() = 0;
  virtual void ScoreCreate(HWND parent, const RECT& rect) = 0;
  virtual void ScoreDestroy() = 0;
  virtual BOOL ScoreIsVisible() = 0;
  virtual void ScoreShow(BOOL show) = 0;
  virtual void ScoreMove(int x, int y) = 0;
  // Note file and lyric lines, then the scorer: TRUE when scoring is active.
  virtual BOOL ScoreInit(const CStringW& notePath) = 0;
  virtual BOOL ScoreInited() = 0;
  virtual int ScoreTotal() = 0;  // the scorer's total (stored in the window too)
  virtual int ScoreAverage() = 0;
  virtual std::vector<int> ScoreAll() = 0;
  virtual void ScorePause() = 0;
  virtual void ScoreResume() = 0;
  // Position 0, scores 0, its timer stopped, display cleared.
  virtual void ScoreReset() = 0;
  virtual void ScoreSeek(double seconds) = 0;
  // The receiver the capture graph feeds with the voice (null: none).
  virtual IAudioDataReceiver* ScoreReceiver() = 0;
  virtual BOOL ToolBarExists() = 0;
  virtual void ToolBarCreate(HWND recordWnd) = 0;
  virtual SIZE ToolBarSize() = 0;
  virtual void ToolBarMove(int x, int y) = 0;
  virtual void ToolBarShow(int command) = 0;
  virtual void ToolBarCheck(BOOL checked) = 0;

  // ---- panels ----
  // Reverb panel: made when missing, placed at (x of the anchor's right − 50, above it), refreshed and shown.
  virtual void OpenReverbPanel(HWND parent, const RECT& anchor) = 0;
  virtual void OpenTuningPanel(HWND parent, ICantixAVCapture* capture, const RECT& anchor) = 0;
  // The tuning panel's key-shift text back to 0.
  virtual void ResetTuningKeyShift() = 0;
  // Hides both panels (they are popups of their own and stay up when the record window goes).
  virtual void HidePanels() = 0;
  virtual void DestroyPanels() = 0;
  // The minimise question run modally: 1 minimise, 2 stay, others stay.
  virtual int RunMinimizeQuestion(HWND parent) = 0;

  // ---- score rank, publish settings, output ----
  virtual void CloseRankTip() = 0;
  virtual void ShowRankTip(HWND parent, const CStringW& tips, int totalScore, int scoreRank) = 0;
  virtual void ClosePublishSettings() = 0;
  // The publish settings of the song run modally: TRUE when the user confirmed, with the publish text.
  virtual BOOL RunPublishSettings(HWND parent, const CStringW& mid, CStringW* desc) = 0;
  virtual BOOL OutputBusy() = 0;
  virtual void CancelAllOutput() = 0;
  // Runs the output progress window modally for the job.
  virtual RecordOutputResult RunOutput(HWND recordWnd, const RecordOutputJob& job) = 0;

  // ---- preview preparation ----
  // Prepares the take's files for the preview and posts WM_PREPARE_PREVIEW_COMPLETE to `window`.
  virtual void StartPreparePreview(HWND window, const CStringW& decodedAccompany, const CStringW& takeWav,
                                   DWORD voiceBytes) = 0;
  virtual BOOL PreparePreviewBusy() = 0;
};

std::unique_ptr<IRecordCompanions> MakeRecordCompanions();
