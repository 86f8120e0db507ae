#pragma once
// The windowless control base of lumo: a tree of controls (children in z-order, later ones on top) with
// rectangles in the hosting frame's client coordinates, anchored layout, mouse routing with hover, press and
// capture, keyboard focus kept in the root, tab order, radio groups, tooltips and skin application.
// A parent owns and deletes its children. A deleted control clears what its ancestors and frame still point
// at (hovered, focused, pressed, capture, tab orders, radio groups) and leaves its parent's list.
// UI thread only.
#include <win/gdi.h>
#include <win/window.h>

#include <deque>
#include <map>
#include <vector>

#include "lumo/LMSignal.h"
#include "lumo/LMSignalArgs.h"

namespace lumo {

class CLMControl;
class CLMToolTip;
class LMImage;

class CLMWidget {
 public:
  virtual ~CLMWidget() = default;
};

template <class T>
class CWindowTool {};

// Anchoring of a control inside its parent.
struct CLMLayout {
  int nHorzMode = 0;  // 0: edges; otherwise centre on left (1 on both axes: centred in the parent)
  int nLeft = 0;
  BYTE bHasLeft = 0;
  int nRight = 0;
  BYTE bHasRight = 0;
  int nWidth = 0;
  BYTE bHasWidth = 0;
  int nVertMode = 0;
  int nTop = 0;
  BYTE bHasTop = 0;
  int nBottom = 0;
  BYTE bHasBottom = 0;
  int nHeight = 0;
  BYTE bHasHeight = 0;

  // A box of the given size, its left or (`fromRight`) right edge and its top at the given distances.
  static CLMLayout Fixed(int side, int top, int width, int height, bool fromRight = false) {
    CLMLayout l;
    (fromRight ? l.nRight : l.nLeft) = side;
    (fromRight ? l.bHasRight : l.bHasLeft) = 1;
    l.nTop = top;
    l.bHasTop = 1;
    l.nWidth = width;
    l.bHasWidth = 1;
    l.nHeight = height;
    l.bHasHeight = 1;
    return l;
  }
};

struct CLMTabOrder {
  std::vector<CLMControl*> controls;
  int nIndex = -1;
};

struct CLMControlData {
  CLMControl* pParent = nullptr;
  CLMLayout layout;
  RECT rc{0, 0, 0, 0};
  int nVisible = 1;
  int nEnabled = 1;
  int nFocusable = 0;
  int nSkinned = 1;
  std::deque<CLMControl*> children;
  CLMTabOrder* pTabOrder = nullptr;
  std::map<DWORD, CLMControl*> radioGroups;
  CLMControl* pHovered = nullptr;
  CLMControl* pFocused = nullptr;
  CLMControl* pPressed = nullptr;
  HWND hWnd = nullptr;
  LOGFONTW font{};
  ~CLMControlData() { delete pTabOrder; }
};

// How skins reach controls (the library's implementation comes with the skin).
class IThemeProvider {
 public:
  virtual ~IThemeProvider() = default;
  virtual int LoadSkinResource(UINT nResourceId) = 0;
  virtual int LoadSkinFile(const wchar_t* pszFolder, const wchar_t* pszFile) = 0;
  virtual int ApplyToControl(CLMControl* pControl) = 0;
  virtual CLMControl* CreateControl(const wchar_t* pszName, const wchar_t* pszClass) = 0;
  virtual CLMControl* CreateNamedControl(const wchar_t* pszName) = 0;
  virtual LMImage* GetNamedImage(const wchar_t* pszName) = 0;
  virtual LMImage* GetImage(UINT nId) = 0;
};

class CLMControl : public CLMWidget, public CWindowTool<CLMControl> {
 public:
  CLMControl();
  CLMControl(const CLMControl&) = delete;
  CLMControl& operator=(const CLMControl&) = delete;
  ~CLMControl() override;

  // ---- Virtual operations, in slot order -------------------------------------------------------------------
  virtual void OnAttached() {}
  virtual void DetachMessageLoop() {}
  virtual void SetLayout(const CLMLayout& layout, int bRedraw);
  virtual void GetWindowRect(RECT* pRect);
  virtual void Show(int nShow);
  virtual void Enable(int nEnable);
  virtual HWND GetHwnd();
  virtual bool HasChildWindow() { return false; }
  virtual void OnPaint(CLMPaintSignalArgs* pArgs);
  virtual void OnMouseMove(CLMMouseSignalArgs* pArgs);
  virtual void OnMouseEnter(CLMMouseSignalArgs* pArgs);
  virtual void OnMouseLeave(CLMMouseSignalArgs* pArgs);
  virtual void OnSize(CLMSizeSignalArgs* pArgs);
  virtual int OnLButtonDown(CLMMouseSignalArgs* pArgs);
  virtual int OnLButtonUp(CLMMouseSignalArgs* pArgs);
  virtual int OnKeyDown(CLMKeySignalArgs* pArgs);
  virtual int OnKeyUp(CLMKeySignalArgs* pArgs);
  virtual int OnChar(CLMKeySignalArgs* pArgs);
  virtual void SetFocus();
  virtual void KillFocus() {}
  virtual void OnSetCursor(CLMSetCursorSignalArgs* pArgs);
  virtual void OnCaptureChanged(CLMCaptureSignalArgs* pArgs);
  virtual int OnImeChar(CLMKeySignalArgs* pArgs);
  virtual void Invalidate(const RECT* pRect, int bErase);
  virtual void CalcLayoutRect(RECT* pOut, const RECT& rcParent, const CLMLayout& layout);
  virtual CLMControl* FocusPrev();
  virtual CLMControl* FocusNext();
  virtual void MoveWindow(const RECT& rc);

  // ---- Tree ------------------------------------------------------------------------------------------------
  // The parent takes ownership; the child's layout is set before, on the detached child.
  static void AddChild(CLMControl* pChild, CLMControl* pParent);
  void DeleteChildren();
  bool IsEnabledInTree();
  int ApplyTheme(IThemeProvider* pProvider, int bRecursive);
  // Empty text removes the tooltip.
  void SetToolTipText(const wchar_t* pszText);
  // On a radio box (group id and checked state given by it): checks it in the container's group.
  void SelectRadioInGroup(CLMControl* pContainer);
  CLMControl* GetRoot();

  CLMControlData* Data() const { return m_pData; }
  CLMToolTip* GetToolTip() const { return m_pToolTip; }
  // Radio-box state the group selection works on (the radio box sets its group id and reads these).
  DWORD m_dwRadioGroup = 0;
  int m_nChecked = 0;
  int m_nVisualState = 0;

  wchar_t m_szName[64] = {};
  wchar_t m_szClassName[64] = {};
  wchar_t m_szText3[64] = {};

 protected:
  CLMToolTip* m_pToolTip = nullptr;
  CLMControlData* m_pData = nullptr;

 private:
  void ReleasePressedChain();
  CLMControl* WalkTabOrder(bool forward);
  void SetRadioState(int nChecked, int nVisualState);
  void ForgetFromAncestors();
};

}  // namespace lumo
