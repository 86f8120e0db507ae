#pragma once
// The one-button bar of the record-song dialog: "BtnShowScore" posts 1136 to the parent and flips its own check
// state, which mirrors whether the score display is shown. UI thread only.
#include <CantixHBWrapper/PWHBWindow.h>
#include <HB/HB.h>

// Posted by the bar to its parent: show or hide the score display (wParam 0, lParam 0).
inline constexpr UINT WM_SCORE_PANEL_TOGGLED = 1136;

class CScoreToolBarWnd : public CPWHBWindow {
 public:
  CScoreToolBarWnd();
  ~CScoreToolBarWnd() override;

  // Builds "ScoreShowWnd" under the parent; needs "BtnShowScore".
  void Create(HWND parent) override;
  void Destroy() override;
  HRESULT OnHBMsg_ShowWindow(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) override;
  void InitializeListaner() override;
  // The button's check state (0 or 1).
  int GetChecked() const;
  void SetChecked(int checked);

 protected:
  HRESULT OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);

  CHBMessageListenerPtr<CScoreToolBarWnd> m_listener;
  CComPtr<IHBCheckButton> m_BtnShowScoreWnd;
  HWND m_hParentWnd = nullptr;
};
