// The window core: HWND, procedure, input, painting, closing, the modal run and the move and size loops.
#include "window/Window.h"

#include <Common/DPI.h>
#include <Common/NVObject.h>
#include <Common/NVTimer.h>
#include <PaintKit32/PaintKit.h>
#include <win/clock.h>
#include <win/surface.h>
#include <win/text.h>
#include <win/window.h>

#include <algorithm>
#include <map>

#include "core/Attr.h"
#include "core/Paint.h"
#include "kinds/Animation.h"
#include "util/TestHooks.h"

namespace hb {
namespace {

// Runs a native window for a tree of elements. WindowProc finds the Window for a handle, and Proc
// turns system messages into HBMSG_ messages that Dispatch sends to the root, the hit element or
// the focused one. Painting lays out the tree, draws the damaged part into a canvas and copies it
// to the window surface. Closing runs from Close through the root's Destroy and OnRootDestroy to
// DestroyWindow, and Teardown ends it on WM_NCDESTROY. Handlers may destroy the window in the
// middle of a call, so code after a dispatch holds references and checks state again. The window
// lists have no lock.
constexpr wchar_t kClassName[] = L"HBWindow";
// Handled by its own case in Proc, ahead of the test that forwards messages from WM_USER upwards
// to the root.
constexpr UINT kMsgModalStart = WM_APP + 0x3F01;

// Allocated once and never deleted, so the list can still be used by destructors that run at
// process exit.
std::vector<Window*>& Windows() {
  static auto* w = new std::vector<Window*>();
  return *w;
}

// An entry is made on WM_NCCREATE and erased in Teardown; between the two, FromHwnd finds the
// window.
std::map<HWND, Window*>& ByHwnd() {
  static auto* m = new std::map<HWND, Window*>();
  return *m;
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // This message carries the pointer that CreateHwnd passed as the create parameter. Messages that
  // come before it find no window and go to DefWindowProcW.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    if (cs && cs->lpCreateParams)
      ByHwnd()[hwnd] = static_cast<Window*>(cs->lpCreateParams);
  }
  Window* w = Window::FromHwnd(hwnd);
  if (!w)
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  // A handler may destroy this very window (a click on "close"): the root, which owns the window object, is
  // held until the message is done, so the rest of the handler never touches freed memory.
  ElementRef keep(w->Root());
  return w->Proc(msg, wParam, lParam);
}

bool RegisterWindowClass() {
  // The outcome is kept for the life of the process, a failure included. A class that exists
  // already counts as success.
  static bool done = [] {
    WNDCLASSEXW wc{sizeof(wc)};
    // Without this style the system sends no double click messages to the window.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return done;
}

// Case is ignored; an unknown or empty name gives the arrow.
LPCWSTR CursorIdOf(const std::wstring& name) {
  struct Named {
    const wchar_t* name;
    LPCWSTR id;
  };
  static const Named kCursors[] = {{L"arrow", IDC_ARROW},   {L"hand", IDC_HAND},       {L"ibeam", IDC_IBEAM},
                                   {L"wait", IDC_WAIT},     {L"cross", IDC_CROSS},     {L"sizewe", IDC_SIZEWE},
                                   {L"sizens", IDC_SIZENS}, {L"sizeall", IDC_SIZEALL}, {L"no", IDC_NO},
                                   {L"sizenwse", IDC_SIZENWSE}, {L"sizenesw", IDC_SIZENESW}};
  for (auto& c : kCursors)
    if (EqualsNoCase(name, c.name))
      return c.id;
  return IDC_ARROW;
}

// Finds the topmost element under a client pixel. ox and oy are the parent's origin in units, and
// conversion to pixels happens on the summed position: left 10 in a parent at 100 is 110, which is
// pixel 165 at 150% scale.
Element* HitIn(Element* e, LONG ox, LONG oy, POINT pt) {
  if (!e->Alive() || e->Hidden() || !(e->GetKind()->flags & kKindVisual))
    return nullptr;
  const RECT& r = e->rect_;
  // The root fills the client area from 0,0, so its own left and top are left out.
  RECT absU = e->Parent() ? RECT{ox + r.left, oy + r.top, ox + r.right, oy + r.bottom}
                          : RECT{0, 0, Width(r), Height(r)};
  RECT px = ToPx(absU);
  // A point outside an element can still hit its children unless the element clips them, so the
  // search stops early only in that case.
  bool inside = Contains(px, pt);
  if (!inside && e->ClipChildrenFlag())
    return nullptr;
  // Walked backwards, since what is painted last lies on top. A mouse-transparent element is
  // passed over itself, but its children can still be hit.
  const auto& order = e->PaintOrder();
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (Element* hit = HitIn(*it, absU.left, absU.top, pt))
      return hit;
  return inside && !e->MouseTransparent() ? e : nullptr;
}

}  // namespace

// The timer that steps the window's animations.
class Window::AnimationTimer : public Util::Com::TObject<INVTimerCallback> {
 public:
  explicit AnimationTimer(Window* w) : window(w) {}
  STDMETHODIMP OnTimer(UINT) override {
    if (window)
      window->TickAnimations();
    return S_OK;
  }
  // Borrowed pointer; the Window destructor sets it to null, because the timer object is reference
  // counted and may outlive the window.
  Window* window;
};

struct Window::Running {
  ElementRef target;
  CComPtr<IHBAnimation> animation;
  // Points into the object that animation holds, so it stays valid as long as this record does.
  Animation* core = nullptr;
  uint64_t start = 0;
};

Window::Window(Element* root, WindowKind kind) : root_(root), kind_(kind) {}

Window::~Window() {
  // The callback is unregistered and cut off from the window before the reference is dropped, so a
  // late tick finds null instead of a dead window.
  if (timer_) {
    NVTimer::EraseTimerCallback(timer_, 0);
    timer_->window = nullptr;
    timer_->Release();
  }
  if (canvasBitmap_)
    DeleteBitmap(canvasBitmap_);
  if (canvas_)
    DeleteCanvas(canvas_);
  std::erase(Windows(), this);
}

Window* Window::FromHwnd(HWND hwnd) {
  auto it = ByHwnd().find(hwnd);
  return it == ByHwnd().end() ? nullptr : it->second;
}

// A copy, so the caller can close windows while looping over it.
std::vector<Window*> Window::All() {
  return Windows();
}

void Window::DestroyAll() {
  // Destroying a window changes the list, so the roots are collected and held first. An earlier
  // Destroy may also take a later root with it, hence the test in the second loop.
  std::vector<ElementRef> roots;
  for (Window* w : Windows())
    roots.emplace_back(w->Root());
  for (auto& r : roots)
    if (Element* e = r.get())
      e->Face()->Destroy();
}

// May be called again: an existing HWND is success. A host window gets none here, and the answer
// then tells whether it has one.
bool Window::CreateHwnd(HWND owner) {
  if (hwnd_ || IsHost())
    return hwnd_ != nullptr;
  if (!RegisterWindowClass())
    return false;
  // A popup has no system frame; moving and sizing by mouse come from OnNcHitTest and the two
  // loops.
  DWORD style = WS_POPUP | WS_CLIPCHILDREN;
  DWORD ex = 0;
  switch (kind_) {
    case WindowKind::kStandard:
      style |= WS_MINIMIZEBOX | WS_SYSMENU;
      break;
    case WindowKind::kFloating:
      // Floating windows do not take activation. The menu group below does, which it needs for the
      // later deactivation that calls onDeactivate.
      ex |= WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE;
      break;
    case WindowKind::kMenu:
    case WindowKind::kDropdown:
    case WindowKind::kBubble:
      ex |= WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
      break;
    default:
      break;
  }
  if (layered_)
    ex |= WS_EX_LAYERED;
  // Without a set size the window starts at 0 by 0.
  SIZE s = root_->sizeSet_ ? ToPx(root_->size_) : SIZE{0, 0};
  hwnd_ = CreateWindowExW(ex, kClassName, L"", style, 0, 0, s.cx, s.cy, owner, nullptr, nullptr, this);
  if (!hwnd_)
    return false;
  Windows().push_back(this);
  // The engine keeps a window while its HWND lives.
  root_->AddRefCore();
  // Notes the reference just taken, so Teardown gives it back exactly once.
  selfHeld_ = true;
  return true;
}

// ---- geometry -----------------------------------------------------------------------------------------------------

SIZE Window::ClientSizeUnits() {
  RECT r{0, 0, 0, 0};
  if (hwnd_ && !IsHost())
    GetClientRect(hwnd_, &r);
  return SIZE{ToUnits(Width(r)), ToUnits(Height(r))};
}

POINT Window::ScreenOrigin() {
  POINT p{0, 0};
  if (hwnd_)
    ClientToScreen(hwnd_, &p);
  return p;
}

// Takes layout units, unlike SetScreenPos and SetScreenRect, which take screen pixels.
// WM_WINDOWPOSCHANGING still raises the result to the root's minimum size.
void Window::SetSizeUnits(SIZE s) {
  if (hwnd_ && !IsHost())
    SetWindowPos(hwnd_, nullptr, 0, 0, ToPx(s.cx), ToPx(s.cy), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::SetScreenPos(LONG x, LONG y) {
  positionSet_ = true;
  if (hwnd_ && !IsHost())
    SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::SetScreenRect(const RECT& r) {
  positionSet_ = true;
  if (hwnd_ && !IsHost())
    SetWindowPos(hwnd_, nullptr, r.left, r.top, Width(r), Height(r), SWP_NOZORDER | SWP_NOACTIVATE);
}

bool Window::Visible() {
  return hwnd_ && !IsHost() && IsWindowVisible(hwnd_);
}

// Centres on the given window, else on the owner, and on the work area when that window is absent,
// hidden or minimized.
void Window::CenterOn(HWND center) {
  if (!hwnd_ || IsHost())
    return;
  if (!center)
    center = GetWindow(hwnd_, GW_OWNER);
  RECT area{0, 0, 0, 0};
  if (center && IsWindowVisible(center) && !IsIconic(center)) {
    GetWindowRect(center, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  RECT me;
  GetWindowRect(hwnd_, &me);
  // For an area from 0 to 1920 and a window 400 wide this gives 960 - 200 = 760.
  LONG x = (area.left + area.right) / 2 - Width(me) / 2;
  LONG y = (area.top + area.bottom) / 2 - Height(me) / 2;
  // SetScreenPos marks the position as set by the caller; centring must not count as that, so the
  // old mark is put back.
  bool set = positionSet_;
  SetScreenPos(x, y);
  positionSet_ = set;
}

// ---- painting -----------------------------------------------------------------------------------------------------

void Window::InvalidatePixels(const RECT* rect) {
  // A hidden window is repainted whole when it is shown (WM_WINDOWPOSCHANGED): nothing to note before.
  if (hwnd_ && !IsHost() && !destroyed_ && IsWindowVisible(hwnd_))
    InvalidateRect(hwnd_, rect, FALSE);
}

void Window::EnsureCanvas() {
  RECT c{0, 0, 0, 0};
  GetClientRect(hwnd_, &c);
  // At least one pixel each way, so a window of size zero still asks for a valid canvas.
  SIZE s{std::max<LONG>(1, Width(c)), std::max<LONG>(1, Height(c))};
  if (canvas_ && s.cx == canvasSize_.cx && s.cy == canvasSize_.cy)
    return;
  // The old pixels are lost with the old canvas. The flag lets OnPaint skip clearing a canvas that
  // has not been drawn on.
  canvasFresh_ = true;
  if (canvasBitmap_)
    DeleteBitmap(canvasBitmap_);
  if (canvas_)
    DeleteCanvas(canvas_);
  canvas_ = CreateCanvas(s.cx, s.cy, hwnd_);
  canvasBitmap_ = canvas_ ? GetCanvasBitmap(canvas_) : 0;
  canvasSize_ = s;
}

void Window::OnPaint() {
  // Layout comes first, so whatever it invalidates is already part of the update rectangle read
  // below.
  EnsureLayout(root_);
  // The update rectangle without a paint DC: everything is drawn into the window's canvas, never into a DC.
  RECT update{0, 0, 0, 0};
  GetUpdateRect(hwnd_, &update, FALSE);
  // There is no BeginPaint to validate the window, and without this WM_PAINT would keep coming.
  // Doing it before drawing also keeps damage made during painting for the next WM_PAINT.
  ValidateRect(hwnd_, nullptr);
  // The area is validated by now, so what a locked root skips is drawn only after a new
  // invalidation.
  if (destroyed_ || root_->lockCount_ > 0)
    return;
  EnsureCanvas();
  if (!canvas_)
    return;
  // An update rectangle reaching past the canvas is cut down; if nothing is left there is nothing
  // to draw.
  RECT dirty = Intersect(update, RECT{0, 0, canvasSize_.cx, canvasSize_.cy});
  if (IsEmpty(dirty))
    return;
  if (!canvasFresh_)  // a new canvas is transparent already
    FillSolidRectEx(canvas_, 0, &dirty, 0);
  canvasFresh_ = false;
  // Painting runs element code that may destroy the window, so the root is held and destroyed_ is
  // checked afterwards.
  ElementRef keep(root_);
  PaintTree(root_, canvas_, dirty);
  if (destroyed_ || !canvasBitmap_)
    return;
  PKLOCKEDBITS bits{};
  if (LockBitmapBits(canvasBitmap_, nullptr, &bits)) {
    // Only the dirty rectangle is passed on to the surface; the alpha flag has to follow layered_.
    win::UpdateWindowSurface(hwnd_, bits.pBits, bits.nWidth, bits.nHeight, bits.nPitch, &dirty,
                             layered_ ? SURFACE_PER_PIXEL_ALPHA : 0);
    UnlockBitmapBits(canvasBitmap_);
  }
}

// UpdateWindow paints only when something is invalid; RenderAll invalidates everything first to
// force it.
void Window::PaintNow() {
  if (hwnd_ && !IsHost())
    UpdateWindow(hwnd_);
}

void Window::RenderAll() {
  if (!hwnd_ || IsHost())
    return;
  InvalidateRect(hwnd_, nullptr, FALSE);
  UpdateWindow(hwnd_);
}

// ---- input elements -----------------------------------------------------------------------------------------------

Element* Window::HitTest(POINT clientPx) {
  // Brings rectangles up to date, so the hit is judged by the current layout and not by the last
  // painted one.
  EnsureLayout(root_);
  return HitIn(root_, 0, 0, clientPx);
}

// Drops each input reference that points at e or below it. When a panel leaves the tree, a hovered
// label inside it is forgotten too.
void Window::Forget(Element* e) {
  auto inside = [&](ElementRef& r) { return r.core && (r.core == e || e->IsAncestorOf(r.core)); };
  for (ElementRef* r : {&hover_, &focus_, &capture_, &press_, &dragSource_, &dropTarget_})
    if (inside(*r))
      r->Reset();
}

void Window::SetFocusTo(Element* e) {
  if (focus_.get() == e)
    return;
  // The new focus is stored before anyone is told, so the old element's handler already sees it.
  // That handler may move the focus again, and e is told only if it still has it. Null clears the
  // focus.
  ElementRef old = focus_;
  focus_.Reset(e);
  if (Element* o = old.get()) {
    o->OnFocusChanged(false);
    o->Notify(HBMSG_FOCUS, 0);
  }
  if (e && focus_.get() == e) {
    e->OnFocusChanged(true);
    e->Notify(HBMSG_FOCUS, 1);
  }
}

// Returns whether the target handled the message; a null or dead target counts as not handled.
// Mouse coordinates passed here are device pixels, which the flag in the argument states.
bool Window::Dispatch(Element* target, UINT msg, LONG_PTR p1, LONG_PTR p2, LONG_PTR p3, LONG_PTR p4,
                      LRESULT* result) {
  if (!target || !target->Alive())
    return false;
  tagBaseArg arg{msg, HBARGF_PIXELS, {p1}, {p2}, p3, p4};
  return DispatchTo(target, arg, result);
}

void Window::SetHover(Element* e, POINT screen) {
  if (hover_.get() == e)
    return;
  ElementRef old = hover_;
  hover_.Reset(e);
  if (Element* o = old.get()) {
    o->SetMouseOverState(false);
    Dispatch(o, HBMSG_MOUSELEAVE, screen.x, screen.y, 0, 0, nullptr);
  }
  // Read again instead of using e, because the leave handler may have changed the hover.
  if (Element* n = hover_.get()) {
    n->SetMouseOverState(true);
    Dispatch(n, HBMSG_MOUSEENTER, screen.x, screen.y, 0, 0, nullptr);
    // The system's leave tracking works once per request, so it is asked for again each time an
    // element is entered.
    TRACKMOUSEEVENT t{sizeof(t), TME_LEAVE, hwnd_, 0};
    TrackMouseEvent(&t);
  }
}

void Window::UpdateCursor(Element* e) {
  if (!e)
    return;
  std::wstring name;
  // The nearest element up the tree with a cursor name decides, so a child inherits its parent's
  // cursor.
  for (Element* at = e; at; at = at->Parent())
    if (!at->CursorName().empty()) {
      name = at->CursorName();
      break;
    }
  LRESULT r = 0;
  // An element that handles this message has chosen the cursor itself. The name pointer is good
  // only during the call.
  if (Dispatch(e, HBMSG_SETCURSOR, reinterpret_cast<LONG_PTR>(name.c_str()), 0, 0, 0, &r))
    return;
  SetCursor(LoadCursorW(nullptr, CursorIdOf(name)));
}

// Returns true when the move was used up by a drag; OnMouse then sends no ordinary mouse move.
bool Window::DragMove(Element* hit, POINT screen) {
  Element* source = dragSource_.get();
  if (!source || !capture_)
    return false;
  IHBElement* face = source->Face();
  if (!dragging_) {
    // Far enough from the press (the system's drag distance, in device pixels) to be a drag.
    LONG dx = std::abs(screen.x - pressAt_.x), dy = std::abs(screen.y - pressAt_.y);
    // With a drag distance of 4, a move of 4 pixels is not yet a drag and one of 5 is.
    if (dx <= GetSystemMetrics(SM_CXDRAG) && dy <= GetSystemMetrics(SM_CYDRAG))
      return false;
    LRESULT refused = 0;
    bool handled = Dispatch(source, HBMSG_DRAGBEGIN, pressAt_.x, pressAt_.y, LONG_PTR(face), 0, &refused);
    // After a refusal the source is forgotten, so this press cannot become a drag any more, but
    // press_ is kept and the release can still be a click.
    if ((handled && refused) || !dragSource_.get()) {
      dragSource_.Reset();
      return false;
    }
    dragging_ = true;
    press_.Reset();  // a drag is no click
  }
  Element* target = nullptr;
  // The nearest element up from the hit that accepts drops. The source and everything inside it
  // are left out, so nothing is dropped into itself.
  for (Element* e = hit; e; e = e->Parent())
    if (e->oleDrop_ && e != source && !source->IsAncestorOf(e)) {
      target = e;
      break;
    }
  if (dropTarget_.get() != target) {
    // The old target hears the leave before the new one hears the enter, and dropTarget_ is
    // changed before either handler runs.
    ElementRef old = dropTarget_;
    dropTarget_.Reset(target);
    if (Element* o = old.get())
      Dispatch(o, HBMSG_DRAGLEAVE, screen.x, screen.y, LONG_PTR(face), 0, nullptr);
    if (target)
      Dispatch(target, HBMSG_DRAGENTER, screen.x, screen.y, LONG_PTR(face), 0, nullptr);
  }
  if (Element* t = dropTarget_.get())
    Dispatch(t, HBMSG_DRAGOVER, screen.x, screen.y, LONG_PTR(face), 0, nullptr);
  if (Element* s = dragSource_.get()) {
    LRESULT stop = 0;
    if (Dispatch(s, HBMSG_DRAGQUERYCONTINUE, screen.x, screen.y, LONG_PTR(face), 0, &stop) && stop) {
      DragEnd(screen, false);
      return true;
    }
    // The query handler may have ended the drag or destroyed the source, so the source is fetched
    // once more.
    if (Element* s2 = dragSource_.get())
      Dispatch(s2, HBMSG_DRAGFEEDBACK, screen.x, screen.y, LONG_PTR(face), dropTarget_.get() ? 1 : 0, nullptr);
  }
  return true;
}

void Window::DragEnd(POINT screen, bool drop) {
  // State is copied and cleared before any handler runs, so a nested call finds no drag and does
  // nothing. A press that never became a drag is cleaned up here without messages.
  ElementRef source = dragSource_;
  ElementRef target = dropTarget_;
  const bool was = dragging_;
  dragSource_.Reset();
  dropTarget_.Reset();
  dragging_ = false;
  if (!was || !source.get())
    return;
  IHBElement* face = source.get()->Face();
  // Holds the source's interface through both dispatches, since the drop handler may destroy the
  // source.
  CComPtr<IHBElement> keep(face);
  bool dropped = false;
  if (Element* t = target.get()) {
    if (drop) {
      Dispatch(t, HBMSG_DROP, screen.x, screen.y, LONG_PTR(face), 0, nullptr);
      dropped = true;
    } else {
      Dispatch(t, HBMSG_DRAGLEAVE, screen.x, screen.y, LONG_PTR(face), 0, nullptr);
    }
  }
  // The source learns in the last argument whether a target was given the drop: 1 for yes, 0 for
  // none or a cancelled drag.
  if (Element* s = source.get())
    Dispatch(s, HBMSG_DRAGEND, screen.x, screen.y, LONG_PTR(face), dropped ? 1 : 0, nullptr);
}

LRESULT Window::OnMouse(UINT msg, WPARAM wp, LPARAM lp) {
  // A window disabled by a modal run may still be sent mouse messages; they are swallowed.
  if (!IsWindowEnabled(hwnd_))
    return 0;
  POINT client{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  POINT screen = client;
  // The wheel message carries screen coordinates while the others carry client ones, so the
  // missing form is computed.
  if (msg == WM_MOUSEWHEEL)
    ScreenToClient(hwnd_, &client);
  else
    ClientToScreen(hwnd_, &screen);
  if (msg == WM_MOUSELEAVE) {
    // While the button is held the hover stays frozen; the release sets it anew.
    if (!capture_)
      SetHover(nullptr, screen);
    return 0;
  }
  // Held by reference, because handlers below may destroy the element. With a capture, the target
  // is the pressed element wherever the pointer is.
  ElementRef hit(HitTest(client));
  Element* target = capture_ ? capture_.get() : hit.get();
  // The wheel's low word holds the key flags; the full value, with the wheel distance, goes along
  // as the last argument.
  LONG_PTR keys = msg == WM_MOUSEWHEEL ? LOWORD(wp) : LONG_PTR(wp);
  switch (msg) {
    case WM_MOUSEMOVE:
      if (!capture_)
        SetHover(hit.get(), screen);
      if (DragMove(hit.get(), screen))
        break;
      UpdateCursor(target);
      Dispatch(target, HBMSG_MOUSEMOVE, screen.x, screen.y, keys, LONG_PTR(wp), nullptr);
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // Asks the window's own hit test, so a press on a caption or border that arrives as a client
      // message still starts moving or sizing.
      LRESULT ht = SendMessageW(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
      if (ht != HTCLIENT && ht != HTNOWHERE && ht != HTTRANSPARENT && ht != HTERROR) {
        NcButtonDown(LONG(ht), screen);
        break;
      }
      Element* h = hit.get();
      if (!h)
        break;
      // A press anywhere below an item frame leaves the focus where it is; otherwise the nearest
      // element that can take it gets it.
      bool inItem = false;
      for (Element* e = h; e; e = e->Parent())
        inItem |= e->ItemFrame();
      if (!inItem) {
        for (Element* e = h; e; e = e->Parent())
          if (e->CanTakeFocus()) {
            SetFocusTo(e);
            break;
          }
      }
      press_.Reset(h);
      pressRight_ = false;
      dragSource_.Reset();
      // Only a single press arms a drag; on a double click the loop does not run and the source
      // stays empty.
      for (Element* e = h; e && msg == WM_LBUTTONDOWN; e = e->Parent())
        if (e->oleDrag_) {
          dragSource_.Reset(e);
          break;
        }
      pressAt_ = screen;
      capture_.Reset(h);
      // Without the system capture a release outside the window would not arrive and capture_
      // would stay set.
      SetCapture(hwnd_);
      Dispatch(h, msg == WM_LBUTTONDBLCLK ? HBMSG_LBUTTONDBLCLK : HBMSG_LBUTTONDOWN, screen.x, screen.y, keys,
               LONG_PTR(wp), nullptr);
      break;
    }
    case WM_LBUTTONUP: {
      // Read before DragEnd clears it; a press that became a drag must not count as a click.
      const bool dragged = dragging_;
      DragEnd(screen, true);
      ElementRef pressed = dragged ? ElementRef() : press_;
      ElementRef captured = capture_;
      // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; a capture_ still set
      // there would be reported as HBMSG_CANCELMODE.
      press_.Reset();
      capture_.Reset();
      if (GetCapture() == hwnd_)
        ReleaseCapture();
      Element* up = captured.get() ? captured.get() : hit.get();
      Dispatch(up, HBMSG_LBUTTONUP, screen.x, screen.y, keys, LONG_PTR(wp), nullptr);
      Element* p = pressed.get();
      // A click: the press and the release on one element.
      if (p && p == hit.get() && !pressRight_ && p->EnabledInTree()) {
        Dispatch(p, HBMSG_CLICK, screen.x, screen.y, 0, 0, nullptr);
        // The message handler may have destroyed the element, so it is checked again before the
        // event is fired.
        if (pressed.get()) {
          CComPtr<INVData> d = Element::NewData();
          if (d) {
            d->PutInt(L"x", screen.x);
            d->PutInt(L"y", screen.y);
          }
          p->FireEventCore(HBEVT_CLICK, d);
        }
      }
      if (hwnd_)  // the click may have destroyed the window
        SetHover(hit.get(), screen);
      break;
    }
    case WM_RBUTTONDOWN:
      // A right press takes no capture and goes to the element under the pointer.
      Dispatch(hit.get(), HBMSG_RBUTTONDOWN, screen.x, screen.y, keys, LONG_PTR(wp), nullptr);
      break;
    case WM_RBUTTONUP:
      Dispatch(target, HBMSG_RBUTTONUP, screen.x, screen.y, keys, LONG_PTR(wp), nullptr);
      break;
    case WM_MOUSEWHEEL:
      Dispatch(hit.get(), HBMSG_MOUSEWHEEL, screen.x, screen.y, keys, LONG_PTR(wp), nullptr);
      break;
    default:
      break;
  }
  return 0;
}

LRESULT Window::OnKey(UINT msg, WPARAM wp, LPARAM lp) {
  if (!IsWindowEnabled(hwnd_))
    return 0;
  // Without a focused element the root gets the keys.
  Element* target = focus_ ? focus_.get() : root_;
  UINT id = 0;
  switch (msg) {
    case WM_KEYDOWN:
      // Ends the drag without a drop, and the key press is not passed on to the element.
      if (wp == VK_ESCAPE && dragging_) {  // Escape cancels an element drag
        POINT at{0, 0};
        GetCursorPos(&at);
        DragEnd(at, false);
        return 0;
      }
      id = HBMSG_KEYDOWN;
      break;
    case WM_KEYUP:
      id = HBMSG_KEYUP;
      break;
    case WM_SYSKEYDOWN:
      id = HBMSG_SYSKEYDOWN;
      break;
    case WM_SYSKEYUP:
      id = HBMSG_SYSKEYUP;
      break;
    default:
      id = HBMSG_CHAR;
      break;
  }
  // Characters are cut to one UTF-16 unit. Other keys also get the two halves of lp, the repeat
  // count and the key flags.
  if (id == HBMSG_CHAR)
    Dispatch(target, id, LONG_PTR(wp & 0xFFFF), lp, 0, 0, nullptr);
  else
    Dispatch(target, id, LONG_PTR(wp), lp, LOWORD(lp), HIWORD(lp), nullptr);
  return 0;
}

// Climbs from the hit: a clickable element met before a caption element wins, so a button inside a
// caption stays clickable. A clickable root does not count, so it can still be a caption.
LONG Window::Hit(Element* e, POINT screen) {
  for (Element* at = e; at; at = at->Parent()) {
    if (at->Clickable() && at != root_)
      return HTCLIENT;
    if (at->DragCaption())
      return HTCAPTION;
  }
  return HTCLIENT;
}

LRESULT Window::OnNcHitTest(POINT screen) {
  LRESULT answer = HTCLIENT;
  // The root is asked first, and an answer from it replaces all of the rules below.
  if (Dispatch(root_, HBMSG_NCHITTEST, screen.x, screen.y, 0, 0, &answer))
    return answer;
  POINT client = screen;
  ScreenToClient(hwnd_, &client);
  RECT c;
  GetClientRect(hwnd_, &c);
  if (kind_ == WindowKind::kStandard && resizable && !IsZoomed(hwnd_)) {
    RECT b = ToPx(border);
    // An edge with border width 0 cannot be grabbed. With a client width of 400 and a right border
    // of 5, x from 395 on counts as right.
    bool l = b.left > 0 && client.x < b.left, r = b.right > 0 && client.x >= c.right - b.right;
    bool t = b.top > 0 && client.y < b.top, d = b.bottom > 0 && client.y >= c.bottom - b.bottom;
    // Corners are tested before single edges, since a corner point meets both of its edges.
    if (t && l)
      return HTTOPLEFT;
    if (t && r)
      return HTTOPRIGHT;
    if (d && l)
      return HTBOTTOMLEFT;
    if (d && r)
      return HTBOTTOMRIGHT;
    if (l)
      return HTLEFT;
    if (r)
      return HTRIGHT;
    if (t)
      return HTTOP;
    if (d)
      return HTBOTTOM;
  }
  return Hit(HitTest(client), screen);
}

bool Window::NcButtonDown(LONG hit, POINT screen) {
  ElementRef keep(root_);
  // A root that handles the press suppresses the built-in move and size.
  if (Dispatch(root_, HBMSG_NCLBUTTONDOWN, screen.x, screen.y, hit, 0, nullptr))
    return true;
  if (!keep.get() || destroyed_)
    return true;
  // The system's edge codes run without a gap from HTLEFT to HTBOTTOMRIGHT, so one range test
  // covers all eight.
  if (hit == HTCAPTION)
    MoveLoop(screen);
  else if (hit >= HTLEFT && hit <= HTBOTTOMRIGHT)
    SizeLoop(hit, screen);
  return true;
}

// Blocks in its own message loop until the button is released, Escape is pressed, the capture is
// lost, the window goes or the program quits. Other messages are still dispatched, so timers and
// other windows keep working.
void Window::MoveLoop(POINT start) {
  RECT wr;
  GetWindowRect(hwnd_, &wr);
  ElementRef keep(root_);
  inLoop_ = true;
  SetCapture(hwnd_);
  Dispatch(root_, HBMSG_ENTERSIZEMOVE, 0, 0, 0, 0, nullptr);
  POINT last = start;
  MSG m;
  bool quit = false;
  while (inLoop_ && !destroyed_) {
    BOOL r = GetMessageW(&m, nullptr, 0, 0);
    if (r <= 0) {
      // Zero means WM_QUIT and a negative value an error. Only the first is posted again after the
      // loop, so the outer loop ends too.
      quit = r == 0;
      break;
    }
    if (m.message == WM_MOUSEMOVE) {
      last = m.pt;
      // Always computed from the starting rectangle, so errors do not add up: left 100, press at
      // 150 and pointer at 170 give 120.
      SetWindowPos(hwnd_, nullptr, wr.left + m.pt.x - start.x, wr.top + m.pt.y - start.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      continue;
    }
    if (m.message == WM_LBUTTONUP) {
      last = m.pt;
      break;
    }
    if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
      // Escape puts the window back where the move began.
      SetWindowPos(hwnd_, nullptr, wr.left, wr.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (quit)
    PostQuitMessage(int(m.wParam));
  // After a destruction there is no window to release or notify, so the closing messages are left
  // out.
  if (destroyed_ || !keep.get())
    return;
  inLoop_ = false;
  if (GetCapture() == hwnd_)
    ReleaseCapture();
  Dispatch(root_, HBMSG_NCLBUTTONUP, last.x, last.y, HTCAPTION, 0, nullptr);
  Dispatch(root_, HBMSG_EXITSIZEMOVE, 0, 0, 0, 0, nullptr);
}

// Works like MoveLoop, but moves only the edges named by the hit code; the opposite edges stay
// where they were.
void Window::SizeLoop(LONG hit, POINT start) {
  RECT wr;
  GetWindowRect(hwnd_, &wr);
  ElementRef keep(root_);
  static const struct {
    LONG hit;
    UINT edge;
  } kEdges[] = {{HTLEFT, WMSZ_LEFT},         {HTRIGHT, WMSZ_RIGHT},         {HTTOP, WMSZ_TOP},
                {HTTOPLEFT, WMSZ_TOPLEFT},   {HTTOPRIGHT, WMSZ_TOPRIGHT},   {HTBOTTOM, WMSZ_BOTTOM},
                {HTBOTTOMLEFT, WMSZ_BOTTOMLEFT}, {HTBOTTOMRIGHT, WMSZ_BOTTOMRIGHT}};
  UINT edge = 0;
  for (auto& e : kEdges)
    if (e.hit == hit)
      edge = e.edge;
  inLoop_ = true;
  SetCapture(hwnd_);
  Dispatch(root_, HBMSG_ENTERSIZEMOVE, 0, 0, 0, 0, nullptr);
  // Read once, so a change of the minimum during the loop does not affect the clamping below.
  SIZE minPx = ToPx(root_->minSize_);
  MSG m;
  bool quit = false;
  POINT last = start;
  while (inLoop_ && !destroyed_) {
    BOOL r = GetMessageW(&m, nullptr, 0, 0);
    if (r <= 0) {
      quit = r == 0;
      break;
    }
    if (m.message == WM_MOUSEMOVE) {
      last = m.pt;
      LONG dx = m.pt.x - start.x, dy = m.pt.y - start.y;
      RECT n = wr;
      // The moving edge stops at the minimum size. For left 100, right 500, minimum 200 and dx 350
      // the wish is 450, but the edge stays at 300.
      if (edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT)
        n.left = std::min(wr.left + dx, wr.right - std::max<LONG>(1, minPx.cx));
      if (edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT)
        n.right = std::max(wr.right + dx, wr.left + std::max<LONG>(1, minPx.cx));
      if (edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT)
        n.top = std::min(wr.top + dy, wr.bottom - std::max<LONG>(1, minPx.cy));
      if (edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT)
        n.bottom = std::max(wr.bottom + dy, wr.top + std::max<LONG>(1, minPx.cy));
      // The handler gets a pointer to the proposed rectangle and may change it, so this comes
      // before SetWindowPos.
      Dispatch(root_, HBMSG_SIZING, edge, reinterpret_cast<LONG_PTR>(&n), 0, 0, nullptr);
      if (destroyed_)
        break;
      SetWindowPos(hwnd_, nullptr, n.left, n.top, Width(n), Height(n), SWP_NOZORDER | SWP_NOACTIVATE);
      continue;
    }
    if (m.message == WM_LBUTTONUP || (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE))
      break;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (quit)
    PostQuitMessage(int(m.wParam));
  if (destroyed_ || !keep.get())
    return;
  inLoop_ = false;
  if (GetCapture() == hwnd_)
    ReleaseCapture();
  Dispatch(root_, HBMSG_NCLBUTTONUP, last.x, last.y, hit, 0, nullptr);
  Dispatch(root_, HBMSG_EXITSIZEMOVE, 0, 0, 0, 0, nullptr);
}

void Window::OnSize(LONG, LONG) {
  // Marked dirty first, so the following call lays out again at once instead of finding nothing to
  // do.
  MarkLayoutDirty(root_);
  EnsureLayout(root_);
  InvalidatePixels(nullptr);
}

// ---- closing and the modal run ------------------------------------------------------------------------------------

HRESULT Window::Close(LONG code) {
  if (destroyed_)
    return E_FAIL;
  // A Close called from within the close event's handler lands here and does nothing.
  if (closing_)
    return S_FALSE;
  ElementRef keep(root_);
  closing_ = true;
  // Carries the handler's answer back: a nonzero bCancelClose keeps the window. Without the data
  // object the close cannot be cancelled.
  CComPtr<INVData> d = Element::NewData();
  if (d) {
    d->PutInt(L"bCancelClose", 0);
    d->PutInt(L"nCloseCode", code);
  }
  root_->FireEventCore(HBEVT_CLOSE, d);
  closing_ = false;
  INT cancel = 0;
  if (d)
    d->GetInt(L"bCancelClose", &cancel);
  // A cancelled close is S_FALSE; a handler that destroyed the window itself counts as a
  // successful close.
  if (cancel || destroyed_ || !keep.get())
    return cancel ? S_FALSE : S_OK;
  // Stored before Destroy, because OnRootDestroy copies it into the modal result.
  closeCode_ = code;
  root_->Face()->Destroy();
  return S_OK;
}

// The order matters: the flag first against re-entry, then the event while the tree is still
// whole, then the tree, the references into it, and the HWND last.
void Window::OnRootDestroy() {
  if (destroyed_)
    return;
  destroyed_ = true;
  ElementRef keep(root_);
  root_->FireEventCore(HBEVT_DESTROY, nullptr);
  // Running animations are dropped without Finish, so they report no stop here.
  animations_.clear();
  root_->DestroyCore();
  for (ElementRef* r : {&hover_, &focus_, &capture_, &press_, &dragSource_, &dropTarget_})
    r->Reset();
  if (timer_)
    NVTimer::EraseTimerCallback(timer_, 0);
  // Makes a running DoModal return the close code, and clearing inLoop_ ends a move or size loop.
  modalCode_ = closeCode_;
  modalEnded_ = true;
  inLoop_ = false;
  HWND h = hwnd_;
  bool own = h && !IsHost();
  if (own && GetCapture() == h)
    ReleaseCapture();
  if (own && IsWindow(h))
    DestroyWindow(h);  // WM_NCDESTROY tears the window down
}

void Window::Teardown() {
  // Erased while hwnd_ still holds the key. From here on FromHwnd no longer finds the window.
  ByHwnd().erase(hwnd_);
  std::erase(Windows(), this);
  hwnd_ = nullptr;
  modalEnded_ = true;
  if (selfHeld_) {
    // Cleared before the release, since nothing may be touched after it.
    selfHeld_ = false;
    root_->ReleaseCore();  // may delete the root and this window
  }
}

LONG Window::DoModal(HWND owner, LONG flags) {
  // A second run of the same window is refused with -1; with no usable window the last close code
  // is returned.
  if (modalDepth_ > 0)
    return -1;
  if (destroyed_ || !hwnd_ || IsHost())
    return closeCode_;
  ElementRef keep(root_);
  HWND own = owner ? owner : GetWindow(hwnd_, GW_OWNER);
  // An owner that is disabled already is left alone, so this run does not enable at its end what
  // something else had disabled.
  bool disable = (flags & HBMODAL_DISABLEOWNER) && own && IsWindow(own) && IsWindowEnabled(own);
  if (disable)
    EnableWindow(own, FALSE);
  ::ShowWindow(hwnd_, SW_SHOW);
  ++modalDepth_;
  modalEnded_ = false;
  // Posted, not sent, so it arrives once the loop below is pumping messages.
  PostMessageW(hwnd_, kMsgModalStart, 0, 0);
  MSG m;
  while (!modalEnded_) {
    BOOL r = GetMessageW(&m, nullptr, 0, 0);
    if (r == 0) {
      PostQuitMessage(int(m.wParam));  // the outer loop ends too
      break;
    }
    if (r < 0)
      break;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  --modalDepth_;
  // Destruction and EndModal both leave their code in modalCode_; a loop ended by WM_QUIT or an
  // error falls back to closeCode_.
  LONG code = modalEnded_ ? modalCode_ : closeCode_;
  if (disable && IsWindow(own))
    EnableWindow(own, TRUE);
  return code;
}

// Hides the window but keeps it alive, so it can be run again. Outside a modal run it does
// nothing.
void Window::EndModal(LONG code) {
  if (modalDepth_ == 0)
    return;
  modalCode_ = code;
  modalEnded_ = true;
  if (hwnd_ && !IsHost())
    ::ShowWindow(hwnd_, SW_HIDE);
}

// ---- styles ---------------------------------------------------------------------------------------------------

void Window::SetLayered(bool layered) {
  if (layered_ == layered)
    return;
  layered_ = layered;
  if (hwnd_ && !IsHost()) {
    LONG ex = GetWindowLongW(hwnd_, GWL_EXSTYLE);
    // The other extended style bits are kept. The repaint below sends the surface again with the
    // alpha flag that fits the new style.
    SetWindowLongW(hwnd_, GWL_EXSTYLE, layered ? (ex | WS_EX_LAYERED) : (ex & ~LONG(WS_EX_LAYERED)));
    InvalidatePixels(nullptr);
  }
}

void Window::SetOpacity(BYTE opacity) {
  opacity_ = opacity;
  if (hwnd_ && !IsHost())
    win::SetWindowSurfaceOpacity(hwnd_, opacity);
}

// ---- animations -----------------------------------------------------------------------------------------------

void Window::StartAnimation(Element* target, IHBAnimation* animation) {
  Animation* a = Animation::From(animation);
  if (!a || !target)
    return;
  // One animation object runs once per window; an earlier run ends with a stop before the new one
  // begins.
  StopAnimation(animation);
  auto run = std::make_unique<Running>();
  run->target.Reset(target);
  run->animation = animation;
  run->core = a;
  run->start = win::NowMs();
  a->Begin(target);
  animations_.push_back(std::move(run));
  if (!timer_)
    timer_ = new AnimationTimer(this);
  // Set on every start, because the interval is erased whenever the list runs empty while the
  // timer object itself is kept.
  NVTimer::SetInterval(15, timer_, 1);
  // Takes the first step now instead of waiting for the timer.
  TickAnimations();
}

void Window::StopAnimations(Element* target) {
  // Stopped runs leave the list before Finish is called, so code reached from Finish can start or
  // stop animations without upsetting this loop.
  std::vector<std::unique_ptr<Running>> stopped;
  for (auto it = animations_.begin(); it != animations_.end();) {
    if ((*it)->target.core == target) {
      stopped.push_back(std::move(*it));
      it = animations_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& r : stopped)
    r->core->Finish(r->target.get(), HBANIEVT_STOP);
  if (animations_.empty() && timer_)
    NVTimer::EraseTimerCallback(timer_, 0);
}

// Leaves the timer alone; if the list is now empty, the next tick erases it.
void Window::StopAnimation(IHBAnimation* animation) {
  std::vector<std::unique_ptr<Running>> stopped;
  for (auto it = animations_.begin(); it != animations_.end();) {
    if ((*it)->animation.p == animation) {
      stopped.push_back(std::move(*it));
      it = animations_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& r : stopped)
    r->core->Finish(r->target.get(), HBANIEVT_STOP);
}

void Window::TickAnimations() {
  uint64_t now = win::NowMs();
  std::vector<std::unique_ptr<Running>> done;
  // Steps may start or stop animations: work on what runs now.
  std::vector<Running*> current;
  for (auto& r : animations_)
    current.push_back(r.get());
  for (Running* r : current) {
    // An earlier step may have removed this run, so it is looked up by address before it is used.
    if (std::find_if(animations_.begin(), animations_.end(), [&](auto& a) { return a.get() == r; }) ==
        animations_.end())
      continue;
    Element* t = r->target.get();
    // At least 1, so a duration of zero does not divide by zero.
    LONG ms = std::max<LONG>(1, r->core->DurationMs());
    // 75 ms into 300 gives 0.25. The cap makes the last step land on exactly 1.0, and a vanished
    // target counts as finished.
    double f = t ? std::min(1.0, double(now - r->start) / ms) : 1.0;
    if (t)
      r->core->Step(t, f);
    if (f >= 1.0) {
      // Searched again, because the step itself may have stopped the animation and removed it.
      auto it = std::find_if(animations_.begin(), animations_.end(), [&](auto& a) { return a.get() == r; });
      if (it != animations_.end()) {
        done.push_back(std::move(*it));
        animations_.erase(it);
      }
    }
  }
  // Erased before the Finish calls, so an animation started from one of them keeps the interval it
  // sets.
  if (animations_.empty() && timer_)
    NVTimer::EraseTimerCallback(timer_, 0);
  for (auto& r : done)
    r->core->Finish(r->target.get(), HBANIEVT_END);
}

// ---- the procedure ----------------------------------------------------------------------------------------------

LRESULT Window::Proc(UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  switch (msg) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_ERASEBKGND:
      // Claims the background is erased, so the system does not fill it before the canvas is
      // copied.
      return 1;
    case WM_SIZE:
      OnSize(LOWORD(lp), HIWORD(lp));
      return 0;
    case WM_MOVE: {
      POINT o = ScreenOrigin();
      Dispatch(root_, HBMSG_MOVE, o.x, o.y, 0, 0, nullptr);
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      Dispatch(root_, HBMSG_POSCHANGING, 0, lp, 0, 0, nullptr);
      if (pos && !(pos->flags & SWP_NOSIZE)) {
        // Applied after the handler has run, so a handler cannot make the window smaller than the
        // minimum.
        SIZE minPx = ToPx(root_->minSize_);
        pos->cx = std::max<int>(pos->cx, minPx.cx);
        pos->cy = std::max<int>(pos->cy, minPx.cy);
      }
      return 0;
    }
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      Dispatch(root_, HBMSG_POSCHANGED, 0, lp, 0, 0, nullptr);
      // The default handling is what sends WM_SIZE and WM_MOVE, so layout after a size change
      // depends on this call.
      LRESULT r = DefWindowProcW(hwnd_, msg, wp, lp);
      // Damage to a hidden window is not recorded, so a window being shown is invalidated whole
      // here.
      if (pos && (pos->flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW))) {
        if (pos->flags & SWP_SHOWWINDOW)
          InvalidatePixels(nullptr);
        UpdateVisibility(root_);
      }
      return r;
    }
    case WM_SHOWWINDOW:
      Dispatch(root_, HBMSG_SHOWWINDOW, wp ? 1 : 0, 0, 0, 0, nullptr);
      return 0;
    case WM_ACTIVATE: {
      bool active = LOWORD(wp) != WA_INACTIVE;
      Dispatch(root_, HBMSG_ACTIVATE, active ? 1 : 0, 0, 0, 0, nullptr);
      if (!active && onDeactivate)
        onDeactivate();
      return 0;
    }
    case WM_NCACTIVATE:
      Dispatch(root_, HBMSG_NCACTIVATE, wp ? 1 : 0, 0, 0, 0, nullptr);
      // Answered without DefWindowProcW, which would draw a system caption.
      return TRUE;
    case WM_CLOSE:
      Close(HBCLOSE_DEFAULT);
      return 0;
    case WM_SYSCOMMAND:
      if (!Dispatch(root_, HBMSG_SYSCOMMAND, LONG_PTR(wp), lp, 0, 0, &result)) {
        // The system uses the low four bits for itself, so they are masked off before comparing.
        switch (wp & 0xFFF0) {
          case SC_CLOSE:
            Close(HBCLOSE_DEFAULT);
            break;
          case SC_MINIMIZE:
            ::ShowWindow(hwnd_, SW_MINIMIZE);
            break;
          case SC_MAXIMIZE:
            ::ShowWindow(hwnd_, SW_MAXIMIZE);
            break;
          case SC_RESTORE:
            ::ShowWindow(hwnd_, SW_RESTORE);
            break;
          default:
            break;
        }
      }
      return 0;
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
      Dispatch(root_, HBMSG_ENDSESSION, msg == WM_ENDSESSION ? 1 : 0, LONG_PTR(wp), 0, 0, nullptr);
      return TRUE;
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
      // The capture passing to this same window is no loss, so nothing is cancelled.
      if (msg == WM_CAPTURECHANGED && reinterpret_cast<HWND>(lp) == hwnd_)
        return 0;
      inLoop_ = false;
      DragEnd(POINT{0, 0}, false);
      if (Element* c = capture_.get()) {
        // Cleared before the dispatch, so the handler already sees the window without a capture or
        // a pending click.
        capture_.Reset();
        press_.Reset();
        Dispatch(c, HBMSG_CANCELMODE, 0, 0, 0, 0, nullptr);
      }
      return 0;
    case WM_NCHITTEST:
      return OnNcHitTest(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
    case WM_SETCURSOR:
      // Stops the system from setting the class cursor; UpdateCursor picks the cursor on mouse
      // moves.
      return TRUE;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MOUSEWHEEL:
    case WM_MOUSELEAVE:
      // The second press of a fast right double click is treated as an ordinary right press, so it
      // is not lost.
      return OnMouse(msg == WM_RBUTTONDBLCLK ? UINT(WM_RBUTTONDOWN) : msg, wp, lp);
    case WM_NCLBUTTONDOWN:
      if (IsWindowEnabled(hwnd_))
        NcButtonDown(LONG(wp), POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return 0;
    case WM_NCLBUTTONUP:
      Dispatch(root_, HBMSG_NCLBUTTONUP, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), LONG_PTR(wp), 0, nullptr);
      return 0;
    case WM_NCLBUTTONDBLCLK:
      Dispatch(root_, HBMSG_NCLBUTTONDBLCLK, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), LONG_PTR(wp), 0, nullptr);
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_CHAR:
    case WM_SYSCHAR:
      return OnKey(msg, wp, lp);
    case WM_COMMAND:
      Dispatch(root_, HBMSG_COMMAND, LONG_PTR(wp), lp, 0, 0, nullptr);
      return 0;
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
    case WM_IME_CONTROL:
    case WM_IME_COMPOSITIONFULL:
    case WM_IME_SELECT:
    case WM_IME_CHAR:
    case WM_IME_REQUEST:
    case WM_IME_KEYDOWN:
    case WM_IME_KEYUP: {
      static const UINT kIme[][2] = {{WM_IME_SETCONTEXT, HBMSG_IME_SETCONTEXT},
                                     {WM_IME_NOTIFY, HBMSG_IME_NOTIFY},
                                     {WM_IME_CONTROL, HBMSG_IME_CONTROL},
                                     {WM_IME_COMPOSITIONFULL, HBMSG_IME_COMPOSITIONFULL},
                                     {WM_IME_SELECT, HBMSG_IME_SELECT},
                                     {WM_IME_CHAR, HBMSG_IME_CHAR},
                                     {WM_IME_REQUEST, HBMSG_IME_REQUEST},
                                     {WM_IME_KEYDOWN, HBMSG_IME_KEYDOWN},
                                     {WM_IME_KEYUP, HBMSG_IME_KEYUP}};
      // Input method messages go to the focused element, or to the root when there is none.
      for (auto& m : kIme)
        if (m[0] == msg)
          Dispatch(focus_ ? focus_.get() : root_, m[1], LONG_PTR(wp), lp, 0, 0, nullptr);
      return 0;
    }
    case kMsgModalStart:
      test::ModalStarted(this);
      return 0;
    case WM_DESTROY:
      if (!destroyed_ && root_->Alive()) {
        // Destroyed from outside (an owner went): the element tree goes with it.
        root_->Face()->Destroy();
      }
      destroyed_ = true;
      return 0;
    case WM_NCDESTROY:
      Teardown();  // may delete this window
      return 0;
    default:
      break;
  }
  // Covers private and registered messages. The root gets the message number as first argument,
  // and what it leaves unhandled goes to the default procedure.
  if (msg >= WM_USER) {
    if (Dispatch(root_, HBMSG_USER, msg, LONG_PTR(wp), lp, 0, &result))
      return result;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace hb
