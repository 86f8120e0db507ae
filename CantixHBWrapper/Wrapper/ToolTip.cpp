/*
 * Wraps a Windows tooltip control that is shown, placed and hidden by hand. An invisible host
 * window owns the control, answers its requests for text from m_strText and receives the timer
 * that hides it. UpdateText is the main way in: it stores text and position, calls Show and makes
 * the control fetch the text again. Create must succeed before the rest is used, and the windows
 * belong to the thread that called it.
 */
#include <CantixCommon/CUtil.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixHBWrapper/ToolTip.h>

namespace {
constexpr wchar_t kHostClass[] = L"CToolTipHostWnd";
}  // namespace

CToolTip::CToolTip() : m_nBottomMargin(melodex::IsWindowsVistaOrLater() ? 25 : 18) {}

CToolTip::~CToolTip() {
  // The control goes first because it is owned by the host: destroying the host would take it
  // along.
  if (m_hToolTip && IsWindow(m_hToolTip))
    DestroyWindow(m_hToolTip);
  m_hToolTip = nullptr;
  if (m_hWnd && IsWindow(m_hWnd))
    DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

WNDPROC CToolTip::GetWindowProc() {
  return &CToolTip::WindowProc;
}

LRESULT CALLBACK CToolTip::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CToolTip*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
  // The object arrives as the last argument of CreateWindowExW and is kept in the window's user
  // data. Messages sent before WM_NCCREATE find no object there and go to DefWindowProcW.
  if (uMsg == WM_NCCREATE) {
    self = static_cast<CToolTip*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  LRESULT result = 0;
  if (self && self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, result))
    return result;
  result = DefWindowProcW(hWnd, uMsg, wParam, lParam);
  // WM_NCDESTROY is the last message a window gets. The links in both directions are cut before
  // OnFinalMessage, and self is not touched after it.
  if (uMsg == WM_NCDESTROY && self) {
    SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
    if (self->m_hWnd == hWnd)
      self->m_hWnd = nullptr;
    self->OnFinalMessage(hWnd);
  }
  return result;
}

BOOL CToolTip::ProcessWindowMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, DWORD) {
  switch (uMsg) {
    case WM_NOTIFY: {
      auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
      // The tool is registered with the host's handle as its id, so idFrom has to equal m_hWnd.
      // Other notifications fall through to default handling.
      if (!info || info->hdr.code != TTN_GETDISPINFOW || info->hdr.idFrom != reinterpret_cast<UINT_PTR>(m_hWnd))
        return FALSE;
      // The request's own buffer holds 80 characters with the terminator.
      wcsncpy(info->szText, m_strText.GetString(), 79);
      // wcsncpy writes no terminator when the text has 79 characters or more.
      info->szText[79] = 0;
      lResult = 0;
      return TRUE;
    }
    case WM_TIMER:
      if (wParam != kHideTimer)
        return FALSE;
      // A window timer repeats until killed; this makes it fire once.
      KillTimer(m_hWnd, kHideTimer);
      Hide();
      lResult = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

// The control finds a tool by hwnd and uId together, so adding, showing and hiding share this one
// description. LPSTR_TEXTCALLBACKW makes it ask the host for the text by WM_NOTIFY.
TTTOOLINFOW CToolTip::ToolInfo() const {
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof(ti);
  ti.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE;
  ti.hwnd = m_hWnd;
  ti.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
  ti.lpszText = LPSTR_TEXTCALLBACKW;
  return ti;
}

// May be called again: the host is kept, while the control is replaced and m_bShow reset, as a new
// control starts hidden. The class is registered once per process, and a failure there is
// remembered too.
BOOL CToolTip::Create() {
  if (!m_hWnd) {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &CToolTip::WindowProc;
      wc.lpszClassName = kHostClass;
      return RegisterClassExW(&wc) != 0;
    }();
    if (!registered)
      return FALSE;
    m_hWnd = CreateWindowExW(0, kHostClass, L"TipWindow", 0x80, 0, 0, 0, 0, GetDesktopWindow(), nullptr, nullptr, this);
    if (!m_hWnd)
      return FALSE;
  }
  if (m_hToolTip) {
    DestroyWindow(m_hToolTip);
    m_hToolTip = nullptr;
    m_bShow = FALSE;
  }
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES};
  if (!InitCommonControlsEx(&icc))
    return FALSE;
  m_hToolTip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, m_hWnd, nullptr, nullptr, nullptr);
  if (!m_hToolTip)
    return FALSE;
  TTTOOLINFOW ti = ToolInfo();
  return SendMessageW(m_hToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)) ? TRUE : FALSE;
}

void CToolTip::Show() {
  if (!m_bShow) {
    TTTOOLINFOW ti = ToolInfo();
    SendMessageW(m_hToolTip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
  }
  // Each call restarts the countdown, so a tip that keeps being updated disappears kHideDelay
  // after the last update.
  if (m_bAutoHide) {
    KillTimer(m_hWnd, kHideTimer);
    SetTimer(m_hWnd, kHideTimer, kHideDelay, nullptr);
  }
  m_bShow = TRUE;
}

void CToolTip::Hide() {
  // A timer still running after Hide does no harm: its tick ends here.
  if (!m_bShow)
    return;
  TTTOOLINFOW ti = ToolInfo();
  SendMessageW(m_hToolTip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
  m_bShow = FALSE;
}

void CToolTip::UpdateText(const CString& text, int x, int y) {
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  // Above the task bar of the monitor the tip goes to: its work area's bottom less the margin, wherever that
  // monitor lies (the monitor the tip was on before could keep it from ever reaching another one).
  if (GetMonitorInfoW(MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST), &mi)) {
    // With a work area ending at 1040 and a margin of 25 the limit is 1015, so a y of 1030 becomes
    // 1015 and a y of 900 stays.
    const int limit = mi.rcWork.bottom - m_nBottomMargin;
    if (y > limit)
      y = limit;
  }
  if (text.Compare(m_strText) != 0 || x != m_nLastX || y != m_nLastY) {
    // Stored before TTM_UPDATE, because the control reads m_strText back through the host while it
    // redraws.
    m_strText = text;
    m_nLastX = x;
    m_nLastY = y;
    Show();
    SendMessageW(m_hToolTip, TTM_TRACKPOSITION, 0, MAKELPARAM(x, y));
    SendMessageW(m_hToolTip, TTM_UPDATE, 0, 0);
  } else {
    Show();
  }
  CUtil::MusicSetWindowPos(m_hToolTip, HWND_TOPMOST, 0, 0, 0, 0,
                           SWP_NOACTIVATE | SWP_NOSIZE | SWP_NOMOVE | SWP_NOOWNERZORDER, L"CToolTip::UpdateText");
}

void CToolTip::SetAutoHide(BOOL autoHide) {
  // The old timer is dropped in both cases, so TRUE starts a full new delay.
  m_bAutoHide = autoHide;
  KillTimer(m_hWnd, kHideTimer);
  if (autoHide)
    SetTimer(m_hWnd, kHideTimer, kHideDelay, nullptr);
}
