/*
 * Holds one IHBWin in m_pWnd and drives its creation, messages, placement and destruction. A
 * window is created from xtml or attached by name; InitializeListaner then connects the move,
 * close and destroy handlers, which is a separate step after creation. Position changes pass
 * through OnHBMsg_PosChanging, which can keep the window on the virtual screen and then hands the
 * position to the shared g_PWHBMagWindow. The destroy handler ends the cycle by removing
 * listeners, leaving the magnetic group and releasing m_pWnd. Forwarding methods check m_pWnd,
 * since it is null before creation and after destruction.
 */
#include <CantixCommon/CUtil.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixHBWrapper/PWHBMagWindow.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <CantixHBWrapper/UtilHB.h>
#include <CantixInterface_Common.h>

namespace {

constexpr LPCWSTR kSource = L"PWHBWindow";

// The result points into the message's own structure, so writing x or y through it changes the
// move that is under way.
WINDOWPOS* PosOf(tagBaseArg* arg) {
  return arg ? reinterpret_cast<WINDOWPOS*>(arg->lParam) : nullptr;
}

// One axis of keeping a window on the virtual screen [origin, end) with the window's extent `size`.
void KeepOnAxis(int& v, int origin, int end, int size) {
  int limit;
  // A window smaller than 100 on this axis stays wholly inside. With origin 0, end 1920 and size
  // 80, -20 becomes 0 and 1900 becomes 1840.
  if (size < 100) {
    if (v < origin)
      v = origin;
    limit = end - size;
  } else {
    // At most 100 pixels may leave the screen at the near side; the move goes back by 100, not to the edge.
    if (v + size < origin + 100)
      v += 100;
    // At the far side at least 100 pixels remain visible: with end 1920 the largest position is
    // 1820. At the near side, size 400 at -350 would show 50 pixels, so it moves to -250.
    limit = end - 100;
  }
  if (v > limit)
    v = limit;
}

}  // namespace

CPWHBWindow::CPWHBWindow() : m_eventHelper(this), m_messageHelper(this) {}

// The member is cleared before Release, so code that runs during the release finds no window here.
CPWHBWindow::~CPWHBWindow() {
  if (IHBWin* w = m_pWnd) {
    m_pWnd = nullptr;
    w->Release();
  }
}

// ---- virtual operations -------------------------------------------------------------------------------------------

void CPWHBWindow::Create(HWND) {}

void CPWHBWindow::Destroy() {
  if (!m_pWnd)
    return;
  // DestroyWnd can raise the destroy event, whose handler releases m_pWnd; this extra reference
  // keeps the object alive until the call returns.
  CComPtr<IHBWin> keep(m_pWnd);
  keep->DestroyWnd();
  // Covers the case where the destroy listener was not registered. If it has already run, m_pWnd
  // is null and the magnetic flag is off, so nothing is released twice.
  OnHBEvent_Destroy(nullptr);
}

void CPWHBWindow::ShowWindow(int command) {
  if (m_pWnd)
    m_pWnd->ShowWindow(command);
}

// Succeeds only while an aero type is in force; SetAeroType may put the type back to 0.
HRESULT CPWHBWindow::OnHBMsg_Size(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  return m_nAeroType != 0 ? S_OK : E_FAIL;
}

// From here to OnHBPreMsg_MouseWheel the handlers do nothing and return S_OK. InitializeListaner
// does not register them, so overriding one has no effect until it is added as a listener.
HRESULT CPWHBWindow::OnHBMsg_ExitSizeMove(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  return S_OK;
}
HRESULT CPWHBWindow::OnHBMsg_ShowWindow(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  return S_OK;
}
HRESULT CPWHBWindow::OnHBMsg_SysCommond(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  return S_OK;
}
HRESULT CPWHBWindow::OnHBMsg_Commond(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  return S_OK;
}
HRESULT CPWHBWindow::OnHBMsg_GetMinMaxInfo(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  return S_OK;
}
HRESULT CPWHBWindow::OnHBMsg_NcHitTest(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  return S_OK;
}
HRESULT CPWHBWindow::OnHBMsg_NCLButtonDblClick(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  return S_OK;
}
HRESULT CPWHBWindow::OnHBMsg_PosChanged(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  return S_OK;
}
HRESULT CPWHBWindow::OnHBMsg_MouseEnter(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  return S_OK;
}
HRESULT CPWHBWindow::OnHBMsg_MouseLeave(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  return S_OK;
}
HRESULT CPWHBWindow::OnHBPreMsg_MouseWheel(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  return S_OK;
}

