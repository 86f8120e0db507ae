/*
 * Shows tooltip text in one shared popup window that is created on first use. SetText sizes the
 * window to the text and starts the show timer; when it fires, the window is placed near the
 * cursor and the hide timer starts. Hiding cancels both timers, so a pending tooltip does not
 * appear afterwards.
 */
#include "lumo/LMToolTip.h"

#include <algorithm>

#include "lumo/LMTextLayout.h"

namespace lumo {
namespace {

constexpr UINT_PTR kShowTimer = 0;
constexpr UINT_PTR kHideTimer = 1;

CLMToolTipImpl* g_pToolTipWindow = nullptr;

}  // namespace

CLMToolTip::CLMToolTip(const wchar_t* pszText, int nShowDelay, int nHideDelay)
    : m_strText(pszText ? pszText : L""), m_nShowDelay(nShowDelay), m_nHideDelay(nHideDelay) {}

HWND CLMToolTip::GetHwnd() { return GetToolTipWindow()->GetHwnd(); }

CLMToolTipImpl::CLMToolTipImpl(CLMControl* pOwner, const wchar_t* pszText, int nShowDelay, int nHideDelay)
    : m_strText(pszText ? pszText : L""),
      m_nShowDelay(nShowDelay),
      m_nHideDelay(nHideDelay),
      m_pHolder(new CLMToolTipHolder()) {
  CLMLayout layout;
  layout.bHasLeft = 1;  // at (0, 0)
  layout.bHasTop = 1;
  SetLayoutSize(&layout, 20, 100);
  SetLayout(layout, 0);
  m_pData->layout = layout;
  Create(pOwner, L"");
  FitToText();
  // A tool window gets no taskbar button.
  if (HWND h = GetHwnd())
    SetWindowLongW(h, GWL_EXSTYLE, (GetWindowLongW(h, GWL_EXSTYLE) & ~WS_EX_APPWINDOW) | WS_EX_TOOLWINDOW);
}

CLMToolTipImpl::~CLMToolTipImpl() {
  delete m_pHolder;
  // Lets the next GetToolTipWindow call create a fresh window.
  if (g_pToolTipWindow == this)
    g_pToolTipWindow = nullptr;
}

void CLMToolTipImpl::SetText(const wchar_t* pszText) {
  m_strText = pszText ? pszText : L"";
  FitToText();
  // Setting a timer that is already running restarts it, so in a quick series of calls the delay
  // counts from the last one.
  if (HWND h = GetHwnd())
    SetTimer(h, kShowTimer, static_cast<UINT>(m_nShowDelay), nullptr);
}

void CLMToolTipImpl::FitToText() {
  HWND h = GetHwnd();
  if (!h)
    return;
  HDC dc = GetDC(h);
  int saved = SaveDC(dc);
  HFONT font = CreateFontIndirectW(&m_pData->font);
  SelectObject(dc, font);
  // Lines are runs between CR / LF characters; the longest is the one with the most characters.
  std::vector<std::wstring> lines;
  std::wstring current;
  for (wchar_t c : m_strText) {
    // Empty runs are not kept, so the pair CR LF counts as one break and blank lines add no
    // height.
    if (c == L'\r' || c == L'\n') {
      if (!current.empty())
        lines.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty())
    lines.push_back(current);
  std::wstring longest = m_strText;
  if (!lines.empty()) {
    longest = lines[0];
    for (const auto& l : lines) {
      if (l.size() > longest.size())
        longest = l;
    }
  }
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, longest.c_str(), static_cast<int>(longest.size()), &size);
  RestoreDC(dc, saved);
  DeleteObject(font);
  ReleaseDC(h, dc);
  const int n = static_cast<int>(lines.size());
  MoveWindow(RECT{0, 0, size.cx + 8, size.cy * n + 8});
}

void CLMToolTipImpl::OnTimer(CLMTimerSignalArgs* pArgs) {
  HWND h = GetHwnd();
  if (!h)
    return;
  if (pArgs->m_nTimerId == kShowTimer) {
    POINT pt{0, 0};
    GetCursorPos(&pt);
    pt.y += 20;
    RECT rc;
    ::GetWindowRect(h, &rc);
    int w = rc.right - rc.left, hgt = rc.bottom - rc.top;
    if (pt.x + w > GetSystemMetrics(SM_CXSCREEN))
      pt.x -= w;
    // pt.y already includes the 20-pixel drop, so this puts the window just above the cursor: on a
    // screen 1080 high, cursor 1070 and height 24 give 1090 - 24 - 20 = 1046.
    if (pt.y + hgt > GetSystemMetrics(SM_CYSCREEN))
      pt.y = pt.y - hgt - 20;
    // Moves the window while it is hidden, then shows it in place without taking focus.
    SetWindowPos(h, nullptr, pt.x, pt.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_HIDEWINDOW);
    SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // Windows timers repeat until killed, so both the show and the hide timer are stopped when
    // they fire.
    KillTimer(h, kShowTimer);
    if (m_nHideDelay > 0)
      SetTimer(h, kHideTimer, static_cast<UINT>(m_nHideDelay), nullptr);
  } else if (pArgs->m_nTimerId == kHideTimer) {
    ::ShowWindow(h, SW_HIDE);
    KillTimer(h, kHideTimer);
  }
}

void CLMToolTipImpl::OnPaint(CLMPaintSignalArgs* pArgs) {
  Gdiplus::Graphics* g = pArgs->m_pGraphics;
  if (!g)
    return;
  const RECT& c = pArgs->m_rcClient;
  int w = c.right - c.left, h = c.bottom - c.top;
  g->FillRectangle(m_pHolder->m_pBrush->Get(), 0, 0, w, h);
  LMPen pen{LMColor(0xFF000000u), 1.0f};
  // DrawRectangle puts its far edges at width and height, so one pixel less keeps them inside the
  // client area.
  g->DrawRectangle(pen.Get(), 0, 0, w - 1, h - 1);
  LMSolidBrush black{LMColor(0xFF000000u)};
  LMDrawContext ctx;
  ctx.pGraphics = g;
  ctx.font = m_pData->font;
  ctx.pBrush = &black;
  DrawTextInRect(ctx, m_strText, 0, kLMTextHCenter | kLMTextVCenter, 0, 2, w, h);
}

CLMToolTipImpl* GetToolTipWindow() {
  if (!g_pToolTipWindow)
    g_pToolTipWindow = new CLMToolTipImpl(nullptr, L"", 500, 4000);
  return g_pToolTipWindow;
}

void ShowControlToolTip(CLMToolTip* pToolTip) {
  if (pToolTip)
    GetToolTipWindow()->SetText(std::wstring(pToolTip->GetText()).c_str());
}

void HideToolTipEx(CLMFrame* pWindow) {
  if (!pWindow)
    return;
  if (HWND h = pWindow->GetHwnd()) {
    KillTimer(h, kShowTimer);
    KillTimer(h, kHideTimer);
    ::ShowWindow(h, SW_HIDE);
  }
}

// Creates the shared window if there is none yet.
void HideToolTip() { HideToolTipEx(GetToolTipWindow()); }

}  // namespace lumo
