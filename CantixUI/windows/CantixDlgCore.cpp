/*
 * Holds the logic of the client's main window apart from the window itself: tabs and their web
 * pages, commands sent by those pages, posted messages, timers, login state, start-up work, log
 * bundles and shutdown. Side effects mostly go through the Services object, whose default methods
 * forward to the real singletons and windows or do nothing. Page commands enter at OnHBHostEvent
 * and are answered through a script callback, while replies of network requests come back as
 * window messages and enter at HandleUserMsg. A login stores the user's record, shows the main
 * window and then loads data, opens the first tab and arms the web-key timer. Many methods read
 * the status manager through m_pStatusMgrHost, which ReadLogin and several others fetch anew, so
 * it can be null and is tested before use.
 */
#include <windows/CantixDlgCore.h>

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixAVCapture/ICantixPlayer.h>
#include <CantixCommon/BoostAsyncThread.h>
#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/CUtil.h>
#include <CantixCommon/Compression.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/Misc.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/StrConv.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <CantixHBWrapper/Browser/IECompProxy.h>
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <DownloadSongs/CDownloadSongs.h>
#include <FaultTrap/FaultTrap.h>
#include <HBHost/AppUpgrade.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/ClientWindows.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <LiveShow/CLiveShowDownloadCDNInfo.h>
#include <NimboSDK/NimboSDK.h>
#include <protocol/CGetLocalDns.h>
#include <protocol/CProtocolGetServerConf.h>
#include <protocol/CProtocolGetUserFinance.h>
#include <protocol/CProtocolGetUserPortrait.h>
#include <protocol/CProtocolLiveRoomKickRetry.h>
#include <protocol/CProtocolLoginGetWebkey.h>
#include <protocol/CProtocolUploadLogs.h>
#include <protocol/CProtocol_Update_Cgi.h>
#include <protocol/ProtocolRecords.h>
#include <protocol/ProtocolText.h>
#include <upload/NIMBOLogin.h>
#include <win/file.h>
#include <win/shell.h>
#include <win/text.h>
#include <win/thread.h>
#include <win/window.h>

#include "CantixInterface_Common.h"
#include "HBHost/CantixStartup.h"
#include "report/CCXCheck.h"
#include "report/CReportDataFromWeb.h"
#include "report/CReportLoginWeb.h"
#include "report/CTalloReport.h"
#include "report/CVXReport.h"
#include "windows/CantixAppScanLoginDlg.h"
#include "LiveShow/CXAVSDKWrapper.h"

// Set at start, so the first page load sets the default cookies.
std::atomic<bool> g_bNeedDefaultCookie{true};

namespace {

using melodex::kLogError;
using melodex::kLogInfo;
using melodex::WriteLog;

constexpr long kHostEventFakeAsync = 10063;

void LogAssert(int line, const wchar_t* what) {
  // The text becomes part of the format string itself, so it must not contain a percent sign. The
  // file name and line fill the two placeholders in front of it.
  std::wstring format = L"Assert failed!! File:%s, line:%d, operation:";
  format += what;
  WriteLog(kLogError, format.c_str(), L"CantixDlg", line);
}
// Pasting an empty wide literal in front makes the argument wide as well, which works only when
// the argument is a string literal.
#define DLG_ASSERT(what) LogAssert(__LINE__, L"" what)

IStatusMgrHost* StatusMgr() {
  // Fetched from the registry of global objects on each call, and may be null; callers test it or
  // go through ReadLogin.
  return static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
}

// The length is passed separately from the characters, as the byte count of the UTF-8 text and not
// the number of characters in the result.
CString FromUtf8(const std::string& text) {
  CStringW out;
  Utf8ToCStringW(int(text.size()), out, text.c_str());
  return out;
}

// A string member of a JSON object; empty for a missing key or another type.
std::string JsonText(const Json::Value& object, const char* key) {
  if (!object.isObject())
    return {};
  const Json::Value& v = object[key];
  return v.isString() ? v.asString() : std::string();
}

int JsonInt(const Json::Value& object, const char* key) {
  if (!object.isObject())
    return 0;
  const Json::Value& v = object[key];
  // A number sent as text, such as "3", is not integral and gives 0. Commands that send numbers as
  // text go through JsonText and DecimalOf instead.
  return v.isIntegral() ? v.asInt() : 0;
}

bool JsonBool(const Json::Value& object, const char* key) {
  if (!object.isObject())
    return false;
  const Json::Value& v = object[key];
  // Only a real JSON boolean counts; 1 or "true" gives false.
  return v.isBool() ? v.asBool() : false;
}

// Decimal text to an integer, 0 when it is not a number.
int DecimalOf(const std::string& text) {
  // Parsing stops at the first character that is not a digit, so "12ab" gives 12 and an empty text
  // gives 0.
  return int(std::strtol(text.c_str(), nullptr, 10));
}

// The data is put between braces here, so callers pass only the members, without braces of their
// own. An empty argument gives {"code":0, "message":"OK", "data":{}}.
CString Answer(const CString& data) {
  CString answer;
  answer.Format(L"{\"code\":%d, \"message\":\"%s\", \"data\":{%s}}", 0, L"OK", data.GetString());
  return answer;
}

// Takes its own copy of the text, so the stored name stays unescaped while the answer carries the
// converted one.
CString Escaped(CString text) {
  ConvertHtmlEntities(text, TRUE);
  return text;
}

// "%d_%d_%d_%d_%d_%d" into its six numbers, for ordering.
std::vector<int> StampNumbers(const CString& stamp) {
  std::vector<int> numbers;
  int start = 0;
  // Tokenize reports the end with an empty part and a negative start, which ends the loop.
  // Comparing numbers matters because the parts have no leading zeros: as text "2020_1_9" sorts
  // after "2020_1_10", while as numbers 9 comes before 10.
  for (CString part = stamp.Tokenize(L"_", start); !part.IsEmpty() || start >= 0; part = stamp.Tokenize(L"_", start)) {
    if (start < 0)
      break;
    numbers.push_back(_wtoi(part.GetString()));
  }
  return numbers;
}

// Only indices inside the list are read; a start outside it gives an empty page.
void PageOf(int total, int start, int num, int* first, int* count) {
  *first = std::max(start, 0);
  // With 10 entries, a start of 8 and 5 wanted, first is 8 and count is 2. A negative start has
  // already become 0, and a start of 10 or a num of 0 gives a count of 0.
  if (*first >= total || num <= 0) {
    *count = 0;
    return;
  }
  *count = (*first + num > total) ? total - *first : num;
}

}  // namespace

// ---- the default services: the real pieces that exist, and the least of those that do not yet -----------------

std::unique_ptr<IPageFrameSeam> CCantixDlgCore::Services::CreateTabFrame(int tab) {
  // Without a frame SwitchTab stores nothing for the tab, so it still selects the tab and asks
  // again on the next switch.
  WriteLog(kLogError, L"CCantixDlg::SwitchTab(), no browser frame for tab %d", tab);
  return nullptr;
}
void CCantixDlgCore::Services::CallPageCallback(int identifier, const CString& callback, const CString& answer) {
  CIECompProxy::SpecialBrowserCallJS(identifier, callback, answer);
}
bool CCantixDlgCore::Services::SetCookie(const CString& name, const CString& value) {
  // The cookies belong to the service's web site.
  const std::wstring site = vocora::service::GetServerSetting(vocora::service::kWebBase);
  // The site is read from the settings on each call, so a changed web base takes effect with the
  // next cookie. The result tells SetLoginCookies whether the set is complete.
  return CIECompProxy::InternetSetCookieWebkit(site.c_str(), name, value) != FALSE;
}
unsigned CCantixDlgCore::Services::MessageBox(const CString& text,
                                              const CString& caption,
                                              unsigned type,
                                              const CString& button) {
  return HBMessageBox(ClientWindows::GetMainWnd(), text, caption, type, L"", L"", button, -1);
}
// Without a main window the message is dropped. The callers in this file send 0 in both
// parameters, so no record is lost with it; a caller that adds one has to think of freeing it.
void CCantixDlgCore::Services::PostToSelf(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (HWND main = ClientWindows::GetMainWnd())
    PostMessageW(main, msg, wParam, lParam);
}
void CCantixDlgCore::Services::PostToLoginWindow(UINT msg) {
  // The login window may never have been made or may be closed already; both cases are passed over
  // silently.
  CCantixAppScanLoginDlg* login = CCantixUILoginMng::GetInstance()->GetLoginWnd();
  if (login && login->IsWindow())
    PostMessageW(login->GetHMainWindow(), msg, 0, 0);
}
void CCantixDlgCore::Services::ReportAction(const CString& type, const CString& action, const CString& subaction) {
  CVXReport::ReportAction(type, action, subaction);
}
void CCantixDlgCore::Services::AddTalloReport(int command, int result) {
  CTalloReport::GetInstance()->AddReport(command, result, 0, L"0");
}
bool CCantixDlgCore::Services::ArmTimer(UINT id, UINT ms, const wchar_t*) {
  HWND main = ClientWindows::GetMainWnd();
  // The ticks go to the main window. A Win32 timer repeats until it is killed, so OnTimer has to
  // kill the ones meant to fire once. Arming an id that is already running restarts it.
  return main && SetTimer(main, id, ms, nullptr) != 0;
}
void CCantixDlgCore::Services::KillTimer(UINT id) {
  if (HWND main = ClientWindows::GetMainWnd())
    ::KillTimer(main, id);
}
DWORD CCantixDlgCore::Services::TickCount() {
  return GetTickCount();
}
// One object for each kind of request, kept together so they live as long as the services do and
// can receive a late reply. The registered handle remembers which main window the replies were
// last directed to.
struct CCantixDlgCore::Services::Requests {
  CProtocol_Update_Cgi update;
  CProtocolLoginGetWebkey webKey;
  CProtocolLiveRoomKickRetry kickRetry;
  CProtocolGetUserFinance finance;
  CProtocolGetUserPortrait portrait;
  CProtocolGetServerConf serverConf;
  CProtocolUploadLogs logs;
  HWND registered = nullptr;
};

CCantixDlgCore::Services::Requests& CCantixDlgCore::Services::Reqs() {
  // Made on first use, so a client that sends no request never builds these objects.
  if (!m_requests)
    m_requests = std::make_shared<Requests>();
  // Replies come back to the main window as messages.
  HWND main = ClientWindows::GetMainWnd();
  // Registration happens once per main window: it is skipped while the handle is unchanged and
  // repeated when a different window takes over. The update request is registered separately, in
  // SendUpdateCheck and RegisterNotifyWindow.
  if (main && main != m_requests->registered) {
    m_requests->webKey.RegNotifyWnd(main);
    m_requests->kickRetry.RegNotifyWnd(main);
    m_requests->finance.RegNotifyWnd(main);
    m_requests->portrait.RegNotifyWnd(main);
    m_requests->serverConf.RegNotifyWnd(main);
    m_requests->registered = main;
  }
  return *m_requests;
}
void CCantixDlgCore::Services::RequestWebKey(const CString& muid, const CString& openId, const CString& openKey) {
  Reqs().webKey.GetLoginWebKey(muid, openId, openKey);
}
void CCantixDlgCore::Services::SendKickRetry(const CString& muid, const CString& uid) {
  Reqs().kickRetry.GetRoomInfo(muid, uid);
}
void CCantixDlgCore::Services::RequestUserFinance() {
  Reqs().finance.GetUserFinance();
}
bool CCantixDlgCore::Services::StartSongInRecordDialog(const SongResourceData& song) {
  // The song stays in m_stPendingSong of the core; here it is only logged and reported as not
  // started.
  WriteLog(kLogError, L"CCantixDlg::StartPendingSong(), no record-song dialog for %s", song.Mid.GetString());
  return false;
}
bool CCantixDlgCore::Services::IsRecordDialogBusy() {
  return false;
}
bool CCantixDlgCore::Services::IsDeviceTestVisible() {
  return false;
}
bool CCantixDlgCore::Services::IsQuartzInstallOK() {
  return ::IsQuartzInstallOK() != FALSE;
}
void CCantixDlgCore::Services::ShowLocalOutput(const CString&, const CString&, int) {}
void CCantixDlgCore::Services::ShowOnlineWork(const CString&, int) {}
void CCantixDlgCore::Services::StopWorkPage() {}
void CCantixDlgCore::Services::HideWorkPage() {}
bool CCantixDlgCore::Services::IsOutputBusy() {
  return false;
}
bool CCantixDlgCore::Services::RunPublishSettings(const CString&, CString*) {
  return false;
}
void CCantixDlgCore::Services::RunPublishOutput(const CString&, const CString&) {}
void CCantixDlgCore::Services::ShowShareWindow(const OutputInfo&) {}
bool CCantixDlgCore::Services::IsAnchorWindowOpen() {
  return false;
}
bool CCantixDlgCore::Services::IsGuestWindowOpen(CString*) {
  return false;
}
bool CCantixDlgCore::Services::OpenGuestWindow(const CString&, const CString&) {
  return false;
}
void CCantixDlgCore::Services::StartAnchorWindow() {}
bool CCantixDlgCore::Services::FileExists(const CString& path) {
  // An empty path is answered without asking the file system. The catalogue may give an empty path
  // for a work, and callers rely on false in that case.
  return !path.IsEmpty() && melodex::PathFileExistsW(path) != FALSE;
}
bool CCantixDlgCore::Services::IsFileLocked(const CString& path) {
  return ::IsFileLocked(path) != FALSE;
}
void CCantixDlgCore::Services::DeleteFile(const CString& path) {
  DeleteFileW(path.GetString());
}
void CCantixDlgCore::Services::OpenFileInExplorer(const CString& path) {
  // The desktop's opener shows the work's folder.
  if (!melodex::OpenFileDir2(path))
    WriteLog(kLogError, L"CCantixDlg::OpenLocalRecord(), the folder of %s cannot be shown: %u", path.GetString(),
             GetLastError());
}
void CCantixDlgCore::Services::ClosePlayer() {
  if (ICantixPlayer* player = GlobalCommonClass::GetInstance()->GetGlobalPlayer())
    player->Close();
}
void CCantixDlgCore::Services::StopPlayer() {
  if (ICantixPlayer* player = GlobalCommonClass::GetInstance()->GetGlobalPlayer())
    player->Stop();
}
int CCantixDlgCore::Services::CurrentWindowType() {
  // The value lives in the login manager, so the login side and this window see the same one. The
  // core compares it with 9 before it acts on a command line or protocol call.
  return CCantixUILoginMng::GetInstance()->m_CurWndType;
}
void CCantixDlgCore::Services::SetCurrentWindowType(int type) {
  CCantixUILoginMng* mng = CCantixUILoginMng::GetInstance();
  mng->m_CurWndType = type;
  WriteLog(kLogInfo, L"CCantixUILoginMng::ShowLoginWnd(), m_CurWndType = %d", type);
  // 9 is the value EnterMainWindow sets once a login has gone through, and the one that lets
  // waiting commands run.
  if (type == 9)
    WriteLog(kLogInfo, L"CCantixUILoginMng::ShowLoginWnd() login succeed!");
}
// The state is handed straight to the Win32 ShowWindow: 0 hides the window, 5 shows it and 6
// minimizes it.
void CCantixDlgCore::Services::ShowMainWindow(int state) {
  if (HWND main = ClientWindows::GetMainWnd())
    ShowWindow(main, state);
}
void CCantixDlgCore::Services::ExitPath() {
  CCantixUILoginMng::GetInstance()->ShowLoginWnd(0);
}
void CCantixDlgCore::Services::PostQuit(int code) {
  PostQuitMessage(code);
}

