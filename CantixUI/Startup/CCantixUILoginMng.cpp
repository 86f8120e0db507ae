// The login manager, the main window's window and shutdown, and the main loop.
#include <CXProtocol/CXProtocol.h>
#include <CantixCommon/BoostAsyncThread.h>
#include <CantixCommon/CZLPThreadPool.h>
#include <CantixCommon/Log.h>
#include <ZLNetwork/ZLNetworkWrapper.h>
#include <Common/NVObject.h>
#include <Common/NVTimer.h>
#include <win/thread.h>

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/CUtil.h>
#include <CantixHBWrapper/Browser/IECompProxy.h>
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/PWHBMenuEx.h>
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <CantixHBWrapper/UtilHB.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include <DownloadSongs/CDownloadSongs.h>
#include <LiveShow/CLiveShowDownloadCDNInfo.h>
#include <protocol/CGetLocalDns.h>
#include <upload/CUploadSongs.h>

#include "HBHost/CantixStartup.h"
#include "HBHost/ClientWindows.h"
#include "HBHost/MainMenu.h"
#include "Record/CHBDeviceTestDlg.h"
#include "Record/CRecordSongDlg.h"
#include "report/CFeedbackWndWeb.h"
#include "report/CReportAVCapture.h"
#include "report/CReportDataFromWeb.h"
#include "report/CReportLoginWeb.h"
#include "report/ReportsInFlight.h"
#include "report/CTalloReport.h"
#include "report/CVXReport.h"
#include "windows/AboutDlg.h"
#include "windows/CantixAppScanLoginDlg.h"
#include "Record/COutputProgressWnd.h"
#include "windows/BrowserPageFrame.h"
#include "windows/CCPUUsageQueryThread.h"
#include "windows/PayWndWeb.h"
#include "windows/WindowIcon.h"

// Runs the client's windows from their creation to the exit. The main window is a pair: an
// invisible window that receives messages and timers, and a layout window the user sees; both feed
// CCantixDlgCore, which reaches the windows again through DlgServices. The login manager creates
// the pair first and then the login window that it owns. ShowLoginWnd(0) starts the shutdown,
// whose last timer destroys the message window and posts the quit message. That message ends
// ClientMessageLoop, which also runs the idle passes when its queue is empty.
int g_nIdleCount = 0;

namespace {

constexpr wchar_t kMainClass[] = L"CantixMainDlg";
constexpr UINT_PTR kDestroyTimer = 257;
constexpr UINT kDestroyDelay = 300;
constexpr UINT kDelayLoadDelay = 5000;  // the tray comes after the first paint
// What the worker and the pool are given to end at the exit.
constexpr unsigned kStopWait = 3000;
// How long the exit waits for the answers to the reports it sent last: the network's time, so real time.
constexpr std::chrono::milliseconds kReportsDrain{3000};

// The engine's idle callback the loop re-arms: it has no work of its own.
class IdleTick final : public Util::Com::TObject<INVIdleCallback> {
 public:
  STDMETHODIMP OnIdle(UINT) override { return S_OK; }
};

// The static holds a reference of its own, so the one tick stays alive whatever its users release.
IdleTick* Tick() {
  static IdleTick* tick = [] {
    auto* t = new IdleTick;
    t->AddRef();
    return t;
  }();
  return tick;
}

// The elements of the layout window whose clicks the window's logic takes.
constexpr const wchar_t* kClickable[] = {
    L"BtnClose",     L"BtnMinimize",  L"BtnMainMenu",     L"BtnFeedBack",     L"BtnEmptyOrderTry", L"BtnEmptyRecordTry",
    L"BtnChongZhi",  L"Image_User",   L"Static_UserName", L"Image_UserLevel", L"ImageLumiGem",     L"StaticLumiGem",
    L"ImageFlower",  L"StaticFlower", L"FrmUserFinance",  L"StackFinance",    L"BtnRefresh",       L"BtnStartLiveShow",
    L"FrmRecommend", L"FrmFeeds",     L"FrmLive",         L"FrmLocalWorks",   L"FrmLocalCompetes", L"FrmSongList"};
// Taken from the array, so a name added there is hooked without another change.
constexpr int kClickables = int(sizeof kClickable / sizeof kClickable[0]);

// Right and bottom edges are outside: a width from 0 to 10 holds 9 but not 10, so neighbours that
// share an edge never both match.
bool Inside(const RECT& rect, POINT point) {
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

}  // namespace

// ---- the main window ----------------------------------------------------------------------------------------

// What the window's logic needs of the pieces this window owns: the tabs' browser frames in the layout window,
// the record-song dialog, the device test, and the layout window shown or hidden.
class CCantixDlg::DlgServices : public CCantixDlgCore::Services {
 public:
  explicit DlgServices(CCantixDlg* dlg) : m_dlg(dlg) {}

