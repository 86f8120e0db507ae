#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/UrlEncoding.h>
#include <protocol/CProtocol_Update_Cgi.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolReply.h>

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
    store->FreeString(text);
  } else {
    melodex::WriteLog(melodex::kLogError, L"CProtocol_Update_Cgi::SengCgi(), LastLoginUid key not exist");
  }
  melodex::UTF8URLEncode(uid);
  DWORD major = 0, minor = 0;
  melodex::GetOsVersion(major, minor);
  CStringW url = MakeCgiUrl(vocora::service::kUpdateCgi, false);
  url.AppendFormat(L"method=check_update&module_name=pc_cv&channel=offical&packet_version=%s&os_info=%d.%d"
                   L"&is_gray=0&uid=%s",
                   melodex::GetVersionValue().c_str(), int(major), int(minor), uid.GetString());
  melodex::WriteLog(melodex::kLogInfo, L"CProtocol_Update_Cgi::SengCgi(), strCgi = %s", url.GetString());
  ZLNetwork::IZLNetworkCgi* host = GetCgiHost(kSource, 44);
  if (!host)
    return 0;
  const int hTask = host->Get(this, url, GetLoginCookieHeader(false), 0);
  m_tasks.Add(hTask);
  return hTask;
}

int CProtocol_Update_Cgi::ReadReply(const CStringW& text, UpdateCheckRequest& info) {
  Json::Value reply;
  ReplyEnvelope envelope;
  if (!ParseReply(text, kMaxReplyBytes, reply) || !ReadEnvelope(reply, envelope))
    return kResultUpdateUnreadable;
  UpdateCheckRequest read;
  read.code = envelope.code;
  read.subcode = envelope.subcode;
  read.message = envelope.message;
  read.defaultValue = envelope.defaultValue;
  const Json::Value* data = nullptr;
  const Json::Value* rsp = nullptr;
  // Every member may be missing (empty text or 0); one of another type makes the reply unreadable.
  if (!ReadObjectOr(reply, "data", data) || !ReadObjectOr(*data, "rsp", rsp) ||
      !ReadTextOr(*rsp, "download_url", read.strDownloadUrl) || !ReadTextOr(*rsp, "packet_desc", read.strPacketDesc) ||
      !ReadTextOr(*rsp, "packet_hash", read.strPacketHash) || !ReadTextOr(*rsp, "packet_name", read.strPacketName) ||
      !ReadIntOr(*rsp, "packet_size", 0, read.nPacketSize) ||
      !ReadTextOr(*rsp, "packet_version", read.strPacketVersion) ||
      !ReadIntOr(*rsp, "release_type", 0, read.nReleaseType) || !ReadIntOr(*rsp, "update_type", 0, read.nUpdateType))
    return kResultUpdateUnreadable;
  info = read;
  return 0;
}

void CProtocol_Update_Cgi::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  if (ret != 0) {
    melodex::WriteLog(melodex::kLogError, L"CProtocol_Update_Cgi::OnTaskNotifyCompleted(), ret = %d", ret);
    PostNotifyMessage(WM_PROTOCOL_UPDATE_CHECK, kResultUpdateNetwork, 0);
    return;
  }
  if (ReadReply(strDownloadData, m_info) != 0) {
    melodex::WriteLog(melodex::kLogError, L"CProtocol_Update_Cgi::OnTaskNotifyCompleted(), unreadable reply, length = %d",
                      strDownloadData.GetLength());
    LogProtocolAssert(kSource, 80, L"FALSE");
    PostNotifyMessage(WM_PROTOCOL_UPDATE_CHECK, kResultUpdateUnreadable, 0);
    return;
  }
  PostNotifyMessage(WM_PROTOCOL_UPDATE_CHECK, 0, LPARAM(hTask));
}
