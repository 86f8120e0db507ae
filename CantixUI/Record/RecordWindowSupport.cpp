/*
 * Collects what the record windows share: access to the common status manager, creation and
 * painting of layered popups, and small wrappers for click events and check buttons. A popup is
 * created once with its owner object attached, then its picture is replaced as a whole from a
 * memory DC.
 */
#include "Record/RecordWindowSupport.h"

#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <win/gdi.h>

namespace record {

// Lookup, creation and registration happen under one lock, so two callers cannot both create a
// manager. Null when creation fails.
IStatusMgrHost* TakeStatusMgr() {
  GlobalCommonClass* registry = GlobalCommonClass::GetInstance();
  registry->GetLock().Lock();
  auto* manager = static_cast<IStatusMgrHost*>(registry->FindGlobalClass(GlobalCommonClass::kStatusMgr));
  if (!manager && CreateStatusMgrHost(&manager) && manager)
    registry->SetGlobalClass(GlobalCommonClass::kStatusMgr, manager);
  registry->GetLock().Unlock();
  return manager;
}

std::wstring ElementName(IHBElement* element) {
  return Util::HB::ElementName(element).GetString();
}

void LogAssert(const wchar_t* file, int line, const wchar_t* operation) {
  hbwrapper::LogAssert(file, line, operation);
}

HWND CreateLayeredPopup(const wchar_t* name, WNDPROC proc, HWND parent, const RECT& rect, void* self) {
  WNDCLASSEXW wc{};
  // The class is registered only the first time; later popups of the same name reuse it and its
  // window procedure.
  if (!GetClassInfoExW(nullptr, name, &wc)) {
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
  }
  const DWORD ex = WS_EX_LAYERED | WS_EX_TOOLWINDOW;
  HWND hwnd = CreateWindowExW(ex, name, name, WS_POPUP, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, parent, nullptr, nullptr, nullptr);
  if (!hwnd)
    return nullptr;
  // Set only after CreateWindowExW returns, so the procedure finds no object during the creation
  // messages and must cope with null.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  SetWindowLongW(hwnd, GWL_EXSTYLE, GetWindowLongW(hwnd, GWL_EXSTYLE) | ex);
  EnableWindow(hwnd, FALSE);  // never takes the mouse or the keyboard
  return hwnd;
}

bool PushLayered(HWND hwnd, HDC memDC) {
  RECT r{};
  ::GetClientRect(hwnd, &r);
  SIZE size{r.right - r.left, r.bottom - r.top};
  POINT src{0, 0};
  // Uses the alpha of each pixel, with 255 adding no further transparency. The colours in memDC
  // must be premultiplied by it.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  return UpdateLayeredWindow(hwnd, nullptr, nullptr, &size, memDC, &src, 0, &blend, ULW_ALPHA) != FALSE;
}

HRESULT ClickTarget(tagBaseArg* arg, IHBFrame* frame, const wchar_t* file, int line, std::wstring* name) {
  if (!arg) {
    LogAssert(file, line, L"NULL != pArg");
    return E_FAIL;
  }
  // S_FALSE also passes SUCCEEDED, so callers must compare with S_OK before using the name, which
  // is written only then.
  if (arg->uMsg != HBMSG_CLICK)
    return S_FALSE;
  if (!frame) {
    LogAssert(file, line, L"pTargetFrame");
    return E_FAIL;
  }
  *name = ElementName(frame);
  return S_OK;
}

int IsChecked(IHBCheckButton* button) {
  // A null button reads as unchecked.
  BOOL checked = FALSE;
  if (button)
    button->get_Checked(&checked);
  return checked ? 1 : 0;
}

void SetChecked(IHBCheckButton* button, int checked) {
  if (button)
    button->put_Checked(checked ? TRUE : FALSE);
}

}  // namespace record