  // The work play page (windows/MainWindowPages.cpp).
  void ShowLocalOutput(const CString& pid, const CString& path, int detail) override {
    m_dlg->ShowLocalOutput(pid, path, detail);
  }
  void ShowOnlineWork(const CString& shareId, int detail) override { m_dlg->ShowOnlineWork(shareId, detail); }
  void StopWorkPage() override { m_dlg->StopWorkPage(); }
  void HideWorkPage() override { m_dlg->HideWorkPage(); }
  bool IsOutputBusy() override { return COutputProgressWnd::GetInstance()->IsWindow(); }
  bool RunPublishSettings(const CString& mid, CString* description) override {
    return m_dlg->RunPublishSettings(mid, description);
  }
  void RunPublishOutput(const CString& pid, const CString& description) override {
    m_dlg->RunPublishOutput(pid, description);
  }
  void ShowShareWindow(const OutputInfo& work) override { m_dlg->ShowShareWindow(work); }
  void ShowBigOutput() override { m_dlg->OnBtnShowBigOutputClick(); }

  std::unique_ptr<IPageFrameSeam> CreateTabFrame(int tab) override {
    IHBWin* layout = m_dlg->LayoutWindow();
    // Without a layout window there is nothing to host a browser, so the base class supplies the
    // frame.
    if (!layout)
      return Services::CreateTabFrame(tab);
    wchar_t element[40];
    // Tab 3 looks for "FrameWebContainer3"; 17 letters plus any int fit well within 40.
    std::swprintf(element, 40, L"FrameWebContainer%d", tab);
    return std::make_unique<CBrowserPageFrame>(&m_dlg->m_pageEvents, layout, element);
  }
  bool StartSongInRecordDialog(const SongResourceData& song) override {
    // Makes the dialog if needed. It can still lack a window, during the shutdown for one, and
    // then the base class takes the song.
    CRecordSongDlg& record = m_dlg->EnsureRecordDlg();
    if (!record.IsWindow())
      return Services::StartSongInRecordDialog(song);
    record.StartSong(song.Mid, L"", song.Name);
    return true;
  }
  // Asks without creating: no dialog means not busy.
  bool IsRecordDialogBusy() override { return m_dlg->m_pRecordDlg && m_dlg->m_pRecordDlg->IsRecordDlgBusy(); }
  bool IsDeviceTestVisible() override {
    CHBDeviceTestDlg* test = CHBDeviceTestDlg::GetInstance();
    // The test window is created at start and can exist hidden, so existence alone does not mean
    // the user sees it.
    return test->IsWindow() && !test->GetHidden();
  }
  void ShowMainWindow(int state) override { m_dlg->ShowLayout(state); }
  void ShowPayWnd() override { m_dlg->ShowPayWnd(); }
  void ShowMainMenu() override { m_dlg->ShowMainMenu(); }
  void ShowNavigatorHover(int tab, bool shown) override {
    if (CComPtr<IHBFrame> image = m_dlg->Element(CCantixDlgCore::NavigatorImage(tab, L"Hover")))
      image->put_Hidden(!shown);
  }
  void ShowNavigatorSelection(int tab) override {
    static const wchar_t* const kTexts[] = {L"static_recommend",  L"static_singer",        L"static_classify",
                                            L"static_localworks", L"static_localcompetes", L"static_songlist"};
    // All six tabs are set each time, which also clears the one selected before; a tab outside 0
    // to 5 leaves none selected.
    for (int i = 0; i < 6; ++i) {
      if (CComPtr<IHBFrame> selected = m_dlg->Element(CCantixDlgCore::NavigatorImage(i, L"Selected")))
        selected->put_Hidden(i != tab);
      CComQIPtr<IHBControl> text(m_dlg->Element(kTexts[i]));
      if (text)
        text->put_TextColor(i == tab ? 0xfff04f43 : 0xff9c9c9f);
    }
  }
  void ShowStateFrameElement(StateFrame frame, bool shown) override {
    if (CComPtr<IHBFrame> element = m_dlg->Element(CCantixDlgCore::StateFrameName(frame)))
      element->put_Hidden(!shown);
  }
  void ShowBalances(const CString& gems, const CString& flowers) override {
    if (CComQIPtr<IHBControl> text = m_dlg->Element(L"StaticLumiGem"))
      text->put_Text(gems);
    if (CComQIPtr<IHBControl> text = m_dlg->Element(L"StaticFlower"))
      text->put_Text(flowers);
    // Shown after both texts are set, since ShowUserPanel hid the panel until the balances came.
    if (CComPtr<IHBFrame> frame = m_dlg->Element(L"FrmUserFinance"))
      frame->put_Hidden(FALSE);
  }
  void ShowUserPanel(const CString& nick, const CString& levelIcon) override {
    if (CComQIPtr<IHBControl> name = m_dlg->Element(L"Static_UserName")) {
      name->put_Text(nick);
      name->put_ToolTip(nick);
    }
    if (CComQIPtr<IHBImageStatic> level = m_dlg->Element(L"Image_UserLevel"))
      level->put_TexturePath(levelIcon);
    // The balances wait for their reply.
    if (CComPtr<IHBFrame> frame = m_dlg->Element(L"FrmUserFinance"))
      frame->put_Hidden(TRUE);
  }
  void ShowAvatar(const CString& path) override {
    if (CComQIPtr<IHBImageStatic> avatar = m_dlg->Element(L"Image_User"))
      avatar->put_ImageFile(path);
  }
  CString NewWorkPid() override { return m_dlg->m_pRecordDlg ? CString(m_dlg->m_pRecordDlg->SavedWorkPid()) : CString(); }
  void BringClientForward() override {
    // The base class comes first, so the record dialog is raised last and ends up in front.
    Services::BringClientForward();
    if (m_dlg->m_pRecordDlg)
      m_dlg->m_pRecordDlg->ShowAndSetForeWnd();  // only while a song is in hand
  }
  void ShowStartLiveShowButton(bool shown) override {
    if (CComPtr<IHBFrame> button = m_dlg->Element(L"BtnStartLiveShow"))
      button->put_Hidden(!shown);
  }

