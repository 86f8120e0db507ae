/*
 * Turns COM calls and named attributes into operations on one Window core, which the element
 * creates in its constructor and deletes in its destructor. Methods check their arguments, convert
 * sizes and rectangles between the caller's scale and element units, then forward to the core or
 * directly to its HWND. Create makes that HWND, except for the host kind, which is handed one
 * through put_HostWnd and refuses show and style changes. Before an HWND exists, setters that need
 * it fail, or skip the native step when they come from an attribute. Styles reuse the attribute
 * path, so a style entry behaves like the same attribute set by itself.
 */
#pragma once
// The faces of window elements: TWindowPart<I> implements IHBWin over the window core, TPopupPart<I> adds
// IHBPopupWin. A window's location and frame rectangle are screen positions in device pixels; its size is in
// element units like every element's.
#include <win/window.h>

#include "core/Attr.h"
#include "core/ElementImpl.h"
#include "core/Styles.h"
#include "window/Window.h"

namespace hb {

template <class I>
class TWindowPart : public TFramePart<I> {
 public:
  // The core receives `this` while the derived class is still unconstructed, so a virtual call
  // made at that point would not reach the final class.
  TWindowPart(const Kind* kind, WindowKind windowKind) : TFramePart<I>(kind) {
    this->window_ = new Window(this, windowKind);
  }

  Window* Win() const { return this->window_; }

  // ---- IHBElement and IHBFrame members of a window ----
  STDMETHODIMP Destroy() override {
    if (!this->Alive())
      return E_FAIL;
    Win()->OnRootDestroy();
    return S_OK;
  }
  STDMETHODIMP get_Hidden(BOOL* hidden) override {
    if (!hidden)
      return E_POINTER;
    *hidden = !Win()->Visible();
    return S_OK;
  }

  // The parent only decides the native owner; without one, or when it has no window, the new
  // window is unowned. OnCreated comes last, so for kinds other than host it runs with the HWND in
  // place.
  HRESULT CreateCore(IHBElement* parent, INVData* initData) {
    if (!this->Alive())
      return E_FAIL;
    HWND owner = nullptr;
    if (parent) {
      Element* p = CoreOf(parent);
      Window* w = p ? p->WindowOf() : nullptr;
      owner = w ? w->Hwnd() : nullptr;
      // Ownership is between top-level windows, so a child HWND, such as a host control inside a
      // dialog, is replaced by its root.
      if (owner)
        owner = GetAncestor(owner, GA_ROOT) ? GetAncestor(owner, GA_ROOT) : owner;
    }
    if (!Win()->IsHost() && !Win()->CreateHwnd(owner))
      return E_FAIL;
    this->OnCreated(initData);
    return S_OK;
  }
  STDMETHODIMP Create(IHBElement* parent, INVData* initData) override { return CreateCore(parent, initData); }

  STDMETHODIMP LoadAttributes(INVData* attributes) override {
    HRESULT hr = this->LoadAttributesCore(attributes);
    // Tested after the load, because the attributes may set a position or change the size that is
    // being centred.
    if (SUCCEEDED(hr) && !Win()->PositionSet())
      Win()->CenterOn(nullptr);
    return hr;
  }