void CCantixDlgCore::Services::ShowMainMenu() {
  WriteLog(kLogInfo, L"CCantixDlg::OnHBEvent_MainMenuBtnClick()");
  // The manager may have no main dialog yet, so the pointer is tested before the menu is asked
  // for.
  if (CCantixDlg* dlg = CCantixUILoginMng::GetInstance()->GetMainWnd())
    dlg->ShowMainMenuAtCursor();
}
void CCantixDlgCore::Services::ShowFeedBack() {
  if (CCantixDlg* dlg = CCantixUILoginMng::GetInstance()->GetMainWnd())
    dlg->ShowFeedBack();
}
void CCantixDlgCore::Services::ShowPayWnd() {
  WriteLog(kLogInfo, L"CCantixDlg::ShowPayWnd()");
}
void CCantixDlgCore::Services::ShowBigOutput() {
  WriteLog(kLogInfo, L"CCantixDlg::OnBtnShowBigOutputClick()");
}
void CCantixDlgCore::Services::ShowUserPanel(const CString&, const CString&) {}
void CCantixDlgCore::Services::DownloadPortrait(const CString& url, const CString& path) {
  Reqs().portrait.GetPortrait(url, path);
}
void CCantixDlgCore::Services::SendServerConf() {
  Reqs().serverConf.GetServerConf();
}
void CCantixDlgCore::Services::CreateTheMainMenu() {
  if (CCantixDlg* dlg = CCantixUILoginMng::GetInstance()->GetMainWnd())
    dlg->CreateTheMainMenu();
}
void CCantixDlgCore::Services::ClearConfigCookie() {
  // The SDK can be absent, in which case there is no configuration cookie to clear.
  if (NimboSDK* sdk = NIMBOLogin::GetSDK(0))
    sdk->clearConfigCookie();
}
void CCantixDlgCore::Services::StartHelperWindows() {
  CLiveShowDownloadCDNInfo* cdn = CLiveShowDownloadCDNInfo::GetInstance();
  // The hidden window comes first, because the speed check and the download answers further down
  // are delivered through this object.
  cdn->CreateHiddenWindow(GetDesktopWindow());
  CDownloadSongs::GetInstance()->CreateHiddenWindow(GetDesktopWindow());
  CGetLocalDns* dns = CGetLocalDns::GetInstance();
  dns->Create(GetDesktopWindow());
  dns->GetLocalDns();
  // A song that came before this pass has asked already: its answer is newer than the stored one.
  if (!cdn->WasCDNInfoAsked())
    cdn->LoadCDNInfo();
  // While an answer is still pending, the speed check is left out here, as the address list it
  // would measure is about to be replaced.
  if (!cdn->IsCDNInfoPending())
    cdn->StartGetCDNSpeedInfo();
}
void CCantixDlgCore::Services::SendUpdateCheck() {
  // Called for its side effect: it builds m_requests, which the next lines use directly.
  Reqs();
  if (HWND main = ClientWindows::GetMainWnd())
    m_requests->update.RegNotifyWnd(main);
  m_requests->update.GetSongInfo();
}
int CCantixDlgCore::Services::UpdateType() {
  // Meaningful only after the update reply has arrived, which is why OnUpdateCgiCompleted asks for
  // it and nothing earlier does.
  return Reqs().update.GetUpdateInfo().nUpdateType;
}
void CCantixDlgCore::Services::CallAppUpgrade(int type) {
  ::CallAppUpgrade(type);
}
void CCantixDlgCore::Services::StartCacheCleaning() {
  // The log path is set on the calling thread, and the cleaning runs on the worker thread because
  // measuring whole folder trees can take long.
  SetAVSdkLogPath(CCantixDlgCore::LogFolder().GetString());
  BoostAsyncThread::GetInstance()->Post(&CCantixDlgCore::CleanTempDir);
}
void CCantixDlgCore::Services::HideLoginWindow() {
  CCantixUILoginMng::GetInstance()->HideLoginWnd();
}
void CCantixDlgCore::Services::ShowLoginAgain() {
  ILoginHost* host = nullptr;
  // The interface is counted, so it is released after the call, and only when the query succeeded.
  if (SUCCEEDED(GetILoginHost(&host)) && host) {
    host->ShowLogin();
    host->Release();
  }
}
void CCantixDlgCore::Services::SetCrashUser(const CString& uid) {
  SetExceptionMuid(uid.GetString());
}
bool CCantixDlgCore::Services::StoreLastLoginUid(const CString& uid) {
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  // The false return makes LoginCompletedTail give up before it loads any data.
  if (!store)
    return false;
  store->SetString(L"LastLogin_", L"LastLoginUid", uid.GetString());
  store->Save();
  return true;
}
void CCantixDlgCore::Services::ReportLoginWebFinished() {
  CReportLoginWeb::GetInstance()->ReportCantixWebFinished();
}
void CCantixDlgCore::Services::ShowStartLiveShowButton(bool) {}
void CCantixDlgCore::Services::ScheduleEnvironmentCheck() {
  // Made on first use and kept, so a later login schedules with the same object.
  if (!m_check)
    m_check = std::make_shared<CCXCheck>();
  m_check->ScheduleCheck(ClientWindows::GetMainWnd());
}
void CCantixDlgCore::Services::BringLoginManagerForward() {
  CCantixUILoginMng::GetInstance()->ShowAndSetForeWnd();
}
void CCantixDlgCore::Services::ShowMainMenuAtCursor() {
  if (CCantixDlg* dlg = CCantixUILoginMng::GetInstance()->GetMainWnd())
    dlg->ShowMainMenuAtCursor();
}
void CCantixDlgCore::Services::EnsureReportPage() {
  // The instance is fetched only to have it created; the returned pointer is not needed.
  CReportDataFromWeb::GetInstance();
}
void CCantixDlgCore::Services::PostToWorker(std::function<void()> job) {
  BoostAsyncThread::GetInstance()->Post(std::move(job));
}
// The returned function runs on the worker thread, so it captures the window handle by value and
// not this object, which may be gone when the zip is ready.
CCantixDlgCore::Services::LogBundleSink CCantixDlgCore::Services::LogBundleTarget() {
  const HWND main = ClientWindows::GetMainWnd();
  return [main](const CString& zip, int stuck) {
    // The path travels as a heap copy that the WM_CANTIX_LOG_BUNDLE_READY handler frees. If there
    // is no window or the post fails, nobody will receive it and it is freed here.
    auto* path = new CString(zip);
    if (!main || !PostMessageW(main, WM_CANTIX_LOG_BUNDLE_READY, WPARAM(stuck), reinterpret_cast<LPARAM>(path)))
      delete path;
  };
}
void CCantixDlgCore::Services::UploadLogBundle(const CString& zip, int stuck) {
  Reqs().logs.UploadVocoraLogs(zip, stuck);
}
void CCantixDlgCore::Services::ShowNavigatorHover(int, bool) {}
void CCantixDlgCore::Services::ShowNavigatorSelection(int) {}
void CCantixDlgCore::Services::ShowStateFrameElement(StateFrame, bool) {}
void CCantixDlgCore::Services::ShowBalances(const CString&, const CString&) {}
void CCantixDlgCore::Services::ShowAvatar(const CString&) {}
CString CCantixDlgCore::Services::NewWorkPid() {
  return CString();
}
void CCantixDlgCore::Services::BringClientForward() {
  CCantixUILoginMng::GetInstance()->ShowAndSetForeWnd();
}
void CCantixDlgCore::Services::RegisterNotifyWindow(HWND main) {
  // Builds the request objects if needed. The update request and the song download manager are not
  // covered by that registration and are added by hand.
  Reqs();
  m_requests->update.RegNotifyWnd(main);
  CDownloadSongs::GetInstance()->RegNotifyWnd(main);
}
void CCantixDlgCore::Services::UnregisterNotifyWindow(HWND main) {
  CDownloadSongs::GetInstance()->UnRegNotifyWnd(main);
  // Nothing was registered if no request was ever made, and there is no point in building the
  // objects just to unregister them.
  if (!m_requests)
    return;
  m_requests->webKey.UnRegNotifyWnd(main);
  m_requests->kickRetry.UnRegNotifyWnd(main);
  m_requests->finance.UnRegNotifyWnd(main);
  m_requests->portrait.UnRegNotifyWnd(main);
  m_requests->serverConf.UnRegNotifyWnd(main);
  m_requests->update.UnRegNotifyWnd(main);
  // Forgetting the handle makes the next use of Reqs register again, even when the same window
  // comes back.
  m_requests->registered = nullptr;
}

// ---- construction -------------------------------------------------------------------------------------------

CCantixDlgCore::CCantixDlgCore(std::unique_ptr<Services> services)
    : m_services(services ? std::move(services) : std::make_unique<Services>()) {
  // A null services argument has been replaced by the default services at this point, so
  // m_services can be used without a test everywhere else.
  m_pStatusMgrHost = StatusMgr();
  if (!m_pStatusMgrHost) {
    DLG_ASSERT("m_pStatusMgrHost");
    return;
  }
  // The starting point for the synchronize timer, which saves the user's data only when it differs
  // from this copy.
  m_CantixDataSnapshot = CantixDataMgr::GetInstance()->GetUserData();
}

CCantixDlgCore::~CCantixDlgCore() = default;

// Has a side effect the callers use: it fetches the status manager again into m_pStatusMgrHost. On
// failure it returns false, and callers that ignore the result go on with the default record they
// passed in.
bool CCantixDlgCore::ReadLogin(UserLoginInfo* login) {
  m_pStatusMgrHost = StatusMgr();
  return m_pStatusMgrHost && SUCCEEDED(m_pStatusMgrHost->get_UserLoginInfo(login));
}

// ---- tabs ---------------------------------------------------------------------------------------------------

IPageFrameSeam* CCantixDlgCore::TabFrame(int tab) const {
  auto it = m_mapWebFrame.find(tab);
  // Gives null for a tab that was never opened, could not be made or was dropped after a crash, so
  // callers test the result before using it.
  return it == m_mapWebFrame.end() ? nullptr : it->second.get();
}

CString CCantixDlgCore::GetTabUrl(int tab, const CString& url) {
  // An address given by the caller wins over both the configured and the built-in one.
  if (!url.IsEmpty())
    return url;
  UserLoginInfo login;
  // Only the personal page carries the user's id, so the login is read for that tab alone.
  if (tab == 100)
    ReadLogin(&login);
  return TabAddress(tab, login.strUid);
}

CString CCantixDlgCore::TabAddress(int tab, const CString& uid) {
  struct TabPage {
    int tab;
    const char* key;
    const wchar_t* path;
  };
  // Each entry holds the tab number, the key under which the server configuration may override the
  // address, and the path used otherwise. Tabs 0 to 5 are the navigator's; 100 is the personal
  // page and has no navigator button.
  static const TabPage kPages[] = {
      {0, "SuggestUrl", L"/pcclient/suggest.html?Time=$Time"},   {1, "FeedsUrl", L"/pcclient/feeds.html"},
      {2, "AnchorSuggestUrl", L"/pcclient/recommendzhubo.html"}, {3, "LocalRecordUrl", L"/pcclient/localrecord.html"},
      {4, "OrderedListUrl", L"/pcclient/order.html?mod=$mod"},   {5, "OrderUrl", L"/pcclient/order.html"},
      {100, "PersonalUrl", L"/pcclient/personal.html?uid=$uid"},
  };
  const TabPage* page = nullptr;
  for (const TabPage& p : kPages)
    if (p.tab == tab)
      page = &p;
  // An unknown tab number, which a page can send with "Locate", gives an empty address instead of
  // a wrong page.
  if (!page)
    return CString();
  std::string configured;
  if (m_pStatusMgrHost)
    m_pStatusMgrHost->get_ConfigValue("PcConfig", page->key, &configured);
  // A configured address replaces base and path together. Placeholders are filled in for both
  // sources: with nothing configured and a uid of 42, tab 100 ends in
  // "/pcclient/personal.html?uid=42".
  CString address = configured.empty()
                        ? CString((vocora::service::GetServerSetting(vocora::service::kWebBase) + page->path).c_str())
                        : FromUtf8(configured);
  address.Replace(L"$Time", L"1");
  address.Replace(L"$mod", L"orderlist");
  address.Replace(L"$uid", uid);
  return address;
}

// Makes a tab current, creating its frame on the first visit and loading the page only when the
// frame is new or a reload is asked for. Otherwise the page already in the frame is just shown
// again.
void CCantixDlgCore::SwitchTab(int tab, BOOL bReload, const CString& url) {
  if (tab == m_iCurTab && !bReload)
    return;
  // The navigator follows the click even when the page cannot be switched just below.
  m_services->ShowNavigatorSelection(tab);
  // After a browser crash no page is built while a song is being recorded. The chosen tab is
  // remembered, so TryRecover opens that one once the recording is over.
  if (IsRecordingBusy()) {
    m_iCurTab = tab;
    return;
  }
  bool created = false;
  if (!TabFrame(tab)) {
    std::unique_ptr<IPageFrameSeam> frame = m_services->CreateTabFrame(tab);
    if (frame) {
      m_mapWebFrame[tab] = std::move(frame);
      created = true;
    }
  }
  IPageFrameSeam* frame = TabFrame(tab);
  if (frame && (created || bReload)) {
    // A given address goes through unchanged; an empty one is replaced by the tab's own address.
    frame->OpenUrl(GetTabUrl(tab, url));
    SetDefaultCookie(url);
  }
  // All state frames are cleared, including the crash and network ones, because the switch starts
  // the page afresh. The loop below sets the two empty-list states again where they apply.
  for (bool& shown : m_stateShown)
    shown = false;
  for (auto& [index, each] : m_mapWebFrame) {
    if (!each)
      continue;
    // One pass hides the other tabs and shows the chosen one. Tabs 3 and 4 are the exception: with
    // an empty catalogue their page stays hidden and the matching empty-state frame takes its
    // place.
    bool show = index == tab;
    if (show && (index == 3 || index == 4)) {
      CantixDataMgr* data = CantixDataMgr::GetInstance();
      bool empty;
      if (index == 4) {
        WriteLog(kLogInfo, L"CantixDataMgr::GetResourceData()");
        std::vector<SongResourceData> songs;
        data->GetResourceData(songs);
        empty = songs.empty();
        m_stateShown[kOrderListEmpty] = empty;
      } else {
        std::vector<OutputData> works;
        data->GetOutputData(works);
        empty = works.empty();
        m_stateShown[kLocalRecordEmpty] = empty;
      }
      show = !empty;
    }
    each->Show(show);
  }
  ApplyStateFrames();
  // Has to be set before CallWebTabLocate, which takes both the tab number and the frame from
  // m_iCurTab.
  m_iCurTab = tab;
  CallWebTabLocate();
}

const wchar_t* CCantixDlgCore::StateFrameName(StateFrame frame) {
  // The order must match the StateFrame enumeration, because the value is used directly as the
  // index.
  static const wchar_t* const kNames[kStateFrames] = {L"FrameOrderListEmpty", L"FrameLocalRecordEmpty",
                                                      L"FrameNetworkError", L"FrameWebCrashError",
                                                      L"FrameCertificateError"};
  return frame >= 0 && frame < kStateFrames ? kNames[frame] : nullptr;
}

void CCantixDlgCore::ApplyStateFrames() {
  // The flags in m_stateShown are the truth and this pushes them to the window. Code that changes
  // a flag has to call this afterwards, or the screen keeps the old state.
  for (int i = 0; i < kStateFrames; ++i)
    m_services->ShowStateFrameElement(StateFrame(i), m_stateShown[i]);
}

void CCantixDlgCore::CallWebTabLocate() {
  CString data;
  // Tells the page which tab it sits in: for tab 4 the script function TabLocate gets {"code":0,
  // "message":"OK", "data":{"TabID":4}}.
  data.Format(L"{\"TabID\":%d}", m_iCurTab);
  CString argument;
  argument.Format(L"{\"code\":%d, \"message\":\"%s\", \"data\":%s}", 0, L"OK", data.GetString());
  if (IPageFrameSeam* frame = TabFrame(m_iCurTab))
    frame->ExecJScript(L"TabLocate", argument);
}

