#pragma once
// The client's start-up, main loop and shutdown (DllCantixMain), the command-line object that takes the hand-over
// of a second start, and the login manager that owns the main and the login window. All of it runs on the one UI
// thread that called DllCantixMain.
#include <win/com.h>
#include <win/cstring.h>
#include <win/types.h>
#include <win/window.h>

#include <CantixAVCapture/AVDelegates.h>
#include <CantixAVCapture/ICantixPlayer.h>
#include <CantixCommon/CZLCommandLineInfo.h>
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <HBHost/CHBHostWrapper.h>

#include <windows/CantixDlgCore.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "CantixInterface_Common.h"

// Messages of the main window.
enum : UINT {
  WM_CANTIX_CMDLINE_REQUEST = 10079,  // a handed-over song request (add/play)
  WM_CANTIX_PROTOCOL = 10105,         // a handed-over browser link
  WM_CANTIX_SHOW_MAIN = 26025,        // bring the client forward (a bare second start, a tray left click)
  WM_CANTIX_TRAY_MENU = 26026,        // the tray's menu (a right click)
};

// The mutex whose owner is the running client, and the bridge window a second start looks for.
inline constexpr wchar_t kCantixRunName[] = L"CantixServer";
inline constexpr wchar_t kCantixBridgeWindow[] = L"Cantix_COM_WND_B2DA2B76_8235_4739_8298_89D994522892";

class CPWHBMenuEx;
class CAboutDlg;
class CFeedbackWndWeb;
class CMainWorkPage;
class CPayWndWeb;
class CCantixAppScanLoginDlg;
class CRecordSongDlg;
struct INVIdleCallback;

class CCantixCommandLineInfo : public CZLCommandLineInfo {
 public:
  static CCantixCommandLineInfo* GetInstance();

  // Rewrites a "vocora://Vocora/?" link into "/vocoraprotocol" + link, strips one leading '-' or '/' of each
  // argument and parses them in order (argv[0], the program, is skipped).
  void ParseArgs(const std::vector<std::wstring>& argv);
  // Connects to the bridge (the bridge window comes up on this thread); FALSE when there is no bridge.
  BOOL Init();
  void Release();
  void ClearLoginCache();

  void ParseParam(const wchar_t* param, BOOL bFlag, BOOL bLast) override;
  using CZLCommandLineInfo::ParseParam;

  // What the bridge delivers, on the UI thread: a page command fires 10063 on the host; a second start's command
  // line is parsed and posts 10105 (a link waits), 10079 (a request) or 26025 to the main window, while "exit"
  // runs the exit path.
  HRESULT OnRecvFakeAsyncXmlCmd(LONG identifier, BSTR command);
  HRESULT OnRecvCmdLine(BSTR commandLine);

  // The request of the last add/play switch.
  BOOL m_bRequest = FALSE;
  CStringW m_strMid, m_strSearchKey, m_strSongName, m_strSinger, m_strAlbum, m_strExtra;
  // The parameters of the last browser link and whether it waits to be served.
  std::map<std::wstring, std::wstring> m_protocolParams;
  BOOL m_bProtocolPending = FALSE;
  std::wstring m_strProtocolLink;
  // What the last parsed command line itself carried (the request and the link above stay cached until served).
  BOOL m_bLineRequest = FALSE;
  BOOL m_bLineProtocol = FALSE;
  BOOL m_bExit = FALSE;
  BOOL m_bChangeUser = FALSE;
  // A hand-over that came before the main window existed: posted when it is made (PostPending).
  UINT m_nPendingPost = 0;
  void PostPending();

 private:
  CCantixCommandLineInfo() = default;
  void Reset();
  // The bridge's sink (the object is process-wide, so its count is not kept).
  struct Sink : public _ICCantixApiSvrEvents {
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP OnRecvFakeAsyncXmlCmd(LONG identifier, BSTR command) override {
      return GetInstance()->OnRecvFakeAsyncXmlCmd(identifier, command);
    }
    STDMETHODIMP OnRecvCmdLine(BSTR commandLine) override { return GetInstance()->OnRecvCmdLine(commandLine); }
  } m_sink;
  CStringW m_lastSwitch;
  IConnectionPoint* m_point = nullptr;
  DWORD m_cookie = 0;
};

// The main window: its message window (the start-up's and the pages' messages, the timers, the shutdown) and the
// layout window "CantixWnd" that the user sees, whose "FrameWebContainer<tab>" frames hold the tabs' pages;
// the pages, page commands and the other user messages are the logic of CCantixDlgCore. It owns the one
// record-song dialog.
class CPublishSettingWnd;
class CUploadSongs;