  HRESULT GetLocation(POINT* location) override {
    if (!location)
      return E_POINTER;
    // With no HWND the answer is 0,0 and still S_OK.
    RECT r{0, 0, 0, 0};
    if (Win()->Hwnd())
      GetWindowRect(Win()->Hwnd(), &r);
    *location = POINT{r.left, r.top};
    return S_OK;
  }
  HRESULT PutLocation(LONG x, LONG y) override {
    Win()->SetScreenPos(x, y);
    return S_OK;
  }
  HRESULT GetSizeCore(SIZE* size) override {
    if (!size)
      return E_POINTER;
    // A host reports the full rectangle of the HWND it was given, frame included, while other
    // kinds report the client area. GetWindowRect yields pixels, so they become units unless the
    // caller works in pixels.
    if (Win()->IsHost()) {
      RECT r{0, 0, 0, 0};
      if (Win()->Hwnd())
        GetWindowRect(Win()->Hwnd(), &r);
      *size = SIZE{Width(r), Height(r)};
      if (!CallerInPixels())
        *size = SIZE{ToUnits(size->cx), ToUnits(size->cy)};
      return S_OK;
    }
    *size = OutSize(Win()->ClientSizeUnits());
    return S_OK;
  }
  HRESULT PutSizeCore(SIZE size) override {
    // Zero is allowed: 0 by 0 passes, while -1 by 10 is refused before size_ or the window
    // changes.
    if (size.cx < 0 || size.cy < 0)
      return E_INVALIDARG;
    this->size_ = InSize(size);
    this->sizeSet_ = true;
    Win()->SetSizeUnits(this->size_);
    return S_OK;
  }
  HRESULT PutFrameRect(RECT rect) override {
    if (rect.right < rect.left || rect.bottom < rect.top)
      return E_INVALIDARG;
    Win()->SetScreenRect(rect);
    return S_OK;
  }
  HRESULT PutHidden(BOOL hidden) override { return ShowWindowCore(hidden ? SW_HIDE : SW_SHOW); }
  // The result of ::ShowWindow is the earlier visibility, not success, so it is dropped. PutHidden
  // comes through here too, so hiding before creation fails and is not remembered.
  HRESULT ShowWindowCore(int command) override {
    if (!Win()->Hwnd() || Win()->IsHost())
      return E_FAIL;
    ::ShowWindow(Win()->Hwnd(), command);
    return S_OK;
  }
  HRESULT PutAlpha(BYTE alpha) override {
    Win()->SetOpacity(alpha);
    return S_OK;
  }

  // A known name returns true even when its value does not parse; the value is then ignored and
  // the old state stays. False comes only from the base class.
  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    LONG a = 0, b = 0;
    bool flag = false;
    RECT r{};
    if (name == L"caption"sv || name == L"title"sv) {
      if (Win()->Hwnd())
        SetWindowTextW(Win()->Hwnd(), v.c_str());
    } else if (name == L"layeredStyle"sv) {
      ApplyLayeredStyle(v);
    } else if (name == L"layered"sv) {
      if (ParseBool(v, &flag))
        Win()->SetLayered(flag);
    } else if (name == L"topmost"sv) {
      if (ParseBool(v, &flag) && Win()->Hwnd())
        SetWindowPos(Win()->Hwnd(), flag ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    } else if (name == L"toolwindow"sv) {
      if (ParseBool(v, &flag) && Win()->Hwnd()) {
        LONG ex = GetWindowLongW(Win()->Hwnd(), GWL_EXSTYLE);
        SetWindowLongW(Win()->Hwnd(), GWL_EXSTYLE, flag ? (ex | WS_EX_TOOLWINDOW) : (ex & ~LONG(WS_EX_TOOLWINDOW)));
      }
    } else if (name == L"border"sv) {
      if (ParseRect(v, &r))
        Win()->border = r;
    } else if (name == L"ncArea"sv) {
      if (ParseRect(v, &r))
        Win()->ncArea = r;
    } else if (name == L"resizable"sv) {
      if (ParseBool(v, &flag))
        Win()->resizable = flag;
    } else if (name == L"alpha"sv) {
      // The range test comes before the cast, since BYTE(256) would wrap to 0 and make the window
      // fully transparent.
      if (ParseInt(v, &a) && a >= 0 && a <= 255)
        Win()->SetOpacity(BYTE(a));
    } else if (name == L"pos"sv || name == L"location"sv) {
      if (ParsePair(v, &a, &b))
        Win()->SetScreenPos(a, b);
    } else if (name == L"size"sv || name == L"width"sv || name == L"height"sv) {
      // The base goes first because the core is then given the whole of size_, not the text parsed
      // here. If the base refuses, the window is left untouched.
      if (!TFramePart<I>::ApplyAttribute(name, v))
        return false;
      Win()->SetSizeUnits(this->size_);
    } else {
      return TFramePart<I>::ApplyAttribute(name, v);
    }
    return true;
  }

