/*
 * Runs top-level windows as the root of a tree of controls: creation, showing, modal loops,
 * closing, focus, painting and placement on the screen. The native window belongs to a separate
 * CLMFrameImpl, reached through m_pFrameData->pWindow; once that pointer is null, GetHwnd returns
 * null and window calls are skipped. Modal frames share two pieces of state, a process-wide stack
 * of open frames and a counter stored on each owner window, and DoModal and UndoModalState must
 * change them in balance. A modal frame returns its result from DoModal, while a closed non-modal
 * frame is passed to the async dispatcher for deletion.
 */
#include "lumo/LMFrame.h"

#include <algorithm>

#include "lumo/LMFrameImpl.h"
#include "lumo/LMUI.h"

namespace lumo {
namespace {

// The counter lives on the owner window itself, so all modal frames opened over that owner share
// it.
constexpr const wchar_t* kModalCountProp = L"#FxWndModalCount";

std::vector<CLMFrame*>& Stack() {
  // Allocated once and not freed, so a frame destroyed during process exit can still use it. The
  // last element is the innermost modal frame.
  static auto* s = new std::vector<CLMFrame*>();
  return *s;
}

int ModalCount(HWND owner) {
  // A window without the property gives null, which reads as a count of 0.
  return static_cast<int>(reinterpret_cast<intptr_t>(GetPropW(owner, kModalCountProp)));
}

void SetModalCount(HWND owner, int n) {
  SetPropW(owner, kModalCountProp, reinterpret_cast<HANDLE>(static_cast<intptr_t>(n)));
}

bool Alive(CLMFrame* f) {
  HWND h = f->GetHwnd();
  return h && IsWindow(h);
}

}  // namespace

const std::vector<CLMFrame*>& CLMFrame::ModalStack() { return Stack(); }

CLMFrame::CLMFrame() : m_pFrameData(new CLMFrameData()), m_pPopups(new CLMPopupRecord()) {
  CLMFrameRegistry** holder = GetFrameRegistry();
  // The search for -1 keeps a frame from entering the registry twice.
  if (CLMFrameRegistry::FindFrame(holder, this, 0) == -1 && holder && *holder)
    (*holder)->m_frames.push_back(this);
  GetDefaultFont(&m_pData->font);
}

CLMFrame::~CLMFrame() {
  CLMFrameRegistry::FindFrame(GetFrameRegistry(), this, 1);
  // A frame deleted with its window still there: the window loses its frame and goes, so no message reaches
  // the deleted object.
  if (CLMFrameImpl* impl = m_pFrameData->pWindow) {
    m_pFrameData->pWindow = nullptr;
    DetachMessageLoop();
    impl->m_pOwner = nullptr;
    impl->m_pCaptureControl = nullptr;
    if (impl->m_hWnd && IsWindow(impl->m_hWnd))
      ::DestroyWindow(impl->m_hWnd);
  }
  auto& stack = Stack();
  // Without this, a later modal frame would find a dangling pointer on the stack and try to
  // disable or enable its window.
  stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
  if (CLMFrameRegistry** holder = GetFrameRegistry(); holder && *holder && (*holder)->m_pMainFrame == this)
    (*holder)->m_pMainFrame = nullptr;
  // The children go now, while this is still a frame for them.
  DeleteChildren();
  // Freed after the children, since this frame's own methods, GetHwnd and Invalidate among them,
  // read m_pFrameData.
  delete m_pPopups;
  delete m_pFrameData;
}

void CLMFrame::DetachMessageLoop() {
  CLMFrameImpl* impl = m_pFrameData->pWindow;
  wtl::CMessageLoop* loop = GetMessageLoop();
  if (!impl || !loop)
    return;
  // Also a filter that a cancelled close added without the flag: none may outlive the window object.
  while (loop->RemoveMessageFilter(impl)) {
  }
  while (loop->RemoveIdleHandler(impl)) {
  }
}

void CLMFrame::GetWindowRect(RECT* pRect) {
  if (!pRect)
    return;
  *pRect = RECT{0, 0, 0, 0};
  if (Alive(this))
    ::GetWindowRect(GetHwnd(), pRect);
}

// The value is a show command, not a plain flag: 0 is SW_HIDE and 1 is SW_SHOWNORMAL.
void CLMFrame::Show(int nShow) { ShowWindow(nShow, nullptr); }

void CLMFrame::Enable(int nEnable) {
  if (HWND h = GetHwnd())
    EnableWindow(h, nEnable);
  // The state is stored even when there is no window yet.
  m_pData->nEnabled = nEnable;
  Invalidate(nullptr, 1);
}

HWND CLMFrame::GetHwnd() { return m_pFrameData->pWindow ? m_pFrameData->pWindow->m_hWnd : nullptr; }

void CLMFrame::OnPaint(CLMPaintSignalArgs* pArgs) {
  // The order is the stacking order: background, extras, the base class's painting, and the border
  // last so that nothing covers it.
  PaintBackground(pArgs, m_pFrameData->dwBackground);
  PaintExtra(pArgs);
  CLMControl::OnPaint(pArgs);
  const RECT& u = pArgs->m_rcUpdate;
  const RECT& c = pArgs->m_rcClient;
  // The border is drawn when the update rectangle reaches a client edge. In a 400 by 300 client,
  // an update from (10,10) to (50,50) skips it.
  if (m_nBorderImagesFlag &&
      (u.left == c.left || u.top == c.top || u.right == c.right || u.bottom == c.bottom))
    PaintBorder(pArgs);
}

void CLMFrame::OnMouseLeave(CLMMouseSignalArgs* pArgs) { CLMControl::OnMouseLeave(pArgs); }

void CLMFrame::OnSize(CLMSizeSignalArgs* pArgs) {
  if (SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, nullptr, 0))
    CLMControl::OnSize(pArgs);
}

