#pragma once
// The logic of the client's main window (CCantixDlg): six page tabs (and the personal page), the page-command
// bridge, the page commands on songs, works and live rooms, the posted user messages, the web login cookies and web
// key, page recovery and the live-room kick retry. Everything runs on the UI thread.
//
// What the window needs of windows and engines built elsewhere (browser frames, the record-song dialog, the work
// play page, the live rooms, message boxes, the timer service) goes through CCantixDlgCore::Services, so the logic is
// the same over the real pieces and over a test's fakes. Services' defaults reach the real pieces that exist.
#include <win/cstring.h>
#include <win/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CantixDataMgr/CantixDataRecords.h>
#include <HBHost/UserLoginInfo.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>
#include <upload/NIMBOLogin.h>  // g_bNeedDefaultCookie: set at start and after a crash, recovery or login
#include <windows/PageFrameSeam.h>

class CCXCheck;
class IStatusMgrHost;
struct HBHostXmlCmd;
struct RoomCodeInfo;
struct UserFinanceInfo;
struct LoginWebKeyInfo;

// Message numbers the main window handles or posts (the requests' replies are in ProtocolCommon.h).
enum : UINT {
  WM_CANTIX_WEB_FAKE_ASYNC = 10063,
  HM_USERLOGIN = 10074,
  WM_CANTIX_LOGIN_STORED = 10076,
  WM_CANTIX_SING_SONG = 10077,
  WM_CANTIX_PUBLISH = 10078,
  WM_CANTIX_COMMAND_LINE = 10079,
  WM_CANTIX_PLAY_NEW_WORK = 10080,
  WM_CANTIX_PLAY_PUBLISHED = 10081,
  WM_CANTIX_LOCAL_WORKS_CHANGED = 10082,
  WM_ON_EXIT_CANTIX = 10096,
  WM_CANTIX_UPLOAD_LOGS = 10095,
  WM_ON_LOGIN_KICKOFF = 10101,
  WM_NORVANEPROTOCOL_COMMAND = 10105,
  WM_CANTIX_PUSH_LOGS = 10106,
  WM_CANTIX_FORCED_EXIT = 10107,
  HM_ON_LOCATE_USERPAGE = 10111,
  WM_CANTIX_REPORT_PAGE = 19024,
  // A log bundle zipped on the worker, handed back to the UI thread for its upload (wParam: stuck, lParam: a new
  // CString with the zip's path).
  WM_CANTIX_LOG_BUNDLE_READY = 10098,
  WM_CANTIX_PLAY_FINISHED = 21030,
  WM_CANTIX_REFRESH_FINANCE = 22842,
};

// Timer ids of the main window.
enum : UINT {
  TIMER_SYNCHRONIZE_USERDATA = 101,
  TIMER_EXIT = 257,
  TIMER_ROOM_KICK_RETRY = 1001,
  TIMER_NAVIGATOR_HOVER = 10004,
  TIMER_DELAY_LOAD = 10010,
  TIMER_GET_WEBKEY = 10012,
};

// The search box with its suggestions and history (built apart): the main window hands it its timers, the
// suggestion reply and the searches it starts.
class IMainSearchBox {
 public:
  virtual ~IMainSearchBox() = default;
  // Timers 102 (store the history), 10000 (ask for suggestions), 10001 and 11000 (select on click).
  virtual void OnTimer(UINT id) = 0;
  // 10102: the suggestion list (the box frees it).
  virtual void OnSuggestions(LPARAM list) = 0;
  virtual void SearchByKeyWord(const CString& key, int type) = 0;
  // Re-creates the two drop-downs and hides them (a search handed over by the command line).
  virtual void ResetDropDowns() = 0;
  virtual void Destroy() = 0;
};

class CCantixDlgCore {
 public:
  // State frames over the page area.
  enum StateFrame {
    kOrderListEmpty,
    kLocalRecordEmpty,
    kNetworkError,
    kWebCrashError,
    kCertificateError,
    kStateFrames
  };

