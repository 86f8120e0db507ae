#pragma once
// The captioned top-level frame (background, logo, title, close / maximise / minimise buttons from the skin)
// and the skinned message box built on it. A double click on the caption maximises or restores the frame;
// Esc and Alt+F4 end a modal run with 1. UI thread only.
#include <string>

#include "lumo/LMButton.h"
#include "lumo/LMFrame.h"
#include "lumo/LMLabel.h"

namespace lumo {

// The work area of the monitor nearest to the frame's window; empty without one.
RECT GetMonitorWorkArea(CLMFrame* pFrame);

class CLmNormalFrame : public CLMFrame {
 public:
  CLmNormalFrame();
  ~CLmNormalFrame() override;
  int OnLButtonDown(CLMMouseSignalArgs* pArgs) override;
  void SetCaptionHeight(int nPixels) override;
  void OnTimer(CLMTimerSignalArgs* pArgs) override;
  BOOL PreTranslateMessage(MSG* pMsg) override;
  virtual void OnMaximizeClicked();
  virtual void OnCloseClicked();
  virtual void OnMinimizeClicked();
  virtual void OnExtraButtonClicked() {}
  virtual void OnEscape();

  // A caption part whose skin entry is missing (or every part, without a provider) is left out.
  HWND CreateCaption(const wchar_t* pszArg1, const wchar_t* pszArg2, const wchar_t* pszBackground,
                     const wchar_t* pszTitle, CLMControl* pOwner, BYTE bMinimize, BYTE bMaximize, BYTE bClose,
                     BYTE bLogo, int left, int top, int right, int bottom);
  void ToggleMaximize();

  CLMLabel* m_pTitle = nullptr;
  CLMButton* m_pCloseButton = nullptr;
  CLMButton* m_pMinButton = nullptr;
  CLMDoubleStatusBtn* m_pMaxButton = nullptr;
  CLMPictureBox* m_pLogo = nullptr;
  CLMPictureBox* m_pBackground = nullptr;
  int m_bDblClickPending = 0;
  // Each frame restores to its own place; empty until it was maximised.
  RECT m_rcRestore{0, 0, 0, 0};

 private:
  void OnCaptionButton(CLMControl* pSender, CLMSignalArgs* pArgs);
};

class CLMMessageBox : public CLmNormalFrame {
 public:
  // Flags: 8 an OK button (result 0), 16 a Cancel button (result 1).
  CLMMessageBox(const wchar_t* pszText, DWORD dwFlags);
  ~CLMMessageBox() override;
  void CreateCaption(const wchar_t* pszTitle, int left, int top, int right, int bottom);
  void CreateBody(const wchar_t* pszText, DWORD dwFlags);
  void OnOk(CLMControl* pSender, CLMSignalArgs* pArgs);
  void OnCancel(CLMControl* pSender, CLMSignalArgs* pArgs);

  CLMButton* m_pOk = nullptr;
  CLMButton* m_pCancel = nullptr;
  CLMLabel* m_pText = nullptr;
};

}  // namespace lumo
