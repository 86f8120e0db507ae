#pragma once
// A frame: the top-level skinned window of lumo and the root of a tree of windowless controls. It owns one real
// window (CLMFrameImpl) without system caption or border, paints background, children and border images, is
// dragged by its caption band, runs modal loops and keeps itself on screen. A closed frame that does not run
// modally is deleted by the dispatcher's next wake-up; a modal frame by whoever called DoModal. Deleting a frame
// whose window still exists destroys that window. UI thread only.
#include <vector>

#include "lumo/LMControl.h"
#include "lumo/LMDrawing.h"

namespace lumo {

class CLMFrameImpl;

struct CLMFrameData {
  DWORD dwLoopFlags = 0;  // bit 0 while DoModal pumps
  int nModal = 0;
  CLMFrameImpl* pWindow = nullptr;
  HWND hOwner = nullptr;
  int nModalResult = 1;
  int nBorderKind = 0;  // 0 none, 8 eight images
  int nMargins[4] = {0, 0, 0, 0};
  LMImage* pBorderImages[8] = {};
  DWORD dwEdgeMasks[2] = {0, 0};
  int nRegisterFilter = 0;
  int nRegisterIdle = 0;
  ARGB dwBackground = 0;
  int nCaptionHeight = 0;
};

struct CLMPopupRecord {
  std::vector<CLMControl*> popups;
};

class CLMFrame : public CLMControl {
 public:
  CLMFrame();
  ~CLMFrame() override;

  // ---- Control operations, as the frame does them ----------------------------------------------------------
  void DetachMessageLoop() override;
  void GetWindowRect(RECT* pRect) override;
  void Show(int nShow) override;
  void Enable(int nEnable) override;
  HWND GetHwnd() override;
  void OnPaint(CLMPaintSignalArgs* pArgs) override;
  void OnMouseLeave(CLMMouseSignalArgs* pArgs) override;
  void OnSize(CLMSizeSignalArgs* pArgs) override;
  int OnLButtonDown(CLMMouseSignalArgs* pArgs) override;
  int OnKeyDown(CLMKeySignalArgs* pArgs) override;
  void OnSetCursor(CLMSetCursorSignalArgs* pArgs) override;
  void Invalidate(const RECT* pRect, int bErase) override;
  void MoveWindow(const RECT& rc) override;

  // ---- The frame's own, in slot order ----------------------------------------------------------------------
  virtual void Reserved1(int) {}
  virtual void SetBackgroundColor(ARGB color);
  virtual void ShowWindow(int nCmd, HWND hInsertAfter);
  virtual void EndModal(int nResult);
  virtual void SetCaptionHeight(int nPixels) { m_pFrameData->nCaptionHeight = nPixels; }
  virtual int OnLButtonDblClk(CLMMouseSignalArgs*) { return 0; }
  virtual void OnMouseWheel(CLMMouseSignalArgs*) {}
  virtual void OnSized(CLMSizeSignalArgs* pArgs);
  virtual int OnNcHitTest(CLMHitTestSignalArgs*) { return HTCLIENT; }
  virtual void OnWindowPosChanged(CLMSizeSignalArgs*) {}
  virtual void OnWindowPosChanging(CLMSizeSignalArgs*) {}
  virtual void OnClose(CLMCloseSignalArgs* pArgs);
  virtual void OnMoving(CLMMovingSignalArgs*) {}
  virtual void OnTimer(CLMTimerSignalArgs* pArgs);
  virtual void OnGetMinMaxInfo(CLMMinMaxInfoSignalArgs* pArgs);
  virtual BOOL PreTranslateMessage(MSG*) { return FALSE; }
  virtual LRESULT OnUserMessage(CLMSignalArgs*) { return 0; }
  virtual void OnSysCommand(CLMSysCommandSignalArgs* pArgs);
  virtual void OnHotKey(CLMSysCommandSignalArgs* pArgs) { pArgs->m_lResult = 0; }
  virtual void OnHScroll(CLMScrollSignalArgs* pArgs) { pArgs->m_bHandled = 0; }
  virtual void OnVScroll(CLMScrollSignalArgs* pArgs) { pArgs->m_bHandled = 0; }
  virtual void OnNcActivate(CLMActiveSignalArgs* pArgs) { pArgs->m_bResult = 0; }
  virtual void OnActivate(CLMActiveSignalArgs* pArgs) { pArgs->m_bResult = 0; }
  virtual void OnExitSizeMove(CLMExitSizeMoveSignalArgs*) {}
  virtual void OnSetFocus(CLMFocusSignalArgs* pArgs);
  virtual void OnKillFocus(CLMFocusSignalArgs* pArgs);
  virtual void OnWtsSessionChange(CLMWtsSessionChangeSignalArgs*) {}
  virtual void OnCommand(CLMSysCommandSignalArgs* pArgs) { pArgs->m_lResult = 0; }
  virtual void OnRButtonDown(CLMMouseSignalArgs*) {}
  virtual void OnDestroy(CLMSignalArgs*) {}
  virtual BOOL OnIdle() { return FALSE; }
  virtual void SetCapture(CLMControl* pControl);
  virtual void ReleaseCapture();
  virtual void PaintBackground(CLMPaintSignalArgs* pArgs, ARGB color);
  virtual void PaintExtra(CLMPaintSignalArgs*) {}
  virtual void Reserved2(int) {}
  virtual void PaintBorder(CLMPaintSignalArgs* pArgs);
  virtual void PaintBorderRect(CLMPaintSignalArgs* pArgs);

  // ---- Non-virtual -----------------------------------------------------------------------------------------
  // Creates the window (hidden) at the rectangle the frame's layout gives inside the parent's window (the
  // desktop's without parent); class "VocoraWin" unless one is named.
  HWND Create(CLMControl* pParent, const wchar_t* pszText, const wchar_t* pszClass = nullptr);
  HWND CreateWindowImpl(CLMControl* pParent, const RECT& rc, const wchar_t* pszText, DWORD dwStyle,
                        const wchar_t* pszClass);
  int DoModal();
  RECT CenterWindow();
  RECT KeepOnScreen();
  bool IsOnScreen();
  void SetTopMost();
  void SetBorderImages(LMImage* const images[8]);
  // The screen area IsOnScreen and KeepOnScreen hold the frame in (the virtual screen with several monitors).
  static RECT ScreenArea();
  static const std::vector<CLMFrame*>& ModalStack();

  CLMFrameData* FrameData() const { return m_pFrameData; }
  CLMPopupRecord* Popups() const { return m_pPopups; }
  CLMFrameImpl* WindowObject() const { return m_pFrameData->pWindow; }

  CLMSignal m_sigKey;
  CLMSignal m_sigClose;
  CLMSignal m_sigSizeLimits;

 protected:
  CLMFrameData* m_pFrameData;
  CLMPopupRecord* m_pPopups;

 public:
  int m_nBorderImagesFlag = 1;
  ARGB m_dwBorderColor = 0;
  BYTE m_bCaptionDrag = 1;
  int m_nCornerSize = 1;
  // Rounded window corners: cleared by Create, so no window region is ever made.
  BYTE m_bRoundCorner = 1;

 private:
  void UndoModalState();
  bool m_bModalUndone = false;
};

}  // namespace lumo