  class Services {
   public:
    virtual ~Services() = default;
    // Browser frames: a new frame for a tab (null when none can be made).
    virtual std::unique_ptr<IPageFrameSeam> CreateTabFrame(int tab);
    // The answer to a page function of the page registered under an identifier.
    virtual void CallPageCallback(int identifier, const CString& callback, const CString& answer);
    // One cookie of the service's site; false when the engine refused it.
    virtual bool SetCookie(const CString& name, const CString& value);
    // HBMessageBox with the main window as parent: 1 OK, 2 cancel or close.
    virtual unsigned MessageBox(const CString& text, const CString& caption, unsigned type, const CString& button);
    virtual void PostToSelf(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual void PostToLoginWindow(UINT msg);
    virtual void ReportAction(const CString& type, const CString& action, const CString& subaction);
    // Statistics record of the reporter (command id, result, time, detail).
    virtual void AddTalloReport(int command, int result);
    // Named timers of the window; ArmTimer refuses an id that runs.
    virtual bool ArmTimer(UINT id, UINT ms, const wchar_t* tag);
    virtual void KillTimer(UINT id);
    virtual DWORD TickCount();
    virtual void RequestWebKey(const CString& muid, const CString& openId, const CString& openKey);
    virtual void SendKickRetry(const CString& muid, const CString& uid);
    virtual void RequestUserFinance();
    // Record-song dialog: open it (shown, in front) and start the song; false when it cannot be opened.
    virtual bool StartSongInRecordDialog(const SongResourceData& song);
    virtual bool IsRecordDialogBusy();
    virtual bool IsDeviceTestVisible();
    virtual bool IsQuartzInstallOK();
    // Work play page.
    virtual void ShowLocalOutput(const CString& pid, const CString& path, int showDetail);
    virtual void ShowOnlineWork(const CString& shareId, int showDetail);
    virtual void StopWorkPage();
    virtual void HideWorkPage();
    // Publishing a saved work: whether an output runs, the publish settings run modally for the song (true:
    // confirmed, with the description written), the output window run modally to upload the work, and the
    // publish-complete window run modally in share mode for a published work's detail.
    virtual bool IsOutputBusy();
    virtual bool RunPublishSettings(const CString& mid, CString* description);
    virtual void RunPublishOutput(const CString& pid, const CString& description);
    virtual void ShowShareWindow(const OutputInfo& work);
    // Live rooms: whether their windows are open, and opening the audience window (false: not possible).
    virtual bool IsAnchorWindowOpen();
    virtual bool IsGuestWindowOpen(CString* roomId);
    virtual bool OpenGuestWindow(const CString& roomId, const CString& fromId);
    virtual void StartAnchorWindow();
    // Files of works.
    virtual bool FileExists(const CString& path);
    virtual bool IsFileLocked(const CString& path);
    virtual void DeleteFile(const CString& path);
    virtual void OpenFileInExplorer(const CString& path);
    virtual void ClosePlayer();
    virtual void StopPlayer();
    // The login manager's current window type: 9 main window, 7 login window, 0 exit path.
    virtual int CurrentWindowType();
    virtual void SetCurrentWindowType(int type);
    virtual void ShowMainWindow(int state);
    virtual void ExitPath();
    virtual void PostQuit(int code);
    // Windows the main window opens (the about box, the feedback and pay pages, the main menu, the work play page).
    virtual void ShowMainMenu();
    virtual void ShowFeedBack();
    virtual void ShowPayWnd();
    virtual void ShowBigOutput();
    // The user panel: the nick name and the level icon; the avatar downloaded to a path (reply 22837).
    virtual void ShowUserPanel(const CString& nick, const CString& levelIcon);
    virtual void DownloadPortrait(const CString& url, const CString& path);
    virtual void SendServerConf();
    // Start-up passes and housekeeping.
    virtual void CreateTheMainMenu();
    virtual void ClearConfigCookie();
    // The hidden windows of the CDN information, the song download manager and the local DNS; the DNS lookup
    // and the CDN speed race.
    virtual void StartHelperWindows();
    virtual void SendUpdateCheck();
    virtual int UpdateType();
    virtual void CallAppUpgrade(int type);
    // Tells the crash catcher the log folder, then posts the cache cleaning to the worker thread.
    virtual void StartCacheCleaning();
    // A login completed (10074, 10076): the login window hidden, the login side asked to show its login again,
    // the crash catcher told the user, the uid kept as the last login (false: no configuration store), the first
    // page's time reported once, the live-show button shown for an anchor, the environment check started.
    virtual void HideLoginWindow();
    virtual void ShowLoginAgain();
    virtual void SetCrashUser(const CString& uid);
    virtual bool StoreLastLoginUid(const CString& uid);
    virtual void ReportLoginWebFinished();
    virtual void ShowStartLiveShowButton(bool shown);
    virtual void ScheduleEnvironmentCheck();
    // The login manager's current window brought forward (a link that came before the login).
    virtual void BringLoginManagerForward();
    // 26026: the main menu as a popup at the cursor.
    virtual void ShowMainMenuAtCursor();
    // 19024: the hidden report page made when it is not there.
    virtual void EnsureReportPage();
    // Log bundles: a job for the worker thread; where a zip made there goes (called on the worker; by default
    // posted back to the main window); its upload (UI thread).
    using LogBundleSink = std::function<void(const CString& zip, int stuck)>;
    virtual void PostToWorker(std::function<void()> job);
    virtual LogBundleSink LogBundleTarget();
    virtual void UploadLogBundle(const CString& zip, int stuck);
    // The requests whose replies come to the main window, and the song download manager, told of it (or no
    // longer) as their notify window.
    virtual void RegisterNotifyWindow(HWND main);
    virtual void UnregisterNotifyWindow(HWND main);
    // A navigation tab's hover image shown or hidden.
    virtual void ShowNavigatorHover(int tab, bool shown);
    // The navigation's look: tab 0-5 selected (its selected image and red text), every other tab plain.
    virtual void ShowNavigatorSelection(int tab);
    // A state frame over the page area shown or hidden.
    virtual void ShowStateFrameElement(StateFrame frame, bool shown);
    // The balances' texts, and their frame shown.
    virtual void ShowBalances(const CString& gems, const CString& flowers);
    // The downloaded avatar shown in the user panel.
    virtual void ShowAvatar(const CString& path);
    // The PID of the work the record-song dialog's output made last (10080).
    virtual CString NewWorkPid();
    // 26025: the login manager's current window, then the record-song dialog, brought forward.
    virtual void BringClientForward();

   private:
    struct Requests;
    std::shared_ptr<Requests> m_requests;  // the server requests, made on first use
    std::shared_ptr<CCXCheck> m_check;     // the environment check, made at the first login
    Requests& Reqs();
  };

