/*
 * Turns the login page's commands and the client's login messages into a stored login. ScanLogin
 * is parsed into a heap record and posted as WM_LOGIN_POST_MAIN; HandleUserMsg stores it with the
 * status manager, then either finds the web key still valid or requests one, which arrives as
 * WM_ON_GET_LOGIN_WEBKEY. Both ways end with message 10076 to the owner. A kick-off replaces the
 * stored login with a blank one. Windows, messages, the player and the clock are reached through
 * the Services object given to the constructor.
 */
#include <windows/CantixAppScanLoginCore.h>
#include <LiveShow/CXAVSDKWrapper.h>

#include <json/json.h>

#include <cerrno>
#include <cstdlib>

#include <CantixAVCapture/ICantixPlayer.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/StrConv.h>
#include <CantixHBWrapper/Browser/IECompProxy.h>
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <FaultTrap/FaultTrap.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/ClientWindows.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <protocol/ProtocolRecords.h>
#include <protocol/ProtocolText.h>
#include <upload/NIMBOLogin.h>
#include <win/thread.h>
#include <win/window.h>

#include "CantixInterface_Common.h"
#include "report/CReportLoginWeb.h"

namespace {

using melodex::kLogError;
using melodex::kLogInfo;
using melodex::WriteLog;

// 0 production, 1 experience, 2 development; only the login window reads or writes it.
int g_environment = 0;

// The text becomes part of the format string, so it must hold no percent sign.
void LogAssert(int line, const wchar_t* what) {
  std::wstring format = L"Assert failed!! File:%s, line:%d, operation:";
  format += what;
  WriteLog(kLogError, format.c_str(), L"windows\\CantixAppScanLogin", line);
}

IStatusMgrHost* StatusMgr() {
  return static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
}

CString FromUtf8(const std::string& text) {
  CStringW out;
  Utf8ToCStringW(int(text.size()), out, text.c_str());
  return out;
}

// Answers a shared null value when the parent is no object, so lookups can be chained: without
// "cmd", its "subcmd" is null too and the text read from that is empty.
const Json::Value& Member(const Json::Value& object, const char* key) {
  static const Json::Value nothing;
  return object.isObject() ? object[key] : nothing;
}

// The lenient reader for the command's envelope: a number gives empty text, as an absent field
// does.
CString Text(const Json::Value& object, const char* key) {
  const Json::Value& v = Member(object, key);
  return v.isString() ? FromUtf8(v.asString()) : CString();
}

// A text field of the login: absent is empty, any other type is a JSON error of the command.
CString LoginText(const Json::Value& object, const char* key) {
  const Json::Value& v = Member(object, key);
  if (!v.isNull() && !v.isString())
    throw Json::LogicError("not a text");
  return Text(object, key);
}

// The fields without which there is no login to store: the user, the open login and its key.
void RequireLoginFields(const Json::Value& data) {
  // An explicit null counts as missing. Data that is no object fails on the first key, before the
  // direct lookup of "userinfo" below.
  for (const char* key : {"opentype", "openid", "openkey", "uid", "muid", "userinfo"})
    if (Member(data, key).isNull())
      throw Json::LogicError("missing field");
  if (!data["userinfo"].isObject() || Member(data["userinfo"], "login_uid").isNull())
    throw Json::LogicError("missing field");
}

// Digits sent as text; text that is not a whole number is a JSON error, not a zero.
long long WholeNumber(const char* text) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  const long long n = std::strtoll(text, &end, 10);
  // "12" passes; "12a" stops at the a, empty text leaves end at the start, and twenty nines set
  // ERANGE.
  if (end == text || *end != '\0' || errno == ERANGE)
    throw Json::LogicError("not an integer");
  return n;
}

// Integers the page may send as numbers or digits; anything else is a JSON error of the command.
int Integer(const Json::Value& object, const char* key) {
  // An absent field is 0, so required fields have to be checked beforehand. A number outside the
  // int range makes asInt throw, which ends in the same catch as the other errors.
  const Json::Value& v = Member(object, key);
  if (v.isNull())
    return 0;
  if (v.isIntegral())
    return v.asInt();
  if (v.isString())
    return int(WholeNumber(v.asCString()));
  throw Json::LogicError("not an integer");
}

