/*
 * Creates the process's single NimboSDK and turns its callbacks into stored login data, saved
 * configuration and messages to windows. After a login succeeds, push is registered with this
 * object as the callback, and didReceviedData decodes what arrives. Login results, relogin
 * requests and pushes of type 16 pass through NotifyListeners, which picks a window message and
 * posts every listener its own copy of the data. m_lock guards m_config, m_notice and m_listeners
 * wherever they are used here.
 */
#include <upload/NIMBOLogin.h>

#include <CantixCommon/Bce.h>
#include <CantixCommon/CUtil.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/ZLFileApi.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>

#include <string.h>

#include <atomic>

#include <win/text.h>
#include <win/window.h>

namespace {
// Read without the lock once set; g_sdkLock only serialises the creation.
std::atomic<NimboSDK*> g_sdk{nullptr};
CLock g_sdkLock;

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would never end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}
}  // namespace

// The environment counts only in the call that creates the SDK; later calls get the existing one
// whatever they pass. 1 and 2 select a debug server, other values keep the SDK's default.
NimboSDK* NIMBOLogin::GetSDK(int32_t environment) {
  if (NimboSDK* sdk = g_sdk.load())
    return sdk;
  CAutoLock hold(g_sdkLock);
  // Checked again under the lock, since another thread may have created the SDK while this one
  // waited.
  if (NimboSDK* sdk = g_sdk.load())
    return sdk;
  // Lives until the process ends: callers on any thread may still hold it.
  auto* sdk = new NimboSDK();
  AppInfo app;
  app.appId = 1000176;
  app.flag = 1;
  app.module = "driftbox";
  app.version = ZL::utf2a("Vocora_" + win::WideToUtf8(melodex::GetVersionValue()));
  app.qua = Replace(win::WideToUtf8(CUtil::GetQua()), "WIN", "VIZ");
  app.build = "BLD";
  sdk->init(app);
  // Stored only after init, so the check without the lock can't hand out an SDK that has not been
  // initialised.
  g_sdk.store(sdk);
  if (environment == 1)
    sdk->setDebugIP(kExperienceServer, 80);
  else if (environment == 2)
    sdk->setDebugIP(kDevelopmentServer, 80);
  return sdk;
}

NIMBOLogin::~NIMBOLogin() {
  CAutoLock hold(m_lock);
  m_config.clear();
  m_notice.clear();
  m_listeners.clear();
}

CString NIMBOLogin::Link(const wchar_t* action) {
  // The client's own link form, the one the link parser reads back.
  CString link(ZL::kNimboUrlPrefix);
  link += L"action=";
  link += action;
  return link;
}

// For login kind 2 the tokens go to the listeners as type 18 first; push registration then follows
// for every kind.
void NIMBOLogin::loginSucceed(const NimboLoginInfo& info) {
  if (m_loginKind == 2) {
    auto tag = [&](int32_t t) {
      // A tag the SDK left out becomes an empty string, so receivers find all four keys in the
      // map.
      auto found = info.find(t);
      return found == info.end() ? CString() : ZL::a2t(found->second);
    };
    NoticeMap tokens;
    tokens[L"chatterlyOpenID"] = tag(14);
    tokens[L"chatterlyRefreshToken"] = tag(15);
    tokens[L"chatterlyAccessToken"] = tag(39);
    tokens[L"chatterlyUserID"] = tag(3);
    NotifyListeners(18, tokens);
  }
  melodex::WriteLog(melodex::kLogInfo, L"NIMBOLogin::loginSucceed,登录nimbo成功");
  NimboSDK* sdk = GetSDK(m_environment);
  NimboPushInfo push{1, xp::strutf8(), xp::strutf8(), true, false};
  // Requires that a shared_ptr already owns this object.
  std::shared_ptr<NimboPushCallback> self = shared_from_this();
  sdk->registerPush(push, &self);
  sdk->setPushCallback(&self);
}