  // Services: null gives the defaults; the window keeps it.
  explicit CCantixDlgCore(std::unique_ptr<Services> services = nullptr);
  virtual ~CCantixDlgCore();
  CCantixDlgCore(const CCantixDlgCore&) = delete;
  CCantixDlgCore& operator=(const CCantixDlgCore&) = delete;

  Services& services() { return *m_services; }

  // ---- tabs --------------------------------------------------------------------------------------------------
  void SwitchTab(int tab, BOOL bReload, const CString& url);
  CString GetTabUrl(int tab, const CString& url);
  int CurrentTab() const { return m_iCurTab; }
  IPageFrameSeam* TabFrame(int tab) const;
  bool IsStateFrameShown(StateFrame frame) const { return m_stateShown[frame]; }
  void ShowStateFrame(StateFrame frame, bool show) {
    m_stateShown[frame] = show;
    ApplyStateFrames();
  }
  // The state frames' elements made to match what the logic shows.
  void ApplyStateFrames();
  static const wchar_t* StateFrameName(StateFrame frame);
  void CallWebTabLocate();
  // The hover highlight: nothing for the hovered or the current tab; otherwise every hover image hidden and the
  // tab's shown (-1: none).
  void SetHoverTab(int tab);
  int HoverTab() const { return m_iHoverTab; }
  // The navigation frame names of the six tabs.
  static const wchar_t* NavigatorFrame(int tab);
  // A tab's image by its suffix: "" the image, "Hover", "Selected".
  static CString NavigatorImage(int tab, const wchar_t* suffix);
  HRESULT OnTimer(UINT id);
  // A click on one of the window's elements, by its name; a navigation element switches to its tab (reloading it
  // while the network-error or certificate-error frame shows).
  HRESULT OnElementClick(const CString& name);
  // The tab whose navigation frame, image, hover image, selected image or text has this name; -1 for none.
  static int NavigatorTabOf(const CString& name);

  // The search box; null until one is given. Its searches are refused while recording (IsRecordingBusy).
  void SetSearchBox(std::unique_ptr<IMainSearchBox> box) { m_searchBox = std::move(box); }
  IMainSearchBox* SearchBox() const { return m_searchBox.get(); }