HRESULT CCantixDlgCore::OnTimer(UINT id) {
  switch (id) {
    case TIMER_SYNCHRONIZE_USERDATA: {
      CantixDataMgr* data = CantixDataMgr::GetInstance();
      UserSongData now = data->GetUserData();
      // A work that changed in place (a new score, a share id) counts as much as one added or removed.
      if (now.setMids != m_CantixDataSnapshot.setMids || now.listOutputs != m_CantixDataSnapshot.listOutputs) {
        data->SaveData();
        // Read again after saving, so the next comparison starts from what was just stored.
        m_CantixDataSnapshot = data->GetUserData();
      }
      return S_OK;
    }
    case TIMER_EXIT:
      // Killed before quitting, so the exit runs once and a further tick does not post a second
      // quit.
      m_services->KillTimer(TIMER_EXIT);
      WriteLog(kLogInfo, L"CCantixDlg::OnTimer(), TIMER_ID_REPORT_TIMEOUT, 卸载退出定时到达， 开始退出");
      Destroy();
      return S_OK;
    case TIMER_ROOM_KICK_RETRY: {
      // One tick stands for one delayed retry. SendRoomRetryKickBegin arms the timer again if the
      // reply asks for more.
      m_services->KillTimer(TIMER_ROOM_KICK_RETRY);
      UserLoginInfo login;
      ReadLogin(&login);
      m_services->SendKickRetry(login.strMuid, login.strUid);
      return S_OK;
    }
    case TIMER_GET_WEBKEY:
      // Not killed: this one keeps running for the whole session, so the key is renewed again and
      // again.
      OnTimerHandleCheckWKeyValid();
      return S_OK;
    // These four belong to the search box and fire once. They are killed even without a search
    // box, so they do not keep ticking for nothing.
    case 102:
    case 10000:
    case 10001:
    case 11000:
      m_services->KillTimer(id);
      if (m_searchBox)
        m_searchBox->OnTimer(id);
      return S_OK;
    case 1:
      return S_OK;
    default:
      WriteLog(kLogError, L"CCantixDlg::OnTimer(), wrong timer id = %d", id);
      return S_OK;
  }
}

namespace {
// Index i is the number of the navigator tab here, in the frame names below and in the text names
// of NavigatorTabOf, so an entry added or moved in one table needs the same change in the others.
const wchar_t* const kNavigatorStems[] = {L"recommend",  L"feeds",         L"live",
                                          L"localworks", L"localcompetes", L"songlist"};
const wchar_t* const kNavigatorFrames[] = {L"FrmRecommend",  L"FrmFeeds",         L"FrmLive",
                                           L"FrmLocalWorks", L"FrmLocalCompetes", L"FrmSongList"};
}  // namespace

const wchar_t* CCantixDlgCore::NavigatorFrame(int tab) {
  return tab >= 0 && tab < 6 ? kNavigatorFrames[tab] : nullptr;
}

CString CCantixDlgCore::NavigatorImage(int tab, const wchar_t* suffix) {
  // The suffix chooses the variant of the picture: tab 1 with "Hover" gives "img_feedsHover".
  return tab >= 0 && tab < 6 ? CString(L"img_") + kNavigatorStems[tab] + suffix : CString();
}

// Maps the frame, text or picture of a navigator entry to its tab, so a click on any of these
// parts has the same effect. "FrmFeeds", "static_singer", "img_feeds" and "img_feedsSelected" all
// give 1, and a name from elsewhere gives -1.
int CCantixDlgCore::NavigatorTabOf(const CString& name) {
  static const wchar_t* const kTexts[] = {L"static_recommend",  L"static_singer",        L"static_classify",
                                          L"static_localworks", L"static_localcompetes", L"static_songlist"};
  for (int i = 0; i < 6; ++i) {
    const CString image = CString(L"img_") + kNavigatorStems[i];
    if (name == kNavigatorFrames[i] || name == kTexts[i] || name == image || name == image + L"Hover" ||
        name == image + L"Selected")
      return i;
  }
  return -1;
}

void CCantixDlgCore::SetHoverTab(int tab) {
  // The current tab shows its selected look and takes no hover. Returning early also avoids
  // redrawing while the mouse stays on one entry.
  if (tab == m_iHoverTab || tab == m_iCurTab)
    return;
  // Goes through all six, so the entry hovered before is switched off in the same step.
  for (int i = 0; i < 6; ++i)
    m_services->ShowNavigatorHover(i, i == tab);
  m_iHoverTab = tab;
}

HRESULT CCantixDlgCore::OnElementClick(const CString& name) {
  const int tab = NavigatorTabOf(name);
  if (tab >= 0) {
    // An error state forces a reload. Without it a click on the current tab would return early in
    // SwitchTab and the user could not retry a failed page by clicking its tab.
    SwitchTab(tab, m_stateShown[kNetworkError] || m_stateShown[kCertificateError], L"");
    return S_OK;
  }
  if (name == L"BtnMinimize") {
    WriteLog(kLogInfo, L"CCantixDlg::OnBtnMinimize()");
    m_services->ShowMainWindow(6);
  } else if (name == L"BtnMainMenu") {
    WriteLog(kLogInfo, L"CCantixDlg::OnBtnMainMenu()");
    m_services->ShowMainMenu();
  } else if (name == L"Cancel" || name == L"BtnClose") {
    // Closing only hides: the client stays in the tray.
    m_services->ShowMainWindow(0);
  } else if (name == L"BtnFeedBack") {
    // Left out in the state where the pages have crashed and a song is still being recorded.
    if (!IsRecordingBusy())
      m_services->ShowFeedBack();
  } else if (name == L"BtnEmptyOrderTry" || name == L"BtnEmptyRecordTry") {
    // The empty-list frames offer a way on to the page for ordering songs.
    SwitchTab(5, FALSE, L"");
  } else if (name == L"Image_User" || name == L"Static_UserName" || name == L"Image_UserLevel") {
    // The address is worked out first and opened explicitly after the switch, because SwitchTab
    // does not load anything when tab 100 is already current or its frame exists. The profile is
    // thus fresh after each click.
    const CString url = GetTabUrl(100, L"");
    SwitchTab(100, FALSE, L"");
    if (IPageFrameSeam* frame = TabFrame(100))
      frame->OpenUrl(url);
  } else if (name == L"ImageLumiGem" || name == L"ImageFlower" || name == L"StaticLumiGem" || name == L"StaticFlower" ||
             name == L"FrmUserFinance" || name == L"StackFinance") {
    // Only asks for the balances; they are shown when the WM_PROTOCOL_USER_FINANCE message brings
    // the reply.
    m_services->RequestUserFinance();
  } else if (name == L"FrmMediaInfo" || name == L"BtnShowDetailFrame" || name == L"FrmHoverShow") {
    m_services->ReportAction(L"264", L"278", L"301");
    m_services->ShowBigOutput();
  } else if (name == L"BtnCloseMiniPlayBar") {
    m_services->ReportAction(L"267", L"278", L"301");
  } else if (name == L"BtnStartLiveShow") {
    m_services->MessageBox(L"当前版本已停止支持直播功能，请到官网下载\"Vocora主播版\"哦~", L"提示", 0, L"");
  } else if (name == L"BtnJoinLiveShow") {
    // Checked in this order so the user gets the message for the activity that blocks the room;
    // opening is tried only when neither a broadcast nor a recording is running.
    if (m_services->IsAnchorWindowOpen())
      m_services->MessageBox(L"您正在进行直播，无法观看其他直播", L"错误", 0, L"知道了");
    else if (m_services->IsRecordDialogBusy())
      m_services->MessageBox(L"您正在进行录歌，无法观看其他直播，请关闭录歌后再观看直播", L"错误", 0, L"知道了");
    else if (!m_services->OpenGuestWindow(L"", L""))  // the room-number edit is not bound: no number
      WriteLog(kLogError, L"CCantixDlg::OnBtnStartLiveShow(), no audience window");
  } else if (name == L"BtnChongZhi") {
    if (!IsRecordingBusy())
      m_services->ShowPayWnd();
  } else if (name == L"BtnRefresh") {
    TryRecover();
  }
  // "BtnSet", "BtnPlayMedia" and "FrmPlayButton" (the play bar is not bound) do nothing.
  return S_OK;
}

// ---- page-command bridge ------------------------------------------------------------------------------------

int CCantixDlgCore::OnHBHostEvent(long eventId, void* data) {
  // Other host events are left to other receivers by returning 0. For this one, the result tells
  // whether the command came from a page of this window and was handled.
  if (eventId != kHostEventFakeAsync)
    return 0;
  return DealWebFakeAsyncXmlInfo(static_cast<const HBHostXmlCmd*>(data));
}

// Host events reach several windows, so a command is accepted only from a frame in m_mapWebFrame.
// A frame dropped after a crash is no longer listed, and its late commands are ignored.
BOOL CCantixDlgCore::IsOwnBrowserId(int nIdentifier) const {
  for (const auto& [tab, frame] : m_mapWebFrame)
    if (frame && frame->GetIdentifier() == nIdentifier)
      return TRUE;
  return FALSE;
}

// Takes one page command from the raw text to the script callback. FALSE means that it was not for
// this window or could not be handled, and then the page gets no callback; TRUE means it was
// carried out, even if the page named no callback.
BOOL CCantixDlgCore::DealWebFakeAsyncXmlInfo(const HBHostXmlCmd* payload) {
  if (!payload)
    return FALSE;
  if (payload->nIdentifier < 0) {
    WriteLog(kLogError, L"CCantixDlg::DealWebFakeAsyncXmlInfo(), xmlCmd is wrong, nIdentifier = %d",
             payload->nIdentifier);
    WriteLog(kLogError, L"CCantixDlg::DealWebFakeAsyncXmlInfo(), xmlCmd is wrong, strXmlCmd = %s",
             payload->strXmlCmd.GetString());
    return FALSE;
  }
  if (!IsOwnBrowserId(payload->nIdentifier))
    return FALSE;
  // The pair carries the command text in and the answer out, and the callback name comes back
  // separately.
  std::pair<CString, CString> command(payload->strXmlCmd, CString());
  CString callback;
  if (!DealWebXmlInfo(&command, &callback))
    return FALSE;
  if (callback.IsEmpty()) {
    WriteLog(kLogError, L"Web Doesnot give callback!");
    return TRUE;
  }
  CString answer = command.second;
  // Line breaks are taken out so the answer reaches the page's callback as a single line.
  answer.Replace(L"\r\n", L"");
  m_services->CallPageCallback(payload->nIdentifier, callback, answer);
  return TRUE;
}

// Parses one command and carries it out. It returns 0 when the page should get no callback, as for
// malformed JSON or another command value, and 1 when the callback is due, where an answer left
// empty is passed on as it is.
int CCantixDlgCore::DealWebXmlInfo(std::pair<CString, CString>* pParam, CString* pStrCallBack) {
  WriteLog(kLogInfo, L" In DealWebXmlInfo");
  if (!pParam) {
    DLG_ASSERT("pParam");
    return 0;
  }
  if (!pStrCallBack) {
    DLG_ASSERT("pStrCallBack");
    return 0;
  }
  // An empty command counts as handled, with neither answer nor callback name.
  if (pParam->first.IsEmpty())
    return 1;
  WriteLog(kLogInfo, L"DealWebXmlInfo ParseJson------- [%s]",
           browser::PageCommandLogText(pParam->first.GetString()).c_str());
  Json::Value root;
  if (!ZL::StringToJson(CStringWToUtf8(pParam->first), root) || !root.isObject())
    return 0;
  const Json::Value& cmd = root["cmd"];
  // A command that passes here looks like
  // {"cmd":{"value":"1074","subcmd":{"value":"GetOrderList","callback":"cb","data":{"start":0,"num":20}}}}.
  // The value has to be a string; the number 1074 would be read as empty and refused.
  if (FromUtf8(JsonText(cmd, "value")) != L"1074")
    return 0;
  // Stands in for a missing or wrongly typed object. The key lookups are made only on real
  // objects, and JsonText, JsonInt and JsonBool turn this null value into empty results.
  const Json::Value nothing;
  const Json::Value& subcmd = cmd.isObject() ? cmd["subcmd"] : nothing;
  const CString name = FromUtf8(JsonText(subcmd, "value"));
  *pStrCallBack = FromUtf8(JsonText(subcmd, "callback"));
  const Json::Value& data = subcmd.isObject() ? subcmd["data"] : nothing;
  CString* answer = &pParam->second;
  // Captures data by reference, so it can only be used inside this call.
  auto text = [&](const char* key) { return FromUtf8(JsonText(data, key)); };

  if (name == L"StartCantix" || name == L"AddToList") {
    // Both commands carry the same song fields. Only starting is blocked by an open live window;
    // adding to the list is allowed during one.
    const bool start = name == L"StartCantix";
    if (start && m_services->IsAnchorWindowOpen()) {
      m_services->MessageBox(L"您正在直播，请关闭直播窗口后录歌", L"提示", 0, L"知道了");
      return 1;
    }
    if (start && m_services->IsGuestWindowOpen(nullptr)) {
      m_services->MessageBox(L"您正在观看直播，请关闭观看直播后录歌", L"提示", 0, L"知道了");
      return 1;
    }
    SongResourceData song;
    song.Mid = text("mid");
    song.Duration = text("duration");
    song.Name = text("songname");
    song.Size = text("size");
    song.SingerName = text("singername");
    song.SingerID = text("singerid");
    // The page sends these two as decimal text, so they are read as strings and converted; a
    // missing one becomes 0.
    song.SongMask = uint32_t(DecimalOf(JsonText(data, "lSongMask")));
    song.HasCP = DecimalOf(JsonText(data, "iHasCp"));
    OnWebCallStartCantix(song, start, answer);
  } else if (name == L"GetUserInfo") {
    GetUserInfo(answer);
  } else if (name == L"GetOrderList") {
    GetOrderList(JsonInt(data, "start"), JsonInt(data, "num"), answer);
  } else if (name == L"DelFromOrderList") {
    DelFromOrderList(text("mid"), answer);
  } else if (name == L"GetLocalRecord") {
    GetLocalRecord(JsonInt(data, "start"), JsonInt(data, "num"), answer);
  } else if (name == L"OpenLocalRecord") {
    OpenLocalRecord(text("lid"), answer);
  } else if (name == L"PlayLocalRecord") {
    PlayLocalRecord(text("lid"), answer);
  } else if (name == L"PublishLocalRecord") {
    PublishLocalRecord(text("lid"), answer);
  } else if (name == L"DelLocalRecord") {
    DelLocalRecord(text("lid"), answer);
  } else if (name == L"CallLoginWindow") {
  } else if (name == L"Play") {
    OnWebPlayOutput(JsonBool(data, "expand"), text("shareid"), text("lid"));
  } else if (name == L"Locate") {
    const int tab = JsonInt(data, "tab");
    const CString url(ZL::a2t(JsonText(data, "url")));
    const CString param(ZL::a2t(JsonText(data, "param")));
    WriteLog(kLogInfo, L"CCantixDlg::DealWebXmlInfo ParseJson(), [iTabID][%d], [strUrl][%s]", tab, url.GetString());
    WriteLog(kLogInfo, L"CCantixDlg::DealWebXmlInfo ParseJson(), [iTabID][%d], [strParam][%s]", tab, param.GetString());
    LocatePage(tab, JsonInt(data, "update"), url, param);
  } else if (name == L"clientReport") {
    const CString one = text("one"), two = text("two"), three = text("three");
    if (!one.IsEmpty() && !two.IsEmpty()) {
      WriteLog(kLogInfo, L"Report One:%s, Tow:%s, Three:%s", one.GetString(), two.GetString(), three.GetString());
      m_services->ReportAction(one, two, three);
    }
    // Returning 0 suppresses the callback, since a report has nothing to answer.
    return 0;
  } else if (name == L"JoinLiveShowRoom") {
    const CString room = text("room_id");
    UserLoginInfo login;
    ReadLogin(&login);
    // A user's own room has the user's muid as its number, so this catches an attempt to watch the
    // own broadcast. The comparison ignores case.
    if (!room.IsEmpty() && room.CompareNoCase(login.strMuid) == 0) {
      m_services->MessageBox(L"您正在直播，不能同时观看直播。", L"提示", 0, L"");
      return 1;
    }
    OnWebJoinLiveShowRoom(room, text("from_id"));
  } else if (name == L"StartLiveShow") {
    m_services->MessageBox(L"当前版本已停止支持直播功能，请到官网下载\"Vocora主播版\"哦~", L"提示", 0, L"");
  } else if (name == L"RefreshFinanceInfo") {
    // Posted to the main window instead of called directly, so the page's command is answered
    // before the request is made.
    m_services->PostToSelf(WM_CANTIX_REFRESH_FINANCE, 0, 0);
  } else if (name == L"loginExpired") {
    WriteLog(kLogInfo, L"WM_ON_LOGIN_KICKOFF postMessage!");
    // The login window decides what an expired login means; this side only passes the notice on,
    // and it is lost if that window is not open.
    m_services->PostToLoginWindow(WM_ON_LOGIN_KICKOFF);
  } else if (name == L"RefreshWebKey") {
    WriteLog(kLogInfo, L"CantixDlg::DealWebJson(), RefreshWebKey");
    RefreshWebKey(answer);
  }
  return 1;
}

