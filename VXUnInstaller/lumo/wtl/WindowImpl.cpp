/*
 * Ties C++ objects to windows through a window property, so that one static procedure can serve
 * them all. Create and SubclassWindow make the tie; after that WindowProc offers each message to
 * the object, then to the default for reflected messages, then to the previous procedure. A parent
 * can send notifications back to the child they came from. The tie ends with WM_NCDESTROY, and
 * OnFinalMessage follows once no message of that window is still being handled.
 */
#include "wtl/WindowImpl.h"

#include <map>
#include <mutex>

namespace lumo::wtl {
namespace {

constexpr const wchar_t* kObjectProp = L"lumo.wtl.object";

// The object whose window is being created on this thread: its first messages arrive before the property is set.
thread_local CWindowImplBase* t_creating = nullptr;

// Previous procedures of superclasses, by class name.
std::map<std::wstring, WNDPROC>& SuperProcs() {
  static auto* m = new std::map<std::wstring, WNDPROC>();
  return *m;
}

struct ChildById {
  int id;
  HWND found;
};

// Returning FALSE ends the enumeration, so the first match wins. EnumChildWindows also visits
// nested children, not just direct ones.
BOOL CALLBACK FindChildById(HWND hWnd, LPARAM lParam) {
  auto* f = reinterpret_cast<ChildById*>(lParam);
  if (GetWindowLongW(hWnd, GWL_ID) == f->id) {
    f->found = hWnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

CWindowImplBase::~CWindowImplBase() {
  // If the window is still alive, its later messages find no object and go to DefWindowProcW
  // instead of reaching a destroyed one.
  if (m_hWnd && IsWindow(m_hWnd))
    RemovePropW(m_hWnd, kObjectProp);
}

CWindowImplBase* CWindowImplBase::FromWindow(HWND hWnd) {
  return static_cast<CWindowImplBase*>(GetPropW(hWnd, kObjectProp));
}

HWND CWindowImplBase::Create(LPCWSTR className, UINT classStyle, HCURSOR cursor, HWND parent, const RECT& rect,
                             LPCWSTR text, DWORD style, DWORD exStyle, HMENU idOrMenu) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // A class that already exists, such as one from RegisterSuperclass, is used as it is; classStyle
  // and cursor then have no effect.
  if (!GetClassInfoExW(nullptr, className, &existing)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = classStyle;
    wc.lpfnWndProc = WindowProc;
    wc.hCursor = cursor;
    wc.lpszClassName = className;
    if (!RegisterClassExW(&wc))
      return nullptr;
  }
  auto it = SuperProcs().find(className);
  m_pfnSuperWindowProc = it == SuperProcs().end() ? DefWindowProcW : it->second;
  // WindowProc clears t_creating at the first message. Restoring the outer value covers nested
  // creation, and also a creation that fails before any message arrives, which would otherwise
  // leave this object to be bound to some later window.
  CWindowImplBase* outer = t_creating;
  t_creating = this;
  HWND hWnd = CreateWindowExW(exStyle, className, text, style, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, parent, idOrMenu, nullptr, nullptr);
  t_creating = outer;
  return hWnd;
}

BOOL CWindowImplBase::RegisterSuperclass(LPCWSTR baseName, LPCWSTR newName) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (GetClassInfoExW(nullptr, newName, &wc))
    return TRUE;
  if (!GetClassInfoExW(nullptr, baseName, &wc))
    return FALSE;
  // The base procedure must be saved before the next line replaces it; Create looks it up by the
  // new class name.
  SuperProcs()[newName] = wc.lpfnWndProc ? wc.lpfnWndProc : DefWindowProcW;
  wc.lpfnWndProc = WindowProc;
  wc.lpszClassName = newName;
  return RegisterClassExW(&wc) != 0;
}

BOOL CWindowImplBase::SubclassWindow(HWND hWnd) {
  // One object has one window and one window one object, so a second tie on either side is
  // refused.
  if (m_hWnd || !IsWindow(hWnd) || FromWindow(hWnd))
    return FALSE;
  m_hWnd = hWnd;
  // Set before the procedure is swapped, so the first message through WindowProc already finds the
  // object.
  SetPropW(hWnd, kObjectProp, this);
  m_pfnSuperWindowProc =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc)));
  if (!m_pfnSuperWindowProc)
    m_pfnSuperWindowProc = DefWindowProcW;
  return TRUE;
}