HRESULT CPWHBWindow::OnHBMsg_NCLButtonDown(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  OnDragBegin();
  return S_OK;
}

HRESULT CPWHBWindow::OnHBMsg_NCLButtonUp(tagBaseArg*, BOOL*, LRESULT*, BOOL*) {
  OnDragEnd();
  return S_OK;
}

// wParam carries the edge being dragged and lParam the proposed rectangle, which the magnetic
// group receives by pointer and can adjust.
HRESULT CPWHBWindow::OnHBMsg_Sizing(tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (m_bMagneticly && arg)
    g_PWHBMagWindow.PutInFunction_OnSizing(GetHMainWindow(), UINT(arg->wParam), reinterpret_cast<RECT*>(arg->lParam));
  return S_OK;
}

HRESULT CPWHBWindow::OnHBMsg_PosChanging(tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  WINDOWPOS* pos = PosOf(arg);
  // With SWP_NOMOVE the x and y fields are not in use, so they are left alone.
  if (m_bKeepOnScreen && pos && !(pos->flags & SWP_NOMOVE)) {
    // The virtual screen spans the monitors and may start below zero: an origin of -1920 and a
    // width of 3840 give a right end of 1920.
    int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    int right = vx + GetSystemMetrics(SM_CXVIRTUALSCREEN), bottom = vy + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    SIZE size = GetSize();
    KeepOnAxis(pos->x, vx, right, size.cx);
    KeepOnAxis(pos->y, vy, bottom, size.cy);
  }
  // Runs after the screen limits, so the group works with the corrected position.
  if (m_bMagneticly)
    g_PWHBMagWindow.PutInFunction_OnWindowPosChanging(GetHMainWindow(), pos);
  return S_OK;
}

// OnUserClose decides: 0 writes bCancelClose into the event data to stop the close, and the
// default of 1 lets it proceed.
HRESULT CPWHBWindow::OnHBEvent_Close(INVData* data) {
  if (!OnUserClose() && data)
    data->PutInt(L"bCancelClose", 1);
  return S_OK;
}

// The order matters: GetHMainWindow reads the handle through m_pWnd, so leaving the magnetic group
// has to come before the pointer is cleared.
HRESULT CPWHBWindow::OnHBEvent_Destroy(INVData*) {
  m_messageHelper.RemoveAllListeners();
  m_eventHelper.RemoveAllListeners();
  // A window handle that is gone must not stay in the group (nor stand for another window later).
  if (m_bMagneticly) {
    g_PWHBMagWindow.DeleteChildWindow(GetHMainWindow());
    m_bMagneticly = FALSE;
  }
  // Taking the pointer and clearing it is one step, so a nested or repeated call gets null and the
  // reference is released once.
  if (IHBWin* w = __atomic_exchange_n(&m_pWnd, nullptr, __ATOMIC_SEQ_CST))
    w->Release();
  m_hParent = nullptr;
  return S_OK;
}

// Needs a window, so call it after creation or attachment; with a null m_pWnd it registers
// nothing. The message supporter is added before the message listener.
void CPWHBWindow::InitializeListaner() {
  if (!m_pWnd)
    return;
  m_messageHelper.AddMessageSupporter(m_pWnd);
  m_messageHelper.AddMessageListener(m_pWnd, HBMSG_POSCHANGING, &CPWHBWindow::OnHBMsg_PosChanging);
  m_eventHelper.AddListener(m_pWnd, HBEVT_CLOSE, &CPWHBWindow::OnHBEvent_Close);
  m_eventHelper.AddListener(m_pWnd, HBEVT_DESTROY, &CPWHBWindow::OnHBEvent_Destroy);
}

BOOL CPWHBWindow::OnUserClose() {
  return 1;
}