 private:
  CCantixDlg* m_dlg;
};

// The base class is built before this class's members, so DlgServices may only store the pointer
// at this point, not use it.
CCantixDlg::CCantixDlg() : CCantixDlgCore(std::make_unique<DlgServices>(this)) {}

// Defined here, where DlgServices and the dialogs held by unique_ptr are complete types; deleting
// them needs that.
CCantixDlg::~CCantixDlg() = default;

void CCantixDlg::PageEvents::OnDocumentComplete(INVData* data) {
  // The core only learns whether the page that finished is an error page, 1, or a normal one, 0.
  m_core->OnDocumentComplete(CBrowserPageFrame::IsErrorUrl(data) ? 1 : 0);
}

// The handler gets no element name, so each name has an instance of its own: OnClick<0> reports
// "BtnClose".
template <int I>
HRESULT CCantixDlg::LayoutWnd::OnClick(INVData*) {
  return m_core->OnElementClick(kClickable[I]);
}

void CCantixDlg::LayoutWnd::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  // OnClick<I> needs its index at compile time, so an ordinary loop will not do. The fold runs the
  // inner lambda for each index from 0 to 23, and a name the layout lacks is skipped.
  [this]<int... I>(std::integer_sequence<int, I...>) {
    (
        [this] {
          CComPtr<IHBElement> element;
          if (Util::HB::GetElementByName<IHBElement>(m_pWnd, kClickable[I], element) && element)
            m_eventHelper.AddListener(element, HBEVT_CLICK, &LayoutWnd::OnClick<I>);
        }(),
        ...);
  }(std::make_integer_sequence<int, kClickables>{});
  m_messageHelper.AddMessageListener(m_pWnd, HBMSG_KEYDOWN, &LayoutWnd::OnPreKeyDown);
}

// Passes the key on to the core and leaves the three output arguments untouched.
HRESULT CCantixDlg::LayoutWnd::OnPreKeyDown(tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (arg)
    m_core->OnEnvironmentHotKey(arg->wParam);
  return 0;
}

// The window is kept with all its state, so it can be shown again without being rebuilt.
BOOL CCantixDlg::LayoutWnd::OnUserClose() {
  ShowWindow(SW_HIDE);
  return 0;
}

// The dialog has no owner window: it stays up while the main window is hidden.
CRecordSongDlg& CCantixDlg::EnsureRecordDlg() {
  // The object is made once, but its window is made again whenever it is gone. Callers must check
  // IsWindow on the result, because creation can fail.
  if (!m_pRecordDlg)
    m_pRecordDlg = std::make_unique<CRecordSongDlg>();
  // The shutdown sets m_bDestroying first, so a late request cannot bring the dialog back.
  if (!m_pRecordDlg->IsWindow() && !m_bDestroying) {
    m_pRecordDlg->Create(nullptr);
    // The device test tells the record-song dialog when the devices changed.
    if (m_pRecordDlg->IsWindow())
      CHBDeviceTestDlg::GetInstance()->SetRecordWnd(m_pRecordDlg->GetHMainWindow());
  }
  return *m_pRecordDlg;
}

// Falls back to the message window when the layout could not be made.
void CCantixDlg::ShowLayout(int state) {
  if (m_layout.IsWindow())
    m_layout.ShowWindow(state);
  else if (m_hWnd)
    ShowWindow(m_hWnd, state);
}

