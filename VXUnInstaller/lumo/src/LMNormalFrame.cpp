/*
 * Builds a skinned top-level frame with its own caption, and a small message box on top of it.
 * CreateCaption makes the window first, then asks the theme provider for the background, buttons,
 * logo and title and attaches those it gets, so the control pointers may stay null and are tested
 * before use. Button clicks arrive through signals, while caption presses and keys come in through
 * OnLButtonDown and PreTranslateMessage. Closing by button or key ends in EndModal. The message
 * box runs the same caption code from its constructor and then adds its text and buttons.
 */
#include "lumo/LMNormalFrame.h"

#include <win/module.h>
#include <win/resource.h>

#include <cwchar>

#include "lumo/LMTheme.h"

namespace lumo {
namespace {

constexpr UINT_PTR kDblClickTimer = 23;
constexpr WPARAM kIconBig = 1;  // kIconBig
constexpr int kLeftAlt = 0xA4;  // VK_LMENU
constexpr int kRightAlt = 0xA5;  // VK_RMENU

bool AltDown() {
  // The platform may track only the combined Alt key.
  return (GetKeyState(kLeftAlt) & 0x8000) || (GetKeyState(kRightAlt) & 0x8000) || (GetKeyState(VK_MENU) & 0x8000);
}

CLMLayout Fixed(int left, int top, int width, int height) { return CLMLayout::Fixed(left, top, width, height); }

CLMLayout RightAligned(int right, int top, int width, int height) {
  return CLMLayout::Fixed(right, top, width, height, true);
}

// Gives the top offset that centres an item no taller than the caption: 32 and 20 give 6.
int Centred(int caption, int height) { return int((unsigned(caption) - unsigned(height)) >> 1); }

IThemeProvider* Provider() { return CThemeManager::Instance().GetProvider(); }

// Returns null if there is no provider or the control is not a T. A control of the wrong type is
// deleted here, since no parent owns it yet.
template <class T>
T* Named(const wchar_t* name) {
  IThemeProvider* provider = Provider();
  if (!provider) return nullptr;
  CLMControl* control = provider->CreateNamedControl(name);
  T* typed = dynamic_cast<T*>(control);
  if (!typed) delete control;
  return typed;
}

// The layout is applied once before the child has a parent and again after it has joined one.
// Callers read the child's rectangle straight afterwards to place the next control.
void Attach(CLMControl* child, CLMControl* parent, const CLMLayout& layout) {
  child->Data()->layout = layout;
  child->SetLayout(layout, 0);
  CLMControl::AddChild(child, parent);
  child->SetLayout(layout, 1);
}

int WidthOf(CLMControl* c) { return c->Data()->rc.right - c->Data()->rc.left; }

}  // namespace

// Yields an empty rectangle when no monitor or monitor data can be had.
RECT GetMonitorWorkArea(CLMFrame* pFrame) {
  RECT empty{0, 0, 0, 0};
  HMONITOR monitor = MonitorFromWindow(pFrame ? pFrame->GetHwnd() : nullptr, MONITOR_DEFAULTTONEAREST);
  if (!monitor) return empty;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return empty;
  return info.rcWork;
}

CLmNormalFrame::CLmNormalFrame() {
  std::wcscpy(m_szName, L"normal_frame");
  m_pData->nSkinned = 1;
  if (IThemeProvider* provider = Provider()) provider->ApplyToControl(this);
  // Set after the theme has been applied, so 32 holds whatever the theme did to the frame.
  m_pFrameData->nCaptionHeight = 32;
}

// The click slots hold a raw pointer to this frame, so they must go before it does. Disconnect
// removes one slot per call, which matches the single Connect made for each button in
// CreateCaption.
CLmNormalFrame::~CLmNormalFrame() {
  if (m_pCloseButton) m_pCloseButton->m_sigClick.Disconnect(this);
  if (m_pMinButton) m_pMinButton->m_sigClick.Disconnect(this);
  if (m_pMaxButton) m_pMaxButton->m_sigClick.Disconnect(this);
  if (m_bDblClickPending && GetHwnd()) KillTimer(GetHwnd(), kDblClickTimer);
}

// Returns null if the window cannot be created, and then no control is made. The second string
// parameter is not used.
HWND CLmNormalFrame::CreateCaption(const wchar_t* pszArg1, const wchar_t*, const wchar_t* pszBackground,
                                   const wchar_t* pszTitle, CLMControl* pOwner, BYTE bMinimize, BYTE bMaximize,
                                   BYTE bClose, BYTE bLogo, int left, int top, int right, int bottom) {
  int h = m_pFrameData->nCaptionHeight;
  CLMLayout own = Fixed(left, top, right - left, bottom - top);
  m_pData->layout = own;
  SetLayout(own, 0);
  m_pFrameData->nRegisterFilter = 1;
  HWND hwnd = Create(pOwner, pszTitle ? pszTitle : L"", pszArg1);
  if (!hwnd) return nullptr;

  if ((m_pBackground = Named<CLMPictureBox>(pszBackground ? pszBackground : L""))) {
    m_pBackground->Record().nDrawMode = 1;
    m_pBackground->Record().bFrame = 0;
    Attach(m_pBackground, this, Fixed(0, 0, 300, 168));
  }
  // r is the distance from the right edge for the next button, filled in the order close,
  // maximize, minimize. It grows by a button's width plus 15, so a 12 pixel close button takes it
  // from 15 to 42. A button that is not made leaves r alone, and the next one takes its place.
  int r = 15;
  if (bClose && (m_pCloseButton = Named<CLMButton>(L"close_button"))) {
    SIZE size = m_pCloseButton->GetImageSize();
    Attach(m_pCloseButton, this, RightAligned(r, Centred(h, size.cy), size.cx, size.cy));
    m_pCloseButton->SetToolTipText(L"关闭");
    r = WidthOf(m_pCloseButton) + 30;
    m_pCloseButton->m_sigClick.Connect(this, &CLmNormalFrame::OnCaptionButton);
  }
  if (bMaximize && (m_pMaxButton = Named<CLMDoubleStatusBtn>(L"max_button"))) {
    SIZE size = m_pMaxButton->GetImageSize();
    Attach(m_pMaxButton, this, RightAligned(r, Centred(h, size.cy), size.cx, size.cy));
    m_pMaxButton->SetToolTipText(L"最大化");
    r = r + WidthOf(m_pMaxButton) + 15;
    m_pMaxButton->m_sigClick.Connect(this, &CLmNormalFrame::OnCaptionButton);
  }
  if (bMinimize && (m_pMinButton = Named<CLMButton>(L"min_button"))) {
    SIZE size = m_pMinButton->GetImageSize();
    Attach(m_pMinButton, this, RightAligned(r, Centred(h, size.cy), size.cx, size.cy));
    m_pMinButton->SetToolTipText(L"最小化");
    m_pMinButton->m_sigClick.Connect(this, &CLmNormalFrame::OnCaptionButton);
  }
  // l is the left edge that the title follows, by one pixel: the margin of 15, or the logo's right
  // edge if there is a logo.
  int l = 15;
  if (bLogo && (m_pLogo = Named<CLMPictureBox>(L"picture_min_logo"))) {
    m_pLogo->Record().nDrawMode = 1;
    Attach(m_pLogo, this, Fixed(15, Centred(h, 20), 20, 20));
    l = m_pLogo->Data()->rc.right;
  }
  if (IThemeProvider* provider = Provider())
    m_pTitle = dynamic_cast<CLMLabel*>(provider->CreateControl(L"changeable_label", L"Label"));
  HDC hdc = GetDC(hwnd);
  if (m_pTitle) {
    m_pTitle->Record()->dwNormalColor = 0xFFE6E6E6;
    m_pTitle->Record()->dwOptions = 1;
    Attach(m_pTitle, this, Fixed(l + 1, 0, 0, 0));
    LOGFONTW font;
    GetDefaultFont(&font);
    // A LOGFONT height is negative for character height and positive for cell height, so the sign
    // decides which way is larger: -12 becomes -14, and 12 becomes 16.
    font.lfHeight += font.lfHeight <= 0 ? -2 : 4;
    font.lfWidth += font.lfWidth <= 0 ? -1 : 2;
    m_pTitle->Data()->font = font;
    // Only the height of this fixed sample is used, so the title's vertical place does not depend
    // on its wording.
    SIZE text{0, 0};
    if (hdc) {
      HFONT hfont = CreateFontIndirectW(&font);
      HGDIOBJ old = SelectObject(hdc, hfont);
      GetTextExtentPoint32W(hdc, L"Vocora", 6, &text);
      SelectObject(hdc, old);
      DeleteObject(hfont);
    }
    CLMLayout layout = Fixed(l + 1, Centred(h, text.cy), 0, text.cy);
    m_pTitle->Data()->layout = layout;
    m_pTitle->SetLayout(layout, 1);
    // Comes after the font and layout are set, because with option 1 the label measures itself
    // here and takes its width from the text.
    m_pTitle->SetText(pszTitle ? pszTitle : L"");
  }
  // The program has no icon 131: the frame gets no big icon of its own.
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(131));
  SendMessageW(hwnd, WM_SETICON, kIconBig, reinterpret_cast<LPARAM>(icon));
  SetWindowTextW(hwnd, pszTitle ? pszTitle : L"");
  if (hdc) ReleaseDC(hwnd, hdc);
  return hwnd;
}