// ---- page commands ------------------------------------------------------------------------------------------

void CCantixDlgCore::OnWebCallStartCantix(SongResourceData song, BOOL bStart, CString* pAnswer) {
  // The entity conversion comes before the file-name cleaning, so that characters brought out by
  // the conversion are also passed through SanitizeFileName.
  ConvertHtmlEntities(song.Name, FALSE);
  SanitizeFileName(song.Name);
  ConvertHtmlEntities(song.SingerName, FALSE);
  SanitizeFileName(song.SingerName);
  if (bStart) {
    WriteLog(kLogInfo, L"CCantixDlg::OnWebCallStartCantix(), strMID = %s", song.Mid.GetString());
    // StartCantixSong also enters the song in the order list, which the other branch has to do by
    // itself.
    StartCantixSong(song);
    m_services->ReportAction(L"311", L"113", L"117");
  } else {
    CantixDataMgr* data = CantixDataMgr::GetInstance();
    data->CurrentUser().setMids.insert(song.Mid);
    data->Helper().AddResData(song);
  }
  // The answer pointer may be null here, unlike in the other page commands, which write to it
  // without a test.
  if (pAnswer)
    *pAnswer = Answer(L"");
}

// Common way to start a song for page commands, the command line and the sing-song message. The
// song joins the user's list even when it cannot be played afterwards, but one without a mid is
// not listed, as the mid is its key.
void CCantixDlgCore::StartCantixSong(const SongResourceData& song) {
  if (!song.Mid.IsEmpty()) {
    SongResourceData copy = song;
    CantixDataMgr* data = CantixDataMgr::GetInstance();
    data->CurrentUser().setMids.insert(copy.Mid);
    data->Helper().AddResData(copy);
  }
  // The playback component is needed for recording. Without it only a message is shown, and a
  // pending song from earlier stays as it was.
  if (m_services->IsQuartzInstallOK()) {
    m_services->StopWorkPage();
    // Stored in a member because StartPendingSong takes the song from there and not as an
    // argument.
    m_stPendingSong = song;
    StartPendingSong();
  } else {
    m_services->MessageBox(L"Error_CheckQuartz", L"提示", 0, L"");
  }
}

void CCantixDlgCore::StartPendingSong() {
  // The test window uses the sound devices, so the song is not started while it is open. It stays
  // in m_stPendingSong.
  if (m_services->IsDeviceTestVisible()) {
    m_services->MessageBox(L"正在调试设备，请完成调试设备后，再点歌", L"提示", 0, L"");
    return;
  }
  m_services->StartSongInRecordDialog(m_stPendingSong);
}

void CCantixDlgCore::GetUserInfo(CString* pAnswer) {
  UserLoginInfo login;
  if (m_pStatusMgrHost)
    m_pStatusMgrHost->get_UserLoginInfo(&login);
  CString data;
  // The id given to the page is the muid, not the uid. The nickname is escaped because the user
  // can put characters into it that would disturb the page.
  data.Format(L"\"shareUid\":\"%s\", \"nickName\":\"%s\", \"headPortrait\":\"%s\"", login.strMuid.GetString(),
              Escaped(login.strNick).GetString(), login.strHead.GetString());
  *pAnswer = Answer(data);
}

// Builds one page of the order list as JSON, newest songs first. The total counts the whole list,
// so the page can work out how many more requests it needs.
void CCantixDlgCore::GetOrderList(int start, int num, CString* pAnswer) {
  WriteLog(kLogInfo, L"CantixDataMgr::GetResourceData()");
  CantixDataMgr* mgr = CantixDataMgr::GetInstance();
  std::vector<SongResourceData> songs;
  // Works from the set of mids and looks each one up. A mid without stored data is passed over and
  // not counted, so the total can be smaller than the set.
  for (const CStringW& mid : mgr->CurrentUser().setMids)
    if (SongResourceData* song = mgr->GetResourceDataByIndex(mid))
      songs.push_back(*song);
  // A later stamp sorts first, and songs with equal stamps keep the order of the set, so repeated
  // requests cut the same pages.
  std::stable_sort(songs.begin(), songs.end(), [](const SongResourceData& a, const SongResourceData& b) {
    return StampNumbers(a.CreateTime) > StampNumbers(b.CreateTime);
  });
  const int total = int(songs.size());
  int first = 0, count = 0;
  // With 25 songs, a start of 20 and a num of 10 this gives first 20 and count 5.
  PageOf(total, start, num, &first, &count);
  CString list = L"[";
  for (int i = first; i < first + count; ++i) {
    const SongResourceData& s = songs[size_t(i)];
    CString entry;
    entry.Format(
        L"{\"mid\":\"%s\", \"duration\":\"%s\", \"songname\":\"%s\", \"size\":\"%s\", \"singername\":\"%s\", "
        L"\"singerid\":\"%s\", \"album\":\"%s\", \"accompany\":\"%s\"}",
        s.Mid.GetString(), s.Duration.GetString(), Escaped(s.Name).GetString(), s.Size.GetString(),
        Escaped(s.SingerName).GetString(), s.SingerID.GetString(), L"", L"");
    // The comma goes before each entry except the first one of this page, which is index first and
    // not 0.
    if (i > first)
      list += L",";
    list += entry;
  }
  list += L"]";
  CString data;
  data.Format(L"\"totalcount\":%d, \"count\":%d, \"OrderList\":%s", total, count, list.GetString());
  *pAnswer = Answer(data);
}

// Called after a removal. When nothing is left, the reload runs the empty-list test in SwitchTab,
// which replaces the page by the empty-state frame; otherwise the page updates its own list.
void CCantixDlgCore::ReloadCurrentTabWhenEmpty(bool empty) {
  if (empty)
    SwitchTab(m_iCurTab, TRUE, L"");
}

void CCantixDlgCore::DelFromOrderList(const CString& mid, CString* pAnswer) {
  CantixDataMgr* mgr = CantixDataMgr::GetInstance();
  mgr->DelResourceData(mid);
  // Tested after the deletion, so removing the last song is what triggers the reload.
  ReloadCurrentTabWhenEmpty(mgr->CurrentUser().setMids.empty());
  *pAnswer = Answer(L"");
}

void CCantixDlgCore::GetLocalRecord(int start, int num, CString* pAnswer) {
  std::vector<OutputData> works;
  // The works keep the order in which the catalogue gives them; unlike the order list they are not
  // sorted here.
  CantixDataMgr::GetInstance()->GetOutputData(works);
  const int total = int(works.size());
  int first = 0, count = 0;
  PageOf(total, start, num, &first, &count);
  CString list = L"[";
  for (int i = first; i < first + count; ++i) {
    const OutputData& w = works[size_t(i)];
    CString entry;
    // "lid" is the work's Pid, the id the page sends back in its open, play, publish and delete
    // commands.
    entry.Format(
        L"{\"lid\":\"%s\", \"mid\":\"%s\", \"duration\":\"%s\", \"songname\":\"%s\", \"size\":\"%s\", "
        L"\"singername\":\"%s\", \"album\":\"%s\", \"accompany\":\"%s\"}",
        w.Pid.GetString(), w.Mid.GetString(), w.Duration.GetString(), Escaped(w.Name).GetString(),
        w.FileSize.GetString(), Escaped(w.SingerName).GetString(), L"", L"");
    if (i > first)
      list += L",";
    list += entry;
  }
  list += L"]";
  CString data;
  data.Format(L"\"totalcount\":%d, \"count\":%d, \"OrderList\":%s", total, count, list.GetString());
  *pAnswer = Answer(data);
}

// Shows the folder of a work. An unknown id gives the same message as a deleted file if its path
// comes back empty, and the page gets its answer in both cases.
void CCantixDlgCore::OpenLocalRecord(const CString& lid, CString* pAnswer) {
  const CString path = CantixDataMgr::GetInstance()->GetOutputFilePath(lid);
  if (m_services->FileExists(path))
    m_services->OpenFileInExplorer(path);
  else
    m_services->MessageBox(L"文件找不到啦", L"文件丢失", 0, L"");
  *pAnswer = Answer(L"");
}

void CCantixDlgCore::PlayLocalRecord(const CString& lid, CString* pAnswer) {
  const CString path = CantixDataMgr::GetInstance()->GetOutputFilePath(lid);
  if (m_services->FileExists(path)) {
    // These three members describe what is playing. A local work sets the id and clears the share
    // id, so a late reply for an online work no longer matches in OnOutputInfoCompete.
    m_bLocalPlay = TRUE;
    m_strLocalPlayPID = lid;
    m_strShareID.Empty();
    m_services->ShowLocalOutput(lid, path, 0);
  } else {
    m_services->MessageBox(L"文件找不到啦", L"文件丢失", 0, L"");
  }
  *pAnswer = Answer(L"");
}

// Deletes the file and the catalogue entry of a work. A locked file stops both, so an entry is not
// lost while its recording is still on the disk.
void CCantixDlgCore::DelLocalRecord(const CString& lid, CString* pAnswer) {
  CantixDataMgr* mgr = CantixDataMgr::GetInstance();
  // If this very work is playing, the player is closed before the lock test; the client's own
  // playback could otherwise be what holds the file.
  if (m_bLocalPlay && m_strLocalPlayPID == lid) {
    m_services->ShowMainWindow(5);
    m_services->ClosePlayer();
  }
  const CString path = mgr->GetOutputFilePath(lid);
  if (m_services->IsFileLocked(path)) {
    WriteLog(kLogError, L"OnWebCallDelLocalRecord Delete %s Failed", path.GetString());
    m_services->MessageBox(L"文件被其他程序占用，请先关闭其他程序", L"删除错误", 0, L"");
  } else {
    m_services->DeleteFile(path);
    mgr->DelOutputData(lid);
  }
  // The catalogue is read again whether or not the deletion went through, so the reload depends on
  // what is really left.
  std::vector<OutputData> works;
  mgr->GetOutputData(works);
  ReloadCurrentTabWhenEmpty(works.empty());
  *pAnswer = Answer(L"");
}

void CCantixDlgCore::PublishLocalRecord(const CString& lid, CString* pAnswer) {
  PublishLocalWork(lid);
  *pAnswer = Answer(L"");
}

// Shares a local work, from the page command or from the publish button of the work being played.
// A work with a share id goes straight to output, and one without it passes the settings window
// first.
void CCantixDlgCore::PublishLocalWork(const CString& lid) {
  // Only one output runs at a time. The change message is still posted, so the list page is
  // refreshed and drops any waiting state.
  if (m_services->IsOutputBusy()) {
    m_services->MessageBox(L"正在输出另一作品，请稍候", L"忙碌", 0, L"");
    m_services->PostToSelf(WM_CANTIX_LOCAL_WORKS_CHANGED, 0, 0);
    return;
  }
  // The work's own page is stopped and hidden and the tab page shown again before the output
  // begins, as the work is then no longer being played.
  if (m_bLocalPlay && m_strLocalPlayPID == lid) {
    if (IPageFrameSeam* page = TabFrame(m_iCurTab))
      page->Show(true);
    m_services->StopWorkPage();
    m_services->HideWorkPage();
  }
  CantixDataMgr* mgr = CantixDataMgr::GetInstance();
  if (OutputData* work = mgr->FindOutputData(lid)) {
    // The report tells the two kinds of work apart by their file ending: ".m4a" gives 107 and
    // anything else 157.
    m_services->ReportAction(L"305", work->Postfix == L".m4a" ? L"107" : L"157", L"");
    bool publish = !work->ShareID.IsEmpty();
    // Copied, since the settings window may change it and the record itself is updated only once
    // publishing is confirmed.
    CString description = work->Des;
    if (!publish) {
      const CString path = mgr->GetOutputFilePath(lid);
      // A file counts as lost only when the work has a path and nothing is there; then the entry
      // is removed as well. An empty path goes on to the settings window.
      if (!path.IsEmpty() && !m_services->FileExists(path)) {
        mgr->DelOutputData(lid);
        m_services->MessageBox(L"文件已丢失，无法分享！", L"错误", 0, L"");
        WriteLog(kLogError, L"OnWebCallPublishLocalRecord [%s] lost", path.GetString());
      } else {
        // Copied out of the record, because the pointer may no longer be valid once the settings
        // window has let other messages run.
        const CString mid = work->Mid;
        publish = m_services->RunPublishSettings(mid, &description);
      }
    }
    // The record is looked up again: the modal settings window let other messages change the catalogue.
    if (publish && (work = mgr->FindOutputData(lid)) != nullptr) {
      // A work shared before keeps its description: no settings window asked for a new one.
      work->Des = description;
      m_services->RunPublishOutput(lid, description);
    }
  }
  // Posted on this path too, including after a cancelled or failed share, so that tab 3 shows the
  // state as it is now.
  m_services->PostToSelf(WM_CANTIX_LOCAL_WORKS_CHANGED, 0, 0);
}

void CCantixDlgCore::ShareOnlineWork() {
  // Uses the details stored by OnOutputInfoCompete or SetDetailSong, so it shares whatever work
  // was loaded last.
  m_services->ShowShareWindow(m_stWorkInfo);
}

void CCantixDlgCore::PostPlayOutput(const CString& strShareID) {
  // The message carries no id: its handler reads m_strShareID. If another call changes it before
  // the message arrives, the newer work is played.
  m_strShareID = strShareID;
  m_services->PostToSelf(WM_CANTIX_PLAY_PUBLISHED, 0, 0);
  m_services->ShowMainWindow(5);
}

void CCantixDlgCore::SetDetailSong(const SongResourceData& song) {
  // Only these four fields change; the others, such as the share id, keep the value of the work
  // shown before.
  m_stWorkInfo.strMid = song.Mid;
  m_stWorkInfo.strSingerName = song.SingerName;
  m_stWorkInfo.strName = song.Name;
  m_stWorkInfo.strSingerId = song.SingerID;
}

// Plays a work: an online one when a share id is given, otherwise a local one by its id. With both
// given the share id wins, and with neither nothing happens.
void CCantixDlgCore::OnWebPlayOutput(BOOL bShowDetail, const CString& strShareID, const CString& strPID) {
  WriteLog(kLogInfo, L"CCantixDlg::OnWebPlayOutput(), strShareID = %s", strShareID.GetString());
  WriteLog(kLogInfo, L"CCantixDlg::OnWebPlayOutput(), strPID = %s", strPID.GetString());
  WriteLog(kLogInfo, L"CCantixDlg::OnWebPlayOutput(), bShowDetail = %d", bShowDetail);
  if (!strShareID.IsEmpty()) {
    // Kept so that the reply with the work's details can be matched; OnOutputInfoCompete refuses
    // one with another share id.
    m_strShareID = strShareID;
    m_bLocalPlay = FALSE;
    // An online work needs the web pages, so a crashed browser is brought back first.
    if (m_stateShown[kWebCrashError])
      TryRecover();
    m_services->ShowOnlineWork(strShareID, bShowDetail);
    return;
  }
  if (strPID.IsEmpty())
    return;
  const CString path = CantixDataMgr::GetInstance()->GetOutputFilePath(strPID);
  // Tested before the playing state is changed, so a missing file leaves the current work as it
  // is.
  if (!m_services->FileExists(path)) {
    m_services->MessageBox(L"文件找不到啦", L"文件丢失", 0, L"");
    return;
  }
  m_services->ReportAction(L"301", L"275", L"");
  m_bLocalPlay = TRUE;
  m_strLocalPlayPID = strPID;
  m_strShareID.Empty();
  m_services->ShowLocalOutput(strPID, path, bShowDetail);
}

void CCantixDlgCore::LocatePage(int iTab, int iUpdate, const CString& strUrl, const CString&) {
  // -1 stands for a page outside the navigator: the address is opened in the frame of tab 100. It
  // is opened explicitly, because SwitchTab would not load it into an existing frame without a
  // reload.
  if (iTab == -1) {
    SwitchTab(100, iUpdate == 1, strUrl);
    if (IPageFrameSeam* frame = TabFrame(100))
      frame->OpenUrl(strUrl);
    return;
  }
  // Only an iUpdate of exactly 1 forces a reload. Without one, the address takes effect only when
  // the frame is created by this call.
  SwitchTab(iTab, iUpdate == 1, strUrl);
}