void CCantixDlg::Create() {
  // Registered on the first call only; every later call sees the same result, a failure included.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CCantixDlg::WndProc;
    wc.lpszClassName = kMainClass;
    return RegisterClassExW(&wc);
  }();
  if (!atom)
    return;
  CVXReport::GetInstance()->ReportStartApp();
  if (m_hWnd) {
    melodex::WriteLog(melodex::kLogError, L"CCantixDlg::Create(), m_pWnd not null.");
    return;
  }
  m_hWnd = CreateWindowExW(0, kMainClass, L"Vocora", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, this);
  // WndProc finds the object through this slot. Until it is set, messages go to DefWindowProcW.
  if (m_hWnd)
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Runs before the check, so a failed creation publishes null rather than a stale handle.
  ClientWindows::SetMainWnd(m_hWnd);
  if (!m_hWnd)
    return;
  m_layout.CreateByXtml(nullptr, kLayout);
  // The message window stays alive in this case, but no timer, delegate or notification below is
  // set up.
  if (!m_layout.IsWindow()) {
    melodex::WriteLog(melodex::kLogError, L"CCantixDlg::Create(), no layout window %s", kLayout);
    return;
  }
  // The live-show entry is for anchors only: hidden until a login says otherwise.
  if (CComPtr<IHBFrame> live = Element(L"BtnStartLiveShow"))
    live->put_Hidden(TRUE);
  // No icon resources exist on this system: the icon is the package's picture, the title the client's name.
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::InitDialog(), begin");
  if (!SetPackageWindowIcon(m_layout.GetHMainWindow(), kWindowIcon))
    melodex::WriteLog(melodex::kLogError, L"CCantixDlg::InitDialog(), no window icon %s", kWindowIcon);
  SetWindowTextW(m_layout.GetHMainWindow(), L"Vocora");
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::InitDialog(), end");
  SetWindowInitPos();
  m_layout.InitializeListaner();
  CreateSearchAndWorkPage();
  // Stays hidden until ShowLayout is called.
  m_layout.ShowWindow(SW_HIDE);
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::StartDelayLoadTimer()");
  SetTimer(m_hWnd, TIMER_DELAY_LOAD, kDelayLoadDelay, nullptr);
  // The requests and the song download manager report to this window.
  services().RegisterNotifyWindow(m_hWnd);
  CHBDeviceTestDlg* test = CHBDeviceTestDlg::GetInstance();
  // Has to exist before EnsureRecordDlg, which hands the record dialog's window over to it.
  if (!test->IsWindow())
    test->Create(nullptr);
  SetAVCaptureErrorHandleDelegate(this);
  EnsureRecordDlg();
  // The hover is polled 20 times a second; the user data is synchronised every 300000 ms, which is
  // five minutes.
  SetTimer(m_hWnd, TIMER_NAVIGATOR_HOVER, 50, nullptr);
  SetTimer(m_hWnd, TIMER_SYNCHRONIZE_USERDATA, 300000, nullptr);
  CUtil::SetMainHWnd(m_hWnd);
  if (!m_spUploadSongs)
    m_spUploadSongs = std::make_shared<CUploadSongs>();
  // The publish-complete page's "Play" plays the work here.
  SetPublishPlayOutputHandler([this](const CString& shareId) { PostPlayOutput(shareId); });
  // The first stage of the timing from the client's start to its first login.
  CReportLoginWeb::GetInstance()->ReportClientStartStage();
  CCPUUsageQueryThread::GetInstance()->StartQuery();
  m_bCpuQuery = TRUE;
}

// Treats each axis alone: a window smaller than the screen is centred, any other starts at 0 and
// shrinks to its minimum if it has one. On a 1366x768 screen, a 1200x800 window with minimum
// 1000x600 gets left 83, width 1200, top 0 and height 600.
RECT CCantixDlg::InitialPlacement(SIZE screen, SIZE size, SIZE minimum) {
  RECT place{0, 0, size.cx, size.cy};  // left, top, width, height
  if (size.cx < screen.cx)
    place.left = (screen.cx - size.cx) / 2;
  else if (minimum.cx > 0)
    place.right = minimum.cx;
  if (size.cy < screen.cy)
    place.top = (screen.cy - size.cy) / 2;
  else if (minimum.cy > 0)
    place.bottom = minimum.cy;
  return place;
}

HRESULT CCantixDlg::SetWindowInitPos() {
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  if (cx == 0 || cy == 0) {
    melodex::WriteLog(melodex::kLogError, L"CCantixDlg::SetWindowInitPos(), GetSystemMetrics failed, err = %d",
                      int(GetLastError()));
    return E_FAIL;
  }
  const HWND window = m_layout.GetHMainWindow();
  RECT rect{};
  if (!window || !GetWindowRect(window, &rect)) {
    melodex::WriteLog(melodex::kLogError, L"CCantixDlg::SetWindowInitPos(), GetWindowRect failed, err = %d",
                      int(GetLastError()));
    return E_FAIL;
  }
  // Stays zero when the layout gives no minimum, and InitialPlacement then keeps the window's own
  // size.
  SIZE minimum{};
  if (IHBWin* win = m_layout)
    win->get_MinSize(&minimum);
  const RECT place = InitialPlacement({cx, cy}, {rect.right - rect.left, rect.bottom - rect.top}, minimum);
  CUtil::MusicSetWindowPos(window, nullptr, place.left, place.top, place.right, place.bottom,
                           SWP_NOZORDER | SWP_NOACTIVATE,
                           L"CCantixDlg::SetWindowInitPos SWP_NOZORDER | SWP_NOACTIVATE");
  return S_OK;
}

HRESULT CCantixDlg::OnPlayStateChanged(int state) {
  // States 2 to 5 become messages 21025 to 21028, so state 3 posts 21026; others are dropped.
  // Posting lets the callback return before the window handles the change.
  if (state >= 2 && state <= 5 && m_hWnd)
    PostMessageW(m_hWnd, UINT(21025 + state - 2), 0, 0);
  return S_OK;
}

HRESULT CCantixDlg::OnPlayFinished() {
  if (m_hWnd)
    PostMessageW(m_hWnd, WM_CANTIX_PLAY_FINISHED, 0, 0);
  return S_OK;
}

HRESULT CCantixDlg::OnPlayError(int) {
  // Takes the number right after the four play states; the error code itself is not passed on.
  if (m_hWnd)
    PostMessageW(m_hWnd, 21029, 0, 0);
  return S_OK;
}