  // ---- page-command bridge ------------------------------------------------------------------------------------
  int OnHBHostEvent(long eventId, void* data);
  // The layout window's key-down: Ctrl+F2 asks whether to switch the live rooms' environment (the official one,
  // 1, and the trial one, 0) and switches it after OK. TRUE when the key was this one.
  BOOL OnEnvironmentHotKey(WPARAM key);
  BOOL DealWebFakeAsyncXmlInfo(const HBHostXmlCmd* payload);
  BOOL IsOwnBrowserId(int nIdentifier) const;
  // pParam: the command text, then the answer text.
  int DealWebXmlInfo(std::pair<CString, CString>* pParam, CString* pStrCallBack);

  // ---- page commands ------------------------------------------------------------------------------------------
  void OnWebCallStartCantix(SongResourceData song, BOOL bStart, CString* pAnswer);
  void StartCantixSong(const SongResourceData& song);
  void StartPendingSong();
  void GetUserInfo(CString* pAnswer);
  void GetOrderList(int start, int num, CString* pAnswer);
  void DelFromOrderList(const CString& mid, CString* pAnswer);
  void GetLocalRecord(int start, int num, CString* pAnswer);
  void OpenLocalRecord(const CString& lid, CString* pAnswer);
  void PlayLocalRecord(const CString& lid, CString* pAnswer);
  void DelLocalRecord(const CString& lid, CString* pAnswer);
  void PublishLocalRecord(const CString& lid, CString* pAnswer);
  void OnWebPlayOutput(BOOL bShowDetail, const CString& strShareID, const CString& strPID);
  // Publishes a saved work (settings, then the upload); ends by telling the works page (10082).
  void PublishLocalWork(const CString& lid);
  // Shares the published work the work page shows (m_stWorkInfo).
  void ShareOnlineWork();
  // The publish-complete page's "Play": the work played online, the main window brought forward (10081).
  void PostPlayOutput(const CString& strShareID);
  // The work page's song becomes the work detail's song.
  void SetDetailSong(const SongResourceData& song);
  void LocatePage(int iTab, int iUpdate, const CString& strUrl, const CString& strParam);
  void OnWebJoinLiveShowRoom(const CString& strRoomID, const CString& strFromID);

  // ---- user messages ------------------------------------------------------------------------------------------
  // Logs the message, then DispatchUserMsg.
  HRESULT HandleUserMsg(UINT uMsg, WPARAM wParam, LPARAM lParam);
  HRESULT DispatchUserMsg(UINT uMsg, WPARAM wParam, LPARAM lParam);

  // ---- web login state ----------------------------------------------------------------------------------------
  void SetWebCookie();
  bool SetLoginCookies(const UserLoginInfo& login, bool withUid);
  void RefreshWebKey(CString* pAnswer);
  HRESULT SetDefaultCookie(const CString& strUrl);
  void OnTimerHandleCheckWKeyValid();
  void SendRoomRetryKickBegin();
  int KickRetries() const { return m_bKickRetrying; }
  BOOL IsRecordingBusy();
  void TryRecover();
  void OnDocumentComplete(int isErrorUrl);
  void OnNavigateError();
  void OnWebCrash();
  void OnWebCertificateError();
  // Fills the user panel from the login record: name, level icon, both avatars, the balances asked for again.
  void ShowUserInfo();
  void GetAvatarImageName(CString* path);
  void GetAvatarBigImageName(CString* path);
  // The avatar picture file of the login record (the big one or the small one) in the temporary folder.
  static CString AvatarFileName(const UserLoginInfo& login, bool big);
  static CString LevelIcon(int userType, int level);
  static CString FormatCount(int n);

  // ---- log bundles ----------------------------------------------------------------------------------------------
  // The client's log folder: the cache folder + "Log/Vocora/".
  static CString LogFolder();
  // Local time of a moment, to the second.
  static SYSTEMTIME LocalTimeOf(time_t when);
  // What one bundle may hold before its files are zipped: a file that would take it past this is left out (the
  // upload refuses a zip over its own limit, and an outside program's log has no bound of its own).
  static constexpr ULONGLONG kMaxLogBundleBytes = 128ull << 20;
  // The client's logs of a day count up to 50 MiB: the file that passes it is the last one taken.
  static constexpr ULONGLONG kDayLogBudget = 50ull << 20;
  // The files of one day's bundle: the SDK logs of that day, then the client's logs of the day newest first.
  static std::vector<CString> DayLogFiles(const CString& folder, const SYSTEMTIME& day);
  // The files of a bundle on request: the memory log, then each SDK log of today, else of yesterday.
  static std::vector<CString> StuckLogFiles(const CString& folder,
                                            const CString& memLog,
                                            const SYSTEMTIME& today,
                                            const SYSTEMTIME& yesterday);
  // Zips the files into "<folder><muid>_<%Y%m%d%H%M%S of now>.zip" (the zip's path replaces the folder); entries are
  // named without the folder, dated by their last write; 0 or the zip library's error (or errno, or 8).
  static int ZipLogFiles(CString* pFolderInOut,
                         const std::vector<CString>& files,
                         const CString& muid,
                         const SYSTEMTIME& now);
  // The two bundles, run on the worker: listed, zipped under the user's muid, handed to the sink. The day bundle
  // of today exports the memory log first.
  static void UploadVocoraLog(int nDaysBack, const CString& muid, const Services::LogBundleSink& sink);
  static void UploadVocoraLogStuck(BOOL bStuck, const CString& muid, const Services::LogBundleSink& sink);
  // The last accepted work detail (24029).
  const OutputInfo& WorkInfo() const { return m_stWorkInfo; }
  HRESULT OnOutputInfoCompete(OutputInfo* pOutputInfo, long lError);
  HRESULT OnOutputAvatarCompete(const OutputFileInfo* pInfo);

