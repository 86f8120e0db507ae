#pragma once
// Small pieces the recording windows share: the status manager, element names and bindings with their logged
// assertions, and the pre-message listener on a window's root. UI thread.
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/HBSinks.h>
#include <CantixHBWrapper/UtilHB.h>
#include <HB/HB.h>
#include <win/window.h>

#include <string>

class IStatusMgrHost;

namespace record {

// The process's status manager (made on first use under the registry's lock); null when it cannot be made.
IStatusMgrHost* TakeStatusMgr();
// The element's name ("" for none).
std::wstring ElementName(IHBElement* element);
// "Assert failed!! File:<file>, line:<line>, operation:<operation>" at level 4.
void LogAssert(const wchar_t* file, int line, const wchar_t* operation);

// The named child of the window as I; a missing one logs the binding's expression as the assertion.
template <class I>
bool Bind(IHBElement* root, const wchar_t* file, int line, const wchar_t* name, CComPtr<I>& out,
          const wchar_t* member) {
  out.Release();
  if (root && Util::HB::GetElementByName<I>(root, name, out) && out)
    return true;
  std::wstring expression = std::wstring(L"SUCCEEDED(Util::HB::GetElementByName(m_pWnd, _T(\"") + name +
                            L"\") , &" + member + L")) && " + member;
  LogAssert(file, line, expression.c_str());
  return false;
}

// A click-through layered popup (WS_POPUP, WS_EX_LAYERED | WS_EX_TOOLWINDOW forced again after creation,
// disabled) of window class and title `name`, with `self` in its user data for `proc`.
HWND CreateLayeredPopup(const wchar_t* name, WNDPROC proc, HWND parent, const RECT& rect, void* self);
// The object in the window's user data (null before CreateLayeredPopup stored it).
template <class T>
T* LayeredOwner(HWND hwnd) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}
// The whole client area of `hwnd` from the memory DC at (0, 0), per-pixel alpha, constant alpha 255.
bool PushLayered(HWND hwnd, HDC memDC);

// The target of a click record, with the guard logs of a missing record ("NULL != pArg", E_FAIL) or target
// ("pTargetFrame", E_FAIL); S_FALSE for any other record.
HRESULT ClickTarget(tagBaseArg* arg, IHBFrame* frame, const wchar_t* file, int line, std::wstring* name);

// The check state of a check button (0 or 1; 0 without one).
int IsChecked(IHBCheckButton* button);
void SetChecked(IHBCheckButton* button, int checked);

// The window root's pre-message listener of `owner`, bound to `member`.
template <class T, class M>
void ListenPreMessages(CHBMessageListenerPtr<T>& listener, T* owner, IUnknown* root,
                       HRESULT (M::*member)(IHBFrame*, tagBaseArg*, BOOL*, LRESULT*, BOOL*)) {
  listener.Create(owner);
  listener.SetPreMessage(owner, member);
  if (CComQIPtr<IHBMessageSupporter> supporter{root})
    supporter->AddMessageListener(listener.get());
}
template <class T>
void StopPreMessages(CHBMessageListenerPtr<T>& listener, IUnknown* root) {
  if (!listener.get())
    return;
  listener.ClearPreMessage();
  if (CComQIPtr<IHBMessageSupporter> supporter{root})
    supporter->RemoveMessageListener(listener.get());
}

}  // namespace record