// The 64-bit form, for uid and m_uin. Decimal turns them back to text, so digits sent as "007" are
// stored as "7".
long long Integer64(const Json::Value& object, const char* key) {
  const Json::Value& v = Member(object, key);
  if (v.isNull())
    return 0;
  if (v.isIntegral())
    return v.asInt64();
  if (v.isString())
    return WholeNumber(v.asCString());
  throw Json::LogicError("not an integer");
}

CString Decimal(long long n) {
  CString text;
  text.Format(L"%lld", n);
  return text;
}

}  // namespace

// Negative identifiers are refused before the comparison, so with this default no page command is
// accepted.
int CCantixAppScanLoginCore::Services::FrameIdentifier() {
  return -1;
}
void CCantixAppScanLoginCore::Services::ReloadPage(int) {}
void CCantixAppScanLoginCore::Services::CallPageCallback(int identifier,
                                                         const CString& callback,
                                                         const CString& answer) {
  CIECompProxy::SpecialBrowserCallJS(identifier, callback, answer);
}
unsigned CCantixAppScanLoginCore::Services::MessageBox(const CString& text,
                                                       const CString& caption,
                                                       const CString& button) {
  return HBMessageBox(nullptr, text, caption, 0, L"", L"", button, -1);
}
void CCantixAppScanLoginCore::Services::PostToSelf(UINT, WPARAM, LPARAM) {}
void CCantixAppScanLoginCore::Services::PostToOwner(UINT msg) {
  if (HWND main = ClientWindows::GetMainWnd())
    PostMessageW(main, msg, 0, 0);
}
void CCantixAppScanLoginCore::Services::RequestWebKey(const CString&, const CString&, const CString&) {}
void CCantixAppScanLoginCore::Services::StopPlayer() {
  if (ICantixPlayer* player = GlobalCommonClass::GetInstance()->GetGlobalPlayer())
    player->Stop();
}
void CCantixAppScanLoginCore::Services::SetEnvironment(int environment) {
  CXAVSDKWrapper::GetInstance()->SetEnvironment(environment);
}
DWORD CCantixAppScanLoginCore::Services::TickCount() {
  return GetTickCount();
}
void CCantixAppScanLoginCore::Services::ReportLoginStage(int stage) {
  CReportLoginWeb::GetInstance()->ReportScanLoginPageStart(stage);
}

// A null argument selects the default services. The status manager may be missing this early; the
// message handlers that store something look it up again.
CCantixAppScanLoginCore::CCantixAppScanLoginCore(std::unique_ptr<Services> services)
    : m_services(services ? std::move(services) : std::make_unique<Services>()), m_pStatusMgrHost(StatusMgr()) {}

CCantixAppScanLoginCore::~CCantixAppScanLoginCore() = default;

int CCantixAppScanLoginCore::Environment() {
  return g_environment;
}

int CCantixAppScanLoginCore::OnHBHostEvent(long eventId, void* data) {
  if (eventId != HBEVT_FAKE_ASYNC_CMD)
    return 0;
  // A missing manager is only logged: parsing a command does not use it.
  if (!m_pStatusMgrHost)
    LogAssert(__LINE__, L"pStatusMgrHost");
  return DealWebFakeAsyncJsonInfo(static_cast<const HBHostXmlCmd*>(data));
}

