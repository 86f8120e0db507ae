#pragma once
// The small title bar of the live lyric window: a close button ("BtnClose") and the romanisation button
// ("Record_BtnRomaLyric", hidden at creation), built from "LiveShowLyricTitleWnd" as a child of the lyric
// window; a click posts 1724 (close) or 1725 (romanisation) to the lyric window. UI thread only.
#include <CantixHBWrapper/PWHBWindow.h>
#include <HB/HB.h>

inline constexpr UINT WM_LIVE_LYRIC_HIDE = 1724;
inline constexpr UINT WM_LIVE_LYRIC_ROMA = 1725;

class CLiveShowLyricTitleWnd : public CPWHBWindow {
 public:
  CLiveShowLyricTitleWnd();
  ~CLiveShowLyricTitleWnd() override;

  void Create(HWND parent) override;
  void Destroy() override;
  void InitializeListaner() override;
  // The romanisation button's face (0 or 1) and whether it shows.
  void SetRomaFace(int face);
  void ShowRomaButton(bool show);

 protected:
  HRESULT OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);

  CHBMessageListenerPtr<CLiveShowLyricTitleWnd> m_listener;
  HWND m_hNotifyWnd = nullptr;
  CComPtr<IHBCheckButton> m_pBtnRoma;
};