// Opens a live room as a viewer, for a page command or a protocol call. The client's own broadcast
// and a running recording both rule it out, so they are tested before anything is opened.
void CCantixDlgCore::OnWebJoinLiveShowRoom(const CString& strRoomID, const CString& strFromID) {
  if (strRoomID.IsEmpty())
    return;
  if (m_services->IsAnchorWindowOpen()) {
    m_services->MessageBox(L"您正在进行直播，无法观看其他直播", L"错误", 0, L"知道了");
    return;
  }
  if (m_services->IsRecordDialogBusy()) {
    m_services->MessageBox(L"您正在进行录歌，无法观看其他直播，请关闭录歌后再观看直播", L"错误", 0, L"知道了");
    return;
  }
  CString open;
  if (m_services->IsGuestWindowOpen(&open)) {
    // If the requested room is the one already open, no message is shown. Room numbers are
    // compared without regard to case.
    if (open.CompareNoCase(strRoomID) != 0)
      m_services->MessageBox(L"请关闭正在观看的直播之后再观看其他的直播。", L"提示", 0, L"知道了");
  } else if (!m_services->OpenGuestWindow(strRoomID, strFromID)) {
    // The live rooms are not in this build: nothing opens and the page's callback gets its empty answer.
    WriteLog(kLogError, L"CCantixDlg::OnWebJoinLiveShowRoom(), no audience window for %s", strRoomID.GetString());
    return;
  } else {
    m_strGuestRoomID = strRoomID;
  }
  // Reached for a newly opened room and for one that was open before: local playback is closed so
  // that it does not sound over the live room.
  m_services->ClosePlayer();
  WriteLog(kLogInfo, L"CCantixDlg::OnWebJoinLiveShowRoom(), strRoomID = %s", strRoomID.GetString());
}

// ---- user messages ------------------------------------------------------------------------------------------

CString CCantixDlgCore::FormatCount(int n) {
  // Up to 10000 the number is shown in full. Above that it is cut down to whole thousands before
  // dividing, so the display never rounds up: 19999 becomes 19000 and shows "1.9万", where plain
  // formatting would show "2.0万".
  CString text;
  if (n <= 10000)
    text.Format(L"%d", n);
  else
    text.Format(L"%.1f万", double(n - n % 1000) / 10000.0);
  return text;
}

void CCantixDlgCore::ShowUserInfo() {
  UserLoginInfo login;
  ReadLogin(&login);
  // The panel is filled at once from the stored login, while the pictures and balances requested
  // below arrive later as messages.
  m_services->ShowUserPanel(login.strNick, LevelIcon(login.nUserType, login.nLevel));
  CString path;
  GetAvatarImageName(&path);
  // The download goes to the same path that the WM_PROTOCOL_PORTRAIT handler works out again, so
  // both must use the same naming.
  m_services->DownloadPortrait(login.strHead, path);
  GetAvatarBigImageName(&path);
  CString big = login.strHead;
  // The size is part of the address: one containing "100?ts=7" becomes "640?ts=7". An address
  // without "100?" is left unchanged, and the same picture is then stored under the big name as
  // well.
  big.Replace(L"100?", L"640?");
  m_services->DownloadPortrait(big, path);
  m_services->RequestUserFinance();
}

// Steps 3-13 of a completed login, shared by the login window's message and the login side's.
HRESULT CCantixDlgCore::LoginCompletedTail() {
  UserLoginInfo login;
  ReadLogin(&login);
  m_services->StopWorkPage();
  CVXReport::GetInstance()->ReportLogin(login.strUid);
  // A missing configuration store ends the login steps here: no data is loaded, no tab opened and
  // no key timer armed.
  if (!m_services->StoreLastLoginUid(login.strUid)) {
    DLG_ASSERT("pConfigInfo");
    return E_FAIL;
  }
  if (!m_pStatusMgrHost) {
    DLG_ASSERT("m_pStatusMgrHost");
    return E_FAIL;
  }
  m_pStatusMgrHost = StatusMgr();
  // Loaded before the tab is opened, because the page may ask for the user's lists as soon as it
  // runs.
  CantixDataMgr::GetInstance()->LoadData();
  SwitchTab(0, TRUE, L"");
  // Read again, so the anchor flag comes from the status manager fetched just above.
  ReadLogin(&login);
  WriteLog(kLogInfo, L"CCantixDlg::HandleUserMsg(), infoUser.nIsAnchor = %d", login.nIsAnchor);
  m_services->ShowStartLiveShowButton(login.nIsAnchor != 0);
  m_services->ReportLoginWebFinished();
  m_services->SendServerConf();
  // A command line that came before the login is carried out now.
  m_services->PostToSelf(WM_CANTIX_COMMAND_LINE, 0, 0);
  // Both commands are posted, not called, so they run after this method has finished. Their
  // handlers want window type 9, which EnterMainWindow has set before this method is called.
  m_services->PostToSelf(WM_NORVANEPROTOCOL_COMMAND, 0, 0);
  m_services->ScheduleEnvironmentCheck();
  // Ticks once a minute. Whether a new key is really due is decided in
  // OnTimerHandleCheckWKeyValid.
  m_services->ArmTimer(TIMER_GET_WEBKEY, 60000, L"CCantixDlg_GetWebKey");
  return S_OK;
}

// The panel filled and the main window shown in place of the login window.
void CCantixDlgCore::EnterMainWindow() {
  // The panel is filled first, so the window appears with the user's name in it. The login window
  // is hidden only after the window type has changed to 9.
  ShowUserInfo();
  m_services->SetCurrentWindowType(9);
  m_services->HideLoginWindow();
  m_services->ShowMainWindow(5);
}

// Takes the result of a login: wParam is the error code and lParam a record that now belongs to
// this method. A stored nOpenType other than 0 means the login data is already in place, so both
// parameters are ignored; otherwise the record is completed and stored.
HRESULT CCantixDlgCore::OnUserLogin(WPARAM wParam, LPARAM lParam) {
  // Taken over before anything else, so the record is freed on each of the early returns below.
  std::unique_ptr<UserLoginInfo> fresh(reinterpret_cast<UserLoginInfo*>(lParam));
  IStatusMgrHost* status = StatusMgr();
  if (!status) {
    DLG_ASSERT("pStatusMgrHost");
    return E_FAIL;
  }
  UserLoginInfo stored;
  status->get_UserLoginInfo(&stored);
  WriteLog(kLogInfo, L"CCantixDlg::HandleUserMsg(), HM_USERLOGIN, nOpenType = %d", stored.nOpenType);
  if (stored.nOpenType != 0) {
    EnterMainWindow();
    return LoginCompletedTail();
  }
  if (wParam != 0) {
    // A failed login is only counted; the windows stay as they are.
    m_services->AddTalloReport(37, int(wParam));
    return S_OK;
  }
  if (!fresh) {
    DLG_ASSERT("pUserLoginInfo");
    return E_FAIL;
  }
  // The record replaces the stored one as a whole, so these four fields are carried over from the
  // stored login; without that the put below would overwrite them.
  fresh->strOpenId = stored.strOpenId;
  fresh->strOpenKey = stored.strOpenKey;
  fresh->nOpenType = stored.nOpenType;
  fresh->strLoginUid = stored.strLoginUid;
  if (!fresh->strSessionKey.IsEmpty()) {
    // The session key is a secret: only that it took the open key's place is logged.
    WriteLog(kLogInfo,
             L"CCantixDlg::HandleUserMsg(), HM_USERLOGIN, openkey is replaced by sessionKey, strSessionKey = %s",
             L"***");
    fresh->strOpenKey = fresh->strSessionKey;
  }
  status->put_UserLoginInfo(*fresh);
  fresh.reset();
  // Read back, so the following steps use what the status manager holds now.
  status->get_UserLoginInfo(&stored);
  WriteLog(kLogInfo, L"XK: %s in this computer, login result！", stored.strLoginUid.GetString());
  // A login without a uid is not usable: the login window comes back, the window type becomes 7
  // and the completion steps are not run.
  if (stored.strUid.IsEmpty()) {
    m_services->ShowLoginAgain();
    m_services->SetCurrentWindowType(7);
    return S_OK;
  }
  WriteLog(kLogInfo, L"XK: %s in this computer, login sucess！", stored.strLoginUid.GetString());
  // Set before the main window is built, so a crash during the following steps is already reported
  // with this user.
  m_services->SetCrashUser(stored.strUid);
  EnterMainWindow();
  return LoginCompletedTail();
}

// Carries out a start request passed on the command line. A mid starts the song directly, and
// without one the song name and singer become a search. The main window is shown even if there is
// no request.
void CCantixDlgCore::OnCommandLineRequest() {
  if (m_services->CurrentWindowType() != 9) {
    // Kept until the login posts this message again.
    WriteLog(kLogInfo, L"User not login, can not be invoked");
    return;
  }
  m_services->ShowMainWindow(5);
  WriteLog(kLogInfo, L"User login, Invoked by others");
  CCantixCommandLineInfo* cmd = CCantixCommandLineInfo::GetInstance();
  if (!cmd->m_bRequest)
    return;
  // Copied, because ClearLoginCache below empties the request and starting the song may take
  // several steps.
  const CString mid = cmd->m_strMid, name = cmd->m_strSongName, singer = cmd->m_strSinger;
  const CString album = cmd->m_strAlbum;
  if (!mid.IsEmpty()) {
    SongResourceData song;
    song.Mid = mid;
    song.Name = name;
    song.SingerName = singer;
    song.AlbumName = album;
    WriteLog(kLogInfo, L"Invoked by others MID is %s", mid.GetString());
    StartCantixSong(song);
    cmd->ClearLoginCache();
    return;
  }
  CString key = name;
  // A song "A" by "B" is searched as "A B"; without a singer the name stands alone, with no
  // trailing space.
  if (!singer.IsEmpty())
    key += L" " + singer;
  WriteLog(kLogInfo, L"Invoked by others SearchKey is %s", key.GetString());
  if (m_searchBox) {
    m_searchBox->ResetDropDowns();
    m_searchBox->SearchByKeyWord(key, 0);
  } else {
    WriteLog(kLogError, L"CCantixDlg::HandleUserMsg(), no search box for %s", key.GetString());
  }
  // Cleared even when no search box took the key, so an old request does not come back with the
  // next message.
  cmd->ClearLoginCache();
}

void CCantixDlgCore::OnProtocolCommand() {
  // Before the login only the login window is brought forward. The request stays pending, and
  // LoginCompletedTail posts this message again.
  if (m_services->CurrentWindowType() != 9) {
    m_services->BringLoginManagerForward();
    return;
  }
  m_services->ShowMainWindow(5);
  WriteLog(kLogInfo, L"User login, Call by norvane protocol");
  CCantixCommandLineInfo* cmd = CCantixCommandLineInfo::GetInstance();
  if (!cmd->m_bProtocolPending)
    return;
  // Returns whether the key was present, so a missing parameter can be told from an empty one; the
  // output is left alone when it is missing.
  auto param = [&](const wchar_t* key, std::wstring* value) {
    auto it = cmd->m_protocolParams.find(key);
    if (it == cmd->m_protocolParams.end())
      return false;
    *value = it->second;
    return true;
  };
  std::wstring text;
  // A call without a version asks for nothing, so need is 0 and passes with whatever version is
  // running. Text that is not a number also gives 0.
  const unsigned long need = param(L"version", &text) ? std::wcstoul(text.c_str(), nullptr, 10) : 0;
  const unsigned long have = melodex::GetAppVersion();
  if (have < need) {
    m_services->MessageBox(L"当前Vocora版本太低，请升级到最新版本", L"升级提醒", 0, L"");
    WriteLog(kLogError, L"NorvaneProtocol Need Version %lu, curVersion is %lu, can not support", need, have);
  } else if (param(L"cmd_0", &text) && CString(text.c_str()).CompareNoCase(L"joinliveshow") == 0) {
    std::wstring room, from;
    if (param(L"roomid", &room)) {
      // The origin is optional: without it the room is opened with an empty one.
      param(L"urlfrom", &from);
      OnWebJoinLiveShowRoom(room.c_str(), from.c_str());
    } else {
      WriteLog(kLogInfo, L"CCantixDlg.HandleUserMsg(), WM_NORVANEPROTOCOL_COMMAND, roomId is empty");
    }
  }
  // Cleared in all three cases, also for a version that is too old or a command that is not known,
  // so the call is not tried again on the next message.
  cmd->m_bProtocolPending = FALSE;
}

void CCantixDlgCore::LocateUserPage(const CString& uid) {
  WriteLog(kLogInfo, L"CCantixDlg.HandleUserMsg(), HM_ON_LOCATE_USERPAGE, strUid = %s", uid.GetString());
  m_services->ShowMainWindow(5);
  // TabAddress uses the member as it finds it, so it is refreshed here first; GetTabUrl gets the
  // same effect from ReadLogin.
  m_pStatusMgrHost = StatusMgr();
  // Built for the given uid and not for the signed-in user, which is why GetTabUrl is not used
  // here.
  const CString url = TabAddress(100, uid);
  SwitchTab(100, FALSE, L"");
  if (IPageFrameSeam* frame = TabFrame(100))
    frame->OpenUrl(url);
}

HRESULT CCantixDlgCore::HandleUserMsg(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  WriteLog(kLogInfo, L"CCantixDlg::HandleUserMsg(), uMsg = %d", uMsg);
  // The maps are freed only after the dispatch, so a handler can still read them. A message that
  // frees its own record there must not be added to the list below, or the record would be freed
  // twice.
  const HRESULT hr = DispatchUserMsg(uMsg, wParam, lParam);
  // The access-service login posts every listener a map of its own; this window reads those of 10106 and 10107
  // (and frees them there) and none of the others.
  switch (uMsg) {
    case NIMBOLogin::kMsgNeedRelogin:
    case NIMBOLogin::kMsgTypedNotice:
    case NIMBOLogin::kMsgLoginResult:
    case NIMBOLogin::kMsgNotice:
      delete reinterpret_cast<NoticeMap*>(lParam);
      break;
    default:
      break;
  }
  return hr;
}