BOOL CCantixAppScanLoginCore::DealWebFakeAsyncJsonInfo(const HBHostXmlCmd* payload) {
  if (!payload)
    return FALSE;
  if (payload->nIdentifier < 0) {
    WriteLog(kLogError, L"CCantixAppScanLoginDlg::DealWebFakeAsyncJsonInfo(), xmlCmd is wrong, nIdentifier = %d",
             payload->nIdentifier);
    WriteLog(kLogError, L"CCantixAppScanLoginDlg::DealWebFakeAsyncJsonInfo(), xmlCmd is wrong, strXmlCmd = %s",
             payload->strXmlCmd.GetString());
    return FALSE;
  }
  // A well-formed command of another frame is declined without a log entry.
  if (payload->nIdentifier != m_services->FrameIdentifier())
    return FALSE;
  CString callback;
  if (!DealWebJsonInfo(&payload->strXmlCmd, &callback))
    return FALSE;
  if (callback.IsEmpty()) {
    WriteLog(kLogError, L"Web Doesnot give callback!");
    return TRUE;
  }
  // The answer is empty: the callback tells the page that the command was taken, not how the login
  // went.
  m_services->CallPageCallback(payload->nIdentifier, callback, L"");
  return TRUE;
}

// True means the command was taken and its callback is due, not that a login succeeded. The
// callback is filled before the subcommand is checked, so its content counts only when the result
// is true.
bool CCantixAppScanLoginCore::DealWebJsonInfo(const CString* text, CString* callback) {
  if (!text) {
    LogAssert(__LINE__, L"pParam");
    return false;
  }
  if (!callback) {
    LogAssert(__LINE__, L"pStrCallBack");
    return false;
  }
  WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::DealWebJsonInfo(), strWebJson = %s", text->GetString());
  // Empty text counts as taken but leaves the callback empty, which the caller logs.
  if (text->IsEmpty())
    return true;
  WriteLog(kLogInfo, L"CCantixAppScanLoginDlg ParseJson------- [%s]", text->GetString());
  Json::Value root;
  if (!ZL::StringToJson(CStringWToUtf8(*text), root) || !root.isObject())
    return false;
  const Json::Value& cmd = Member(root, "cmd");
  // The value is compared as text, so a numeric 1074 is not recognised.
  if (Text(cmd, "value") != L"1074")
    return false;
  const Json::Value& subcmd = Member(cmd, "subcmd");
  *callback = Text(subcmd, "callback");
  const CString name = Text(subcmd, "value");
  WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::DealWebJsonInfo strSubCMD = %s", name.GetString());
  const Json::Value& data = Member(subcmd, "data");
  if (name == L"PushUserInfo") {
    CString code = Text(data, "code");
    WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::DealWebJsonInfo(), code = %s", code.GetString());
    // A code made of spaces alone counts as missing.
    code.Trim(L' ');
    if (code.IsEmpty()) {
      m_services->MessageBox(L"登录失败，请重新扫码登录！", L"提示", L"");
      // The flag is read after the box, since the window may begin to close while the box is up.
      if (!m_bClosing)
        m_services->ReloadPage(0);
      return false;
    }
    // A code is just reported as stage 5; the login record itself comes with ScanLogin.
    m_services->ReportLoginStage(5);
    WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::DealWebJsonInfo(), LOGINTYPE_VOCORA_SCAN_LOGIN");
    return true;
  }
  if (name == L"CloseLoginWindow")
    return true;
  if (name != L"ScanLogin")
    return false;
  WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::DealWebJsonInfo(), ScanLogin");
  auto login = std::make_unique<UserLoginInfo>();
  try {
    // This check runs first because the readers below turn absent fields into empty text or 0
    // without complaint.
    RequireLoginFields(data);
    const Json::Value& user = Member(data, "userinfo");
    login->nOpenType = Integer(data, "opentype");
    login->strOpenId = LoginText(data, "openid");
    login->strOpenKey = LoginText(data, "openkey");
    login->strUid = Decimal(Integer64(data, "uid"));
    login->strMuid = LoginText(data, "muid");
    login->strHead = LoginText(user, "head");
    login->strLevelName = LoginText(user, "level_name");
    login->strLoginUid = LoginText(user, "login_uid");
    // The full nick is taken after the entities are decoded but before StripEmTags, the plain nick
    // after both, so the order of these calls decides what each holds.
    CString nick = LoginText(user, "nick");
    ConvertHtmlEntities(nick, FALSE);
    login->strFullNick = nick;
    StripEmTags(nick);
    login->strNick = nick;
    login->m_uin = Decimal(Integer64(user, "m_uin"));
    login->strClientIP = LoginText(user, "client_ip");
    login->nSignedAnchor = Integer(user, "signed_anchor");
    login->strAuthValue = Decimal(Integer(user, "auth_value"));
    login->nIsAnchor = Integer(user, "is_anchor");
    login->nGreenLevel = Integer(user, "green_level");
    login->nIsGreen = Integer(user, "is_green");
    login->nIsSuper = Integer(user, "is_super");
    login->nIsYear = Integer(user, "is_year");
    login->nLevel = Integer(user, "level");
  } catch (const Json::Exception&) {
    // The half-filled record is freed and nothing is posted, yet the page still gets its callback.
    WriteLog(kLogError, L"CCantixAppScanLoginDlg::DealWebJsonInfo(), ScanLogin, parse exception");
    return true;
  }
  WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::DealWebJsonInfo(), nOpenType = %d", login->nOpenType);
  WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::DealWebJsonInfo(), strOpenID = %s", login->strOpenId.GetString());
  WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::DealWebJsonInfo(), client_ip = %s", login->strClientIP.GetString());
  WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::DealWebJsonInfo(), nIsAnchor = %d", login->nIsAnchor);
  WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::DealWebJsonInfo(), strNickName = %s", login->strNick.GetString());
  // Ownership travels in lParam: release gives the record up here, and the WM_LOGIN_POST_MAIN case
  // takes it into a unique_ptr again. PostToSelf therefore has to bring the message back to
  // HandleUserMsg exactly once.
  m_services->PostToSelf(WM_LOGIN_POST_MAIN, 0, reinterpret_cast<LPARAM>(login.release()));
  return true;
}