HRESULT CCantixDlg::OnCaptureError(int code, const wchar_t* text) {
  CReportAVCapture::GetInstance()->ReportCaptureError(code, text ? text : L"");
  return S_OK;
}

// An empty pointer covers a missing window, an empty name and an unknown element alike, so callers
// test the result before using it.
CComPtr<IHBFrame> CCantixDlg::Element(const wchar_t* name) const {
  CComPtr<IHBFrame> element;
  if (m_layout.IsWindow() && name && *name)
    Util::HB::GetElementByName<IHBFrame>(m_layout, name, element);
  return element;
}

void CCantixDlg::OnNavigatorHover() {
  POINT cursor{};
  GetCursorPos(&cursor);
  // Stays -1 when the cursor is over no tab, which clears the hover; the loop ends at the first
  // hit.
  int hovered = -1;
  for (int i = 0; i < 6 && hovered < 0; ++i) {
    RECT rect{};
    CComPtr<IHBFrame> frame = Element(NavigatorFrame(i));
    if (frame && SUCCEEDED(frame->get_ScreenRect(&rect)) && Inside(rect, cursor))
      hovered = i;
  }
  SetHoverTab(hovered);
  // The recharge button shows beside the balances while the cursor is over them.
  CComPtr<IHBFrame> finance = Element(L"FrmUserFinance"), stack = Element(L"StackFinance"),
                    button = Element(L"BtnChongZhi");
  if (!finance || !stack || !button)
    return;
  // Starts as FALSE, so a failed query hides the button instead of placing it by an unknown frame.
  BOOL visible = FALSE;
  RECT frameRect{}, stackRect{};
  finance->get_Visible(&visible);
  if (!visible || FAILED(finance->get_ScreenRect(&frameRect)) || !Inside(frameRect, cursor)) {
    button->put_Hidden(TRUE);
    return;
  }
  stack->get_ScreenRect(&stackRect);
  SIZE size{};
  button->get_Size(&size);
  // The button goes 4 to the right of the stack but keeps 6 free before the frame's edge. With the
  // stack ending at 300, a button 60 wide and the frame ending at 350, 304 would need 370, so x
  // becomes 284.
  int x = stackRect.right + 4;
  if (frameRect.right < x + size.cx + 6)
    x = frameRect.right - size.cx - 6;
  // The button's location is in its parent's units: move it by what its screen place is off.
  RECT own{};
  POINT location{};
  button->get_ScreenRect(&own);
  button->get_Location(&location);
  // With a location of 40, a screen left of 200 and a target of 284, the new location is 40 + 84 =
  // 124.
  button->put_Location(location.x + (x - own.left), location.y);
  button->put_Hidden(FALSE);
}

void CCantixDlg::OnDelayLoadTimer() {
  // A window timer repeats until it is killed, and this work is wanted once.
  KillTimer(m_hWnd, TIMER_DELAY_LOAD);
  // The tray belongs to the process: made once, whatever the windows do.
  static bool trayMade = false;
  if (trayMade)
    return;
  IShellHost* shell = nullptr;
  if (!SUCCEEDED(GetIShellHost(&shell)) || !shell) {
    hbwrapper::LogAssert(L"CantixDlg", __LINE__, L"SUCCEEDED(GetIShellHost(&pShellHost)) && pShellHost");
    return;
  }
  // Set only after the host was obtained, so a failure before this point does not count as made.
  trayMade = true;
  shell->CreateTrayNotifyWnd(m_hWnd);
  shell->ShowTrayIcon();
  shell->Release();  // the getter hands out a reference of the caller's
  m_bTrayShown = TRUE;
}

void CCantixDlg::ShowFeedBack() {
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::ShowFeedBack()");
  // The menu's way in too: no side window while a take runs behind a crashed page.
  if (IsRecordingBusy())
    return;
  if (!m_pFeedback)
    m_pFeedback = std::make_unique<CFeedbackWndWeb>();
  // An open feedback window is reused; otherwise one is created with the main window as its owner.
  if (m_pFeedback->IsWindow()) {
    m_pFeedback->ShowFeedback();
    return;
  }
  m_pFeedback->SetOwner(m_hWnd);
  m_pFeedback->Create(m_hWnd);
}

LRESULT CALLBACK CCantixDlg::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CCantixDlg*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The timers with work in this class are picked out first, and the rest go to the core's
  // OnTimer. The object is null until Create stores it, hence the test in each branch.
  if (self && msg == WM_TIMER && wParam == kDestroyTimer) {
    KillTimer(hwnd, kDestroyTimer);
    LogStartupStep(L"main window destroyed");
    // The menus go while the message window they were made for still exists.
    self->DeletePopupMenu();
    CMainMenu::GetInstance()->Destroy();
    // Withdrawn before DestroyWindow, so nobody is handed a window that is being destroyed.
    ClientWindows::SetMainWnd(nullptr);
    self->m_hWnd = nullptr;
    DestroyWindow(hwnd);
    // Ends ClientMessageLoop, which returns this 0.
    PostQuitMessage(0);
    return 0;
  }
  if (self && msg == WM_TIMER && wParam == TIMER_DELAY_LOAD) {
    self->OnDelayLoadTimer();
    return 0;
  }
  if (self && msg == WM_TIMER && wParam == TIMER_NAVIGATOR_HOVER) {
    self->OnNavigatorHover();
    return 0;
  }
  if (self && msg == WM_TIMER) {
    self->OnTimer(UINT(wParam));
    return 0;
  }
  // Closing only hides the window: the client stays in the tray until the exit path.
  if (self && (msg == WM_CLOSE || (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE))) {
    ShowWindow(hwnd, SW_HIDE);
    return 0;
  }
  // Private messages go to the core and do not reach DefWindowProcW, whether handled or not.
  if (self && msg >= WM_USER)
    return self->HandleUserMsg(msg, wParam, lParam);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CCantixDlg::HandleUserMsg(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return CCantixDlgCore::HandleUserMsg(uMsg, wParam, lParam);
}

