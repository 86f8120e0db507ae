/*
 * Asks the server whether an update exists and passes the outcome on as a window message. SengCgi
 * looks up the last login uid, builds the address and the header block, sends the GET and records
 * the task id. The completion handler accepts only a recorded task, reads the reply into m_info
 * and then posts, so a window that gets the success message can fetch the filled record through
 * GetUpdateInfo.
 */
#include <CantixCommon/CUtil.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/UrlEncoding.h>
#include <VocoraUp/CProtocol_Update_Cgi.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/UpdateReply.h>

namespace {

void LogAssert(int line, const wchar_t* what) {
  melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s",
                    L"CantixUp\\Protocol_Update_Cgi", line, what);
}

}  // namespace

CStringW CProtocol_Update_Cgi::MakeUrl(const CStringW& uid) {
  using namespace vocora::service;
  // The encoder works in place, hence the copy. Without encoding, a "&" or "=" in the uid would
  // change the query's parameters.
  CStringW encoded = uid;
  melodex::UTF8URLEncode(encoded);
  DWORD major = 0, minor = 0;
  melodex::GetOsVersion(major, minor);
  CStringW url = (GetServerSetting(kCgiBase) + kUpdateCgi).c_str();
  // The encoded uid goes in as an argument and not as part of the format, so its "%" sequences are
  // not read as format specifiers.
  url.AppendFormat(L"?method=check_update&module_name=pc_cv&channel=offical&packet_version=%s&os_info=%d.%d"
                   L"&is_gray=0&uid=%s",
                   melodex::GetVersionValue().c_str(), int(major), int(minor), encoded.GetString());
  return url;
}

CStringW CProtocol_Update_Cgi::GetLoginCookieHeader() {
  using namespace vocora::service;
  CStringW header = L"Cookie: ver=";
  header += melodex::GetVersionValue().c_str();
  header += L"; qua=";
  header += CUtil::GetQua().c_str();
  // The line break ends the Cookie line, so Referer becomes a header of its own; the block must
  // end with a break too.
  header += L"; \r\nReferer: ";
  header += (GetServerSetting(kWebBase) + L"/pcclient").c_str();
  header += L"\r\n";
  return header;
}

unsigned CProtocol_Update_Cgi::SengCgi() {
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  if (!store) {
    LogAssert(22, L"pConfigInfo");
    return 0;
  }
  CStringW uid;
  wchar_t* text = nullptr;
  // The store hands out a string that has to go back through FreeString, so it is copied first. A
  // missing uid does not stop the check: the request goes out with an empty one.
  if (store->GetString(L"LastLogin_", L"LastLoginUid", &text) && text) {
    uid = text;
    store->FreeString(text);
  } else {
    melodex::WriteLog(melodex::kLogError, L"CProtocol_Update_Cgi::SengCgi(), LastLoginUid key not exist");
  }
  const CStringW url = MakeUrl(uid);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocol_Update_Cgi::SengCgi(), strCgi = %s", url.GetString());
  ZLNetwork::IZLNetworkCgi* host = nullptr;
  if (!CreateZLNetworkCgiHost(&host) || !host) {
    LogAssert(44, L"pZLNetworkCgi");
    return 0;
  }
  const int hTask = host->Get(this, url, GetLoginCookieHeader(), 0);
  m_tasks.Add(hTask);
  return unsigned(hTask);
}

void CProtocol_Update_Cgi::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  // A failed request leaves m_info as it was, so its content belongs to the check only after a
  // message with result 0.
  if (ret != 0) {
    melodex::WriteLog(melodex::kLogError, L"CProtocol_Update_Cgi::OnTaskNotifyCompleted(), ret = %d", ret);
    PostNotifyMessage(WM_PROTOCOL_UPDATE_CHECK, kResultUpdateNetwork, 0);
    return;
  }
  if (ProtocolBase::ReadUpdateReply(strDownloadData, m_info) != 0) {
    melodex::WriteLog(melodex::kLogError, L"CProtocol_Update_Cgi::OnTaskNotifyCompleted(), strDownloadData = %s",
                      strDownloadData.GetString());
    PostNotifyMessage(WM_PROTOCOL_UPDATE_CHECK, kResultUpdateUnreadable, 0);
    LogAssert(80, L"FALSE");
    return;
  }
  // The task id lets the receiver match the message to the value SengCgi returned.
  PostNotifyMessage(WM_PROTOCOL_UPDATE_CHECK, 0, LPARAM(hTask));
}
