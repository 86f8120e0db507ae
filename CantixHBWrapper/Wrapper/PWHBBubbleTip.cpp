/*
 * Wraps an engine bubble window with an icon, a title, content and an optional row of OK and
 * Cancel links, and can keep it pointed at the tray. CreateBubbleTip has to come first, because
 * the setters do nothing without a bubble. BindToTray starts a timer whose ticks move the bubble
 * to the tray position and show it again. Destroy, also reached through Cancel and ShowWindow(0),
 * releases the engine objects, after which CreateBubbleTip can be called again.
 */
#include <CantixCommon/CUtil.h>
#include <CantixHBWrapper/PWHBBubbleTip.h>
#include <Common/NVString.h>

using hbwrapper::SysText;

namespace {
constexpr GUID kBubble = win::GuidFromLiteral("{22558A5E-1F6A-4FCF-916F-AF7F5CF6D745}");
constexpr GUID kChoiceFrame = win::GuidFromLiteral("{0BFBD0C8-507B-46DC-BC8C-D68AF3BAF298}");
constexpr GUID kLinkContainer = win::GuidFromLiteral("{FCAA4CE1-0CCE-4D72-BC81-E95F3CCB86D9}");
// Margin of the link row, 8 right and 17 bottom, used only while the angle is TOPLEFT; SetAnglepos
// sets zero for the others.
constexpr RECT kChoiceMargin{0, 0, 8, 17};
}  // namespace

CPWHBBubbleTip::CPWHBBubbleTip() : m_eventHelper(this) {}

CPWHBBubbleTip::~CPWHBBubbleTip() {
  // The timer and the listeners refer to this object, so they go before the engine objects are
  // released.
  KillTimer(L"CPWHBBubbleTip::~CPWHBBubbleTip", kTrayTimer);
  m_eventHelper.RemoveAllListeners();
  m_okLink.Release();
  m_cancelLink.Release();
  m_pChoiceFrame.Release();
  m_pBubbleTip.Release();
}

// Maps 0 to 7 in table order; anything else, such as -1 or 8, gives BOTTOMRIGHT.
LPCWSTR CPWHBBubbleTip::AngleName(int angle) {
  static const LPCWSTR kNames[] = {L"TOPLEFT",  L"TOPRIGHT",   L"BOTTOMLEFT", L"BOTTOMRIGHT",
                                   L"LEFTTOP",  L"LEFTBOTTOM", L"RIGHTTOP",   L"RIGHTBOTTOM"};
  return angle >= 0 && angle < 8 ? kNames[angle] : L"BOTTOMRIGHT";
}