// NotifyListeners maps the "loginfail" link to kMsgLoginResult, the message a successful login
// sends too. Receivers have to tell the two apart by the map: tokens on success, an action on
// failure.
void NIMBOLogin::loginFail(const NimboError& error) {
  if (m_loginKind == 2)
    NotifyListeners(19, {{L"pc_url", Link(L"loginfail")}});
  melodex::WriteLog(melodex::kLogError, L"NIMBOLogin::loginFail,登录nimbo失败，错误码：%d", int(error.nimboCode));
}

void NIMBOLogin::logoutSucceed() { melodex::WriteLog(melodex::kLogInfo, L"NIMBOLogin::logoutSucceed,退出nimbo成功"); }

void NIMBOLogin::logoutFail(const NimboError& error) {
  melodex::WriteLog(melodex::kLogError, L"NIMBOLogin::logoutFail,退出nimbo失败，错误码：%d", int(error.nimboCode));
}

void NIMBOLogin::needReLogin() {
  melodex::WriteLog(melodex::kLogInfo, L"NIMBOLogin::needReLogin,需要重新登录");
  NotifyListeners(19, {{L"pc_url", Link(L"needRelogin")}});
}

void NIMBOLogin::accessTokenUpdated(const xp::strutf8& token) {
  melodex::WriteLog(melodex::kLogInfo, L"NIMBOLogin::accessTokenUpdated,更新TOKEN");
  auto* status =
      static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  if (status) {
    // Reads the whole record, changes the key and writes it back, so the other login fields
    // survive. RefreshLogin picks the new key up from there.
    UserLoginInfo login;
    status->get_UserLoginInfo(&login);
    login.strOpenKey = ZL::a2t(token.str());
    status->put_UserLoginInfo(login);
  }
  g_bNeedDefaultCookie = true;
}

void NIMBOLogin::getConfigSuccess() { melodex::WriteLog(melodex::kLogInfo, L"NIMBOLogin::getConfigSuccess"); }

void NIMBOLogin::didGetConfigDataSuccess(const NimboConfig& config) {
  melodex::WriteLog(melodex::kLogInfo, L"NIMBOLogin::didGetConfigDataSuccess");
  NimboConfig copy;
  {
    // The lock covers only the swap and the copy; the catalogue saves from the copy, so listeners'
    // notices need not wait for it. An empty configuration replaces m_config but is not saved.
    CAutoLock hold(m_lock);
    m_config = config;
    copy = m_config;
  }
  if (!copy.empty())
    if (CantixDataMgr* catalogue = CantixDataMgr::GetInstance())
      catalogue->Helper().SaveNimboConfigData(copy);
}

void NIMBOLogin::didReceviedData(const xp::strutf8& command, const std::string& data) {
  tarn::UniAttribute attr;
  attr.Decode(data.data(), data.size());
  const int32_t ret = attr.GetInt32("ret");
  // The payload is binary, so the log gets it as hex text.
  std::string hex = data;
  ZL::Encode16(hex);
  CString text;
  text.Format(L"接收push成功：cmd = %s, data length = %lu,data = %s", ZL::utf82t(command.str()).GetString(),
              static_cast<unsigned long>(data.size()), ZL::a2t(hex).GetString());
  melodex::WriteLog(melodex::kLogInfo, L"NIMBOLogin::didReceviedData，%s", text.GetString());
  NoticeMap map;
  CString msg;
  // The message is optional: a missing "msg" throws and is ignored. It is read before ret is
  // judged so that the failure log can include it.
  try {
    msg = ZL::utf82t(attr.GetString("msg"));
  } catch (const std::runtime_error&) {
  }
  if (!msg.IsEmpty())
    map[L"msg"] = msg;
  if (ret != 0) {
    melodex::WriteLog(melodex::kLogError, L"NIMBOLogin::didReceviedData，PUSH analyze failed!,%s", msg.GetString());
    return;
  }
  try {
    // These five keys are required; one that is missing throws and the push is dropped. Leaving
    // out an empty pc_url makes NotifyListeners send a plain notice.
    for (const char* key : {"date", "pc_url", "report_id", "click_id", "type"}) {
      CString value = ZL::a2t(attr.GetString(key));
      // An empty link is a notice without a link.
      if (!value.IsEmpty() || strcmp(key, "pc_url") != 0)
        map[ZL::a2t(key)] = value;
    }
  } catch (const std::runtime_error& e) {
    melodex::WriteLog(melodex::kLogError, L"NIMBOLogin::didReceviedData，%s", ZL::a2t(e.what()).GetString());
    return;
  }
  auto type = map.find(L"type");
  // Pushes of other types end here, having only been logged.
  if (type != map.end() && ZL::t2i(type->second) == 16)
    NotifyListeners(16, map);
}

