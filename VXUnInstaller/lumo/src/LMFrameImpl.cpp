/*
 * Turns the messages of a frame's native window into argument objects and passes them to the
 * CLMFrame in m_pOwner. Flags or results that the frame leaves in those objects decide whether
 * default processing follows or the message ends here. The owner pointer is null once the frame
 * has been deleted, and from then on messages get default processing. Screen painting and print
 * requests meet in one routine that calls the frame's OnPaint. The object deletes itself after the
 * window's final message.
 */
#include "lumo/LMFrameImpl.h"

#include "lumo/LMUI.h"

namespace lumo {
namespace {

// WM_USER + 500 is 1524. Lower numbers that the switch does not know take the default processing.
constexpr UINT kFirstUserMessage = WM_USER + 500;

// GetKeyState sets the top bit of a short for a held key, which makes the value negative.
int KeyHeld(int vk) { return GetKeyState(vk) < 0 ? 1 : 0; }

// Arguments of a message with its copy of the message filled in.
template <class A>
A ArgsOf(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  A a;
  a.m_hWnd = hWnd;
  a.m_uMsg = uMsg;
  a.m_wParam = wParam;
  a.m_lParam = lParam;
  return a;
}

void FillKeyDown(CLMKeySignalArgs* a) {
  a->m_nKey = static_cast<UINT>(a->m_wParam);
  a->m_nAlt = KeyHeld(VK_MENU);
  a->m_nCtrl = KeyHeld(VK_CONTROL);
  a->m_nShift = KeyHeld(VK_SHIFT);
}

void FillKeyUp(CLMKeySignalArgs* a) {
  a->m_nKey = static_cast<UINT>(a->m_wParam);
  a->m_nAlt = GetKeyState(VK_MENU);
  a->m_nCtrl = GetKeyState(VK_CONTROL);
  a->m_nShift = GetKeyState(VK_SHIFT);
}

}  // namespace

// The last call for this window. Registrations still in the loop must go first, or the loop would
// call a deleted object; the object must therefore come from new and not be used afterwards.
void CLMFrameImpl::OnFinalMessage(HWND) {
  if (wtl::CMessageLoop* loop = GetMessageLoop()) {
    while (loop->RemoveMessageFilter(this)) {
    }
    while (loop->RemoveIdleHandler(this)) {
    }
  }
  delete this;
}

BOOL CLMFrameImpl::PreTranslateMessage(MSG* pMsg) {
  // No accelerator tables exist on this platform: with one set, nothing is translated, so every message goes on.
  return m_pOwner ? m_pOwner->PreTranslateMessage(pMsg) : FALSE;
}

LRESULT CLMFrameImpl::Default(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  BOOL reflected = FALSE;
  // Messages that child controls send to their parent are offered back to the child first.
  // WM_COMMAND counts just with a non-zero lParam, the control's handle; menus and accelerators
  // send 0.
  bool notification = (uMsg == WM_COMMAND && lParam) || uMsg == WM_NOTIFY || uMsg == WM_DRAWITEM ||
                      uMsg == WM_MEASUREITEM || uMsg == WM_COMPAREITEM || uMsg == WM_DELETEITEM ||
                      uMsg == WM_VKEYTOITEM || uMsg == WM_CHARTOITEM || uMsg == WM_HSCROLL || uMsg == WM_VSCROLL ||
                      (uMsg >= 0x0132 && uMsg <= 0x0138) || uMsg == WM_PARENTNOTIFY;
  if (notification) {
    LRESULT r = ReflectNotifications(uMsg, wParam, lParam, reflected);
    if (reflected)
      return r;
  }
  return DefWindowProc(uMsg, wParam, lParam);
}

BOOL CLMFrameImpl::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                        DWORD dwMsgMapID) {
  // Map 0 is the one served here. Past this test each path returns TRUE, with lResult set by def,
  // by done or directly.
  if (dwMsgMapID != 0)
    return FALSE;
  CLMFrame* f = m_pOwner;
  auto def = [&] {
    lResult = Default(uMsg, wParam, lParam);
    return TRUE;
  };
  auto done = [&](LRESULT r) {
    lResult = r;
    return TRUE;
  };
  // Taken before the owner test, so it works without a frame. The caption style is removed because
  // the frame paints its own caption.
  if (uMsg == WM_CREATE) {
    LRESULT r = DefWindowProc(uMsg, wParam, lParam);
    LONG style = GetWindowLongW(hWnd, GWL_STYLE);
    if (style & WS_CAPTION)
      SetWindowLongW(hWnd, GWL_STYLE, style & ~WS_CAPTION);
    SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    (void)r;
    // 0 lets the creation go on; -1 would stop it.
    return done(0);
  }
  if (!f) {
    // The frame is gone: what would call it takes the default processing; painting validates.
    return def();
  }
  switch (uMsg) {
    case WM_DESTROY: {
      CLMSignalArgs a(hWnd, uMsg, wParam, lParam);
      f->OnDestroy(&a);
      return def();
    }
    case WM_MOVE:
      return def();
    case WM_SIZE: {
      // The frame gets the full window rectangle in screen coordinates, not the client size from
      // lParam. This message leads to OnSized, while a drag in progress (WM_SIZING) leads to
      // OnSize.
      auto a = ArgsOf<CLMSizeSignalArgs>(hWnd, uMsg, wParam, 0);
      ::GetWindowRect(hWnd, &a.m_rc);
      f->OnSized(&a);
      return def();
    }
    case WM_ACTIVATE:
    case WM_NCACTIVATE: {
      auto a = ArgsOf<CLMActiveSignalArgs>(hWnd, uMsg, wParam, lParam);
      if (uMsg == WM_ACTIVATE) {
        // The high word carries the minimised state, so the low word alone is compared.
        a.m_nInactive = LOWORD(wParam) == WA_INACTIVE;
        f->OnActivate(&a);
        if (a.m_bResult == 0)
          return def();
        return done(1);
      }
      a.m_nInactive = wParam == 0;
      f->OnNcActivate(&a);
      // TRUE lets the activation change go ahead. Default processing is left out, as it would draw
      // a system caption over the frame's own.
      return done(1);
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      auto a = ArgsOf<CLMFocusSignalArgs>(hWnd, uMsg, wParam, lParam);
      a.m_hOwn = hWnd;
      // In both messages wParam is the other window, the one losing or gaining the focus; it can
      // be null.
      a.m_hOther = reinterpret_cast<HWND>(wParam);
      if (uMsg == WM_SETFOCUS)
        f->OnSetFocus(&a);
      else
        f->OnKillFocus(&a);
      return def();
    }
    case WM_PAINT:
      Paint();
      return done(0);
    case WM_CLOSE: {
      auto a = ArgsOf<CLMCloseSignalArgs>(hWnd, uMsg, 0, 0);
      f->OnClose(&a);
      // A cancelled close ends here and the window stays. Otherwise the default processing below
      // destroys it.
      if (a.m_bCancel)
        return done(1);
      lResult = Default(uMsg, wParam, lParam);
      return TRUE;
    }
    case WM_SETCURSOR: {
      CLMSetCursorSignalArgs a;
      a.m_hWnd = reinterpret_cast<HWND>(wParam);
      a.m_uMsg = uMsg;
      a.m_wParam = wParam;
      a.m_lParam = lParam;
      f->OnSetCursor(&a);
      if (a.m_nHandled)
        return done(0);
      return def();
    }
    case WM_GETMINMAXINFO: {
      auto a = ArgsOf<CLMMinMaxInfoSignalArgs>(hWnd, uMsg, 0, 0);
      a.m_wParamCopy = wParam;
      MINMAXINFO copy{};
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      if (info)
        copy = *info;
      // The frame works on a copy, and its changes reach the system just when it marks the message
      // as handled.
      a.m_pInfo = &copy;
      f->OnGetMinMaxInfo(&a);
      if (a.m_nHandled) {
        if (info)
          *info = copy;
        return done(0);
      }
      return def();
    }
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED: {
      auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
      // Neither position nor size changes, for example when just the stacking order does, so the
      // frame is not told.
      if (wp && (wp->flags & SWP_NOMOVE) && (wp->flags & SWP_NOSIZE))
        return done(0);
      auto a = ArgsOf<CLMSizeSignalArgs>(hWnd, uMsg, wParam, lParam);
      ::GetWindowRect(hWnd, &a.m_rc);
      if (uMsg == WM_WINDOWPOSCHANGING)
        f->OnWindowPosChanging(&a);
      else
        f->OnWindowPosChanged(&a);
      // Default processing of WM_WINDOWPOSCHANGED is what sends WM_MOVE and WM_SIZE; without it
      // OnSized would not be called.
      return def();
    }
    case WM_COPYDATA: {
      CLMSignalArgs a(hWnd, uMsg, wParam, lParam);
      // Its number is below kFirstUserMessage, so it needs its own case to reach OnUserMessage.
      return done(f->OnUserMessage(&a));
    }
    case WM_NCDESTROY:
      lResult = Default(uMsg, wParam, lParam);
      return TRUE;
    case WM_NCHITTEST: {
      auto a = ArgsOf<CLMHitTestSignalArgs>(hWnd, uMsg, wParam, lParam);
      // The casts keep the sign: on a monitor left of the primary one, 0xFFF6 means -10, not
      // 65526.
      POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      ScreenToClient(hWnd, &pt);
      a.m_nX = pt.x;
      a.m_nY = pt.y;
      return done(f->OnNcHitTest(&a));
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_CHAR: {
      auto a = ArgsOf<CLMKeySignalArgs>(hWnd, uMsg, wParam, lParam);
      if (uMsg == WM_KEYDOWN || uMsg == WM_SYSKEYDOWN) {
        FillKeyDown(&a);
        f->OnKeyDown(&a);
      } else {
        FillKeyUp(&a);
        if (uMsg == WM_CHAR)
          f->OnChar(&a);
        else
          f->OnKeyUp(&a);
      }
      // Keys end here whatever the frame answers, so the default step that turns Alt+F4 into a
      // close command does not run.
      return done(0);
    }
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_HOTKEY: {
      auto a = ArgsOf<CLMSysCommandSignalArgs>(hWnd, uMsg, wParam, lParam);
      a.m_nCommand = wParam;
      if (uMsg == WM_COMMAND)
        f->OnCommand(&a);
      else if (uMsg == WM_SYSCOMMAND)
        f->OnSysCommand(&a);
      else
        f->OnHotKey(&a);
      // 0 means the frame did not deal with the command.
      if (a.m_lResult == 0)
        return def();
      return done(uMsg == WM_HOTKEY ? 0 : a.m_lResult);
    }
    case WM_TIMER: {
      auto a = ArgsOf<CLMTimerSignalArgs>(hWnd, uMsg, wParam, 0);
      a.m_nTimerId = wParam;
      f->OnTimer(&a);
      return done(0);
    }
    // Answering WM_NCCALCSIZE with 0 makes the client area cover the whole window, and unpainted
    // non-client parts and no erasing leave all drawing to OnPaint, which avoids flicker.
    case WM_ERASEBKGND:
    case WM_NCCALCSIZE:
    case WM_NCPAINT:
    case WM_NCMOUSEMOVE:
    case WM_RBUTTONUP:
    case 0x89A4:
      return done(0);
    case WM_HSCROLL:
    case WM_VSCROLL: {
      auto a = ArgsOf<CLMScrollSignalArgs>(hWnd, uMsg, wParam, lParam);
      a.m_hScrollBar = reinterpret_cast<HWND>(lParam);
      a.m_nCode = LOWORD(wParam);
      a.m_nPos = HIWORD(wParam);
      a.m_nVertical = uMsg == WM_VSCROLL;
      if (uMsg == WM_HSCROLL)
        f->OnHScroll(&a);
      else
        f->OnVScroll(&a);
      if (a.m_bHandled == 0)
        return def();
      return done(0);
    }
    case WM_MOUSEMOVE: {
      CLMMouseSignalArgs a = CLMMouseSignalArgs::FromMessage(hWnd, uMsg, wParam, lParam);
      f->OnMouseMove(&a);
      // A tracking request is used up by one WM_MOUSELEAVE. The flag avoids asking on each move,
      // and the leave case resets it so that the next entry asks again.
      if (!m_nMouseTracking && m_hWnd) {
        TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hWnd, 0};
        TrackMouseEvent(&t);
        m_nMouseTracking = 1;
      }
      return done(0);
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_MOUSEWHEEL: {
      CLMMouseSignalArgs a = CLMMouseSignalArgs::FromMessage(hWnd, uMsg, wParam, lParam);
      if (uMsg == WM_LBUTTONDOWN) {
        // With both buttons held the second test wins and the value is 2.
        if (wParam & MK_LBUTTON)
          a.m_nButton = 1;
        if (wParam & MK_RBUTTON)
          a.m_nButton = 2;
        f->OnLButtonDown(&a);
      } else if (uMsg == WM_LBUTTONUP) {
        // Here the held buttons are combined as bits. The released left button is normally no
        // longer in wParam, so the value is 2 while the right one is held and 0 otherwise.
        a.m_nButton = ((wParam & MK_LBUTTON) ? 1 : 0) | ((wParam & MK_RBUTTON) ? 2 : 0);
        f->OnLButtonUp(&a);
      } else if (uMsg == WM_LBUTTONDBLCLK) {
        f->OnLButtonDblClk(&a);
      } else if (uMsg == WM_RBUTTONDOWN) {
        f->OnRButtonDown(&a);
      } else {
        a.m_nButton = LOWORD(wParam);
        // The delta is signed: one notch is 120, and 0xFF88 is -120 for a turn towards the user.
        a.m_nWheelDelta = static_cast<short>(HIWORD(wParam));
        f->OnMouseWheel(&a);
      }
      return done(0);
    }
    case WM_SIZING: {
      auto a = ArgsOf<CLMSizeSignalArgs>(hWnd, uMsg, wParam, lParam);
      if (lParam)
        a.m_rc = *reinterpret_cast<const RECT*>(lParam);
      f->OnSize(&a);
      return def();
    }
    case WM_CAPTURECHANGED: {
      auto a = ArgsOf<CLMCaptureSignalArgs>(hWnd, uMsg, 0, 0);
      a.m_hNewCapture = reinterpret_cast<HWND>(lParam);
      f->OnCaptureChanged(&a);
      return done(1);
    }
    case WM_NCLBUTTONDBLCLK:
      // Swallowed, because default processing of a double click on the caption can maximise or
      // restore the window.
      return done(1);
    case WM_MOVING: {
      auto a = ArgsOf<CLMMovingSignalArgs>(hWnd, uMsg, 0, 0);
      // Unlike WM_SIZING, this hands over the system's own rectangle, so a handler can steer the
      // window while it is dragged.
      a.m_pRect = reinterpret_cast<RECT*>(lParam);
      f->OnMoving(&a);
      return def();
    }
    case WM_EXITSIZEMOVE: {
      auto a = ArgsOf<CLMExitSizeMoveSignalArgs>(hWnd, uMsg, 0, 0);
      f->OnExitSizeMove(&a);
      return def();
    }
    case WM_IME_CHAR: {
      auto a = ArgsOf<CLMKeySignalArgs>(hWnd, uMsg, wParam, lParam);
      LRESULT r = f->OnImeChar(&a);
      // Default processing turns an untaken IME character into WM_CHAR, which then arrives through
      // the key case.
      if (r == 0)
        return def();
      return done(r);
    }
    case WM_MOUSELEAVE: {
      CLMMouseSignalArgs a = CLMMouseSignalArgs::FromMessage(hWnd, uMsg, wParam, lParam);
      // WM_MOUSELEAVE carries no position, so the cursor and window rectangles are fetched here in
      // screen coordinates.
      GetCursorPos(&a.m_ptCursor);
      ::GetWindowRect(hWnd, &a.m_rcWindow);
      f->OnMouseLeave(&a);
      m_nMouseTracking = 0;
      return done(0);
    }
    case WM_WTSSESSION_CHANGE: {
      CLMWtsSessionChangeSignalArgs a;
      a.m_uMsg = uMsg;
      a.m_wParam = wParam;
      a.m_lParam = lParam;
      f->OnWtsSessionChange(&a);
      return def();
    }
    case WM_PRINTCLIENT:
      PrintClient(reinterpret_cast<HDC>(wParam));
      return done(0);
    default:
      break;
  }
  if (uMsg >= kFirstUserMessage) {
    CLMSignalArgs a(hWnd, uMsg, wParam, lParam);
    // Offers lParam as a signed point as well; whether it holds one depends on the message.
    a.m_pt = POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    return done(f->OnUserMessage(&a));
  }
  return def();
}

void CLMFrameImpl::PaintOwner(HDC target, UINT uMsg, const RECT& client, const RECT& update) {
  if (!m_pOwner)
    return;
  Gdiplus::Graphics g(target);
  // Limits the drawing to the update area. The graphics object ends with this method, so its
  // output is complete before the callers copy the buffer.
  g.SetClip(Gdiplus::Rect(update.left, update.top, update.right - update.left, update.bottom - update.top));
  CLMPaintSignalArgs a;
  a.m_hWnd = m_hWnd;
  a.m_uMsg = uMsg;
  a.m_rcClient = client;
  a.m_rcUpdate = update;
  a.m_pGraphics = &g;
  m_pOwner->OnPaint(&a);
}

void CLMFrameImpl::Paint() {
  HWND hWnd = m_hWnd;
  RECT client{0, 0, 0, 0};
  GetClientRect(hWnd, &client);
  RECT update{0, 0, 0, 0};
  // Has to come before BeginPaint, which validates the window and would leave an empty rectangle
  // here.
  GetUpdateRect(hWnd, &update, FALSE);
  PAINTSTRUCT ps{};
  HDC hdc = BeginPaint(hWnd, &ps);
  if (!hdc)
    return;
  HDC target = hdc;
  HDC mem = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  if (m_bDoubleBuffer) {
    mem = CreateCompatibleDC(hdc);
    // The buffer covers the whole client area, so OnPaint uses the same coordinates with and
    // without it.
    bitmap = CreateCompatibleBitmap(hdc, client.right - client.left, client.bottom - client.top);
    old = SelectObject(mem, bitmap);
    SetViewportOrgEx(mem, -client.left, -client.top, nullptr);
    target = mem;
  }
  PaintOwner(target, WM_PAINT, client, update);
  if (mem) {
    // Copies the full client area although just the update area was drawn. The DC from BeginPaint
    // is clipped to the update region, so the undrawn rest of the bitmap does not reach the
    // screen.
    BitBlt(hdc, client.left, client.top, client.right - client.left, client.bottom - client.top, mem, client.left,
           client.top, SRCCOPY);
    // The bitmap must be out of the DC before it can be deleted.
    SelectObject(mem, old);
    DeleteObject(bitmap);
    DeleteDC(mem);
  }
  EndPaint(hWnd, &ps);
}

void CLMFrameImpl::PrintClient(HDC hdc) {
  if (!m_pOwner || !hdc)
    return;
  RECT client{0, 0, 0, 0};
  GetClientRect(m_hWnd, &client);
  LMDoubleBuffer buffer;
  HDC mem = BeginDoubleBuffer(&buffer, hdc, client);
  // Starts from what the target already shows, so places the frame leaves open or paints
  // half-transparent keep that content when EndDoubleBuffer copies everything back.
  BitBlt(mem, client.left, client.top, client.right - client.left, client.bottom - client.top, hdc, client.left,
         client.top, SRCCOPY);
  // A print request has no update region, so the whole client area serves as one.
  PaintOwner(mem, WM_PRINTCLIENT, client, client);
  EndDoubleBuffer(&buffer);
}

}  // namespace lumo