// Stores the height and lays out again whichever caption controls exist. Before CreateCaption
// there are none, so only the height changes, and CreateCaption then uses it.
void CLmNormalFrame::SetCaptionHeight(int nPixels) {
  m_pFrameData->nCaptionHeight = nPixels;
  int h = nPixels;
  if (m_pBackground) {
    CLMLayout l;
    l.nLeft = 0;
    l.bHasLeft = 1;
    l.nRight = 0;
    l.bHasRight = 1;
    l.nTop = 0;
    l.bHasTop = 1;
    l.nHeight = h + 4;
    l.bHasHeight = 1;
    m_pBackground->Data()->layout = l;
    m_pBackground->SetLayout(l, 1);
  }
  if (m_pLogo) {
    // Keeps the logo's left edge and sets its top from the height: 32 gives (32 - 25) / 2 + 2 = 5
    // in whole numbers.
    CLMLayout l = Fixed(m_pLogo->Data()->rc.left, int((unsigned(h) - 25u) >> 1) + 2, 25, 25);
    m_pLogo->Data()->layout = l;
    m_pLogo->SetLayout(l, 1);
  }
  if (m_pTitle) {
    CLMLayout l = Fixed((m_pLogo ? m_pLogo->Data()->rc.right : 0) + 5, int((unsigned(h) - 24u) >> 1) + 2, 50, 25);
    m_pTitle->Data()->layout = l;
    m_pTitle->SetLayout(l, 1);
  }
  RECT client{0, 0, 0, 0};
  if (GetHwnd()) GetClientRect(GetHwnd(), &client);
  CLMControl* buttons[3] = {m_pCloseButton, m_pMaxButton, m_pMinButton};
  for (int i = 0; i < 3; ++i) {
    CLMControl* b = buttons[i];
    if (!b || !b->Data()->nVisible) continue;
    // Keeps each visible button's present distance from the right edge: a client width of 300 and
    // a right edge at 285 give 15. The close button, first in the array, is 12 wide and the others
    // 14.
    CLMLayout l = RightAligned(client.right - client.left - b->Data()->rc.right, int((unsigned(h) - 12u) >> 1),
                               i == 0 ? 12 : 14, 12);
    b->Data()->layout = l;
    b->SetLayout(l, 1);
  }
}