// ---- creation and binding -----------------------------------------------------------------------------------------

void CPWHBWindow::CreateByXtml(HWND parent, const wchar_t* xtml, bool keepOnScreen, bool) {
  m_bKeepOnScreen = keepOnScreen;
  if (!xtml || !*xtml) {
    hbwrapper::Assert(L"wcslen(lpszXml) != 0", kSource, __LINE__);
    return;
  }
  // The parent is a plain HWND, while the xtml loader takes an HB object, so a temporary IHBWin is
  // made to carry the handle. Without a parent, host stays null.
  CComPtr<IHBWin> host;
  if (parent && Util::HB::CreateObject(IID_IHBWin, IID_IHBWin, reinterpret_cast<void**>(&host)) && host)
    host->put_HostWnd(parent);
  // The loader writes straight into m_pWnd, so the old reference is released first. Clearing the
  // member also makes the null check below a true test of this load.
  if (IHBWin* old = std::exchange(m_pWnd, nullptr))
    old->Release();
  melodex::CreateHBObjectByXtml(xtml, &typeid(IHBWin), reinterpret_cast<void**>(&m_pWnd), host, nullptr);
  if (!m_pWnd) {
    hbwrapper::Assert(L"m_pWnd", kSource, __LINE__);
    return;
  }
  m_hParent = parent;
  // For a top-level window this index sets the owner, not a parent in the WS_CHILD sense.
  SetWindowLongPtrW(GetHMainWindow(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(parent));
}

// Differs from CreateByXtml in loading the root as a general element and then asking it for
// IHBWin. A root that is not a window leaves m_pWnd null and ends in the assertion. The
// keep-on-screen setting is not changed.
void CPWHBWindow::CreateByXtml2(HWND parent, const wchar_t* xtml) {
  if (!xtml || !*xtml) {
    hbwrapper::Assert(L"wcslen(lpszXml) != 0", kSource, __LINE__);
    return;
  }
  CComPtr<IHBWin> host;
  if (parent && Util::HB::CreateObject(IID_IHBWin, IID_IHBWin, reinterpret_cast<void**>(&host)) && host)
    host->put_HostWnd(parent);
  if (IHBWin* old = std::exchange(m_pWnd, nullptr))
    old->Release();
  CComPtr<IHBElement> root;
  melodex::CreateHBObjectByXtml(xtml, &typeid(IHBElement), reinterpret_cast<void**>(&root), host, nullptr);
  if (root)
    root->QueryInterface(IID_IHBWin, reinterpret_cast<void**>(&m_pWnd));
  if (!m_pWnd) {
    hbwrapper::Assert(L"m_pWnd", kSource, __LINE__);
    return;
  }
  m_hParent = parent;
  SetWindowLongPtrW(GetHMainWindow(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(parent));
}

// Binds to a window that already exists inside parent, so no owner is set; m_hParent comes from
// the parent's container handle. The old window is released before the lookup, so a failed lookup
// leaves none.
BOOL CPWHBWindow::AttachToElementByName(IHBFrame* parent, const wchar_t* name, bool keepOnScreen) {
  m_bKeepOnScreen = keepOnScreen;
  if (!parent) {
    hbwrapper::Assert(L"pParent", kSource, __LINE__);
    return 0;
  }
  if (IHBWin* old = std::exchange(m_pWnd, nullptr))
    old->Release();
  if (!Util::HB::GetElementByName<IHBWin>(parent, name, &m_pWnd) || !m_pWnd) {
    hbwrapper::Assert(L"m_pWnd", kSource, __LINE__);
    return 0;
  }
  HWND h = nullptr;
  parent->get_hWndContainer(&h);
  m_hParent = h;
  return 1;
}

void CPWHBWindow::CloseWindow() {
  // The temporary pointer holds a reference during the call, because closing can lead to the
  // destroy handler releasing m_pWnd.
  if (m_pWnd)
    CComPtr<IHBWin>(m_pWnd)->CloseWindow(HBCLOSE_DEFAULT);
}

// ---- forwards -----------------------------------------------------------------------------------------------------

HWND CPWHBWindow::GetHMainWindow() const {
  // Read from the window on each call instead of being cached, and null when there is no window.
  HWND h = nullptr;
  if (m_pWnd)
    m_pWnd->get_hWnd(&h);
  return h;
}

HWND CPWHBWindow::GetHLayerWindow() const {
  HWND h = nullptr;
  if (m_pWnd)
    m_pWnd->get_hWndContainer(&h);
  return h;
}

BOOL CPWHBWindow::GetHidden() const {
  BOOL hidden = FALSE;
  if (m_pWnd)
    m_pWnd->get_Hidden(&hidden);
  return hidden;
}

void CPWHBWindow::GetClientRect(RECT* rect) const {
  if (!rect)
    return;
  *rect = RECT{0, 0, 0, 0};
  if (m_pWnd)
    m_pWnd->get_ClientRect(rect);
}

BOOL CPWHBWindow::GetWindowRect(RECT* rect) const {
  if (!rect)
    return 0;
  *rect = RECT{0, 0, 0, 0};
  return m_pWnd ? ::GetWindowRect(GetHMainWindow(), rect) : 0;
}

// Takes edges and converts them to a size: left 10 and right 110 give a width of 100. Location and
// size are set by two separate calls.
void CPWHBWindow::MoveWindow(RECT* rect) {
  if (!m_pWnd || !rect)
    return;
  m_pWnd->put_Location(rect->left, rect->top);
  m_pWnd->put_Size(SIZE{rect->right - rect->left, rect->bottom - rect->top});
}

void CPWHBWindow::SetLocation(POINT location) {
  if (m_pWnd)
    m_pWnd->put_Location(location.x, location.y);
}

void CPWHBWindow::GetLocation(POINT* location) const {
  if (!location) {
    hbwrapper::LogAssert(kSource, __LINE__, L"pPos");
    return;
  }
  *location = POINT{0, 0};
  if (m_pWnd)
    m_pWnd->get_Location(location);
}

SIZE CPWHBWindow::GetSize() const {
  SIZE s{0, 0};
  if (m_pWnd)
    m_pWnd->get_Size(&s);
  return s;
}

void CPWHBWindow::SetSize(SIZE size) {
  if (m_pWnd)
    m_pWnd->put_Size(size);
}

void CPWHBWindow::SetMinSize(SIZE size) {
  if (m_pWnd)
    m_pWnd->put_MinSize(size);
}

RECT CPWHBWindow::GetBorder() const {
  RECT r{0, 0, 0, 0};
  if (m_pWnd)
    m_pWnd->get_Border(&r);
  return r;
}

void CPWHBWindow::SetBorder(RECT border) {
  if (m_pWnd)
    m_pWnd->put_Border(border);
}

// Non-client margins exist only on windows that offer IHBNcWin; for others the result is all
// zeros, and SetNcArea does nothing.
RECT CPWHBWindow::GetNcArea() const {
  RECT r{0, 0, 0, 0};
  if (CComQIPtr<IHBNcWin> nc{m_pWnd})
    nc->get_NcArea(&r);
  return r;
}

void CPWHBWindow::SetNcArea(RECT area) {
  if (CComQIPtr<IHBNcWin> nc{m_pWnd})
    nc->put_NcArea(area);
}

BOOL CPWHBWindow::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  return m_pWnd && SUCCEEDED(m_pWnd->ModifyStyle(remove, add, flags));
}

BOOL CPWHBWindow::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  return m_pWnd && SUCCEEDED(m_pWnd->ModifyStyleEx(remove, add, flags));
}