int CCantixDlg::OnHBHostEvent(long eventId, void* data) {
  if (!m_pHost) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:m_pHost", L"CantixDlg",
                      __LINE__);
    return 0;
  }
  return CCantixDlgCore::OnHBHostEvent(eventId, data);
}

void CCantixDlg::OnIdle() {
  // The start-up passes belong to a main window that was made.
  if (m_hWnd)
    CCantixDlgCore::OnIdle();
}

INVIdleCallback* CCantixDlg::GetIdleCallback() {
  return Tick();
}

void CCantixDlg::ShowAboutBox() {
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::ShowAboutBox()");
  if (!m_pAbout)
    m_pAbout = std::make_unique<CAboutDlg>();
  if (m_pAbout->IsWindow())
    m_pAbout->ShowWindow(SW_SHOW);
  else
    m_pAbout->Create(GetLayoutHwnd() ? GetLayoutHwnd() : m_hWnd);
}

void CCantixDlg::ShowPayWnd() {
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::ShowPayWnd()");
  if (!m_pPay)
    m_pPay = std::make_unique<CPayWndWeb>();
  // 22842 after a purchase goes to the message window, whose logic asks for the balances again.
  m_pPay->Create(m_hWnd);
  m_pPay->ShowPage();
}

void CCantixDlg::ShowDeviceTest() {
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::ShowDeviceTest()");
  CRecordSongDlg* record = m_pRecordDlg.get();
  // Tested before the general case below: 2 is also non-zero and would otherwise be treated as a
  // take. The user is told that the devices are being prepared.
  if (record && record->GetFrame() == 2) {
    HBMessageBox(GetLayoutHwnd() ? GetLayoutHwnd() : m_hWnd, L"设备正在准备中，请稍后再试", L"请稍后", 0, L"", L"", L"",
                 -1);
    return;
  }
  if (record && record->IsWindow() && record->GetFrame() != 0) {
    // During a take the test pauses it and answers the record window.
    ShowDeviceTestWith(1);
    return;
  }
  if (record && !record->IsWindow())
    melodex::WriteLog(melodex::kLogInfo, L"CRecordSongDlg::IsRecordDlgBusy(), NULL == m_pWnd");
  // Mode 5 is for a record window that is up at frame 0, mode 0 for no record window at all.
  ShowDeviceTestWith(record && record->IsWindow() ? 5 : 0);
}

void CCantixDlg::ShowDeviceTestWith(int mode) {
  CHBDeviceTestDlg* test = CHBDeviceTestDlg::GetInstance();
  if (!test->IsWindow())
    test->Create(nullptr);
  // Set on each showing, as the window may just have been made again.
  test->SetOwnerWnd(m_hWnd);
  test->ShowWithMode(mode);
}

void CCantixDlg::ShowMainMenu() {
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::OnHBEvent_MainMenuBtnClick()");
  RECT button{};
  if (CComPtr<IHBFrame> element = Element(L"BtnMainMenu"))
    element->get_ScreenRect(&button);
  // No anchor window exists yet, so settings are always offered under the button.
  PopUpMainMenu(button.left - 21, button.top + 20, TRUE);
}

void CCantixDlg::CreateTheMainMenu() {
  CMainMenu* menu = CMainMenu::GetInstance();
  // The stored handle may belong to a window already destroyed, so IsWindow is asked too.
  if (menu->GetSafeHwnd() && IsWindow(menu->GetSafeHwnd()))
    return;
  menu->Create(m_hWnd);
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::CreateTheMainMenu()");
}

// The menu's window is closed and destroyed before the object is deleted. The null at the end lets
// this run before each new menu and again at the exit.
void CCantixDlg::DeletePopupMenu() {
  if (!m_pPopupMenu)
    return;
  m_pPopupMenu->CloseMenuWindow();
  m_pPopupMenu->Destroy();
  delete m_pPopupMenu;
  m_pPopupMenu = nullptr;
}

void CCantixDlg::ShowMainMenuAtCursor() {
  POINT at{};
  GetCursorPos(&at);
  // No anchor window exists yet, so settings follow the login alone.
  PopUpMainMenu(at.x, at.y, !CMainMenu::LoggedInUid().IsEmpty());
}