  void ApplyLayeredStyle(const std::wstring& name) {
    Win()->layeredStyle = name;
    // An empty name ends layering but does not undo attributes that an earlier style applied.
    if (name.empty()) {
      Win()->SetLayered(false);
      return;
    }
    // A style's own `layered` entry is skipped, since a non-empty name switches layering on below,
    // even when no such style is found.
    if (const Style* s = FindStyle(name))
      for (auto& [k, val] : s->attributes)
        if (k != L"layered")
          ApplyAttribute(k, val);
    Win()->SetLayered(true);
  }

  std::wstring DumpDetail() override {
    wchar_t caption[256] = L"";
    if (Win()->Hwnd() && !Win()->IsHost())
      GetWindowTextW(Win()->Hwnd(), caption, 256);
    return caption;
  }

  // ---- IHBWin ----
  STDMETHODIMP get_hWnd(HWND* hwnd) override {
    if (!hwnd)
      return E_POINTER;
    *hwnd = Win()->Hwnd();
    // Having no HWND is not an error: the caller gets null with S_FALSE.
    return *hwnd ? S_OK : S_FALSE;
  }
  STDMETHODIMP put_HostWnd(HWND hwnd) override {
    if (!Win()->IsHost())
      return E_FAIL;
    // Null is accepted and detaches the host from its HWND.
    if (hwnd && !IsWindow(hwnd))
      return E_INVALIDARG;
    Win()->SetHostHwnd(hwnd);
    return S_OK;
  }
  STDMETHODIMP get_Caption(BSTR* caption) override {
    if (!caption)
      return E_POINTER;
    // Text beyond 1023 characters is cut, as the buffer also holds the terminator.
    wchar_t text[1024] = L"";
    if (Win()->Hwnd())
      GetWindowTextW(Win()->Hwnd(), text, 1024);
    return CopyOut(text, caption);
  }
  STDMETHODIMP put_Caption(LPCWSTR caption) override {
    if (!Win()->Hwnd())
      return E_FAIL;
    SetWindowTextW(Win()->Hwnd(), caption ? caption : L"");
    return S_OK;
  }
  STDMETHODIMP CloseWindow(LONG code) override { return Win()->Close(code); }
  STDMETHODIMP DestroyWnd() override { return Destroy(); }
  STDMETHODIMP get_CloseCode(LONG* code) override {
    if (!code)
      return E_POINTER;
    *code = Win()->CloseCode();
    return S_OK;
  }
  STDMETHODIMP ModifyStyle(DWORD remove, DWORD add, UINT flags) override { return Modify(GWL_STYLE, remove, add, flags); }
  STDMETHODIMP ModifyStyleEx(DWORD remove, DWORD add, UINT flags) override {
    // The core keeps its own layered flag, so it is told before the style bit changes. Add is
    // tested first to agree with Modify, where an added bit wins over a removed one.
    if (add & WS_EX_LAYERED)
      Win()->SetLayered(true);
    else if (remove & WS_EX_LAYERED)
      Win()->SetLayered(false);
    return Modify(GWL_EXSTYLE, remove, add, flags);
  }
  STDMETHODIMP get_Border(RECT* border) override {
    if (!border)
      return E_POINTER;
    *border = OutRect(Win()->border);
    return S_OK;
  }
  STDMETHODIMP put_Border(RECT border) override {
    Win()->border = InRect(border);
    return S_OK;
  }
  STDMETHODIMP get_WindowAlpha(BYTE* alpha) override {
    if (!alpha)
      return E_POINTER;
    *alpha = Win()->Opacity();
    return S_OK;
  }
  STDMETHODIMP put_WindowAlpha(BYTE alpha) override {
    Win()->SetOpacity(alpha);
    return S_OK;
  }
  STDMETHODIMP put_LayeredStyle(LPCWSTR name) override {
    std::wstring n = name ? name : L"";
    // An unknown name is still stored and turns layering on; S_FALSE tells the caller that no
    // attributes came with it.
    if (!n.empty() && !FindStyle(n)) {
      ApplyLayeredStyle(n);
      return S_FALSE;
    }
    ApplyLayeredStyle(n);
    return S_OK;
  }
  STDMETHODIMP get_LayeredStyle(BSTR* name) override { return CopyOut(Win()->layeredStyle, name); }
  STDMETHODIMP put_TopMost(BOOL topMost) override {
    if (!Win()->Hwnd() || Win()->IsHost())
      return E_FAIL;
    SetWindowPos(Win()->Hwnd(), topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return S_OK;
  }
  STDMETHODIMP get_HoverElement(IHBElement** element) override {
    if (!element)
      return E_POINTER;
    Element* h = Win()->Hover();
    *element = h ? h->Face() : nullptr;
    // The caller receives its own reference and must release it.
    if (*element)
      (*element)->AddRef();
    return *element ? S_OK : S_FALSE;
  }
  STDMETHODIMP SetFocusElement(IHBElement* element) override {
    Element* e = element ? CoreOf(element) : nullptr;
    // Focus can only go to an element of this window's own tree; null is passed on as no element.
    if (element && (!e || e->Root() != this))
      return E_INVALIDARG;
    Win()->SetFocusTo(e);
    return S_OK;
  }
  STDMETHODIMP CenterWindow(HWND center) override {
    Win()->CenterOn(center);
    return S_OK;
  }

 protected:
  // This runs before the base destructors, so code in them must not use window_.
  ~TWindowPart() override { delete this->window_; }

 private:
  HRESULT Modify(int index, DWORD remove, DWORD add, UINT flags) {
    HWND h = Win()->Hwnd();
    if (!h || Win()->IsHost())
      return E_FAIL;
    LONG old = GetWindowLongW(h, index);
    // Removal comes before adding: old 6, remove 2, add 1 gives 5, and a bit named in both ends up
    // set.
    LONG now = LONG((DWORD(old) & ~remove) | add);
    if (now != old)
      SetWindowLongW(h, index, now);
    // Windows caches frame data, so a caller changing frame styles passes SWP_FRAMECHANGED here.
    // The zero position and size are ignored because of the NOMOVE and NOSIZE flags.
    if (flags)
      SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return S_OK;
  }
};

// Adds the modal run and the layered switch for kinds that have them; the state stays in the core.
template <class I>
class TPopupPart : public TWindowPart<I> {
 public:
  using TWindowPart<I>::TWindowPart;

  STDMETHODIMP_(LONG) DoModal(HWND owner, LONG flags) override { return this->Win()->DoModal(owner, flags); }
  STDMETHODIMP EndModal(LONG code) override {
    // Outside a modal run the code is discarded and S_FALSE returned, so a late second call does
    // not reach the core.
    if (!this->Win()->InModal())
      return S_FALSE;
    this->Win()->EndModal(code);
    return S_OK;
  }
  STDMETHODIMP get_InModal(BOOL* modal) override {
    if (!modal)
      return E_POINTER;
    *modal = this->Win()->InModal();
    return S_OK;
  }
  STDMETHODIMP put_Layered(BOOL layered) override {
    this->Win()->SetLayered(layered != FALSE);
    return S_OK;
  }
  STDMETHODIMP get_Layered(BOOL* layered) override {
    if (!layered)
      return E_POINTER;
    *layered = this->Win()->Layered();
    return S_OK;
  }
};

}  // namespace hb
