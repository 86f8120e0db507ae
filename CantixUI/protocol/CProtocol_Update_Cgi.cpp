/*
 * Asks the service whether a newer client is available. GetSongInfo builds the query from the
 * version, the system version and the last login's uid and starts the GET. OnTaskNotifyCompleted
 * has ReadReply fill m_info, then posts WM_PROTOCOL_UPDATE_CHECK with 0 and the task id, or with
 * an error code and 0.
 */
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/UrlEncoding.h>
#include <protocol/CProtocol_Update_Cgi.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolReply.h>
#include <protocol/UpdateReply.h>

using namespace ProtocolBase;

namespace {
const wchar_t kSource[] = L"protocol\\Protocol_Update_Cgi";
}

int CProtocol_Update_Cgi::GetSongInfo() {
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  if (!store) {
    LogProtocolAssert(kSource, 22, L"pConfigInfo");
    return 0;
  }
  CStringW uid;
  wchar_t* text = nullptr;
  if (store->GetString(L"LastLogin_", L"LastLoginUid", &text) && text) {
    uid = text;
    // The store owns the way this buffer is released, so it goes back through FreeString once uid
    // has its copy.
    store->FreeString(text);
  } else {
    // A missing uid does not stop the check; the request goes out with an empty uid.
    melodex::WriteLog(melodex::kLogError, L"CProtocol_Update_Cgi::SengCgi(), LastLoginUid key not exist");
  }
  melodex::UTF8URLEncode(uid);
  DWORD major = 0, minor = 0;
  melodex::GetOsVersion(major, minor);
  CStringW url = MakeCgiUrl(vocora::service::kUpdateCgi, false);
  // Starts without "&" because MakeCgiUrl without tokens ends in "?".
  url.AppendFormat(L"method=check_update&module_name=pc_cv&channel=offical&packet_version=%s&os_info=%d.%d"
                   L"&is_gray=0&uid=%s",
                   melodex::GetVersionValue().c_str(), int(major), int(minor), uid.GetString());
  melodex::WriteLog(melodex::kLogInfo, L"CProtocol_Update_Cgi::SengCgi(), strCgi = %s", url.GetString());
  ZLNetwork::IZLNetworkCgi* host = GetCgiHost(kSource, 44);
  if (!host)
    return 0;
  // The header is asked for without openid and openkey, so the check does not depend on a login.
  const int hTask = host->Get(this, url, GetLoginCookieHeader(false), 0);
  m_tasks.Add(hTask);
  return hTask;
}

int CProtocol_Update_Cgi::ReadReply(const CStringW& text, UpdateCheckRequest& info) {
  return ReadUpdateReply(text, info);
}

void CProtocol_Update_Cgi::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  if (ret != 0) {
    melodex::WriteLog(melodex::kLogError, L"CProtocol_Update_Cgi::OnTaskNotifyCompleted(), ret = %d", ret);
    PostNotifyMessage(WM_PROTOCOL_UPDATE_CHECK, kResultUpdateNetwork, 0);
    return;
  }
  // The parsed answer stays in this object and the message carries only the task id, so m_info
  // must be filled before the message is posted.
  if (ReadReply(strDownloadData, m_info) != 0) {
    melodex::WriteLog(melodex::kLogError, L"CProtocol_Update_Cgi::OnTaskNotifyCompleted(), unreadable reply, length = %d",
                      strDownloadData.GetLength());
    LogProtocolAssert(kSource, 80, L"FALSE");
    PostNotifyMessage(WM_PROTOCOL_UPDATE_CHECK, kResultUpdateUnreadable, 0);
    return;
  }
  PostNotifyMessage(WM_PROTOCOL_UPDATE_CHECK, 0, LPARAM(hTask));
}
