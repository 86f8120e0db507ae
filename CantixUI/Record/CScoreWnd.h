#pragma once
// The pitch graph of the record-song dialog: feeds the take's voice (IAudioDataReceiver, on the capture graph's
// streaming thread) to the scorer with the song's notes, and draws in a transparent layered window over the
// dialog the notes, the stretches hit, a cursor with a ball at the pitch being sung, the running total "%d分"
// and a short flash of each new sentence score. It hands the final scores to the dialog for the work record.
// Everything but OnAudioData runs on the UI thread; the scorer locks itself and the byte count is atomic.
#include <BemoAudioBase/Scores.h>
#include <CantixAVCapture/AVDelegates.h>
#include <CantixCommon/CMemDC.h>
#include <CantixCommon/CUseGDIPlus.h>
#include <win/gdi.h>
#include <win/window.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

struct LyricLayout;

class CScoreWnd : public IAudioDataReceiver, public CUseGDIPlus {
 public:
  static constexpr UINT kRedrawTimer = 1;
  static constexpr int kDigitImages = 11;

  CScoreWnd();
  virtual ~CScoreWnd();
  CScoreWnd(const CScoreWnd&) = delete;
  CScoreWnd& operator=(const CScoreWnd&) = delete;

  // A disabled WS_POPUP with WS_EX_LAYERED | WS_EX_TOOLWINDOW (class and title "CScoreWnd").
  HWND Create(HWND parent, const RECT& rect);
  void DestroyWindow();
  HWND m_hWnd = nullptr;
  operator HWND() const { return m_hWnd; }  // NOLINT
  BOOL IsWindow() const { return m_hWnd && ::IsWindow(m_hWnd); }

  void SetNotePath(const std::wstring& path) { m_strNotePath = path; }
  // One (start, end) ms pair per main lyric line; null leaves the list empty.
  void SetSentences(const LyricLayout* layout);
  // 1 when scoring runs (timer 1 every 10 ms redraws), else 0.
  int Init();
  HRESULT OnAudioData(const BYTE* data, int bytes) override;
  int GetAverageScore();
  int GetAllScores(std::vector<int>& scores);
  void DrawBackgroundOnly();
  // A preview seek: the position moves to `seconds` and scoring continues from there.
  void Reseek(double seconds);
  // One timer tick's work (the window's timer calls it).
  void Redraw();

  // Read by the dialog and the tests.
  int m_nTotalScore = 0;
  int m_nLastScore = 0;
  int m_nScoreAnim = 1000;
  std::atomic<int> m_bProcess{0};  // read on the capture thread
  int m_bInited = 0;
  std::atomic<long long> m_llTotalBytes{0};
  std::vector<int> m_vecSentences;
  std::vector<std::pair<int, int>> m_vecSung;
  std::vector<BemoNote> m_vecNotes;
  int m_nPitchLow = 0;
  int m_nPitchHigh = 100;

 protected:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void CreateDrawObjects();
  void DeleteDrawObjects();
  int NowMs() const;
  void DrawAll(Gdiplus::Graphics& g, int cw, int h);
  bool PushToScreen();

  std::wstring m_strNotePath;
  CScores m_scores;
  CMemDC m_memDC;
  HBITMAP m_hBackBitmap = nullptr;
  Gdiplus::Font* m_pScoreFont = nullptr;
  Gdiplus::Pen* m_pNotePen = nullptr;
  Gdiplus::Pen* m_pSungPen = nullptr;
  Gdiplus::SolidBrush* m_pBallBrush = nullptr;
  Gdiplus::Pen* m_pCursorPen = nullptr;
  Gdiplus::SolidBrush* m_pScoreBrush = nullptr;
  Gdiplus::SolidBrush* m_pBackBrush = nullptr;
  Gdiplus::Bitmap* m_pDigitImages[kDigitImages] = {};
};