  // ---- idle start-up passes and housekeeping ------------------------------------------------------------------
  // One start-up pass per call: 1 menu and server configuration, 2 helper windows and the CDN race, 3 the update
  // check, 4 the cache cleaning; later calls do nothing.
  void OnIdle();
  int IdlePasses() const { return m_nIdlePass; }
  void GetNimboConfigData();
  HRESULT OnUpdateCgiCompleted(DWORD dwCgiRet);
  // Cache cleaning: each folder whose files reach its limit and whose path holds "VocoraCache" and its own
  // name part loses its files (folders stay). Returns how many folders were emptied.
  struct CacheFolder {
    CString path;
    ULONGLONG limit;
    const wchar_t* part;  // "Temp", "Log" or "Res"
  };
  static int CleanCacheFolders(const std::vector<CacheFolder>& folders,
                               ULONGLONG (*sizeOf)(const CString&),
                               int (*erase)(const CString&));
  // The three folders of the cache with their limits (2 GiB, 1 GiB, 2 GiB).
  static std::vector<CacheFolder> CacheFolders();
  static void CleanTempDir();

  // ---- shutdown -----------------------------------------------------------------------------------------------
  // The pages' share of the shutdown: timers, page frames, the options file and the catalogue saved.
  void ShutdownPages();
  // ShutdownPages, the statistics reporter stopped and timer 257 armed, whose expiry runs Destroy.
  void WindowDestroy();
  void Destroy();

  // The last balances shown ("StaticLumiGem", "StaticFlower").
  const CString& GemText() const { return m_strGemText; }
  const CString& FlowerText() const { return m_strFlowerText; }
  BOOL IsLocalPlay() const { return m_bLocalPlay; }
  const CString& LocalPlayPID() const { return m_strLocalPlayPID; }
  const CString& ShareID() const { return m_strShareID; }

 private:
  HRESULT LoginCompletedTail();
  void EnterMainWindow();
  HRESULT OnUserLogin(WPARAM wParam, LPARAM lParam);
  void OnCommandLineRequest();
  void OnProtocolCommand();
  void LocateUserPage(const CString& uid);
  // A tab's page address with "$uid" standing for `uid`.
  CString TabAddress(int tab, const CString& uid);
  bool ReadLogin(UserLoginInfo* login);
  CString AvatarName(bool big);
  void ReloadCurrentTabWhenEmpty(bool empty);

  std::unique_ptr<Services> m_services;
  std::unique_ptr<IMainSearchBox> m_searchBox;
  IStatusMgrHost* m_pStatusMgrHost = nullptr;
  std::map<int, std::unique_ptr<IPageFrameSeam>> m_mapWebFrame;
  bool m_stateShown[kStateFrames] = {};
  int m_iCurTab = -1;
  int m_iHoverTab = -1;
  SongResourceData m_stPendingSong;
  BOOL m_bExitRequested = FALSE;
  BOOL m_bLocalPlay = FALSE;
  CString m_strLocalPlayPID;
  CString m_strShareID;
  CString m_strGuestRoomID;
  int m_bKickRetrying = 0;
  CString m_strGemText;
  CString m_strFlowerText;
  UserSongData m_CantixDataSnapshot;
  bool m_destroyed = false;
  int m_nIdlePass = 0;
  int m_iUpdateType = 0;
  OutputInfo m_stWorkInfo;
};