// The state is read from the window itself: a frame that exactly fills the work area counts as
// maximized, however it came to that size. The place to return to is saved only on the way up.
void CLmNormalFrame::ToggleMaximize() {
  HWND hwnd = GetHwnd();
  if (!hwnd) return;
  RECT work = GetMonitorWorkArea(this);
  RECT current;
  ::GetWindowRect(hwnd, &current);
  bool maximised = EqualRect(&current, &work);
  if (maximised) {
    // Without a saved place the frame stays where it is.
    if (!IsRectEmpty(&m_rcRestore))
      SetWindowPos(hwnd, nullptr, m_rcRestore.left, m_rcRestore.top, m_rcRestore.right - m_rcRestore.left,
                   m_rcRestore.bottom - m_rcRestore.top, SWP_NOACTIVATE);
  } else {
    SetWindowPos(hwnd, nullptr, work.left, work.top, work.right - work.left, work.bottom - work.top,
                 SWP_NOACTIVATE);
    m_rcRestore = current;
  }
  if (m_pMaxButton) {
    // maximised still tells the state before the switch, so true selects the tooltip and status of
    // a frame that has just been restored.
    m_pMaxButton->SetToolTipText(maximised ? L"最大化" : L"还原");
    m_pMaxButton->SetStatus(maximised ? 0 : 1);
  }
}