HWND CWindowImplBase::UnsubclassWindow() {
  HWND hWnd = m_hWnd;
  if (!hWnd)
    return nullptr;
  SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc));
  RemovePropW(hWnd, kObjectProp);
  m_hWnd = nullptr;
  m_pfnSuperWindowProc = DefWindowProcW;
  return hWnd;
}

BOOL CWindowImplBase::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

LRESULT CWindowImplBase::DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcW(m_pfnSuperWindowProc, m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowImplBase::DefWindowProc() {
  // Without arguments this works only while a message is being handled; at other times there is
  // nothing to forward.
  if (!m_pCurrentMsg)
    return 0;
  return DefWindowProc(m_pCurrentMsg->message, m_pCurrentMsg->wParam, m_pCurrentMsg->lParam);
}

LRESULT CWindowImplBase::ReflectNotifications(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  HWND child = nullptr;
  switch (uMsg) {
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
      child = reinterpret_cast<HWND>(lParam);
      break;
    case WM_NOTIFY:
      if (lParam)
        child = *reinterpret_cast<HWND*>(lParam);  // NMHDR::hwndFrom comes first
      break;
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_COMPAREITEM:
    case WM_DELETEITEM:
      // The control's id is in wParam here, and 0 stands for a menu, which has no child window to
      // reflect to.
      if (wParam) {
        ChildById f{static_cast<int>(wParam), nullptr};
        EnumChildWindows(m_hWnd, FindChildById, reinterpret_cast<LPARAM>(&f));
        child = f.found;
      }
      break;
    case WM_PARENTNOTIFY:
      // Only for these two events is lParam a child's handle; for mouse events it holds
      // coordinates.
      if (LOWORD(wParam) == WM_CREATE || LOWORD(wParam) == WM_DESTROY)
        child = reinterpret_cast<HWND>(lParam);
      break;
    default:
      if (uMsg >= 0x0132 && uMsg <= 0x0138)  // the WM_CTLCOLOR family
        child = reinterpret_cast<HWND>(lParam);
      break;
  }
  if (!child || !IsWindow(child)) {
    bHandled = FALSE;
    return 1;
  }
  bHandled = TRUE;
  // OCM__BASE is 0x2000, so WM_COMMAND (0x0111) reaches the child as 0x2111.
  return SendMessageW(child, OCM__BASE + uMsg, wParam, lParam);
}

BOOL CWindowImplBase::DefaultReflectionHandler(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                               LRESULT& lResult) {
  // Takes 0x202B to 0x2210 and strips the base, so 0x2111 becomes 0x0111 again. It calls
  // DefWindowProcW directly, so a superclassed control's own procedure does not see reflected
  // messages in this range.
  if (uMsg < OCM__BASE + WM_DRAWITEM || uMsg > OCM__BASE + WM_PARENTNOTIFY)
    return FALSE;
  lResult = DefWindowProcW(hWnd, uMsg - OCM__BASE, wParam, lParam);
  return TRUE;
}

LRESULT CALLBACK CWindowImplBase::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CWindowImplBase* self = FromWindow(hWnd);
  if (!self && t_creating) {
    self = t_creating;
    // Cleared before the object handles anything, so that windows it creates during this message
    // are not bound to it as well.
    t_creating = nullptr;
    self->m_hWnd = hWnd;
    SetPropW(hWnd, kObjectProp, self);
  }
  if (!self)
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
  MSG msg{hWnd, uMsg, wParam, lParam, 0, {0, 0}};
  // Messages nest when a handler sends another one. m_pCurrentMsg points at this call's local MSG,
  // so the outer pointer must be back in place before returning.
  const MSG* outer = self->m_pCurrentMsg;
  self->m_pCurrentMsg = &msg;
  ++self->m_nDepth;
  LRESULT result = 0;
  BOOL handled = self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result, 0);
  if (!handled && !DefaultReflectionHandler(hWnd, uMsg, wParam, lParam, result))
    result = self->DefWindowProc(uMsg, wParam, lParam);
  self->m_pCurrentMsg = outer;
  if (uMsg == WM_NCDESTROY) {
    RemovePropW(hWnd, kObjectProp);
    self->m_bDestroyed = true;
  }
  // The final call waits for the outermost message of the window (a WM_CLOSE that destroyed it), so the object
  // is never used after it may have deleted itself.
  if (--self->m_nDepth == 0 && self->m_bDestroyed) {
    self->m_bDestroyed = false;
    self->m_hWnd = nullptr;
    self->m_pfnSuperWindowProc = DefWindowProcW;
    self->OnFinalMessage(hWnd);
  }
  return result;
}

}  // namespace lumo::wtl