int CLMFrame::OnLButtonDown(CLMMouseSignalArgs* pArgs) {
  // A press a control takes (a caption button) is its own: the caption's move loop would eat its release, and
  // the button would never be clicked.
  if (int taken = CLMControl::OnLButtonDown(pArgs))
    return taken;
  // The unsigned cast checks both ends at once: with a caption height of 30, y = -1 turns into
  // 4294967295 and fails like y = 30.
  if (m_bCaptionDrag && static_cast<unsigned>(pArgs->m_nY) < static_cast<unsigned>(m_pFrameData->nCaptionHeight)) {
    if (HWND h = GetHwnd()) {
      POINT pt{pArgs->m_nX, pArgs->m_nY};
      // Non-client messages carry screen coordinates. Default processing of this one runs the
      // system's move loop, so SendMessageW returns after the drag ends.
      ClientToScreen(h, &pt);
      SendMessageW(h, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(pt.x, pt.y));
    }
  }
  return 0;
}

int CLMFrame::OnKeyDown(CLMKeySignalArgs* pArgs) {
  int answer = CLMControl::OnKeyDown(pArgs);
  // Listeners hear of a key just when the base class answered 0, that is, when no control took it.
  if (answer == 0)
    m_sigKey.Emit(this, pArgs);
  return answer;
}

void CLMFrame::OnSetCursor(CLMSetCursorSignalArgs* pArgs) {
  // The arrow is set before the base class runs, so a cursor chosen there replaces it.
  if (pArgs->m_hWnd && pArgs->m_hWnd == GetHwnd())
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  CLMControl::OnSetCursor(pArgs);
}

void CLMFrame::Invalidate(const RECT* pRect, int bErase) {
  if (HWND h = GetHwnd())
    InvalidateRect(h, pRect, bErase);
}