// Carries out one posted message. Records in wParam or lParam were allocated by the sender and
// belong to the handler, which mostly wraps them in a unique_ptr first so that early returns free
// them too. Where a record is required, null is logged and gives E_FAIL; unknown messages give
// S_OK.
HRESULT CCantixDlgCore::DispatchUserMsg(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CANTIX_WEB_FAKE_ASYNC:
      // The payload is only read here and not freed, unlike the records of most other messages.
      return DealWebFakeAsyncXmlInfo(reinterpret_cast<const HBHostXmlCmd*>(wParam));
    case HM_USERLOGIN:
      return OnUserLogin(wParam, lParam);
    case WM_CANTIX_LOGIN_STORED: {
      // The cookies are set before the login is completed, so the first page opens with those of
      // the signed-in user.
      SetWebCookie();
      if (!StatusMgr()) {
        DLG_ASSERT("pStatusMgrHost");
        return E_FAIL;
      }
      EnterMainWindow();
      UserLoginInfo login;
      ReadLogin(&login);
      WriteLog(kLogInfo, L"CCantixDlg::HandleUserMsg(), HM_USERLOGIN, nOpenType = %d", login.nOpenType);
      return LoginCompletedTail();
    }
    case WM_CANTIX_COMMAND_LINE:
      OnCommandLineRequest();
      return S_OK;
    case WM_NORVANEPROTOCOL_COMMAND:
      OnProtocolCommand();
      return S_OK;
    case WM_CANTIX_UPLOAD_LOGS: {
      UserLoginInfo login;
      ReadLogin(&login);
      // Only 1 means a hang; the flag travels with the bundle to the upload.
      const BOOL stuck = lParam == 1;
      // The job gets copies of the flag, the muid and the sink, because it runs on the worker
      // thread and must not read this object there. The sink is made here, on the window's thread.
      m_services->PostToWorker([stuck, muid = login.strMuid, sink = m_services->LogBundleTarget()] {
        UploadVocoraLogStuck(stuck, muid, sink);
      });
      return S_OK;
    }
    case WM_CANTIX_PUSH_LOGS: {
      std::unique_ptr<std::map<CString, CString>> params(reinterpret_cast<std::map<CString, CString>*>(lParam));
      CString day;
      if (params) {
        // "param0" says how many days back the wanted log lies: "2" means the day before
        // yesterday. If it is missing, the empty text converts to 0 and today's log is sent.
        auto it = params->find(L"param0");
        if (it != params->end())
          day = it->second;
      }
      const int daysBack = _wtoi(day.GetString());
      // The page in front is told as well and gets the day as it came, as text.
      if (IPageFrameSeam* frame = TabFrame(m_iCurTab))
        frame->ExecJScript(L"NimboPushLog", day);
      UserLoginInfo login;
      ReadLogin(&login);
      m_services->PostToWorker([daysBack, muid = login.strMuid, sink = m_services->LogBundleTarget()] {
        UploadVocoraLog(daysBack, muid, sink);
      });
      return S_OK;
    }
    case WM_CANTIX_LOG_BUNDLE_READY: {
      std::unique_ptr<CString> zip(reinterpret_cast<CString*>(lParam));
      // The zip was made on the worker thread; the upload starts here, on the window's thread.
      // wParam is the stuck flag the sink was given.
      if (zip)
        m_services->UploadLogBundle(*zip, int(wParam));
      return S_OK;
    }
    case HM_ON_LOCATE_USERPAGE: {
      // For this message the text comes in wParam, not in lParam.
      std::unique_ptr<CString> uid(reinterpret_cast<CString*>(wParam));
      if (!uid) {
        DLG_ASSERT("pStrUid");
        return E_FAIL;
      }
      LocateUserPage(*uid);
      return S_OK;
    }
    case WM_CANTIX_REPORT_PAGE:
      m_services->EnsureReportPage();
      return S_OK;
    case WM_PROTOCOL_OUTPUT_INFO: {
      std::unique_ptr<OutputInfo> info(reinterpret_cast<OutputInfo*>(lParam));
      if (!info) {
        DLG_ASSERT("pstOutputInfo");
        return E_FAIL;
      }
      return OnOutputInfoCompete(info.get(), long(wParam));
    }
    case WM_PROTOCOL_OUTPUT_AVATAR:
    case WM_PROTOCOL_OUTPUT_COVER:
    case WM_PROTOCOL_OUTPUT_LYRIC: {
      std::unique_ptr<OutputFileInfo> info(reinterpret_cast<OutputFileInfo*>(lParam));
      if (!info) {
        if (uMsg == WM_PROTOCOL_OUTPUT_AVATAR)
          DLG_ASSERT("pstOutputAvatarInfo");
        else if (uMsg == WM_PROTOCOL_OUTPUT_COVER)
          DLG_ASSERT("pstOutputCoverInfo");
        else
          DLG_ASSERT("pstOutputLyricInfo");
        return E_FAIL;
      }
      // The three file messages share their record type and its release. Only the avatar's result
      // is looked at further; cover and lyric are just freed.
      return uMsg == WM_PROTOCOL_OUTPUT_AVATAR ? OnOutputAvatarCompete(info.get()) : S_OK;
    }
    case WM_PROTOCOL_PORTRAIT: {
      delete reinterpret_cast<PortraitInfo*>(lParam);  // the record is this message's; the path is the avatar's
      CString path;
      GetAvatarImageName(&path);
      // The download may have failed, so the picture is shown only when its file is really there.
      // The path is worked out again from the login and does not come from the record.
      if (m_services->FileExists(path))
        m_services->ShowAvatar(path);
      m_services->BringClientForward();
      return S_OK;
    }
    case WM_CANTIX_SHOW_MAIN:
      m_services->BringClientForward();
      return S_OK;
    // The song download manager tells every registered window; the record dialog follows the download, this
    // window only frees the message's record.
    case WM_ON_SONG_DOWNLOAD_START:
    case WM_ON_SONG_DOWNLOAD_PROGRESS:
      delete reinterpret_cast<SongDownloadProgress*>(wParam);
      return S_OK;
    case WM_ON_SONG_DOWNLOAD_END:
      delete reinterpret_cast<ProtocolSongInfo*>(lParam);
      return S_OK;
    case WM_CANTIX_TRAY_MENU:
      m_services->ShowMainMenuAtCursor();
      return S_OK;
    case WM_CANTIX_SING_SONG: {
      auto* song = reinterpret_cast<SongResourceData*>(wParam);
      if (!song) {
        DLG_ASSERT("pResourceData");
        return E_FAIL;
      }
      // Copied and freed before the song is started, since StartCantixSong can open message boxes
      // and come back late.
      SongResourceData copy = *song;
      delete song;
      StartCantixSong(copy);
      return S_OK;
    }
    case WM_CANTIX_PLAY_NEW_WORK: {
      // An empty id means there is no new work; the main window is then only shown.
      const CString pid = m_services->NewWorkPid();
      if (!pid.IsEmpty())
        OnWebPlayOutput(TRUE, L"", pid);
      m_services->ShowMainWindow(5);
      return S_OK;
    }
    case WM_CANTIX_PLAY_PUBLISHED:
      // Second half of PostPlayOutput: the share id comes from the member it stored.
      OnWebPlayOutput(TRUE, m_strShareID, L"");
      return S_OK;
    case WM_CANTIX_PUBLISH:
      // The same button serves both kinds of work: a local one is published, an online one gets
      // the share window.
      if (m_bLocalPlay)
        PublishLocalWork(m_strLocalPlayPID);
      else
        ShareOnlineWork();
      return S_OK;
    case WM_CANTIX_LOCAL_WORKS_CHANGED:
      // Matters only while the page of local works is in front; another tab is not reloaded for
      // it.
      if (m_iCurTab == 3)
        SwitchTab(3, TRUE, L"");
      return S_OK;
    case WM_ON_EXIT_CANTIX: {
      // The exit has to be requested beforehand. The flag is taken back at once, so a second
      // message does not log out and exit again.
      if (!m_bExitRequested)
        return S_OK;
      m_bExitRequested = FALSE;
      m_services->ShowMainWindow(0);
      UserLoginInfo login;
      // The logout is reported only for a user who was really signed in.
      if (ReadLogin(&login) && !login.strUid.IsEmpty()) {
        CVXReport::GetInstance()->ReportLogout(login.strUid);
      }
      WriteLog(kLogInfo, L"CCantixDlg::HandleUserMsg(), WM_ON_EXIT_CANTIX");
      m_services->ExitPath();
      return S_OK;
    }
    case WM_CANTIX_FORCED_EXIT: {
      // Kept for the life of the process, so repeated notices show the message box once.
      static bool shown = false;
      std::unique_ptr<std::map<CString, CString>> params(reinterpret_cast<std::map<CString, CString>*>(lParam));
      if (params) {
        auto it = params->find(L"msg");
        if (it != params->end() && !shown) {
          shown = true;
          m_services->ShowMainWindow(5);
          m_services->MessageBox(it->second, L"提示", 0, L"");
          // Set after the message box has closed, so the exit below goes ahead only when the user
          // has seen the notice. Without a "msg" entry, or on a repeat, the flag is not set here
          // and the exit message normally does nothing.
          m_bExitRequested = TRUE;
        }
      }
      return HandleUserMsg(WM_ON_EXIT_CANTIX, 0, 0);
    }
    case WM_ON_GET_LOGIN_WEBKEY: {
      WriteLog(kLogInfo, L"CantixDlg::HandleUserMsg(), WM_ON_GET_LOGIN_WEBKEY");
      std::unique_ptr<LoginWebKeyInfo> info(reinterpret_cast<LoginWebKeyInfo*>(lParam));
      if (!info) {
        DLG_ASSERT("pLoginWebKeyInfo");
        return E_FAIL;
      }
      m_pStatusMgrHost = StatusMgr();
      if (!m_pStatusMgrHost)
        return E_FAIL;
      const ULONG expire = ULONG(_wtoi(info->strExpireTime.GetString()));
      const ULONG interval = ULONG(_wtoi(info->strRequestInterval.GetString()));
      // Stored with the key as the moment it arrived; OnTimerHandleCheckWKeyValid measures its age
      // from this value.
      const DWORD tick = m_services->TickCount();
      m_pStatusMgrHost->put_WebKey(info->strWebKey, expire, interval, tick);
      // The key itself is a secret: only that one arrived is logged.
      WriteLog(kLogInfo, L"CantixDlg::HandleUserMsg(), WM_ON_GET_LOGIN_WEBKEY, strWebKey = %s",
               info->strWebKey.IsEmpty() ? L"" : L"***");
      WriteLog(kLogInfo,
               L"CantixDlg::HandleUserMsg(), WM_ON_GET_LOGIN_WEBKEY, ulWebKeyExpireTime = %u, "
               L"ulWebKeyExpireRequestInterval = %u, ulLastWebKeyTick = %u",
               expire, interval, tick);
      info.reset();
      // The pages read the key from a cookie, so it is written anew as soon as the key changes.
      SetWebCookie();
      return S_OK;
    }
    case WM_PROTOCOL_SERVER_CONF: {
      // The request stored the configuration itself.
      std::unique_ptr<ServerConfInfo> conf(reinterpret_cast<ServerConfInfo*>(lParam));
      if (!conf) {
        DLG_ASSERT("pServerConf");
        return E_FAIL;
      }
      return S_OK;
    }
    case WM_CANTIX_PLAY_FINISHED:
      m_services->StopPlayer();
      return S_OK;
    case WM_PROTOCOL_GET_ROOMINFO: {
      std::unique_ptr<RoomCodeInfo> room(reinterpret_cast<RoomCodeInfo*>(lParam));
      if (!room) {
        DLG_ASSERT("pRoomInfo");
        return E_FAIL;
      }
      // The code decides how the broadcast goes on: "-23225" tells the user and starts the
      // takeover retries, "-23223" only informs, and other codes open the broadcast window.
      if (room->strCode == L"-23225") {
        WriteLog(kLogInfo, L"CCantixDlg::HandleUserMsg(), WM_PROTOCOL_GET_ROOMINFO, live room already online");
        m_services->MessageBox(L"您已在其他端开始直播，确认要切换到PC端发起直播么？（直播人数保留）", L"提示", 0, L"");
        SendRoomRetryKickBegin();
      } else if (room->strCode == L"-23223") {
        WriteLog(kLogInfo, L"CCantixDlg::HandleUserMsg(), WM_PROTOCOL_GET_ROOMINFO, -23223, 远端在连麦中");
        m_services->MessageBox(L"您已在其他端直播，并处于连麦中", L"提示", 0, L"");
      } else {
        WriteLog(kLogInfo, L"CCantixDlg::HandleUserMsg(), WM_PROTOCOL_GET_ROOMINFO, HandleStartLiveShow");
        m_services->StartAnchorWindow();
      }
      return S_OK;
    }
    case WM_PROTOCOL_ROOM_KICK_RETRY: {
      std::unique_ptr<RoomCodeInfo> room(reinterpret_cast<RoomCodeInfo*>(lParam));
      if (!room) {
        DLG_ASSERT("pLiveRoomInfo");
        return E_FAIL;
      }
      // "-23224" asks for another try and "0" means success, which stops the timer and sets the
      // counter back for the next takeover. Another code is only logged.
      if (room->strCode == L"-23224") {
        WriteLog(kLogInfo, L"CCantixDlg::HandleUserMsg(), MUSIC_CODE_ROOM_NEED_RETRY");
        SendRoomRetryKickBegin();
      } else if (room->strCode == L"0") {
        WriteLog(kLogInfo, L"CCantixDlg::HandleUserMsg(), MUSIC_CODE_SUCC");
        m_services->KillTimer(TIMER_ROOM_KICK_RETRY);
        m_bKickRetrying = 0;
        m_services->StartAnchorWindow();
      } else {
        WriteLog(kLogError, L"CCantixDlg::HandleUserMsg(), WM_PROTOCOL_ROOM_KICK_RETRY, strKickRetCode = %s",
                 room->strCode.GetString());
      }
      return S_OK;
    }
    case WM_PROTOCOL_SMART_SEARCH:
      // With a search box the list is passed on to it; without one it has to be freed here.
      if (m_searchBox)
        m_searchBox->OnSuggestions(lParam);
      else
        delete reinterpret_cast<std::vector<CStringW>*>(lParam);
      return S_OK;
    case WM_PROTOCOL_UPDATE_CHECK:
      return OnUpdateCgiCompleted(DWORD(wParam));
    case WM_PROTOCOL_USER_FINANCE: {
      std::unique_ptr<const UserFinanceInfo> finance(reinterpret_cast<const UserFinanceInfo*>(wParam));
      // Both the transport result and the server's code have to be 0. Otherwise the balances shown
      // before stay, which is better than showing zeros after a failed request.
      if (finance && finance->nResult == 0 && finance->nCode == 0) {
        m_strGemText = FormatCount(finance->nGemNum);
        m_strFlowerText = FormatCount(finance->nFlowerNum);
        m_services->ShowBalances(m_strGemText, m_strFlowerText);
      }
      return S_OK;
    }
    case WM_CANTIX_REFRESH_FINANCE:
      m_services->RequestUserFinance();
      return S_OK;
    default:
      return S_OK;
  }
}

// ---- web login state ----------------------------------------------------------------------------------------

// The page cookies of the signed-in user, in the order pages read them; the default set leaves out "uid".
// True when every cookie was set.
bool CCantixDlgCore::SetLoginCookies(const UserLoginInfo& login, bool withUid) {
  // Uses &= and not &&, so the remaining cookies are still set after one has failed, and the
  // result is true only if none did.
  bool all = true;
  all &= m_services->SetCookie(L"openid", login.strOpenId);
  // The page's "openkey" is the web key and not the login's open key, so it has to be set again
  // whenever a new web key arrives.
  all &= m_services->SetCookie(L"openkey", login.strWebKey);
  if (withUid)
    all &= m_services->SetCookie(L"uid", login.strUid);
  all &= m_services->SetCookie(L"muid", login.strMuid);
  all &= m_services->SetCookie(L"qua", CString(CUtil::GetQua().c_str()));
  all &= m_services->SetCookie(L"udid", CString(GetGUID().c_str()));
  all &= m_services->SetCookie(L"ver", CString(melodex::GetVersionValue().c_str()));
  // An open type of 1 is passed on as "1" and the others as "0".
  all &= m_services->SetCookie(L"opentype", login.nOpenType == 1 ? L"1" : L"0");
  return all;
}

// Writes the full set, uid included, from the stored login. It does not fetch the status manager
// itself, so a caller should have done that before; without one nothing is set.
void CCantixDlgCore::SetWebCookie() {
  if (!m_pStatusMgrHost) {
    DLG_ASSERT("m_pStatusMgrHost");
    return;
  }
  UserLoginInfo login;
  m_pStatusMgrHost->get_UserLoginInfo(&login);
  SetLoginCookies(login, true);
  WriteLog(kLogInfo, L"CantixDlg::SetWebCookie(), strOpenID = %s", login.strOpenId.GetString());
  WriteLog(kLogInfo, L"CantixDlg::SetWebCookie(), strLoginUID = %s", login.strMuid.GetString());
  WriteLog(kLogInfo, L"CantixDlg::SetWebCookie(), strLoginUID = %d", login.nOpenType);
}

void CCantixDlgCore::RefreshWebKey(CString* pAnswer) {
  // No new key is requested here: the cookies are written again from the key that is stored.
  SetWebCookie();
  *pAnswer = Answer(L"");
}

// Runs after each page load but does its work only while g_bNeedDefaultCookie is set. A browser
// crash and TryRecover set the flag again, since a new browser starts without these cookies.
HRESULT CCantixDlgCore::SetDefaultCookie(const CString&) {
  if (!m_pStatusMgrHost) {
    DLG_ASSERT("m_pStatusMgrHost");
    return E_FAIL;
  }
  if (!g_bNeedDefaultCookie)
    return S_OK;
  UserLoginInfo login;
  m_pStatusMgrHost->get_UserLoginInfo(&login);
  // The flag is cleared only when the whole set went through, so after a partial failure the next
  // page load tries again.
  if (SetLoginCookies(login, false))
    g_bNeedDefaultCookie = false;
  WriteLog(kLogInfo, L"CCantixDlg::SetDefaultCookie(), openid=%s", login.strOpenId.GetString());
  return S_OK;
}

