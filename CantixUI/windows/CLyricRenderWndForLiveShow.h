#pragma once
// The lyric of the room's song floating over the anchor's live window: the record dialog's lyric window (its
// wipe, count-down, line transition and romanised rows are shared) with the live room's own heights, colours
// and shadows, a window the user can drag (kept on the virtual screen and off the taskbar), and, while the
// pointer rests on it, a dark rounded background and a title bar whose buttons the owner hears as 1724 (hide)
// and 1725 (romanisation). Owned by the anchor window; UI thread only.
#include "Record/CLyricRenderWnd.h"
#include "windows/CLiveShowLyricTitleWnd.h"

class CLyricRenderWndForLiveShow : public CLyricRenderWnd {
 public:
  static constexpr UINT_PTR kShowTimer = 1;   // 100 ms after the pointer came
  static constexpr UINT_PTR kLeaveTimer = 2;  // every 50 ms while hovering

  CLyricRenderWndForLiveShow();
  ~CLyricRenderWndForLiveShow() override;

  // An enabled layered popup; the title bar is made with it. 1.
  int Create(HWND owner, const RECT& rect);
  // 1; mode 0 or 1 also sets the romanisation button's face.
  int SetShowMode(int mode);
  // The play position of the room's song; 0.
  virtual int UpdatePlayTime(float seconds);
  // The title bar's top right corner on the window's.
  void PositionTitleWnd();

  CLiveShowLyricTitleWnd& TitleWnd() { return m_titleWnd; }
  bool IsHovering() const { return m_bHovering; }
  bool IsBackgroundShown() const { return m_bShowBackground != 0; }

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void CalcFontHeights(int height) override;
  void DrawFrame(Gdiplus::Graphics& g) override;
  void FillBackground(Gdiplus::Graphics& bg, SIZE size) override;
  void OnTimer(UINT_PTR id);
  void KeepPlaced(WINDOWPOS* pos);

  HWND m_hOwner = nullptr;
  CLiveShowLyricTitleWnd m_titleWnd;
  bool m_bHovering = false;
  int m_nLeaveCount = 0;
};
