#pragma once
// The base class of every top-level window of the client library and of the updater. It builds one engine window
// from a named layout (or binds one inside a parent element), owns the window pointer, subscribes the window's
// close, destroy and position messages to virtual handlers, keeps the window on the virtual screen while it
// moves, optionally joins it to the magnetic window group (CantixHBWrapper/PWHBMagWindow.h), and forwards size,
// location, styles, alpha and the modal run to the engine window. Every forward does nothing (0, an empty
// rectangle, a zero size) while no window is held.
//
// Derived windows create their engine window, then call InitializeListaner (their override calls this one first,
// then subscribes its own handlers through m_eventHelper / m_messageHelper, with members of the derived class).
// Handlers are called as virtual calls. Closing: event 256 asks OnUserClose (0 keeps the window); event 257 (or
// Destroy) removes every subscription and drops the window pointer; the wrapper may then be created again.
// UI thread only.
#include <CantixHBWrapper/CreateHBObjectByXtml.h>
#include <CantixHBWrapper/HBEventListenerHelper.h>
#include <CantixHBWrapper/HBMessageListenerHelper.h>
#include <CantixHBWrapper/PWHBTimerWindow.h>
#include <HB/HB.h>
#include <win/cstring.h>
#include <win/window.h>

class CPWHBWindow : public CPWHBTimerWindow {
 public:
  CPWHBWindow();
  CPWHBWindow(const CPWHBWindow&) = delete;
  CPWHBWindow& operator=(const CPWHBWindow&) = delete;
  ~CPWHBWindow() override;

  // ---- virtual operations, in their order ----
  virtual void Create(HWND parent);
  virtual void Destroy();
  virtual void ShowWindow(int command);
  // Message handlers: (record, handled, result, default) as the engine's listener has them.
  virtual HRESULT OnHBMsg_Size(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  virtual HRESULT OnHBMsg_ExitSizeMove(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  virtual HRESULT OnHBMsg_ShowWindow(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  virtual HRESULT OnHBMsg_SysCommond(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  virtual HRESULT OnHBMsg_Commond(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  virtual HRESULT OnHBMsg_GetMinMaxInfo(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  virtual HRESULT OnHBMsg_NcHitTest(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  virtual HRESULT OnHBMsg_NCLButtonDblClick(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  virtual HRESULT OnHBMsg_PosChanged(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  virtual HRESULT OnHBMsg_MouseEnter(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  virtual HRESULT OnHBMsg_MouseLeave(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  virtual HRESULT OnHBPreMsg_MouseWheel(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  // Start and end of a drag of the magnetic group.
  virtual HRESULT OnHBMsg_NCLButtonDown(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  virtual HRESULT OnHBMsg_NCLButtonUp(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  // Magnetic sizing: wParam the WMSZ_ edge, lParam the RECT* (changed in place).
  virtual HRESULT OnHBMsg_Sizing(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  // Keep on screen, then magnetic moving: lParam the WINDOWPOS* (changed in place).
  virtual HRESULT OnHBMsg_PosChanging(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  // Event 256: sets "bCancelClose" = 1 in the data when OnUserClose answers 0.
  virtual HRESULT OnHBEvent_Close(INVData* data);
  // Event 257 (and Destroy): subscriptions removed, the window pointer dropped, the parent forgotten.
  virtual HRESULT OnHBEvent_Destroy(INVData* data);
  // Subscribes 912 → OnHBMsg_PosChanging, 256 → OnHBEvent_Close, 257 → OnHBEvent_Destroy.
  virtual void InitializeListaner();
  // 1 lets the window close.
  virtual BOOL OnUserClose();

  // ---- creation and binding ----
  // The window of layout reference `xtml`, owned by `parent` (through an engine host window; null: none).
  void CreateByXtml(HWND parent, const wchar_t* xtml, bool keepOnScreen = true, bool unused = false);
  // The same, the keep-on-screen flag left as it is; a root that is no window leaves the pointer null.
  void CreateByXtml2(HWND parent, const wchar_t* xtml);
  // Binds the window element `name` inside `parent`; the parent's HWND becomes the parent handle.
  BOOL AttachToElementByName(IHBFrame* parent, const wchar_t* name, bool keepOnScreen);
  operator IHBWin*() const { return m_pWnd; }
  BOOL IsWindow() const { return m_pWnd != nullptr; }
  void CloseWindow();

  // ---- forwards to the engine window ----
  HWND GetHMainWindow() const;
  HWND GetHLayerWindow() const;
  BOOL GetHidden() const;
  void GetClientRect(RECT* rect) const;
  BOOL GetWindowRect(RECT* rect) const;
  void MoveWindow(RECT* rect);
  void SetLocation(POINT location);
  void GetLocation(POINT* location) const;
  SIZE GetSize() const;
  void SetSize(SIZE size);
  void SetMinSize(SIZE size);
  RECT GetBorder() const;
  void SetBorder(RECT border);
  RECT GetNcArea() const;
  void SetNcArea(RECT area);
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags);
  void LockUpdate();
  void UnlockUpdate();
  void SetWndAlpha(BYTE alpha);
  void SetLayered(BOOL layered);
  void SetBackground(CStringW& picture);
  void ShowFloatingWnd(int x, int y);
  // Win32 calls to the main HWND; messages from WM_USER up are asserted (the engine cannot hand them to a
  // listener) and sent all the same.
  LRESULT SendMessageW(UINT msg, WPARAM wParam, LPARAM lParam);
  BOOL PostMessageW(UINT msg, WPARAM wParam, LPARAM lParam);
  // The work area of the monitor nearest to the window (unchanged when that cannot be read).
  void GetWorkArea(RECT& area) const;

  // ---- modal run and placement ----
  // The engine's modal run with (parent handle, flag); E_FAIL for a window that cannot run modally.
  long DoModal(int flag);
  // Centres `window` on `center` (null: its parent for a child, else its owner; then the work area).
  static BOOL CenterWindow(HWND window, HWND center);
  void SetAeroType(int type);
  int GetAeroType() const { return m_nAeroType; }

  // ---- magnetic group ----
  void SetMagneticlyWindow();
  void SetMainMagneticlyWindow();
  void UpdateMagneticWindowPos();
  BOOL IsMagneticly() const { return m_bMagneticly; }
  HWND GetParentHwnd() const { return m_hParent; }

 protected:
  void InitMagneticlyWindow();
  void OnDragBegin();
  void OnDragEnd();

  CHBEventListenerHelper<CPWHBWindow> m_eventHelper;
  CHBMessageListenerHelper<CPWHBWindow> m_messageHelper;
  HWND m_hParent = nullptr;
  BOOL m_bMagneticly = FALSE;
  int m_nAeroType = 0;
  bool m_bKeepOnScreen = true;
  IHBWin* m_pWnd = nullptr;
};