// Decides once a minute whether to ask for a new web key. Times are in seconds and ticks in
// milliseconds: with an interval of 3600, a last tick of 1000000 and a current tick of 4600000,
// 3600 seconds have passed and a key is requested, though one with a life of 7200 would still be
// valid.
void CCantixDlgCore::OnTimerHandleCheckWKeyValid() {
  if (!m_pStatusMgrHost) {
    DLG_ASSERT("m_pStatusMgrHost");
    return;
  }
  UserLoginInfo login;
  m_pStatusMgrHost->get_UserLoginInfo(&login);
  const DWORD now = m_services->TickCount();
  WriteLog(kLogInfo,
           L"CCantixDlg::OnTimerHandleCheckWKeyValid(), ulWebKeyExpireTime = %u, ulWebKeyExpireRequestInterval = %u",
           login.ulWebKeyExpireTime, login.ulWebKeyExpireRequestInterval);
  WriteLog(kLogInfo, L"CCantixDlg::OnTimerHandleCheckWKeyValid(), ulLastWebKeyTick = %u, ullCurTick = %u",
           login.ulLastWebKeyTick, now);
  bool request = false;
  // No life time stored means that no key has arrived yet, so one is requested on this tick.
  if (login.ulWebKeyExpireTime == 0) {
    request = true;
  } else {
    // The unsigned 32-bit subtraction stays right when the tick count wraps after about 49.7 days:
    // a last tick of 4294960000 and a current one of 5000 give 12296 ms, so 12 seconds.
    const DWORD used = DWORD(now - DWORD(login.ulLastWebKeyTick)) / 1000;
    WriteLog(kLogInfo, L"CCantixDlg::OnTimerHandleCheckWKeyValid(), ullWKeyUsedTime = %u", used);
    // Without an arrival time the age means nothing, so only the stored numbers are tested: a
    // request goes out if the interval is 0 or longer than the key's life.
    if (login.ulLastWebKeyTick == 0) {
      if (login.ulWebKeyExpireRequestInterval == 0 || login.ulWebKeyExpireTime < login.ulWebKeyExpireRequestInterval) {
        WriteLog(kLogError, L"CCantixDlg::OnTimerHandleCheckWKeyValid(), webkey info invalid");
        request = true;
      }
    } else if (used >= login.ulWebKeyExpireRequestInterval) {
      WriteLog(kLogInfo, L"CCantixDlg::OnTimerHandleCheckWKeyValid(), GetLoginWebKey");
      request = true;
    }
  }
  if (request)
    m_services->RequestWebKey(login.strMuid, login.strOpenId, login.strOpenKey);
}

void CCantixDlgCore::SendRoomRetryKickBegin() {
  // At most nine sends between two resets of the counter.
  if (++m_bKickRetrying >= 10)
    return;
  UserLoginInfo login;
  ReadLogin(&login);
  m_services->SendKickRetry(login.strMuid, login.strUid);
  // Sends again after 1.5 seconds if the timer is still running then; a reply of "0" kills it, and
  // a reply asking for a retry restarts it.
  m_services->ArmTimer(TIMER_ROOM_KICK_RETRY, 1500, L"CCantixDlg::SendRoomRetryKickBegin");
}

BOOL CCantixDlgCore::IsRecordingBusy() {
  // True only when both hold. While the pages work, a recording does not block the tabs; after a
  // crash it does, because bringing the browser back would disturb the recording.
  return m_stateShown[kWebCrashError] && m_services->IsRecordDialogBusy();
}

void CCantixDlgCore::TryRecover() {
  // Tests the recording alone, so the refresh button is refused during one even when no page has
  // crashed.
  if (m_services->IsRecordDialogBusy()) {
    WriteLog(kLogInfo, L"CCantixDlg::TryRecover theRecordSongDlg busy now.");
    m_services->MessageBox(L"您正在进行录歌，请稍后再尝试恢复", L"错误", 0, L"知道了");
    return;
  }
  WriteLog(kLogInfo, L"CCantixDlg::TryRecover");
  // Set before the switch, because SwitchTab sets the default cookies right after it has opened
  // the page.
  g_bNeedDefaultCookie = true;
  SwitchTab(m_iCurTab, TRUE, L"");
}

// Called when the current tab's page has loaded. An argument of 1 means that the browser's error
// page was loaded, so the frame is hidden behind the network error state.
void CCantixDlgCore::OnDocumentComplete(int isErrorUrl) {
  IPageFrameSeam* frame = TabFrame(m_iCurTab);
  if (!frame)
    return;
  if (isErrorUrl == 1) {
    m_stateShown[kNetworkError] = true;
    m_stateShown[kOrderListEmpty] = m_stateShown[kLocalRecordEmpty] = false;
    ApplyStateFrames();
    frame->Show(false);
    return;
  }
  m_stateShown[kNetworkError] = false;
  ApplyStateFrames();
  // Hidden first and shown again only at the end, so an empty list does not leave its page over
  // the empty-state frame. Tabs other than 3 and 4 are never treated as empty here.
  frame->Show(false);
  CantixDataMgr* mgr = CantixDataMgr::GetInstance();
  bool empty = false;
  if (m_iCurTab == 3) {
    std::vector<OutputData> works;
    mgr->GetOutputData(works);
    empty = works.empty();
  } else if (m_iCurTab == 4) {
    std::vector<SongResourceData> songs;
    mgr->GetResourceData(songs);
    empty = songs.empty();
  }
  if (!empty)
    frame->Show(true);
}

void CCantixDlgCore::OnNavigateError() {
  IPageFrameSeam* frame = TabFrame(m_iCurTab);
  if (!frame)
    return;
  m_stateShown[kNetworkError] = true;
  // The empty-list states are cleared because only one state frame should stand in for the page.
  m_stateShown[kOrderListEmpty] = m_stateShown[kLocalRecordEmpty] = false;
  ApplyStateFrames();
  frame->Show(false);
}

void CCantixDlgCore::OnWebCrash() {
  WriteLog(kLogInfo, L"CCantixDlg::OnWebCrash()");
  m_stateShown[kWebCrashError] = true;
  m_stateShown[kOrderListEmpty] = m_stateShown[kLocalRecordEmpty] = m_stateShown[kCertificateError] = false;
  ApplyStateFrames();
  // The frames belong to the browser that crashed, so they are destroyed and taken out of the map.
  // The next SwitchTab finds no frame for its tab and makes a new one.
  for (auto& [tab, frame] : m_mapWebFrame)
    if (frame)
      frame->Destroy();
  m_mapWebFrame.clear();
  g_bNeedDefaultCookie = true;
  m_services->AddTalloReport(30, 0);
}

void CCantixDlgCore::OnWebCertificateError() {
  m_stateShown[kCertificateError] = true;
  // The frames are kept, unlike after a crash. The next click on a tab sees the certificate state
  // and forces a reload.
  m_stateShown[kWebCrashError] = m_stateShown[kOrderListEmpty] = m_stateShown[kLocalRecordEmpty] = false;
  ApplyStateFrames();
  m_services->AddTalloReport(31, 0);
  WriteLog(kLogInfo, L"CCantixDlg::OnWebCertificateError()");
}

CString CCantixDlgCore::AvatarName(bool big) {
  UserLoginInfo login;
  ReadLogin(&login);
  return AvatarFileName(login, big);
}

CString CCantixDlgCore::AvatarFileName(const UserLoginInfo& login, bool big) {
  // The name is built from the muid and the "ts" value of the picture's address, so a changed
  // picture gets a new file. For muid "abc" and an address ending in "100?ts=55&x=1" the names are
  // "abc_55.png" and "abc_55_BIG.png" in the temp folder.
  CString path = CantixDataMgr::GetInstance()->GetTempPath() + login.strMuid;
  const int at = login.strHead.Find(L"ts=");
  if (at >= 0) {
    CString ts = login.strHead.Mid(at + 3);
    // The value ends at the next ampersand, or at the end of the address if there is none; the + 3
    // above skips "ts=" itself.
    const int amp = ts.Find(L'&');
    if (amp >= 0)
      ts = ts.Left(amp);
    path += L"_" + ts;
  }
  path += big ? L"_BIG.png" : L".png";
  return path;
}

void CCantixDlgCore::GetAvatarImageName(CString* path) {
  *path = AvatarName(false);
}

void CCantixDlgCore::GetAvatarBigImageName(CString* path) {
  *path = AvatarName(true);
}

CString CCantixDlgCore::LevelIcon(int userType, int level) {
  CString icon;
  // Only type 0 shows its level as a number, so level 7 gives "7.png"; the other known types have
  // one icon for all levels. An unknown type gives an empty name.
  switch (userType) {
    case 0:
      icon.Format(L"platformres:UserLevel\\%d.png", level);
      break;
    case 128:
      icon = L"platformres:UserLevel\\icon_v.png";
      break;
    case 256:
      icon = L"platformres:UserLevel\\icon_yev.png";
      break;
    case 512:
      icon = L"platformres:UserLevel\\icon_gov.png";
      break;
    case 1024:
      icon = L"platformres:UserLevel\\icon_lead.png";
      break;
    default:
      break;
  }
  return icon;
}

// ---- idle start-up passes and housekeeping --------------------------------------------------------------------

void CCantixDlgCore::OnIdle() {
  // One step for each call, so the start-up work is spread over several idle moments and does not
  // hold up the window. Calls after the fourth only raise the counter.
  switch (++m_nIdlePass) {
    case 1:
      m_services->CreateTheMainMenu();
      GetNimboConfigData();
      break;
    case 2:
      m_services->StartHelperWindows();
      break;
    case 3:
      m_services->SendUpdateCheck();
      break;
    case 4:
      m_services->StartCacheCleaning();
      break;
    default:
      break;
  }
}

void CCantixDlgCore::GetNimboConfigData() {
  StatusConfigMap config;
  CantixDataMgr::GetInstance()->Helper().LoadNimboConfigData(config);
  m_pStatusMgrHost = StatusMgr();
  if (!m_pStatusMgrHost) {
    DLG_ASSERT("m_pStatusMgrHost");
    return;
  }
  // Handed to the status manager first, because the version below is read back from it.
  m_pStatusMgrHost->put_ConfigMap(config);
  std::string version;
  // Without a version there is nothing to compare with, so the cookie is cleared as a precaution.
  if (FAILED(m_pStatusMgrHost->get_ConfigValue("VocoraVersion", "Version", &version))) {
    m_services->ClearConfigCookie();
    return;
  }
  // The stored version is the older one, so the client has been updated since the configuration
  // was written, and the cookie that belongs to the old version is dropped.
  if (melodex::CompareVersion(FromUtf8(version), CString(melodex::GetVersionValue().c_str())) < 0) {
    WriteLog(kLogInfo, L"CCantixDlg::GetNimboConfigData 版本更新，清空霓波cookie.");
    m_services->ClearConfigCookie();
  }
}

HRESULT CCantixDlgCore::OnUpdateCgiCompleted(DWORD dwCgiRet) {
  WriteLog(kLogInfo, L"CCantixDlg::OnUpdateCgiCompleted()");
  // Here the code is the result of the request itself; the kind of update is read only after it
  // succeeded.
  if (dwCgiRet != 0) {
    WriteLog(kLogError, L"CCantixUpDlg::OnZLDLUpdateCgiCompleted(), dwCgiRet = %d", int(dwCgiRet));
    return E_FAIL;
  }
  m_iUpdateType = m_services->UpdateType();
  WriteLog(kLogInfo, L"CCantixDlg::OnUpdateCgiCompleted(), m_iUpdateType = %d", m_iUpdateType);
  if (m_iUpdateType == 2) {
    WriteLog(kLogInfo, L"CCantixDlg::OnUpdateCgiCompleted() force update");
    // Type 2 starts the upgrade before the message and leaves no choice. Type 1 asks first and
    // passes 0 instead of 1, and only an answer of 1 starts it.
    m_services->CallAppUpgrade(1);
    m_services->MessageBox(L"Vocora后台更新中，下次启动时将自动为您升级到最新版本", L"提示", 0, L"知道了");
  } else if (m_iUpdateType == 1) {
    WriteLog(kLogInfo, L"CCantixDlg::OnUpdateCgiCompleted() custom update");
    if (m_services->MessageBox(L"发现新版本，是否立即更新？", L"Vocora", 1, L"更新") == 1)
      m_services->CallAppUpgrade(0);
  }
  return S_OK;
}

std::vector<CCantixDlgCore::CacheFolder> CCantixDlgCore::CacheFolders() {
  const CString cache(CCachePathMgr::Instance().GetCachePath().c_str());
  // The limits are bytes: 0x80000000 is 2 GiB for the temp and resource folders, 0x40000000 is 1
  // GiB for the logs. The last field is a piece of text the path has to contain before the folder
  // may be emptied.
  return {{CString(CCachePathMgr::Instance().GetCantixTempPath().c_str()), 0x80000000ull, L"Temp"},
          {cache + L"Log", 0x40000000ull, L"Log"},
          {cache + L"VocoraDL/Res", 0x80000000ull, L"Res"}};
}

// Measuring and erasing are passed in as functions, so the choice of folders can be run without
// touching the disk. Returns how many folders were emptied.
int CCantixDlgCore::CleanCacheFolders(const std::vector<CacheFolder>& folders,
                                      ULONGLONG (*sizeOf)(const CString&),
                                      int (*erase)(const CString&)) {
  int emptied = 0;
  for (const CacheFolder& folder : folders) {
    // Measured and logged for each folder, also for those that stay below their limit.
    const ULONGLONG size = sizeOf(folder.path);
    WriteLog(kLogInfo, L"CCantixDlg::CleanTempDir(), %s size = %llu", folder.part, size);
    // A cache root the user chose elsewhere is never emptied.
    if (size >= folder.limit && folder.path.Find(L"VocoraCache") >= 0 && folder.path.Find(folder.part) >= 0) {
      erase(folder.path);
      ++emptied;
    }
  }
  return emptied;
}

void CCantixDlgCore::CleanTempDir() {
  WriteLog(kLogInfo, L"CCantixDlg::CleanTempDir(), i64TempDirMax = %llu, i64LogDirMax = %llu, i64CompetesDirMax = %llu",
           0x80000000ull, 0x40000000ull, 0x80000000ull);
  const std::vector<CacheFolder> folders = CacheFolders();
  // Both lambdas capture nothing, which lets them convert to the plain function pointers asked
  // for. This method is static and runs on the worker thread, so it uses no state of the window.
  CleanCacheFolders(
      folders, [](const CString& path) { return GetFolderSize(path); },
      [](const CString& path) { return DeleteFilesInTree(path); });
  WriteLog(kLogInfo, L"CCantixDlg::CleanTempDir(), No need to clean, strDir = %s", folders[0].path.GetString());
}

// ---- work detail ----------------------------------------------------------------------------------------------

HRESULT CCantixDlgCore::OnOutputInfoCompete(OutputInfo* pOutputInfo, long lError) {
  if (!pOutputInfo) {
    DLG_ASSERT("pOutputInfo");
    return E_FAIL;
  }
  // Any one of the four values marks a failure: lError comes with the message, the others from the
  // reply.
  if (lError != 0 || pOutputInfo->nResult != 0 || pOutputInfo->nCode != 0 || pOutputInfo->nSubCode != 0) {
    WriteLog(kLogError, L"CCantixDlg::OnOutputInfoCompete(), lError = %d", int(lError));
    WriteLog(kLogError, L"CCantixDlg::OnOutputInfoCompete(), iRet = %d", pOutputInfo->nResult);
    WriteLog(kLogError, L"CCantixDlg::OnOutputInfoCompete(), iCode = %d", pOutputInfo->nCode);
    WriteLog(kLogError, L"CCantixDlg::OnOutputInfoCompete(), iSubCode = %d", pOutputInfo->nSubCode);
    const wchar_t* text = pOutputInfo->nSubCode == 1000 ? L"获取作品信息失败, 请尝试重新登录" : L"获取作品信息失败";
    // An answer of 1 asks for the same work again through its share id; declining ends with
    // E_FAIL.
    if (m_services->MessageBox(text, L"错误", 1, L"") == 1) {
      OnWebPlayOutput(FALSE, m_strShareID, L"");
      return S_OK;
    }
    return E_FAIL;
  }
  // The user may have chosen another work while the request was under way. Only the reply for the
  // share id wanted now is accepted, so an old one does not replace the newer work's details.
  if (pOutputInfo->strShareId != m_strShareID) {
    WriteLog(kLogInfo, L"Want to Play [%s], Recevie [%s], not the Same ShareID, Do not Play!", m_strShareID.GetString(),
             pOutputInfo->strShareId.GetString());
    return E_FAIL;
  }
  m_bLocalPlay = FALSE;
  m_stWorkInfo = *pOutputInfo;
  if (m_pStatusMgrHost) {
    UserLoginInfo login;
    m_pStatusMgrHost->get_UserLoginInfo(&login);
    // Tells the user's own work (276) from somebody else's (277); the work's uid is compared with
    // the login's muid.
    m_services->ReportAction(L"301", pOutputInfo->strUid == login.strMuid ? L"276" : L"277", L"");
  }
  return S_OK;
}