void NIMBOLogin::didRegisterSuccess() {
  melodex::WriteLog(melodex::kLogInfo, L"NIMBOLogin::didRegisterSuccess,登录后自动注册push成功");
}

void NIMBOLogin::didRegisterFail(const NimboError& error) {
  char codes[1024];
  snprintf(codes, sizeof codes, "[sdkCode:%d][nimboCode:%d][bizCode:%d]", int(error.sdkCode), int(error.nimboCode),
           int(error.bizCode));
  CString text;
  text.Format(L"登录后自动注册push失败, %s", ZL::a2t(codes).GetString());
  melodex::WriteLog(melodex::kLogError, L"NIMBOLogin::didRegisterFail,%s", text.GetString());
}

void NIMBOLogin::didRequestTimeout() {
  melodex::WriteLog(melodex::kLogError, L"NIMBOLogin::didRequestTimeout,登录后自动注册push超时");
}

// Type 18 sends the whole map as a login result. For other types only the message text and the
// parts of the link are passed on: no link gives kMsgNotice, a known action gives its own message,
// and an unknown action or empty data stays kMsgTypedNotice.
void NIMBOLogin::NotifyListeners(int32_t type, const NoticeMap& data) {
  CAutoLock hold(m_lock);
  m_notice.clear();
  UINT message = kMsgTypedNotice;
  if (type == 18) {
    m_notice = data;
    message = kMsgLoginResult;
  } else if (!data.empty()) {
    auto msg = data.find(L"msg");
    if (msg != data.end())
      m_notice[L"msg"] = msg->second;
    auto url = data.find(L"pc_url");
    if (url != data.end()) {
      CString link = url->second;
      ZL::AnalyzeNimboUrl(link, m_notice);
      auto action = m_notice.find(L"action");
      if (action != m_notice.end()) {
        const CString& a = action->second;
        if (a.CompareNoCase(L"uploadlog") == 0)
          message = kMsgUploadLog;
        else if (a.CompareNoCase(L"forceexit") == 0)
          message = kMsgForceExit;
        else if (a.CompareNoCase(L"loginfail") == 0)
          message = kMsgLoginResult;
        else if (a.CompareNoCase(L"needRelogin") == 0)
          message = kMsgNeedRelogin;
      }
    } else {
      message = kMsgNotice;
    }
  }
  // Only kMsgTypedNotice carries the type: a type 16 push with an unlisted action arrives with 16,
  // one with "forceexit" arrives with 0.
  const WPARAM sent = message == kMsgTypedNotice ? WPARAM(type) : 0;
  // One copy per listener: each receiver frees what it was given.
  for (HWND listener : m_listeners) {
    auto* copy = new NoticeMap(m_notice);
    // Posting does not wait for the receiver, so no handler runs under m_lock. If the post fails,
    // nobody will get the copy and it is freed here.
    if (!PostMessageW(listener, message, sent, reinterpret_cast<LPARAM>(copy)))
      delete copy;
  }
}