void CCantixDlg::PopUpMainMenu(int x, int y, BOOL settings) {
  const BOOL loggedIn = !CMainMenu::LoggedInUid().IsEmpty();
  // The menu is built afresh at each opening, so its items follow the current login state.
  DeletePopupMenu();
  m_pPopupMenu = new CPWHBMenuEx;
  if (!m_pPopupMenu->CreatePopupMenu(nullptr, 0, CComBSTR(L"traymenu"))) {
    // Removes the half-made menu, so m_pPopupMenu never keeps one that was not created.
    DeletePopupMenu();
    return;
  }
  // The main menu object must have its window before it fills the popup.
  CreateTheMainMenu();
  CMainMenu::GetInstance()->CreateMainMenu(m_pPopupMenu, loggedIn);
  // The item exists only after the filling above, so it is enabled or disabled here.
  m_pPopupMenu->EnableMenuItem(CComBSTR(kMenuSetting), settings);
  m_pPopupMenu->TrackPopupMenu(nullptr, x, y);
}

void CCantixDlg::OnMainMenuClick(const CComBSTR& item) {
  CMainMenu::GetInstance()->OnHBEvent_MainMenuClick(item);
}

// Takes the client down in dependency order: sources of new work first, then windows, reports and
// network, then the threads. The message window itself survives this call, because the last step
// comes to it as a timer.
void CCantixDlg::WindowDestroy() {
  if (m_bDestroying || !m_hWnd)
    return;
  // Set before anything else, so a call that arrives during the waits below returns at once and
  // EnsureRecordDlg makes no new window.
  m_bDestroying = TRUE;
  m_spUploadSongs.reset();
  SetPublishPlayOutputHandler(nullptr);
  // The icon goes early, so no click reaches a client that is half taken down.
  if (m_bTrayShown) {
    IShellHost* shell = nullptr;
    if (SUCCEEDED(GetIShellHost(&shell)) && shell) {
      shell->RemoveTrayIcon();
      shell->Release();
    }
    m_bTrayShown = FALSE;
  }
  // A report the report thread did not take is not claimed as sent.
  LogStartupStep(CVXReport::GetInstance()->ReportExit() ? L"exit report" : L"exit report refused");
  // Must follow the exit report, which needs the report thread to take it.
  UninitReport();
  LogStartupStep(L"report thread stopped");
  KillTimer(m_hWnd, TIMER_DELAY_LOAD);
  // The hover timer reads layout elements, which are destroyed further down.
  KillTimer(m_hWnd, TIMER_NAVIGATOR_HOVER);
  KillTimer(m_hWnd, TIMER_SYNCHRONIZE_USERDATA);
  services().UnregisterNotifyWindow(m_hWnd);
  CReportDataFromWeb::GetInstance()->Shutdown();
  // The capture side holds a pointer to this object as its delegate.
  SetAVCaptureErrorHandleDelegate(nullptr);
  if (m_pRecordDlg)
    m_pRecordDlg->WindowDestroy();
  // Page frames, the search box, the options file and the catalogue, once the record dialog let go of its work.
  ShutdownPages();
  CLiveShowDownloadCDNInfo::GetInstance()->SaveCDNInfo();
  if (m_pFeedback && m_pFeedback->IsWindow())
    m_pFeedback->Destroy();
  if (m_pPay && m_pPay->IsWindow())
    m_pPay->Destroy();
  if (m_pAbout && m_pAbout->IsWindow())
    m_pAbout->Destroy();
  if (m_bCpuQuery) {
    CCPUUsageQueryThread::GetInstance()->StopQuery();
    m_bCpuQuery = FALSE;
  }
  DestroyWorkPage();
  // These three are singletons with hidden windows of their own, which nothing else in this
  // shutdown destroys.
  for (CHiddenNotifyWindow* helper : std::initializer_list<CHiddenNotifyWindow*>{
           CDownloadSongs::GetInstance(), CLiveShowDownloadCDNInfo::GetInstance(), CGetLocalDns::GetInstance()})
    if (helper->IsWindow())
      helper->DestroyWindow();
  CTalloReport::GetInstance()->Stop();
  LogStartupStep(L"statistics reporter stopped");
  CHBDeviceTestDlg* test = CHBDeviceTestDlg::GetInstance();
  if (test->IsWindow())
    test->Destroy();
  CDownloadSongs::GetInstance()->Clear();
  // The reports the report thread sent as it ended are on their way: the network is let go once they arrived.
  if (const LONG left = AwaitReportsInFlight(kReportsDrain))
    melodex::WriteLog(melodex::kLogError, L"CCantixDlg::WindowDestroy(), %d reports still unanswered", int(left));
  ZLNetworkQuit();
  LogStartupStep(L"downloads and network stopped");
  // Armed before the two stops below, each of which is given up to 3000 ms. The final step runs
  // when messages are dispatched again, at the earliest 300 ms from here.
  SetTimer(m_hWnd, kDestroyTimer, kDestroyDelay, nullptr);
  LogStartupStep(L"destroy timer armed");
  BoostAsyncThread::StopCommonBoostThread(kStopWait);
  CZLPThreadPool::Instance().Stop(kStopWait);
  LogStartupStep(L"worker and pool stopped");
  // Only the visible window goes here; the message window is still needed for the timer.
  if (m_layout.IsWindow())
    m_layout.Destroy();
}

// ---- the login manager --------------------------------------------------------------------------------------

CCantixUILoginMng* CCantixUILoginMng::GetInstance() {
  // Never deleted, so the windows' objects are not torn down by static destructors after the loop
  // has ended.
  static CCantixUILoginMng* mng = new CCantixUILoginMng;
  return mng;
}