// Detects a double click from single presses. The first press inside the caption height starts a
// timer of the system's double-click time, and a second one before it fires toggles the size,
// provided there is a visible maximize button. Presses the base class has handled, or that lie
// below the caption, do not count.
int CLmNormalFrame::OnLButtonDown(CLMMouseSignalArgs* pArgs) {
  int handled = CLMFrame::OnLButtonDown(pArgs);
  if (handled) return handled;
  int h = m_pFrameData->nCaptionHeight;
  if (h == 0 || pArgs->m_nY > h) return 0;
  if (m_bDblClickPending) {
    KillTimer(GetHwnd(), kDblClickTimer);
    m_bDblClickPending = 0;
    if (m_pMaxButton && m_pMaxButton->Data()->nVisible) ToggleMaximize();
  } else {
    m_bDblClickPending = 1;
    SetTimer(GetHwnd(), kDblClickTimer, GetDoubleClickTime(), nullptr);
  }
  return 0;
}

void CLmNormalFrame::OnTimer(CLMTimerSignalArgs* pArgs) {
  if (pArgs->m_nTimerId != kDblClickTimer) return;
  // A window timer repeats until it is killed, so it is stopped once the wait for a second press
  // is over.
  KillTimer(GetHwnd(), kDblClickTimer);
  m_bDblClickPending = 0;
}

// Handles key presses sent to this frame or its child windows before they are dispatched. TRUE
// means the key was used up, as for Escape and Alt+F4. FALSE lets the message go on, perhaps to
// another window after the Tab step.
BOOL CLmNormalFrame::PreTranslateMessage(MSG* pMsg) {
  if (!pMsg || (pMsg->message != WM_KEYDOWN && pMsg->message != WM_SYSKEYDOWN)) return FALSE;
  HWND self = GetHwnd();
  if (!self) return FALSE;
  bool child = pMsg->hwnd != self && IsChild(self, pMsg->hwnd);
  if (pMsg->hwnd == self || child) {
    if (pMsg->wParam == VK_ESCAPE) {
      OnEscape();
      return TRUE;
    }
    // F4 without Alt must pass through to the control that has the focus, so the Alt state is
    // tested as well.
    if (pMsg->wParam == VK_F4 && AltDown()) {
      EndModal(1);
      return TRUE;
    }
  }
  // A child that answers WM_GETDLGCODE with 0 makes no claim on Tab, so the message is redirected
  // to the frame. A child that wants the key, such as an edit control that accepts tabs, keeps it.
  if (child && pMsg->wParam == VK_TAB &&
      SendMessageW(pMsg->hwnd, WM_GETDLGCODE, pMsg->wParam, reinterpret_cast<LPARAM>(pMsg)) == 0)
    pMsg->hwnd = self;
  return FALSE;
}

// All three caption buttons share this handler, and the sender tells them apart.
void CLmNormalFrame::OnCaptionButton(CLMControl* pSender, CLMSignalArgs*) {
  if (pSender == m_pCloseButton) OnCloseClicked();
  else if (pSender == m_pMaxButton) OnMaximizeClicked();
  else if (pSender == m_pMinButton) OnMinimizeClicked();
}

void CLmNormalFrame::OnMaximizeClicked() {
  if (m_pMaxButton && m_pMaxButton->Data()->nVisible) ToggleMaximize();
}

void CLmNormalFrame::OnCloseClicked() { EndModal(1); }

void CLmNormalFrame::OnMinimizeClicked() { Show(SW_MINIMIZE); }

void CLmNormalFrame::OnEscape() { EndModal(1); }

// ---- Message box -------------------------------------------------------------------------------------------