void CPWHBWindow::LockUpdate() {
  if (m_pWnd)
    m_pWnd->LockUpdate();
}

void CPWHBWindow::UnlockUpdate() {
  if (m_pWnd)
    m_pWnd->UnlockUpdate();
}

void CPWHBWindow::SetWndAlpha(BYTE alpha) {
  if (m_pWnd)
    m_pWnd->put_WindowAlpha(alpha);
}

void CPWHBWindow::SetLayered(BOOL layered) {
  if (!m_pWnd)
    return;
  // Layering belongs to popup windows, so a window without that interface raises an assertion and
  // stays as it was.
  if (CComQIPtr<IHBPopupWin> popup{m_pWnd})
    popup->put_Layered(layered);
  else
    hbwrapper::Assert(L"!L\"非Popup窗口，不能设置透明属性！\"", kSource, __LINE__);
}

void CPWHBWindow::SetBackground(CStringW& picture) {
  if (!m_pWnd)
    return;
  CComPtr<IHBTexture> texture;
  if (!Util::HB::CreateObject(IID_IHBTexture, IID_IHBTexture, reinterpret_cast<void**>(&texture)) || !texture)
    return;
  texture->put_Image(picture.GetString());
  m_pWnd->put_Background(texture);
}

void CPWHBWindow::ShowFloatingWnd(int x, int y) {
  if (!m_pWnd)
    return;
  if (CComQIPtr<IHBFloatingWin> floating{m_pWnd})
    floating->ShowFloatingWnd(x, y);
  else
    hbwrapper::Assert(L"!_T(\"非FloatingWin！，不可以ShowFloatingWnd！\")", kSource, __LINE__);
}