void CCantixUILoginMng::Create() {
  // Comes first, because the login window needs this window's handle as its owner.
  m_mainDlg.Create();
  // ShowAndSetForeWnd refuses every type but 9, so the main window cannot be brought forward in
  // this state.
  m_CurWndType = 7;
  // The login window is owned by the main window's message window, which hears its 10076.
  if (!m_pLoginDlg)
    m_pLoginDlg = new CCantixAppScanLoginDlg;
  m_pLoginDlg->Create(m_mainDlg.GetSafeHwnd());
  if (m_pLoginDlg->IsWindow()) {
    CPWHBWindow::CenterWindow(m_pLoginDlg->GetHMainWindow(), nullptr);
    m_pLoginDlg->ShowWindow(SW_SHOW);
  }
  // An upload refused for the login tells the login window.
  COutputProgressWnd::SetLoginWindowGetter([]() -> HWND {
    // Looked up at each call rather than captured, so a login window closed in the meantime gives
    // null.
    CCantixAppScanLoginDlg* login = GetInstance()->m_pLoginDlg;
    return login && login->IsWindow() ? login->GetHMainWindow() : nullptr;
  });
  // A command line may have arrived before the main window existed; its message can be delivered
  // now.
  CCantixCommandLineInfo::GetInstance()->PostPending();
}

void CCantixUILoginMng::HideLoginWnd() {
  if (m_pLoginDlg && m_pLoginDlg->IsWindow())
    m_pLoginDlg->ShowWindow(SW_HIDE);
}

// Type 0 ends the client, whatever the name suggests; other types are ignored.
void CCantixUILoginMng::ShowLoginWnd(int type) {
  if (type != 0)
    return;
  m_CurWndType = 0;
  HideLoginWnd();
  // The windows vanish at once, since the teardown below can wait several seconds for reports and
  // threads.
  m_mainDlg.ShowLayout(SW_HIDE);
  LogStartupStep(L"windows hidden");
  // The login window goes before the main window that owns it.
  if (m_pLoginDlg && m_pLoginDlg->IsWindow())
    m_pLoginDlg->WindowDestroy();
  m_mainDlg.WindowDestroy();
}

HRESULT CCantixUILoginMng::ShowAndSetForeWnd() {
  if (m_CurWndType != 9) {
    melodex::WriteLog(melodex::kLogInfo, L"CCantixUILoginMng::ShowAndSetForeWnd(), window type %d", m_CurWndType);
    return E_FAIL;
  }
  m_mainDlg.ShowLayout(SW_SHOW);
  // The layout window is preferred; the message window stands in when there is no layout.
  HWND shown = m_mainDlg.GetLayoutHwnd() ? m_mainDlg.GetLayoutHwnd() : m_mainDlg.GetSafeHwnd();
  SetForegroundWindow(shown);
  return S_OK;
}

// ---- the main loop ------------------------------------------------------------------------------------------

bool MessageRearmsIdle(UINT message) {
  switch (message) {
    case WM_PAINT:
    case WM_TIMER:
    case 0x118:  // the caret's blink
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
      return false;
    default:
      return true;
  }
}

int ClientMessageLoop(CCantixDlg* dlg, const ClientMessageSource* source) {
  // The peek leaves the message in the queue, so the get that follows still receives it.
  const ClientMessageSource queue{[](MSG* m) { return PeekMessageW(m, nullptr, 0, 0, PM_NOREMOVE); },
                                  [](MSG* m) { return GetMessageW(m, nullptr, 0, 0); }};
  if (!source)
    source = &queue;
  bool idle = true;
  HWND hovered = nullptr;
  MSG msg;
  for (;;) {
    // Runs at most once per round, because the body clears idle. A waiting message skips it and is
    // dispatched first.
    while (idle && !source->peek(&msg)) {
      ++g_nIdleCount;
      dlg->OnIdle();
      // The count has already gone up, so passes 1 to 4 arm the callback and the fifth and later
      // ones do not.
      if (g_nIdleCount < 5)
        NVTimer::SetIdleCallback(CCantixDlg::GetIdleCallback(), 1);
      idle = false;
    }
    // Blocks while the queue is empty, so an idle client uses no processor time here.
    const BOOL got = source->get(&msg);
    // Zero means the quit message, whose wParam is the exit code given to PostQuitMessage.
    if (got == 0)
      return static_cast<int>(msg.wParam);
    if (got == -1) {
      melodex::WriteLog(melodex::kLogError, L"ClientWinMain(), GetMessage failed: %u", GetLastError());
      continue;
    }
    // Asks for a leave message only when the mouse enters a different window, not on each move.
    if (msg.message == WM_MOUSEMOVE && msg.hwnd != hovered) {
      hovered = msg.hwnd;
      TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, msg.hwnd, 0};
      TrackMouseEvent(&tme);
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    // Judged after the dispatch, so the next idle pass sees what the message changed.
    if (MessageRearmsIdle(msg.message))
      idle = true;
  }
}

int ClientWinMain() {
  return ClientMessageLoop(CCantixUILoginMng::GetInstance()->GetMainWnd());
}