CLMMessageBox::CLMMessageBox(const wchar_t* pszText, DWORD dwFlags) {
  std::wcscpy(m_szName, L"tips_normal_frame");
  m_pData->nSkinned = 1;
  if (IThemeProvider* provider = Provider()) provider->ApplyToControl(this);
  CreateCaption(L"Vocora", 0, 0, 300, 168);
  CreateBody(pszText, dwFlags);
  if (HWND hwnd = GetHwnd())
    SetWindowLongW(hwnd, GWL_EXSTYLE, (GetWindowLongW(hwnd, GWL_EXSTYLE) & ~WS_EX_APPWINDOW) | WS_EX_TOOLWINDOW);
}

CLMMessageBox::~CLMMessageBox() {
  if (m_pOk) m_pOk->m_sigClick.Disconnect(this);
  if (m_pCancel) m_pCancel->m_sigClick.Disconnect(this);
}

// Asks the base class for a close button and a logo but no minimize or maximize button. Without
// the latter, a double click on the caption does not resize the box.
void CLMMessageBox::CreateCaption(const wchar_t* pszTitle, int left, int top, int right, int bottom) {
  SetCaptionHeight(32);
  CLmNormalFrame::CreateCaption(nullptr, nullptr, L"frame_back_ground_black", pszTitle, nullptr, 0, 0, 1, 1, left,
                                top, right, bottom);
  GetDefaultFont(&m_pData->font);
  m_pData->font.lfHeight += m_pData->font.lfHeight <= 0 ? -1 : 2;
  Invalidate(nullptr, 0);
  if (m_pTitle) {
    m_pTitle->Record()->dwNormalColor = 0xFFE6E6E6;
    m_pTitle->SetText(L"Vocora");
  }
  if (HWND hwnd = GetHwnd())
    SetWindowLongW(hwnd, GWL_EXSTYLE, (GetWindowLongW(hwnd, GWL_EXSTYLE) & ~WS_EX_APPWINDOW) | WS_EX_TOOLWINDOW);
}

void CLMMessageBox::CreateBody(const wchar_t* pszText, DWORD dwFlags) {
  IThemeProvider* provider = Provider();
  if (provider) m_pText = dynamic_cast<CLMLabel*>(provider->CreateControl(L"Label", L"Label"));
  if (m_pText) {
    CLMLayout layout = Fixed(20, 50, 260, 55);
    m_pText->Data()->layout = layout;
    m_pText->Record()->dwNormalColor = 0xFFFFFFFF;
    // Option 8 without option 1 means Measure leaves the size alone, so the text keeps its fixed
    // area of 260 by 55.
    m_pText->Record()->dwOptions = 8;
    m_pText->SetText(pszText ? pszText : L"");
    m_pText->Record()->uFormat = 0x82010;
    m_pText->SetLayout(layout, 0);
    CLMControl::AddChild(m_pText, this);
    m_pText->SetLayout(layout, 1);
  }
  // Flag 8 asks for the OK button and 16 for Cancel. With both, OK spans 160 to 216 and Cancel
  // starts at 226, a gap of 10. One alone sits at 137.
  bool ok = dwFlags & 8, cancel = dwFlags & 16;
  int okX = ok && cancel ? 160 : 137;
  int cancelX = ok && cancel ? 226 : 137;
  if (cancel && (m_pCancel = Named<CLMButton>(L"msg_button_cancel"))) {
    Attach(m_pCancel, this, Fixed(cancelX, 126, 56, 28));
    m_pCancel->m_sigClick.Connect(this, &CLMMessageBox::OnCancel);
  }
  if (ok && (m_pOk = Named<CLMButton>(L"msg_button_ok"))) {
    Attach(m_pOk, this, Fixed(okX, 126, 56, 28));
    if (m_pOk->Record().nState != 2) {
      m_pOk->Record().nState = 2;
      m_pOk->Invalidate(&m_pOk->Data()->rc, 0);
    }
    m_pOk->m_sigClick.Connect(this, &CLMMessageBox::OnOk);
  }
}

// OK ends the box with 0, while Cancel goes the way of the close button and ends it with 1, so a
// caller can tell consent from dismissal.
void CLMMessageBox::OnOk(CLMControl*, CLMSignalArgs*) { EndModal(0); }

void CLMMessageBox::OnCancel(CLMControl*, CLMSignalArgs*) { OnCloseClicked(); }

}  // namespace lumo
