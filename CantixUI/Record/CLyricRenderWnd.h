#pragma once
// The lyric window of the record-song dialog: a transparent, click-through popup laid over the dialog, drawn
// with GDI+ into a memory DC and pushed as a per-pixel-alpha layered window. It loads the song's lyric files
// through the lyric host, keeps its own copies of the lines, follows the play position that the owner gives on
// every refresh (OnPlayTime), sweeps the current line word by word, runs a short grow/shrink transition when
// the line changes, shows count-down dots before long pauses and can show the romanised line under each line.
// The owner decides position, size, visibility and the moments of refresh. UI thread only.
#include <CantixCommon/CMemDC.h>
#include <CantixCommon/CUseGDIPlus.h>
#include <LyricModel/LyricStructs.h>
#include <win/gdi.h>
#include <win/sync.h>
#include <win/window.h>

#include <string>
#include <utility>
#include <vector>

class ILyricHost;
struct LyricInfo;

class CLyricRenderWnd : public CUseGDIPlus {
 public:
  static constexpr int kSteps = 8;

  CLyricRenderWnd();
  virtual ~CLyricRenderWnd();
  CLyricRenderWnd(const CLyricRenderWnd&) = delete;
  CLyricRenderWnd& operator=(const CLyricRenderWnd&) = delete;

  // A disabled WS_POPUP with WS_EX_LAYERED | WS_EX_TOOLWINDOW (class and title "CLyricRenderWnd").
  HWND Create(HWND parent, const RECT& rect);
  void DestroyWindow();
  HWND m_hWnd = nullptr;
  operator HWND() const { return m_hWnd; }  // NOLINT
  BOOL IsWindow() const { return m_hWnd && ::IsWindow(m_hWnd); }

  // True when the host parsed the main file ("Parse Lyric[%s] Failed" otherwise, and no lines).
  bool LoadLyric(const std::wstring& mainPath, const std::wstring& transPath, const std::wstring& romaPath);
  // Takes copies of the three layouts (any may be null).
  void SetLyric(const LyricInfo* mainLyric, const LyricInfo* transLyric, const LyricInfo* romaLyric);
  // 0 main lines only, 1 with the romanised lines; other values draw nothing.
  bool SetShowMode(int mode);
  // The play position in seconds, on every refresh tick of recording and preview.
  virtual void OnPlayTime(float seconds);

  // The main lines (the score window takes its sentences from them).
  const LyricLayout& GetLyric() const { return m_lyric; }

  // Written by the owner.
  int m_bShowCountDown = 1;
  int m_bShowBackground = 0;
  int m_nBackLeft = 0;
  // Read by the owner.
  int m_nShowMode = 0;
  int m_nLyricFlags = 0;  // 0x1 main lines, 0x100 romanised lines

  // State, public for the owner's and the tests' reading.
  int m_nCurLine = 0;
  float m_fLineProgress = 0;
  float m_fPlayTime = 0;
  int m_nCountDown = 0;
  int m_nSmallFontHeight = 0;
  int m_nLargeFontHeight = 0;
  int m_nStep = kSteps - 1;
  float m_fSweptX = 0;  // where the current line was drawn last
  std::vector<std::pair<float, float>> m_vecGaps;

 protected:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void MatchSubLines(LyricLayout& sub, const LyricInfo* source, const wchar_t* what);
  void MeasureLine(LyricLine* line);
  void ClearDisplay();
  bool UpdateDisplay(bool recreate);
  virtual void CalcFontHeights(int height);
  void CreateDrawObjects();
  void DeleteDrawObjects();
  // One frame's content on the cleared memory DC (the background when shown, the count-down, the rows).
  virtual void DrawFrame(Gdiplus::Graphics& g);
  // The background, made once per size into m_hBackBitmap by FillBackground and drawn from there.
  void DrawBackground(Gdiplus::Graphics& g);
  virtual void FillBackground(Gdiplus::Graphics& bg, SIZE size);
  void DrawCountDown(Gdiplus::Graphics& g);
  void DrawLines(Gdiplus::Graphics& g);
  // Rows from the count-down's line down: the current line swept and `rowsAfter` lines after it, each with its
  // romanised line under it when `withRoma`; a line change scrolls up by `scroll` pixels over the steps.
  void DrawRows(Gdiplus::Graphics& g, bool withRoma, int rowsAfter, int scroll);
  // A text at a point; the shadow first (one pixel right and down) when there is a shadow brush.
  void DrawText(Gdiplus::Graphics& g, const std::wstring& text, Gdiplus::Font* font, float x, float y,
                Gdiplus::Brush* brush);
  void DrawSweptLine(Gdiplus::Graphics& g, const std::wstring& text, float y, int height);
  void DrawPlainLine(Gdiplus::Graphics& g, const std::wstring& text, float y, Gdiplus::Font* font,
                     Gdiplus::Brush* brush, int height);
  bool PushToScreen();
  SIZE ClientSize() const;

  std::wstring m_strFontFace;
  Gdiplus::Font* m_pSmallFont = nullptr;
  Gdiplus::Font* m_pLargeFont = nullptr;
  Gdiplus::Font* m_pStepFonts[kSteps] = {};
  int m_nStepFontHeights[kSteps] = {};
  Gdiplus::SolidBrush* m_pOtherBrush = nullptr;
  Gdiplus::SolidBrush* m_pUnsungBrush = nullptr;
  Gdiplus::SolidBrush* m_pSungBrush = nullptr;
  Gdiplus::LinearGradientBrush* m_pBackBrush = nullptr;
  Gdiplus::SolidBrush* m_pShadowBrush = nullptr;  // made when m_shadowColor is set
  uint32_t m_otherColor = 0xFF999999;  // lines other than the current one
  uint32_t m_shadowColor = 0;          // 0: no shadow
  LyricLayout m_lyric;
  LyricLayout m_transLyric;
  LyricLayout m_romaLyric;
  HBITMAP m_hBackBitmap = nullptr;
  CMemDC m_memDC;
  ILyricHost* m_pLyricHost = nullptr;
  CRITICAL_SECTION m_lock;
  Gdiplus::RectF m_lineClip;  // the clip of the lines being drawn
};
