// The window kinds: standard, popup, floating and the host of a foreign HWND.
#include "core/Kinds.h"
#include "window/WindowElement.h"

namespace hb {
namespace {

// Both interface bases bring their own IUnknown methods, so one set of overrides here serves the
// two and keeps a single reference count for the object.
class StandardWindow : public TPopupPart<IHBStandardWin>, public IHBNcWin {
 public:
  explicit StandardWindow(const Kind* kind) : TPopupPart(kind, WindowKind::kStandard) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return TPopupPart::QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefCore(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseCore(); }
  // The cast matters: the second base lies at another address within the object, so returning
  // plain `this` as void* would give callers the wrong vtable.
  void* QueryExtra(REFIID riid) override { return riid == IID_IHBNcWin ? static_cast<IHBNcWin*>(this) : nullptr; }

  // These three share ShowWindowCore, so they return E_FAIL until the HWND exists.
  STDMETHODIMP Minimize() override { return ShowWindowCore(SW_MINIMIZE); }
  STDMETHODIMP Maximize() override { return ShowWindowCore(SW_MAXIMIZE); }
  STDMETHODIMP Restore() override { return ShowWindowCore(SW_RESTORE); }
  STDMETHODIMP put_Resizable(BOOL resizable) override {
    Win()->resizable = resizable != FALSE;
    return S_OK;
  }
  STDMETHODIMP get_NcArea(RECT* area) override {
    if (!area)
      return E_POINTER;
    *area = OutRect(Win()->ncArea);
    return S_OK;
  }
  STDMETHODIMP put_NcArea(RECT area) override {
    // Stored in element units; get_NcArea converts back to the caller's scale.
    Win()->ncArea = InRect(area);
    return S_OK;
  }
};

class PopupWindow : public TPopupPart<IHBPopupWin> {
 public:
  explicit PopupWindow(const Kind* kind) : TPopupPart(kind, WindowKind::kPopup) {}
};

class FloatingWindow : public TPopupPart<IHBFloatingWin> {
 public:
  explicit FloatingWindow(const Kind* kind) : TPopupPart(kind, WindowKind::kFloating) {}

  STDMETHODIMP ShowFloatingWnd(LONG x, LONG y) override {
    if (!Win()->Hwnd())
      return E_FAIL;
    // Position is in screen pixels, with no unit conversion. The window appears on top at its
    // current size without taking activation from the active window.
    SetWindowPos(Win()->Hwnd(), HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    return S_OK;
  }
  STDMETHODIMP put_AutoHide(BOOL autoHide) override {
    Win()->autoHide = autoHide != FALSE;
    return S_OK;
  }
  // The result is false on each path, so hiding the window does not claim the message.
  bool DefaultMessage(tagBaseArg& arg, LRESULT* result) override {
    // An auto-hiding floating window goes when the pointer leaves it.
    if (arg.uMsg == HBMSG_MOUSELEAVE && Win()->autoHide && Win()->Hwnd()) {
      POINT p = HBArgPoint(&arg);
      RECT r;
      GetWindowRect(Win()->Hwnd(), &r);
      // A leave alone is not enough. With the window at 100,100 to 300,200, a point at 310,150
      // hides it, while 200,150 keeps it shown.
      if (!Contains(r, p))
        ::ShowWindow(Win()->Hwnd(), SW_HIDE);
    }
    return false;
  }
};

// Built on TWindowPart directly, so it has no modal run.
class HostWindow : public TWindowPart<IHBWin> {
 public:
  explicit HostWindow(const Kind* kind) : TWindowPart(kind, WindowKind::kHost) {}
};

HRESULT CreateStandard(REFIID iid, void** object) {
  return CreateKind<StandardWindow>(&kStandardWinKind, iid, object);
}
HRESULT CreatePopup(REFIID iid, void** object) {
  return CreateKind<PopupWindow>(&kPopupWinKind, iid, object);
}
HRESULT CreateFloating(REFIID iid, void** object) {
  return CreateKind<FloatingWindow>(&kFloatingWinKind, iid, object);
}
HRESULT CreateHost(REFIID iid, void** object) {
  return CreateKind<HostWindow>(&kHostWinKind, iid, object);
}

}  // namespace

// Three kinds share the name `window` and differ in interface id and factory, so the name alone
// does not identify one. The factories above use these objects before their definitions, so an
// included header must declare them.
const Kind kStandardWinKind{L"window", IID_IHBStandardWin, kKindVisual | kKindWindow, CreateStandard};
const Kind kPopupWinKind{L"window", IID_IHBPopupWin, kKindVisual | kKindWindow, CreatePopup};
const Kind kFloatingWinKind{L"window", IID_IHBFloatingWin, kKindVisual | kKindWindow, CreateFloating};
const Kind kHostWinKind{L"hostwindow", IID_IHBWin, kKindVisual | kKindWindow, CreateHost};

}  // namespace hb