BOOL CPWHBBubbleTip::CreateBubbleTip(HWND owner, wchar_t* config) {
  // One bubble per wrapper: a second call fails until Destroy has released the first.
  if (m_pBubbleTip) {
    hbwrapper::Assert(L"!m_pBubbleTip", L"PWHBBubbleTip", __LINE__);
    return FALSE;
  }
  IHBBubbleTip* made = nullptr;
  if (!Util::HB::CreateObject(kBubble, IID_IHBBubbleTip, reinterpret_cast<void**>(&made)) || !made) {
    hbwrapper::Assert(L"m_pBubbleTip", L"PWHBBubbleTip", __LINE__);
    return FALSE;
  }
  m_pBubbleTip.Attach(made);
  made->Create(nullptr, nullptr);
  m_hWnd = nullptr;
  made->get_hWnd(&m_hWnd);
  made->put_Config(SysText(config));
  // Has to run before the listeners are added, because it creates the links they attach to. If it
  // stops early, the IsLinkText checks skip the absent links and the bubble still works without
  // choices.
  CreateChild();
  // The engine's link runs report a click as event 1; link nodes as 704 as well. Cancel is idempotent.
  for (DWORD id : {DWORD(HBEVT_LINKNODE_CLICK), DWORD(HBEVT_LINKCLICK)}) {
    if (m_okLink.IsLinkText())
      m_eventHelper.AddListener(static_cast<IHBRichStaticEx*>(m_okLink), id, &CPWHBBubbleTip::OnHBEvent_ClickOK);
    if (m_cancelLink.IsLinkText())
      m_eventHelper.AddListener(static_cast<IHBRichStaticEx*>(m_cancelLink), id,
                                &CPWHBBubbleTip::OnHBEvent_ClickCancle);
  }
  made->put_AnglePos(L"TOPLEFT");
  made->put_BorderColor(0xFF898A86);
  // For a top-level window this index sets the owner, not a parent: the bubble stays above the
  // owner and is destroyed along with it.
  if (m_hWnd)
    SetWindowLongPtrW(m_hWnd, GWL_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  return TRUE;
}

// Builds a frame holding a container with the two links. The container is not stored in a member;
// SetChooseText finds it again as the frame's child 0.
void CPWHBBubbleTip::CreateChild() {
  IHBFrame* frame = nullptr;
  if (!Util::HB::CreateObject(kChoiceFrame, IID_IHBFrame, reinterpret_cast<void**>(&frame)) || !frame)
    return;
  m_pChoiceFrame.Attach(frame);
  frame->Create(nullptr, nullptr);
  frame->put_Anchor(L"BOTTOMRIGHT");
  frame->put_Margin(kChoiceMargin);
  frame->put_AutoWidth(1);
  frame->put_AutoHeight(1);
  CComPtr<IHBLinkContainer> container;
  if (!Util::HB::CreateObject(kLinkContainer, IID_IHBLinkContainer, reinterpret_cast<void**>(&container)) ||
      !container)
    return;
  container->Create(frame, nullptr);
  container->put_FitChildren(1);
  container->put_AutoWidth(1);
  container->put_AutoHeight(1);
  const RECT linkMargin{5, 0, 5, 0};
  m_okLink.CreateLinkText(container, const_cast<wchar_t*>(NVLoadString(L"platform", L"SYS_MESSAGEBOX_OK")));
  m_okLink.SetMargin(linkMargin);
  m_cancelLink.CreateLinkText(container,
                              const_cast<wchar_t*>(NVLoadString(L"platform", L"SYS_MESSAGEBOX_CANCEL")));
  m_cancelLink.SetMargin(linkMargin);
  // The row stays hidden until SetChooseText supplies a caption.
  frame->put_Hidden(1);
}

void CPWHBBubbleTip::SetIcon(const wchar_t* icon) {
  if (m_pBubbleTip)
    m_pBubbleTip->put_Icon(SysText(icon));
}
void CPWHBBubbleTip::SetTitle(const wchar_t* title) {
  if (m_pBubbleTip)
    m_pBubbleTip->put_Title(SysText(title));
}
void CPWHBBubbleTip::SetContent(const wchar_t* content) {
  if (m_pBubbleTip)
    m_pBubbleTip->put_Content(SysText(content));
}

void CPWHBBubbleTip::SetAnglepos(ANGLE_TYPE angle) {
  if (!m_pBubbleTip)
    return;
  if (m_pChoiceFrame)
    m_pChoiceFrame->put_Margin(angle == ANGLE_TOPLEFT ? kChoiceMargin : RECT{0, 0, 0, 0});
  m_pBubbleTip->put_AnglePos(AngleName(angle));
}

void CPWHBBubbleTip::SetPos(POINT& point) {
  if (m_pBubbleTip)
    m_pBubbleTip->put_AnchorPoint(point);
}
// The engine property has the opposite sense: a nonzero autoHide turns StayOnLeave off.
void CPWHBBubbleTip::SetAutoHide(int autoHide) {
  if (m_pBubbleTip)
    m_pBubbleTip->put_StayOnLeave(autoHide ? 0 : 1);
}
void CPWHBBubbleTip::SetClostButton(int show) {
  if (m_pBubbleTip)
    m_pBubbleTip->put_CloseButton(show);
}

// One non-empty caption is enough to show the row, and a null one becomes empty text. If both are
// null or empty, the row is detached from the bubble and hidden.
void CPWHBBubbleTip::SetChooseText(const wchar_t* ok, const wchar_t* cancel) {
  if (!m_pBubbleTip || !m_pChoiceFrame)
    return;
  if ((ok && *ok) || (cancel && *cancel)) {
    m_okLink.SetText(ok ? ok : L"", const_cast<wchar_t*>(L"TipRSLinkTextNode"));
    m_cancelLink.SetText(cancel ? cancel : L"", const_cast<wchar_t*>(L"TipRSLinkTextNode"));
    m_pChoiceFrame->put_AutoWidth(1);
    m_pChoiceFrame->put_AutoHeight(1);
    // This engine sizes a plain frame by its own content only: give it the size of the links' row.
    CComPtr<IHBElement> row;
    if (SUCCEEDED(m_pChoiceFrame->GetChild(0, &row)) && row)
      if (CComQIPtr<IHBFrame> rowFrame{row.p}) {
        SIZE size{};
        rowFrame->get_Size(&size);
        m_pChoiceFrame->put_Size(size);
      }
    m_pBubbleTip->put_ChoiceArea(m_pChoiceFrame.get());
    m_pChoiceFrame->ShowWindow(SW_SHOW);
  } else {
    m_pBubbleTip->put_ChoiceArea(nullptr);
    m_pChoiceFrame->ShowWindow(SW_HIDE);
  }
}

// The result of GetTrayIconRect is ignored on purpose: without a shell tray it returns FALSE but
// still fills in a usable corner.
void CPWHBBubbleTip::PointAtTray() {
  RECT r{};
  GetTrayIconRect(m_hWndTray, &r);
  POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  SetPos(centre);
}

// A null owner only stops the tracking and leaves the bubble as it is. Otherwise the bubble is
// pointed at once and then again on each timer tick, so it follows a tray that moves.
void CPWHBBubbleTip::BindToTray(HWND owner) {
  m_hWndTray = owner;
  if (!owner) {
    KillTimer(L"CPWHBBubbleTip::BindToTray", kTrayTimer);
    return;
  }
  PointAtTray();
  SetTimer(L"CPWHBBubbleTip::BindToTray", kTrayTimer, 500);
}

HRESULT CPWHBBubbleTip::OnTimer(UINT id) {
  if (id != kTrayTimer) {
    hbwrapper::Assert(L"FALSE", L"PWHBBubbleTip", __LINE__);
    return 0;
  }
  if (!m_hWndTray) {
    hbwrapper::Assert(L"m_hWndTray", L"PWHBBubbleTip", __LINE__);
    return 0;
  }
  // The owner may be bound before the bubble exists; the timer keeps running until there is one.
  if (!m_pBubbleTip)
    return 0;
  PointAtTray();
  // 5 is SW_SHOW; there is no delay and no change of window order.
  ShowWindow(5, 0, nullptr);
  return 0;
}

// A show value of 0 destroys the bubble instead of hiding it, so CreateBubbleTip is needed before
// the next show. Other values all lead to SW_SHOW.
BOOL CPWHBBubbleTip::ShowWindow(int show, int delay, HWND insertAfter) {
  if (!m_pBubbleTip)
    return FALSE;
  if (show == 0) {
    Destroy();
    return TRUE;
  }
  if (insertAfter) {
    // A topmost window stays above normal ones, so the bubble needs the same style to appear next
    // to it.
    if (GetWindowLongW(insertAfter, GWL_EXSTYLE) & WS_EX_TOPMOST)
      m_pBubbleTip->ModifyStyleEx(0, WS_EX_TOPMOST, 0);
    CUtil::MusicSetWindowPos(m_hWnd, insertAfter, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW,
                             L"CPWHBBubbleTip::ShowWindow SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW");
  }
  if (delay) {
    m_pBubbleTip->put_DelaySwitch(1);
    m_pBubbleTip->put_DelayTime(delay);
  } else {
    // Clears a delay left over from an earlier call.
    m_pBubbleTip->put_DelaySwitch(0);
  }
  m_pBubbleTip->ShowWindow(SW_SHOW);
  return TRUE;
}

// Leaves rect untouched when there is no window.
void CPWHBBubbleTip::GetWindowRect(RECT* rect) {
  if (m_hWnd && rect)
    ::GetWindowRect(m_hWnd, rect);
}

HRESULT CPWHBBubbleTip::OnHBEvent_ClickCancle(INVData*) {
  Destroy();
  return S_OK;
}
// OK leaves the bubble open; only Cancel closes it.
HRESULT CPWHBBubbleTip::OnHBEvent_ClickOK(INVData*) {
  return S_OK;
}

void CPWHBBubbleTip::Destroy() {
  if (!m_pBubbleTip)
    return;
  // The window goes first, because the cleanup below releases the pointer this call is made
  // through.
  m_pBubbleTip->DestroyWnd();
  OnHBEvent_Destroy(nullptr);
}

// Resets the wrapper for another CreateBubbleTip. m_hWndTray is kept but the timer is stopped, so
// a new bubble needs BindToTray again to follow the tray.
HRESULT CPWHBBubbleTip::OnHBEvent_Destroy(INVData*) {
  m_hWnd = nullptr;
  KillTimer(L"CPWHBBubbleTip::OnHBEvent_Destroy", kTrayTimer);
  m_eventHelper.RemoveAllListeners();
  m_okLink.Release();
  m_cancelLink.Release();
  m_pChoiceFrame.Release();
  m_pBubbleTip.Release();
  return S_OK;
}

// FALSE means no tray was found or owner is not a window. With the toolbar found, the result is an
// empty rectangle 20 pixels left of the tray area's right edge: right 1920 and top 1040 give the
// point (1900, 1040).
BOOL CPWHBBubbleTip::GetTrayIconRect(HWND owner, RECT* rect) {
  if (!rect)
    return FALSE;
  *rect = RECT{};
  if (!IsWindow(owner)) {
    hbwrapper::Assert(L"FALSE", L"PWHBBubbleTip", __LINE__);
    return FALSE;
  }
  HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
  HWND notify = tray ? FindWindowExW(tray, nullptr, L"TrayNotifyWnd", nullptr) : nullptr;
  if (!notify) {
    // No shell tray (every Linux desktop): the corner where trays live.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    *rect = RECT{work.right, work.bottom, work.right, work.bottom};
    return FALSE;
  }
  // The toolbar sits either directly in the notification area or inside a pager, so both places
  // are tried.
  HWND toolbar = FindWindowExW(notify, nullptr, L"ToolbarWindow32", nullptr);
  if (!toolbar)
    if (HWND pager = FindWindowExW(notify, nullptr, L"SysPager", nullptr))
      toolbar = FindWindowExW(pager, nullptr, L"ToolbarWindow32", nullptr);
  RECT area{};
  ::GetWindowRect(notify, &area);
  if (!toolbar) {
    hbwrapper::Assert(L"FALSE", L"PWHBBubbleTip", __LINE__);
    *rect = area;
    return TRUE;
  }
  // The tray's buttons live in the shell's memory; they are not read here, so the icon counts as not found.
  *rect = RECT{area.right - 20, area.top, area.right - 20, area.top};
  return TRUE;
}