class CCantixDlg : public CCantixDlgCore,
                   public CHBHostWrapper,
                   public ICantixPlayerDelegate,
                   public IAVCaptureErrorHandleDelegate {
 public:
  static constexpr const wchar_t* kLayout = L"platformxtml:Cantix.xml|CantixWnd";
  static constexpr const wchar_t* kWindowIcon = L"platformres:Vocora\\icon.png";
  CCantixDlg();
  ~CCantixDlg() override;
  // Page commands of the bridge (host event 10063) for this window's own pages.
  int OnHBHostEvent(long eventId, void* data) override;
  // The message window, the layout window (hidden, titled and centred), the requests and the download manager
  // told to report to it, the device test and the record-song dialog, the capture-error delegate, the hover and
  // catalogue timers; the processor counters start.
  void Create();
  // The layout window's first place: centred on the screen, or at 0 with its minimum size where it does not fit.
  HRESULT SetWindowInitPos();
  // Where a window of `size` goes on a screen of `screen` with a layout minimum `minimum`: x, y, width, height.
  static RECT InitialPlacement(SIZE screen, SIZE size, SIZE minimum);
  // Timer 10004: the tab under the cursor lights its hover image; the recharge button follows the balances.
  void OnNavigatorHover();
  // Events of the process-wide player, posted to the message window: 21025-21028 for the states 2-5, 21030 the
  // end, 21029 an error.
  HRESULT OnPlayStateChanged(int state) override;
  HRESULT OnPlayFinished() override;
  HRESULT OnPlayError(int code) override;
  // The capture technical report of a capture error.
  HRESULT OnCaptureError(int code, const wchar_t* text) override;
  HWND GetSafeHwnd() const { return m_hWnd; }
  // The layout window (null before Create or when the layout could not be made).
  IHBWin* LayoutWindow() const { return m_layout; }
  HWND GetLayoutHwnd() const { return m_layout.GetHMainWindow(); }
  BOOL IsLayoutShown() const { return m_layout.IsWindow() && !m_layout.GetHidden(); }
  // The one record-song dialog, made with the window (again on the next song when that failed).
  CRecordSongDlg& EnsureRecordDlg();
  CRecordSongDlg* RecordDlg() const { return m_pRecordDlg.get(); }
  // The layout window shown (a ShowWindow state) or hidden; the message window while there is no layout window.
  void ShowLayout(int state);
  // The exit path, in its order: the exit report and the report thread, the pages, the record dialog, what is
  // saved, the helper windows, the statistics reporter, the downloads and the network, the worker and the pool;
  // then a one-shot timer of 300 ms destroys the window and ends the loop.
  void WindowDestroy();
  void CloseLiveWindows() {}
  void OnIdle();
  // The engine idle callback that the main loop re-arms.
  static INVIdleCallback* GetIdleCallback();
  LRESULT HandleUserMsg(UINT uMsg, WPARAM wParam, LPARAM lParam);

  // Windows of the main menu and the user panel, each made on its first use.
  void ShowAboutBox();
  void ShowFeedBack();
  void ShowPayWnd();
  void ShowDeviceTest();
  // The device test dialog (made when needed) in a mode.
  void ShowDeviceTestWith(int mode);
  // "BtnMainMenu": the main menu as a popup under the button.
  void ShowMainMenu();
  // The main menu object's hidden window under this one, made once; then its menus.
  void CreateTheMainMenu();
  // 26026 from the tray: the main menu as a popup at the cursor; the previous popup is closed first.
  void ShowMainMenuAtCursor();
  void OnMainMenuClick(const CComBSTR& item);
  CPWHBMenuEx* GetPopupMenu() const { return m_pPopupMenu; }
  // The search box and the work play page over the layout window (made by Create; null before).
  void CreateSearchAndWorkPage();
  void DestroyWorkPage();
  CMainWorkPage* WorkPage() const { return m_pWorkPage.get(); }
  void ShowLocalOutput(const CString& pid, const CString& path, int showDetail);
  void ShowOnlineWork(const CString& shareId, int showDetail);
  void StopWorkPage();
  void HideWorkPage();
  void OnBtnShowBigOutputClick();
  // Publishing a saved work from the main window: the settings window (made on first use, under the layout
  // window), then the output window that uploads it; sharing a published one in the publish-complete window.
  bool RunPublishSettings(const CString& mid, CString* description);
  void RunPublishOutput(const CString& pid, const CString& description);
  void ShowShareWindow(const OutputInfo& work);

 private:
  class DlgServices;
  // Page events of the tabs' browser frames, handed to the window's logic.
  class PageEvents : public IBrowserCallBack {
   public:
    explicit PageEvents(CCantixDlgCore* core) : m_core(core) {}
    void OnBeforeNavigate(INVData*) override {}
    void OnDocumentComplete(INVData* data) override;
    void OnNavigateError(INVData*) override { m_core->OnNavigateError(); }
    void OnCommandStateChange(INVData*) override {}
    void OnNavigateComplete(INVData*) override {}
    void OnPageClose(INVData*) override {}
    void OnWebCrash(INVData*) override { m_core->OnWebCrash(); }
    void OnWebCertificateError(INVData*) override { m_core->OnWebCertificateError(); }

   private:
    CCantixDlgCore* m_core;
  };
  // The layout window: its clicks go to the window's logic by element name; closing it only hides it (the client
  // stays in the tray until the exit path).
  class LayoutWnd : public CPWHBWindow {
   public:
    explicit LayoutWnd(CCantixDlgCore* core) : m_core(core) {}
    void InitializeListaner() override;
    BOOL OnUserClose() override;

   private:
    template <int I>
    HRESULT OnClick(INVData*);
    HRESULT OnPreKeyDown(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
    CCantixDlgCore* m_core;
  };

  // Timer 10010: the tray notify window and the tray icon, once per process.
  void OnDelayLoadTimer();
  CComPtr<IHBFrame> Element(const wchar_t* name) const;
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void DeletePopupMenu();
  // A new popup of the main menu's items at a screen point; the settings item enabled or not.
  void PopUpMainMenu(int x, int y, BOOL settings);
  PageEvents m_pageEvents{this};
  LayoutWnd m_layout{this};
  std::unique_ptr<CRecordSongDlg> m_pRecordDlg;
  std::unique_ptr<CFeedbackWndWeb> m_pFeedback;
  std::unique_ptr<CAboutDlg> m_pAbout;
  std::unique_ptr<CPayWndWeb> m_pPay;
  std::shared_ptr<CMainWorkPage> m_pWorkPage;  // shared: its type stays incomplete here
  BOOL m_bTrayShown = FALSE;
  BOOL m_bCpuQuery = FALSE;
  HWND m_hWnd = nullptr;
  BOOL m_bDestroying = FALSE;
  CPWHBMenuEx* m_pPopupMenu = nullptr;
  // The process's upload queue, held from Create until the shutdown lets it go (its thread with it).
  std::shared_ptr<CUploadSongs> m_spUploadSongs;
  std::shared_ptr<CPublishSettingWnd> m_pPublishSettingWnd;  // shared: its type stays incomplete here
};

class CCantixUILoginMng {
 public:
  static CCantixUILoginMng* GetInstance();
  // Makes the main window (hidden) and the login window's place; the main window is recorded for the getters.
  void Create();
  // 0: the exit path (both windows hidden, then the main window's WindowDestroy).
  void ShowLoginWnd(int type);
  HRESULT ShowAndSetForeWnd();
  CCantixDlg* GetMainWnd() { return &m_mainDlg; }
  // The login window (null before Create); it lives as long as the process.
  CCantixAppScanLoginDlg* GetLoginWnd() { return m_pLoginDlg; }
  void HideLoginWnd();
  int m_CurWndType = 7;  // 9 main window, 7 login window, 0 exit

 private:
  CCantixUILoginMng() = default;
  CCantixDlg m_mainDlg;
  CCantixAppScanLoginDlg* m_pLoginDlg = nullptr;
};

// Times the idle pass ran since start-up (read by the main window's idle work).
extern int g_nIdleCount;
// The main loop of the login manager's main window; returns the quit code.
int ClientWinMain();
// Where the loop takes its messages from: `peek` as PeekMessageW with PM_NOREMOVE and `get` as GetMessageW on the
// thread's queue; tests give a script instead.
struct ClientMessageSource {
  std::function<BOOL(MSG*)> peek;
  std::function<BOOL(MSG*)> get;
};
// The loop itself, for a given main window: when the queue has run empty and the idle flag is set, the idle
// counter goes up, the window's OnIdle runs and the engine's idle callback is re-armed while the counter is < 5.
// A failed GetMessage (-1) is logged and the loop goes on.
int ClientMessageLoop(CCantixDlg* dlg, const ClientMessageSource* source = nullptr);
// Whether a message sets the idle flag again (everything but paint, timers, 0x118 and mouse moves).
bool MessageRearmsIdle(UINT message);

// A step of the start-up or shutdown, logged as "Vocora step: <name>" so that the order can be read back.
void LogStartupStep(const wchar_t* name);

extern "C" int DllCantixMain();