LRESULT CPWHBWindow::SendMessageW(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!m_pWnd)
    return 0;
  // Messages from WM_USER (0x0400) upwards raise an assertion because HB listeners do not see
  // them, yet they are still sent.
  if (msg >= WM_USER)
    hbwrapper::Assert(L"!\"禁止发送非系统消息，此类消息无法通过HB监听到，需要hook winproc！\"", kSource, __LINE__);
  return ::SendMessageW(GetHMainWindow(), msg, wParam, lParam);
}

BOOL CPWHBWindow::PostMessageW(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!m_pWnd)
    return 0;
  if (msg >= WM_USER)
    hbwrapper::Assert(L"!\"禁止发送非系统消息，此类消息无法通过HB监听到，需要hook winproc！\"", kSource, __LINE__);
  return ::PostMessageW(GetHMainWindow(), msg, wParam, lParam);
}

// Writes area only when a window and its nearest monitor are found, so the caller should set a
// default beforehand.
void CPWHBWindow::GetWorkArea(RECT& area) const {
  if (!m_pWnd)
    return;
  RECT r{0, 0, 0, 0};
  ::GetWindowRect(GetHMainWindow(), &r);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HMONITOR monitor = MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST);
  if (monitor && GetMonitorInfoW(monitor, &info))
    area = info.rcWork;
}

// ---- modal run and placement --------------------------------------------------------------------------------------

long CPWHBWindow::DoModal(int flag) {
  // Only a popup window can run modally; anything else, including no window, returns E_FAIL.
  // m_hParent from creation or attachment is passed as the parent.
  CComQIPtr<IHBPopupWin> popup{m_pWnd};
  if (!popup) {
    hbwrapper::Assert(L"!_T(\"非PopupWin！，不可以DoModal！\")", kSource, __LINE__);
    return E_FAIL;
  }
  return popup->DoModal(m_hParent, flag);
}

BOOL CPWHBWindow::CenterWindow(HWND window, HWND center) {
  LONG style = GetWindowLongW(window, GWL_STYLE);
  bool child = (style & WS_CHILD) != 0;
  // Without an explicit target, a child is centred on its parent and a top-level window on its
  // owner.
  if (!center)
    center = child ? GetParent(window) : GetWindow(window, GW_OWNER);
  RECT centre{0, 0, 0, 0};
  // A child is positioned in its parent's client coordinates, so the target's client corners go to
  // screen coordinates and from there into the parent's.
  if (child) {
    HWND parent = GetParent(window);
    RECT c{0, 0, 0, 0};
    ::GetClientRect(center, &c);
    POINT a{c.left, c.top}, b{c.right, c.bottom};
    ClientToScreen(center, &a);
    ClientToScreen(center, &b);
    ScreenToClient(parent, &a);
    ScreenToClient(parent, &b);
    centre = RECT{a.x, a.y, b.x, b.y};
  } else {
    // A hidden or minimised target has no useful place on screen, so the work area is used
    // instead.
    if (center) {
      LONG cs = GetWindowLongW(center, GWL_STYLE);
      if (!(cs & WS_VISIBLE) || (cs & WS_MINIMIZE))
        center = nullptr;
    }
    RECT work{0, 0, 0, 0};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    if (!center || !::GetWindowRect(center, &centre))
      centre = work;
  }
  RECT wr{0, 0, 0, 0};
  ::GetWindowRect(window, &wr);
  // Subtracts half the window from the middle of the target: a target from 0 to 1920 and a width
  // of 400 give 960 - 200 = 760.
  int x = (centre.left + centre.right) / 2 - (wr.right - wr.left) / 2;
  int y = (centre.top + centre.bottom) / 2 - (wr.bottom - wr.top) / 2;
  return CUtil::MusicSetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE,
                                  L"CPWHBWindow::CenterWindow");
}

