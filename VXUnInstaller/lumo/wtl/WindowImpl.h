#pragma once
// Window objects: a C++ object behind a window, reached from the window procedure (the window's property stands
// for the thunk), with the previous procedure (DefWindowProcW, or the system class's for a superclass) for what
// the object leaves unhandled, reflection of child notifications and the final-message call after WM_NCDESTROY.
// UI thread only; the object must outlive its window unless OnFinalMessage deletes it.
#include <win/window.h>

#include <string>

namespace lumo::wtl {

// Reflected child notifications arrive at the child as the message + OCM__BASE.
#define OCM__BASE (WM_USER + 0x1c00)

class CWindowImplBase {
 public:
  CWindowImplBase() = default;
  CWindowImplBase(const CWindowImplBase&) = delete;
  CWindowImplBase& operator=(const CWindowImplBase&) = delete;
  virtual ~CWindowImplBase();

  // Registers the class once (its procedure is ours), then creates the window with this object behind it.
  HWND Create(LPCWSTR className, UINT classStyle, HCURSOR cursor, HWND parent, const RECT& rect, LPCWSTR text,
              DWORD style, DWORD exStyle, HMENU idOrMenu = nullptr);
  // Registers `newName` as a superclass of the registered class `baseName`: our procedure, the base's kept as
  // the previous one. FALSE when the base class does not exist.
  BOOL RegisterSuperclass(LPCWSTR baseName, LPCWSTR newName);
  // Puts this object behind an existing window of this thread; its procedure becomes the previous one.
  BOOL SubclassWindow(HWND hWnd);
  HWND UnsubclassWindow();
  BOOL DestroyWindow();

  // TRUE when the message was handled, with its result in lResult. Map ids other than 0 handle nothing.
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD dwMsgMapID) = 0;
  // Called after WM_NCDESTROY, when the window is gone.
  virtual void OnFinalMessage(HWND hWnd) {}

  // The previous window procedure with the current message's window.
  LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam);
  LRESULT DefWindowProc();
  // Sends a child's notification back to that child as uMsg + OCM__BASE; bHandled tells whether there was one.
  LRESULT ReflectNotifications(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
  // A reflected message the child did not handle: DefWindowProcW with the original number.
  static BOOL DefaultReflectionHandler(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);

  static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;
  WNDPROC m_pfnSuperWindowProc = DefWindowProcW;
  const MSG* m_pCurrentMsg = nullptr;

 private:
  static CWindowImplBase* FromWindow(HWND hWnd);
  int m_nDepth = 0;
  bool m_bDestroyed = false;
};

}  // namespace lumo::wtl