HRESULT CCantixDlgCore::OnOutputAvatarCompete(const OutputFileInfo* pInfo) {
  if (!pInfo) {
    DLG_ASSERT("pstOutputAvatarInfo");
    return E_FAIL;
  }
  // Only the outcome is checked and logged; the avatar file itself is not opened here.
  if (pInfo->nResult != 0) {
    WriteLog(kLogError, L"CCantixDlg::OnOutputAvatarCompete(), iRet = %d", pInfo->nResult);
    WriteLog(kLogError, L"CCantixDlg::OnOutputAvatarCompete(), strPath = %s", pInfo->strPath.GetString());
    return E_FAIL;
  }
  if (pInfo->strPath.IsEmpty()) {
    WriteLog(kLogError, L"CCantixDlg::OnOutputAvatarCompete(), strFilePath.IsEmpty");
    return E_FAIL;
  }
  return S_OK;
}

// ---- log bundles --------------------------------------------------------------------------------------------

namespace {

// A file that exists (not a folder), with its find record.
bool FindRegularFile(const CString& path, WIN32_FIND_DATAW* data) {
  // The path is used as a search pattern, which also yields size and dates without opening the
  // file. The handle is closed at once, since only the first match counts.
  HANDLE find = FindFirstFileW(path.GetString(), data);
  if (find == INVALID_HANDLE_VALUE)
    return false;
  FindClose(find);
  return !(data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

ULONGLONG SizeOf(const WIN32_FIND_DATAW& data) {
  // The size comes in two 32-bit halves: a high part of 1 and a low part of 0 mean 4 GiB. The cast
  // before the shift is needed, as shifting a 32-bit value by 32 is not defined.
  return (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

CString DayText(const SYSTEMTIME& day, const wchar_t* format) {
  CString text;
  // The format has to take year, month and day in this order, as three integers.
  text.Format(format, day.wYear, day.wMonth, day.wDay);
  return text;
}

// The files of one bundle and their bytes, kept under the bundle's bound.
struct Bundle {
  std::vector<CString> files;
  ULONGLONG total = 0;
  bool Fits(const CString& path, ULONGLONG size) const {
    // Subtracts from the bound instead of adding to the total, so a huge size cannot overflow the
    // sum. This relies on total staying within the bound, which holds because files are added only
    // after this test.
    if (size <= CCantixDlgCore::kMaxLogBundleBytes - total)
      return true;
    WriteLog(kLogError, L"CCantixDlg::UploadVocoraLog(), %s left out: %llu bytes", path.GetString(), size);
    return false;
  }
  // An SDK log of a day: "%s<name>%s.log" with "_%4d%02d%02d".
  bool AddSdkLog(const CString& folder, const wchar_t* name, const SYSTEMTIME& day) {
    // For 5 March 2024 and "XAVSDK" this gives "XAVSDK_20240305.log" in the log folder. False
    // means the file is missing or does not fit, and StuckLogFiles then tries the day before.
    const CString path = folder + name + DayText(day, L"_%4d%02d%02d") + L".log";
    WIN32_FIND_DATAW data;
    if (!FindRegularFile(path, &data) || !Fits(path, SizeOf(data)))
      return false;
    files.push_back(path);
    total += SizeOf(data);
    return true;
  }
};

// Copies a file into the open zip entry in 10240-byte pieces; 0, errno of the open, 8 or the zip's error.
int CompressOneFile(void* zip, const CString& path) {
  // Allocated without exceptions, so a lack of memory becomes the return value 8 and the caller
  // can still close the zip.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[10240]);
  if (!buffer) {
    WriteLog(kLogError, L"CompressOneFile: not enough memory.");
    return 8;
  }
  FILE* in = _wfopen(path.GetString(), L"rb");
  if (!in) {
    // The result must not be 0 when the open failed, as the caller would take that for success;
    // ENOENT stands in when errno was not set.
    const int error = errno ? errno : ENOENT;
    WriteLog(kLogError, L"CompressOneFile:CAN'T open %s.", path.GetString());
    return error;
  }
  int error = 0;
  // A log that grows while it is zipped is cut at the bundle's bound.
  ULONGLONG copied = 0;
  size_t n;
  // The bound is tested before each read, so at most one piece of 10240 bytes goes beyond it.
  while (copied < CCantixDlgCore::kMaxLogBundleBytes && (n = fread(buffer.get(), 1, 10240, in)) > 0) {
    error = melodex::ZipWriteInFileInZipCommon(zip, buffer.get(), unsigned(n));
    if (error < 0) {
      WriteLog(kLogError, L"zipWriteInFileInZip faied with return err: %d.", error);
      break;
    }
    copied += n;
  }
  fclose(in);
  return error;
}

}  // namespace

SYSTEMTIME CCantixDlgCore::LocalTimeOf(time_t when) {
  // The C library counts years from 1900 and months from 0, while SYSTEMTIME holds the full year
  // and months from 1. The day of the week and the milliseconds stay 0.
  std::tm parts{};
  localtime_r(&when, &parts);
  SYSTEMTIME day{};
  day.wYear = WORD(parts.tm_year + 1900);
  day.wMonth = WORD(parts.tm_mon + 1);
  day.wDay = WORD(parts.tm_mday);
  day.wHour = WORD(parts.tm_hour);
  day.wMinute = WORD(parts.tm_min);
  day.wSecond = WORD(parts.tm_sec);
  return day;
}

CString CCantixDlgCore::LogFolder() {
  // Ends with a slash, which the callers rely on when they append file names directly.
  return CString((CCachePathMgr::Instance().GetCachePath() + L"Log/Vocora/").c_str());
}

// Collects the logs of one day: the two SDK logs first, then the client's own, newest first. The
// SDK logs count towards the same total, so large ones leave less room for the others.
std::vector<CString> CCantixDlgCore::DayLogFiles(const CString& folder, const SYSTEMTIME& day) {
  Bundle bundle;
  if (bundle.AddSdkLog(folder, L"XAVSDK", day))
    WriteLog(kLogInfo, L"CCantixDlg::UploadVocoraLog(), avsdklog = %s", bundle.files.back().GetString());
  if (bundle.AddSdkLog(folder, L"IMSDK", day))
    WriteLog(kLogInfo, L"CCantixDlg::UploadVocoraLog(), imsdklog = %s", bundle.files.back().GetString());
  std::vector<WIN32_FIND_DATAW> kept;
  // The date stands in the middle of the name, so the pattern finds all files of that day,
  // whatever follows the date.
  const CString pattern = folder + L"Vocora*" + DayText(day, L"%4d%02d%02d") + L"*.log";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.GetString(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        continue;
      // A file that is too large by itself is passed over and the search goes on, so smaller ones
      // after it still get in. The continue jumps to the loop condition, which fetches the next
      // file.
      if (!bundle.Fits(folder + data.cFileName, SizeOf(data)))
        continue;
      kept.push_back(data);
      // The loop ends once the total has gone beyond the day's budget, so the last file taken may
      // exceed it; the larger bound in Fits is still kept.
      bundle.total += SizeOf(data);
    } while (bundle.total <= kDayLogBudget && FindNextFileW(find, &data));
    FindClose(find);
  }
  // Sorted by creation time, with the two halves of the file time joined to one number for the
  // comparison. The search itself promises no useful order.
  std::stable_sort(kept.begin(), kept.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
    auto ticks = [](const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return ticks(a.ftCreationTime) > ticks(b.ftCreationTime);
  });
  for (const WIN32_FIND_DATAW& file : kept)
    bundle.files.push_back(folder + file.cFileName);
  return bundle.files;
}

std::vector<CString> CCantixDlgCore::StuckLogFiles(const CString& folder,
                                                   const CString& memLog,
                                                   const SYSTEMTIME& today,
                                                   const SYSTEMTIME& yesterday) {
  Bundle bundle;
  WIN32_FIND_DATAW data;
  // The exported memory log goes in first, so it gets its room before the larger SDK logs are
  // considered.
  if (!memLog.IsEmpty() && FindRegularFile(memLog, &data) && bundle.Fits(memLog, SizeOf(data))) {
    bundle.files.push_back(memLog);
    bundle.total += SizeOf(data);
  }
  for (const wchar_t* name : {L"XAVSDK", L"IMSDK"}) {
    const SYSTEMTIME* day = &today;
    // Shortly after midnight, or if an SDK has not written yet, today's file can be missing;
    // yesterday's is taken then, so the bundle still shows what came before the hang.
    if (!bundle.AddSdkLog(folder, name, today)) {
      day = &yesterday;
      bundle.AddSdkLog(folder, name, yesterday);
    }
    WriteLog(kLogInfo,
             name[0] == L'X' ? L"CCantixDlg::UploadVocoraLog(), avsdklog = %s"
                             : L"CCantixDlg::UploadVocoraLog(), imsdklog = %s",
             (folder + name + DayText(*day, L"_%4d%02d%02d") + L".log").GetString());
  }
  return bundle.files;
}

int CCantixDlgCore::ZipLogFiles(CString* pFolderInOut,
                                const std::vector<CString>& files,
                                const CString& muid,
                                const SYSTEMTIME& now) {
  // The parameter has two roles: it comes in as the folder and goes out as the full path of the
  // zip. The folder is copied first because it is needed for the entry names below.
  const CString folder = *pFolderInOut;
  CString stamp;
  // Digits with leading zeros give a fixed width: 5 March 2024, 14:07:09 becomes "20240305140709",
  // and the zip is named muid, underscore, stamp.
  stamp.Format(L"%04d%02d%02d%02d%02d%02d", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  *pFolderInOut = folder + muid + L"_" + stamp + L".zip";
  // The log folder is made with the first log file; a client that has written none yet still gets its zip.
  SHCreateDirectoryExW(nullptr, folder.GetString(), nullptr);
  // Paths are UTF-8 on this system.
  void* zip = melodex::ZipOpenCommon(win::WideToUtf8(pFolderInOut->GetString()).c_str(), 0);
  if (!zip) {
    WriteLog(kLogError, L"CCantixDlg::ZipLogFiles(), cannot make %s", pFolderInOut->GetString());
    return ZIP_ERRNO;
  }
  int error = 0;
  for (const CString& path : files) {
    zip_fileinfo info{};
    WIN32_FIND_DATAW data;
    FILETIME local;
    SYSTEMTIME written;
    if (FindRegularFile(path, &data) && FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) &&
        FileTimeToSystemTime(&local, &written)) {
      // The zip library counts months from 0, so 1 is taken off. If the file or its time cannot be
      // read, the date stays zero and the entry is made without one.
      info.tmz_date = {written.wSecond, written.wMinute,     written.wHour,
                       written.wDay,    written.wMonth - 1u, written.wYear};
    }
    // Entries are named relative to the log folder, so the zip does not carry the user's full
    // paths. A file from elsewhere, as the memory log may be, keeps its path.
    const CString name = path.Find(folder) == 0 ? path.Mid(folder.GetLength()) : path;
    error = melodex::ZipOpenNewFileInZipCommon(zip, win::WideToMultiByte(name.GetString(), CP_THREAD_ACP).c_str(),
                                               &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9);
    if (error != ZIP_OK) {
      WriteLog(kLogError, L"zipOpenNewFileInZip failed with return value %d.", error);
      // The first failure ends the bundle; files already added stay in it.
      break;
    }
    error = CompressOneFile(zip, path);
    if (error != 0)
      break;
  }
  // Closed on the error paths too, because the zip's directory is written only at the end and the
  // partial bundle would otherwise be unreadable.
  melodex::ZipCloseCommon(zip, nullptr);
  return error;
}

void CCantixDlgCore::UploadVocoraLog(int nDaysBack, const CString& muid, const Services::LogBundleSink& sink) {
  const CString folder = LogFolder();
  // A day is taken as 86400 seconds: 2 days back is the present moment less 172800 seconds, turned
  // into local time afterwards.
  const SYSTEMTIME day = LocalTimeOf(time(nullptr) - time_t(nDaysBack) * 86400);
  // The memory log holds the running session, so it is written out only when today's log is
  // wanted, and before the files are collected.
  if (nDaysBack == 0) {
    CString memLog;
    melodex::ExportMemLog(memLog);
  }
  const std::vector<CString> files = DayLogFiles(folder, day);
  CString zip = folder;
  ZipLogFiles(&zip, files, muid, LocalTimeOf(time(nullptr)));
  // The zip goes out whatever zipping gave: a partial bundle still helps.
  sink(zip, 0);
}

void CCantixDlgCore::UploadVocoraLogStuck(BOOL bStuck, const CString& muid, const Services::LogBundleSink& sink) {
  CString memLog;
  melodex::ExportMemLog(memLog);
  const CString folder = LogFolder();
  const time_t now = time(nullptr);
  // Today and yesterday come from the same reading of the clock, so they stay one day apart even
  // if midnight passes during the export.
  const std::vector<CString> files = StuckLogFiles(folder, memLog, LocalTimeOf(now), LocalTimeOf(now - 86400));
  CString zip = folder;
  // The result is not looked at: the path is handed to the sink in the same way as in
  // UploadVocoraLog.
  ZipLogFiles(&zip, files, muid, LocalTimeOf(now));
  sink(zip, bStuck ? 1 : 0);
}

// ---- shutdown -----------------------------------------------------------------------------------------------

void CCantixDlgCore::ShutdownPages() {
  // Makes the shutdown run once, even when it is asked for from more than one place.
  if (m_destroyed)
    return;
  m_destroyed = true;
  if (m_searchBox)
    m_searchBox->Destroy();
  m_strGuestRoomID.Empty();
  m_services->KillTimer(TIMER_DELAY_LOAD);
  m_services->KillTimer(TIMER_NAVIGATOR_HOVER);
  // The frames are destroyed before the map releases them, so the browser windows go first and
  // their objects after.
  for (auto& [tab, frame] : m_mapWebFrame)
    if (frame)
      frame->Destroy();
  m_mapWebFrame.clear();
  if (!m_pStatusMgrHost) {
    DLG_ASSERT("m_pStatusMgrHost");
    return;
  }
  // Saved after the pages are gone, so a page command can no longer change the data behind the
  // save.
  m_pStatusMgrHost->SaveData();
  CantixDataMgr::GetInstance()->SaveData();
}

// Starts the end of the client: pages and data are closed at once, while quitting waits 300 ms for
// the exit timer, whose tick calls Destroy. The main window has to live until then, because it
// receives the tick.
void CCantixDlgCore::WindowDestroy() {
  ShutdownPages();
  CTalloReport::GetInstance()->Stop();
  const bool armed = m_services->ArmTimer(TIMER_EXIT, 300, L"CCantixDlg::OnTimer");
  WriteLog(kLogInfo, L"CCantixDlg::WindowDestroy(), iRet = %d", armed ? 1 : 0);
}

void CCantixDlgCore::Destroy() {
  WriteLog(kLogInfo, L"CCantixDlg::Destroy()");
  m_services->PostQuit(0);
}

BOOL CCantixDlgCore::OnEnvironmentHotKey(WPARAM key) {
  // The high bit of GetKeyState tells that Ctrl is down. FALSE leaves the key to the normal
  // handling.
  if (!(GetKeyState(VK_CONTROL) & 0x8000) || key != VK_F2)
    return FALSE;
  CXAVSDKWrapper* wrapper = CXAVSDKWrapper::GetInstance();
  // Only environment 1 switches to 0; every other value switches to 1.
  const int next = wrapper->GetEnvironment() == 1 ? 0 : 1;
  const auto name = [](int environment) { return environment == 1 ? L"正式环境账号" : L"体验环境账号"; };
  CString text;
  // With the environment at 1, next is 0 and 1 - next names the current one, so the text tells
  // both before the user decides.
  text.Format(L"当前环境为 %s, 将要切换为 %s", name(1 - next), name(next));
  if (m_services->MessageBox(text, L"切换环境", 1, L"") == 1)
    wrapper->SetEnvironment(next);
  // The key counts as used even if the user declines the switch.
  return TRUE;
}