void CPWHBWindow::SetAeroType(int type) {
  if (!m_pWnd) {
    hbwrapper::LogAssert(kSource, __LINE__, L"m_pWnd");
    return;
  }
  m_nAeroType = type;
  if (type == 0)
    return;
  static const struct {
    int type;
    LPCWSTR style;
  } kStyles[] = {{1, L"miniwnd_layered"},      {2, L"MelodexWindow_Layered"},      {3, L"OnlineWindow_layered"},
                 {4, L"GeneralWnd_layered"},   {5, L"SolidNoSysBtn_layered"},      {7, L"MelodexWindow4Tips_Layered"},
                 {8, L"DeskLyricToolbar_Wnd_layered"}, {9, L"minimorewnd_layered"}};
  // Types not in the table, such as 6, set no style but still count as an aero type.
  for (auto& s : kStyles)
    if (s.type == type)
      m_pWnd->put_LayeredStyle(s.style);
  // Needs both Vista or later and a main player window; otherwise the type returns to 0 and
  // OnHBMsg_Size reports E_FAIL again.
  if (!(melodex::IsWindowsVistaOrLater() && GetMainPlayerSafeHwnd()))
    m_nAeroType = 0;
}

// ---- magnetic group -----------------------------------------------------------------------------------------------

void CPWHBWindow::SetMagneticlyWindow() {
  // The flag guards against joining the group and adding the listeners twice. The destroy handler
  // resets it, so a later window can join again.
  if (m_bMagneticly)
    return;
  m_bMagneticly = 1;
  g_PWHBMagWindow.AddChildWindow(GetHMainWindow());
  InitMagneticlyWindow();
}

// Adds the drag, sizing and move listeners the group depends on. Their group calls test
// m_bMagneticly, so they have no effect on the group once the flag is off.
void CPWHBWindow::InitMagneticlyWindow() {
  if (!m_pWnd)
    return;
  m_messageHelper.AddMessageListener(m_pWnd, HBMSG_NCLBUTTONDOWN, &CPWHBWindow::OnHBMsg_NCLButtonDown);
  m_messageHelper.AddMessageListener(m_pWnd, HBMSG_NCLBUTTONUP, &CPWHBWindow::OnHBMsg_NCLButtonUp);
  m_messageHelper.AddMessageListener(m_pWnd, HBMSG_SIZING, &CPWHBWindow::OnHBMsg_Sizing);
  m_messageHelper.AddMessageListener(m_pWnd, HBMSG_POSCHANGING, &CPWHBWindow::OnHBMsg_PosChanging);
}

// The window must have joined through SetMagneticlyWindow before it can become the group's main
// window.
void CPWHBWindow::SetMainMagneticlyWindow() {
  if (!m_bMagneticly) {
    hbwrapper::Assert(L"m_bMagneticly", kSource, __LINE__);
    return;
  }
  g_PWHBMagWindow.SetMainWindow(GetHMainWindow());
}

void CPWHBWindow::UpdateMagneticWindowPos() {
  if (m_bMagneticly)
    g_PWHBMagWindow.UpdateWindowPos(GetHMainWindow());
}

void CPWHBWindow::OnDragBegin() {
  if (m_bMagneticly)
    g_PWHBMagWindow.PutInFunction_OnLButtonDown(GetHMainWindow());
}

void CPWHBWindow::OnDragEnd() {
  if (m_bMagneticly)
    g_PWHBMagWindow.PutInFunction_OnLButtonUp(GetHMainWindow());
}