void CLMFrame::MoveWindow(const RECT& rc) {
  m_pData->rc = rc;
  if (HWND h = GetHwnd())
    ::MoveWindow(h, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
}

void CLMFrame::SetBackgroundColor(ARGB color) {
  m_pFrameData->dwBackground = color;
  // No erase is needed, because OnPaint fills the background itself.
  Invalidate(nullptr, 0);
}

void CLMFrame::ShowWindow(int nCmd, HWND hInsertAfter) {
  // A frame shown again after being hidden may still hold the control that was hovered then; the
  // leave call clears that before it is painted.
  if (!m_pData->nVisible && m_pData->pHovered) {
    CLMMouseSignalArgs args;
    CLMControl::OnMouseLeave(&args);
  }
  HWND h = GetHwnd();
  switch (nCmd) {
    case SW_HIDE:
    case 13:
      CLMControl::Show(0);
      if (h)
        ::ShowWindow(h, SW_HIDE);
      break;
    case SW_SHOWNORMAL:
    case 12:
      m_pData->nVisible = 1;
      Invalidate(nullptr, 1);
      if (h) {
        ::ShowWindow(h, SW_SHOWNORMAL);
        // The saved position may lie outside the current screens, for example after a monitor was
        // unplugged.
        if (!IsOnScreen())
          KeepOnScreen();
      }
      break;
    case SW_SHOWNOACTIVATE:
      m_pData->nVisible = 1;
      Invalidate(nullptr, 1);
      // SWP_NOZORDER is left out on purpose of hInsertAfter, which takes effect here; null, as
      // passed by Show, means the top.
      if (h)
        SetWindowPos(h, hInsertAfter, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
      break;
    case 14:
      // Shows the native window without touching nVisible, unlike the cases above.
      if (h)
        ::ShowWindow(h, SW_SHOWNORMAL);
      break;
    case 15:
    case 16:
    case 17:
      break;
    case 18:
    case 19:
      m_pData->nVisible = 1;
      Invalidate(nullptr, 1);
      // Blocks until the modal loop ends. DoModal calls Show(1), which comes back through the
      // SW_SHOWNORMAL case, so this does not recurse.
      DoModal();
      break;
    default:
      m_pData->nVisible = nCmd != 0;
      Invalidate(nullptr, 1);
      if (h)
        ::ShowWindow(h, nCmd);
      break;
  }
}

// Disables the owner and the previous modal frame, shows this one, then pumps messages until
// EndModal clears the loop flag, the window goes away or WM_QUIT arrives. The result is the value
// EndModal stored in nModalResult.
int CLMFrame::DoModal() {
  CLMFrameData* d = m_pFrameData;
  d->nModal = 1;
  m_bModalUndone = false;
  if (d->hOwner) {
    if (d->hOwner != GetDesktopWindow() && IsWindowEnabled(d->hOwner))
      EnableWindow(d->hOwner, FALSE);
    // Two modal frames over one owner bring the count to 2; when one ends it drops to 1 and the
    // owner stays disabled.
    SetModalCount(d->hOwner, ModalCount(d->hOwner) + 1);
  }
  auto& stack = Stack();
  if (!stack.empty() && stack.back()->GetHwnd())
    EnableWindow(stack.back()->GetHwnd(), FALSE);
  stack.push_back(this);
  Show(1);
  if (HWND h = GetHwnd())
    SetForegroundWindow(h);
  d->dwLoopFlags |= 1;
  // pWindow is tested first because OnClose sets it to null, which ends the loop without a call to
  // EndModal.
  while (d->pWindow && (d->dwLoopFlags & 1) && Alive(this)) {
    MSG msg{};
    WPARAM w = RunMessagePump(&msg);
    if (msg.message == WM_QUIT) {
      // This loop has swallowed the quit message, so it is posted again for the loop outside.
      PostQuitMessage(static_cast<int>(w));
      return d->nModalResult;
    }
  }
  // Still set after EndModal, which stops the loop but leaves the window to be destroyed here.
  // After a close it is already null.
  if (d->pWindow) {
    HWND h = GetHwnd();
    if (h && IsWindow(h)) {
      SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
      // Has to come before the destruction, as it finds the window object through pWindow and that
      // object deletes itself in OnFinalMessage. For the same reason pWindow is cleared
      // afterwards.
      DetachMessageLoop();
      ::DestroyWindow(h);
    }
    d->pWindow = nullptr;
  }
  // A window that went without EndModal (closed): undo what the loop's start did.
  if (!m_bModalUndone)
    UndoModalState();
  if (d->hOwner && d->hOwner != GetDesktopWindow() && IsWindow(d->hOwner))
    SetForegroundWindow(d->hOwner);
  return d->nModalResult;
}

// Runs once per modal session: EndModal and DoModal both test m_bModalUndone first, since a second
// pass would lower the owner's count for a frame that is still open.
void CLMFrame::UndoModalState() {
  m_bModalUndone = true;
  CLMFrameData* d = m_pFrameData;
  if (d->hOwner) {
    int n = ModalCount(d->hOwner) - 1;
    if (n < 0)
      n = 0;
    SetModalCount(d->hOwner, n);
    // The owner is enabled again when its last modal frame has gone, not before.
    if (n == 0)
      EnableWindow(d->hOwner, TRUE);
  }
  auto& stack = Stack();
  if (!stack.empty()) {
    auto it = std::find(stack.begin(), stack.end(), this);
    if (it != stack.end())
      stack.erase(it);
    else
      stack.pop_back();
  }
  // The frame below becomes the active modal one again and needs the input that DoModal took from
  // it.
  if (!stack.empty() && stack.back()->GetHwnd())
    EnableWindow(stack.back()->GetHwnd(), TRUE);
}

void CLMFrame::EndModal(int nResult) {
  DetachMessageLoop();
  if (!m_pFrameData->pWindow || !Alive(this))
    return;
  if (!m_pFrameData->nModal) {
    // A non-modal frame closes through OnClose, so its close handlers can still cancel.
    SendMessageW(GetHwnd(), WM_CLOSE, 0, 0);
    return;
  }
  m_pFrameData->nModalResult = nResult;
  if (m_pFrameData->dwLoopFlags & 1) {
    m_pFrameData->dwLoopFlags &= ~1u;
    // Clearing the flag does not wake a pump that waits for input; the empty message does, and the
    // loop then tests the flag.
    PostMessageW(GetHwnd(), WM_NULL, 0, 0);
  }
  // The owner is enabled while this window still exists. Were it still disabled at the
  // destruction, Windows would activate some other window.
  if (!m_bModalUndone)
    UndoModalState();
}

void CLMFrame::OnSized(CLMSizeSignalArgs* pArgs) {
  CLMControl::OnSize(pArgs);
  // RDW_UPDATENOW paints before returning, so the content keeps up with the new size.
  if (HWND h = GetHwnd())
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// Handlers run first and may set m_bCancel. Otherwise the frame lets go of its window here, and
// CLMFrameImpl destroys it through the default processing of WM_CLOSE.
void CLMFrame::OnClose(CLMCloseSignalArgs* pArgs) {
  m_sigClose.Emit(this, pArgs);
  if (!pArgs->m_bCancel) {
    CLMControl::Show(0);
    DetachMessageLoop();
    m_pFrameData->pWindow = nullptr;
    if (!m_pFrameData->nModal) {
      // Not deleted on the spot: the window procedure is still inside this call and will call
      // OnDestroy on the frame when the window is destroyed.
      if (CAsyncFuncWndDispatcherImpl* d = GetAsyncDispatcher())
        d->ScheduleDelete(this);
    }
    return;
  }
  // Cancelled: the filter stays registered once (a second one would outlive the window).
  wtl::CMessageLoop* loop = GetMessageLoop();
  CLMFrameImpl* impl = m_pFrameData->pWindow;
  // EndModal takes the filter out before it sends WM_CLOSE, so a cancelled close has to put it
  // back.
  if (loop && impl && loop->MessageFilterCount(impl) == 0)
    loop->AddMessageFilter(impl);
}

void CLMFrame::OnTimer(CLMTimerSignalArgs* pArgs) {
  UINT_PTR id = pArgs->m_nTimerId;
  // These three timers fire once: the first tick stops them.
  if ((id == 101 || id == 102 || id == 103) && GetHwnd())
    KillTimer(GetHwnd(), id);
}

void CLMFrame::OnGetMinMaxInfo(CLMMinMaxInfoSignalArgs* pArgs) { m_sigSizeLimits.Emit(this, pArgs); }

void CLMFrame::OnSysCommand(CLMSysCommandSignalArgs* pArgs) {
  if (pArgs->m_nCommand == SC_MINIMIZE)
    Show(SW_MINIMIZE);
  else if (pArgs->m_nCommand == SC_RESTORE)
    Show(SW_RESTORE);
  else
    DefWindowProcW(GetHwnd(), pArgs->m_uMsg, pArgs->m_wParam, pArgs->m_lParam);
  // A non-zero result tells CLMFrameImpl that the command is done; with 0 it would run the default
  // processing a second time.
  pArgs->m_lResult = 1;
}

void CLMFrame::OnSetFocus(CLMFocusSignalArgs* pArgs) {
  HWND own = GetHwnd();
  HWND other = pArgs->m_hOther;
  // Focus moving between the frame and its own child windows is not a change for the frame.
  if (!own || other == own || (other && IsChild(own, other)))
    return;
  CLMControl* focused = m_pData->pFocused;
  if (!focused || pArgs->m_hOwn != own)
    return;
  POINT pt;
  GetCursorPos(&pt);
  ScreenToClient(own, &pt);
  RECT rc;
  focused->GetWindowRect(&rc);
  if (focused->HasChildWindow() && PtInRect(&rc, pt))
    return;
  // Gives the keyboard back to the control that had it, unless that control has since been
  // disabled or hidden.
  if (focused->IsEnabledInTree() && focused->Data()->nVisible)
    focused->SetFocus();
}

void CLMFrame::OnKillFocus(CLMFocusSignalArgs* pArgs) {
  HWND own = GetHwnd();
  HWND other = pArgs->m_hOther;
  if (!own || other == own || (other && IsChild(own, other)))
    return;
  CLMControl* focused = m_pData->pFocused;
  // A control with a native window of its own has another handle and is left out here.
  if (pArgs->m_hOwn == own && focused && focused->GetHwnd() == own)
    focused->KillFocus();
}

void CLMFrame::SetCapture(CLMControl* pControl) {
  if (CLMFrameImpl* impl = m_pFrameData->pWindow) {
    impl->m_pCaptureControl = pControl;
    if (impl->m_hWnd)
      ::SetCapture(impl->m_hWnd);
  }
}

void CLMFrame::ReleaseCapture() {
  // Cleared before the native release, which sends WM_CAPTURECHANGED at once; its handler then
  // finds no capturing control.
  if (CLMFrameImpl* impl = m_pFrameData->pWindow)
    impl->m_pCaptureControl = nullptr;
  ::ReleaseCapture();
}

void CLMFrame::PaintBackground(CLMPaintSignalArgs* pArgs, ARGB color) {
  if (!pArgs->m_pGraphics)
    return;
  LMSolidBrush brush{LMColor(color)};
  const RECT& u = pArgs->m_rcUpdate;
  pArgs->m_pGraphics->FillRectangle(brush.Get(), u.left, u.top, u.right - u.left, u.bottom - u.top);
}

void CLMFrame::PaintBorder(CLMPaintSignalArgs* pArgs) {
  Gdiplus::Graphics* g = pArgs->m_pGraphics;
  if (!g)
    return;
  // Kind 8 comes from SetBorderImages. Other kinds get a one-pixel line, or nothing when the
  // colour is 0.
  if (m_pFrameData->nBorderKind != 8) {
    if (m_dwBorderColor != 0)
      PaintBorderRect(pArgs);
    return;
  }
  const RECT& c = pArgs->m_rcClient;
  const float W = float(c.right - c.left), H = float(c.bottom - c.top), k = float(m_nCornerSize);
  LMImage** img = m_pFrameData->pBorderImages;
  auto piece = [&](LMImage* image, float x, float y, float w, float h) {
    if (image)
      DrawImageStretched(image, g, x, y, w, h);
  };
  // Corners keep the size k and the sides stretch between them. With W = 200, H = 100 and k = 10,
  // the top piece is 180 by 10 at (10,0) and the left one 10 by 80 at (0,10). Missing pictures are
  // skipped.
  piece(img[0], 0, 0, k, k);
  if (H - 2 * k > 0)
    piece(img[3], 0, k, k, H - 2 * k);
  piece(img[5], 0, H - k, k, k);
  piece(img[1], k, 0, W - 2 * k, k);
  piece(img[6], k, H - k, W - 2 * k, k);
  piece(img[2], W - k, 0, k, k);
  if (H - 2 * k > 0)
    piece(img[4], W - k, k, k, H - 2 * k);
  piece(img[7], W - k, H - k, k, k);
}

void CLMFrame::PaintBorderRect(CLMPaintSignalArgs* pArgs) {
  if (!pArgs->m_pGraphics)
    return;
  const RECT& c = pArgs->m_rcClient;
  LMPen pen{LMColor(m_dwBorderColor), 1.0f};
  // GDI+ draws the far edge at x + width, so 1 is taken off: a client 100 wide gets its right line
  // at column 99, the last visible one.
  pArgs->m_pGraphics->DrawRectangle(pen.Get(), c.left, c.top, c.right - c.left - 1, c.bottom - c.top - 1);
}

HWND CLMFrame::Create(CLMControl* pParent, const wchar_t* pszText, const wchar_t* pszClass) {
  m_bRoundCorner = 0;
  HWND parentWindow = pParent ? pParent->GetHwnd() : nullptr;
  RECT client{0, 0, 0, 0};
  // The layout is worked out against the parent's client area, or the desktop's when there is no
  // parent window.
  GetClientRect(parentWindow ? parentWindow : GetDesktopWindow(), &client);
  RECT rc;
  CalcLayoutRect(&rc, client, m_pData->layout);
  HWND h = CreateWindowImpl(pParent, rc, pszText, WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX,
                            pszClass);
  if (!h)
    return nullptr;
  wtl::CMessageLoop* loop = GetMessageLoop();
  if (loop && m_pFrameData->nRegisterFilter)
    loop->AddMessageFilter(m_pFrameData->pWindow);
  if (loop && m_pFrameData->nRegisterIdle)
    loop->AddIdleHandler(m_pFrameData->pWindow);
  return h;
}

HWND CLMFrame::CreateWindowImpl(CLMControl* pParent, const RECT& rc, const wchar_t* pszText, DWORD dwStyle,
                                const wchar_t* pszClass) {
  auto* impl = new CLMFrameImpl(this);
  // Set before creation, because messages sent while the window is being created already reach the
  // frame.
  m_pFrameData->pWindow = impl;
  HWND owner = pParent && pParent->GetHwnd() ? pParent->GetHwnd() : GetDesktopWindow();
  m_pFrameData->hOwner = owner;
  m_pData->rc = rc;
  HWND h = impl->Create(pszClass ? pszClass : L"VocoraWin", CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW), owner, rc,
                        pszText ? pszText : L"", dwStyle, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE);
  if (!h) {
    m_pFrameData->pWindow = nullptr;
    delete impl;
    return nullptr;
  }
  m_pData->hWnd = h;
  SetWindowLongW(h, GWL_EXSTYLE, GetWindowLongW(h, GWL_EXSTYLE) & ~WS_EX_APPWINDOW);
  SetLayeredWindowAttributes(h, 0, 255, LWA_ALPHA);
  return h;
}

RECT CLMFrame::CenterWindow() {
  RECT rc{0, 0, 0, 0};
  GetWindowRect(&rc);
  RECT work{0, 0, 0, 0};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  int ww = work.right - work.left, wh = work.bottom - work.top;
  // A window larger than the work area is cut down to it. In a 1920 by 1040 area starting at 0, an
  // 800 by 600 window lands at (560,220).
  int w = std::min<int>(rc.right - rc.left, ww), h = std::min<int>(rc.bottom - rc.top, wh);
  RECT out{work.left + (ww - w) / 2, work.top + (wh - h) / 2, 0, 0};
  out.right = out.left + w;
  out.bottom = out.top + h;
  MoveWindow(out);
  return out;
}

// One monitor gives the work area without the taskbar; several give the bounds of the whole
// virtual screen. With a 1920 wide monitor left of an equal primary one, left is -1920 and right
// is 1920.
RECT CLMFrame::ScreenArea() {
  RECT area{0, 0, 0, 0};
  if (GetSystemMetrics(SM_CMONITORS) > 1) {
    // Right and bottom are the origin plus the size: a virtual screen need not start at 0.
    area.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    area.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    area.right = area.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    area.bottom = area.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  return area;
}

bool CLMFrame::IsOnScreen() {
  RECT rc{0, 0, 0, 0};
  GetWindowRect(&rc);
  RECT a = ScreenArea();
  // The whole window must fit; one that sticks out by a single pixel counts as off screen.
  return rc.left >= a.left && rc.right <= a.right && rc.top >= a.top && rc.bottom <= a.bottom;
}

RECT CLMFrame::KeepOnScreen() {
  RECT rc{0, 0, 0, 0};
  GetWindowRect(&rc);
  RECT a = ScreenArea();
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  int left = rc.left, top = rc.top;
  // Bottom is handled before top, so a window taller than the area keeps its top edge in view.
  // With a bottom limit of 1040, a window 300 high at 900 moves up to 740. Sideways the right edge
  // is tested last and wins.
  if (rc.bottom > a.bottom)
    top = a.bottom - h;
  if (top < a.top)
    top = a.top;
  if (left < a.left)
    left = a.left;
  if (rc.right > a.right)
    left = a.right - w;
  RECT out{left, top, left + w, top + h};
  MoveWindow(out);
  return out;
}

void CLMFrame::SetTopMost() {
  if (HWND h = GetHwnd())
    SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CLMFrame::SetBorderImages(LMImage* const images[8]) {
  // The pointers are stored, not the pictures, so these must live as long as the frame paints with
  // them. Null clears all eight.
  for (int i = 0; i < 8; ++i)
    m_pFrameData->pBorderImages[i] = images ? images[i] : nullptr;
  m_pFrameData->nBorderKind = 8;
  RECT rc;
  GetWindowRect(&rc);
  // Moves the screen rectangle to the origin, which matches client coordinates because the client
  // area fills the whole window.
  OffsetRect(&rc, -rc.left, -rc.top);
  Invalidate(&rc, 0);
}

}  // namespace lumo