HRESULT CCantixAppScanLoginCore::HandleUserMsg(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case HBEVT_FAKE_ASYNC_CMD:
      // Answers 1 for a command that was taken and 0 otherwise, unlike the S_OK and E_FAIL of the
      // other cases.
      return DealWebFakeAsyncJsonInfo(reinterpret_cast<const HBHostXmlCmd*>(wParam));
    case WM_ON_LOGIN_KICKOFF: {
      WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::HandleUserMsg WM_ON_LOGIN_KICKOFF");
      if (m_bKickOffShown)
        return S_OK;
      m_services->StopPlayer();
      // Set before the box opens, so that a further kick-off arriving while it is up returns above
      // instead of opening a second one.
      m_bKickOffShown = true;
      m_services->MessageBox(L"您已经在其他终端上登录了Vocora，请重新登录。", L"提示", L"登录");
      if (m_bClosing)
        return S_OK;
      m_pStatusMgrHost = StatusMgr();
      if (!m_pStatusMgrHost) {
        LogAssert(__LINE__, L"pStatusMgrHost");
        return E_FAIL;
      }
      // The blank record also wipes the web key, so the next login finds none to keep.
      m_pStatusMgrHost->put_UserLoginInfo(UserLoginInfo());
      m_bKickOffShown = false;
      g_bNeedDefaultCookie = true;
      WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::HandleUserMsg WM_ON_LOGIN_KICKOFF Already show login wnd");
      return S_OK;
    }
    case WM_ON_UPLOAD_KICKOFF_ERR:
      WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::HandleUserMsg WM_ON_UPLOAD_KICKOFF_ERR");
      return S_OK;
    case WM_ON_GET_LOGIN_WEBKEY: {
      WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::HandleUserMsg(), WM_ON_GET_LOGIN_WEBKEY");
      // Taken over before the checks, so the early returns free it too.
      std::unique_ptr<LoginWebKeyInfo> info(reinterpret_cast<LoginWebKeyInfo*>(lParam));
      if (!info) {
        LogAssert(__LINE__, L"pLoginWebKeyInfo");
        return E_FAIL;
      }
      m_pStatusMgrHost = StatusMgr();
      if (!m_pStatusMgrHost)
        return E_FAIL;
      // The tick is stored together with the key's expiry and interval, so it is read when the key
      // arrives. Those two come as text, and _wtoi makes 0 of text without digits.
      const DWORD tick = m_services->TickCount();
      m_pStatusMgrHost->put_WebKey(info->strWebKey, ULONG(_wtoi(info->strExpireTime.GetString())),
                                   ULONG(_wtoi(info->strRequestInterval.GetString())), tick);
      UserLoginInfo stored;
      // Read back for the log line alone.
      m_pStatusMgrHost->get_UserLoginInfo(&stored);
      WriteLog(kLogInfo,
               L"CCantixAppScanLoginDlg::HandleUserMsg(), WM_ON_GET_LOGIN_WEBKEY, ulWebKeyExpireTime = %u, "
               L"ulWebKeyExpireRequestInterval = %u, ulLastWebKeyTick = %u",
               stored.ulWebKeyExpireTime, stored.ulWebKeyExpireRequestInterval, stored.ulLastWebKeyTick);
      m_services->PostToOwner(10076);
      return S_OK;
    }
    case WM_LOGIN_POST_MAIN: {
      // Takes over the record that ScanLogin released.
      std::unique_ptr<UserLoginInfo> received(reinterpret_cast<UserLoginInfo*>(lParam));
      if (!received) {
        LogAssert(__LINE__, L"pUserInfo");
        return E_FAIL;
      }
      WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::HandleUserMsg(), WM_LOGIN_POST_MAIN");
      m_pStatusMgrHost = StatusMgr();
      if (!m_pStatusMgrHost) {
        LogAssert(__LINE__, L"pStatusMgrHost");
        return E_FAIL;
      }
      UserLoginInfo login = *received;
      received.reset();
      // A web key belongs to its user: the same user signing in again keeps the key in hand.
      UserLoginInfo previous;
      m_pStatusMgrHost->get_UserLoginInfo(&previous);
      // The empty test matters: two logins without a muid would otherwise compare equal and share
      // a key.
      if (!login.strMuid.IsEmpty() && previous.strMuid == login.strMuid) {
        login.strWebKey = previous.strWebKey;
        login.ulWebKeyExpireTime = previous.ulWebKeyExpireTime;
        login.ulWebKeyExpireRequestInterval = previous.ulWebKeyExpireRequestInterval;
        login.ulLastWebKeyTick = previous.ulLastWebKeyTick;
      }
      // Stored after the key is merged in, because is_webkey_valid below asks the manager about
      // the stored login.
      m_pStatusMgrHost->put_UserLoginInfo(login);
      if (auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"))) {
        store->SetString(L"ServerReport_", L"ClientIP", login.strClientIP);
        store->Save();
      }
      SetExceptionMuid(login.strLoginUid);
      if (m_pStatusMgrHost->is_webkey_valid()) {
        WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::DealWebJsonInfo(), valid webkey exist");
        m_services->PostToOwner(10076);
      } else {
        WriteLog(kLogInfo, L"CCantixAppScanLoginDlg::DealWebJsonInfo(), webkey is invalid, GetLoginWebKey");
        // The owner is not told yet; that happens when the key arrives as WM_ON_GET_LOGIN_WEBKEY.
        m_services->RequestWebKey(login.strLoginUid, login.strOpenId, login.strOpenKey);
      }
      return S_OK;
    }
    default:
      return S_OK;
  }
}

void CCantixAppScanLoginCore::SwitchEnvironment() {
  static const wchar_t* const kNotices[] = {L"已切换到正式环境", L"已切换到体验环境", L"已切换到开发环境"};
  // Steps 0, 1, 2 and back to 0. The value also indexes the notices, so their order and number
  // must match the environments.
  g_environment = (g_environment + 1) % 3;
  m_services->SetEnvironment(g_environment);
  m_services->MessageBox(kNotices[g_environment], L"提示", L"");
}
