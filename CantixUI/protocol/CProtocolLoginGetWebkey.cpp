/*
 * Fetches a web key for a login and hands it on with its lifetimes. GetLoginWebKey starts the
 * request and keeps a stamp (URL and start tick) under the task id. OnTaskNotifyCompleted takes
 * that stamp back and checks the reply. A good reply is posted as WM_ON_GET_LOGIN_WEBKEY; a
 * failure is only logged and reported with its URL, code and elapsed time, so no window message
 * tells of it.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/UrlEncoding.h>
#include <protocol/CProtocolLoginGetWebkey.h>
#include <protocol/ProtocolReply.h>

#include <win/thread.h>

#include "report/CReportProtocolCGI.h"

using namespace ProtocolBase;

namespace {

// Takes its argument by value because the encoder rewrites the string in place.
CStringW Encoded(CStringW text) {
  melodex::UTF8URLEncode(text);
  return text;
}

// A number of seconds, as the service may send it (a number or its decimal text), as text.
bool ReadSeconds(const Json::Value& data, const char* key, CStringW& out) {
  uint32_t seconds = 0;
  if (ReadUInt(data, key, seconds)) {
    out.Format(L"%u", seconds);
    return true;
  }
  CStringW text;
  // Ten digits are enough for the largest 32-bit value, 4294967295. For "12a" the span of digits
  // is 2 long against a length of 3, so the text is refused and out stays untouched.
  if (!ReadText(data, key, text) || text.IsEmpty() || text.GetLength() > 10 ||
      text.SpanIncluding(L"0123456789").GetLength() != text.GetLength())
    return false;
  out = text;
  return true;
}

}  // namespace

int CProtocolLoginGetWebkey::GetLoginWebKey(const CStringW& uid, const CStringW& openId, const CStringW& openKey) {
  ZLNetwork::IZLNetworkCgi* host = GetCgiHost(L"protocol\\ProtocolLoginGetWebkey", 44);
  if (!host)
    return 0;
  RequestStamp stamp;
  stamp.url = MakeCgiUrl(vocora::service::kLoginWebKeyCgi, true);
  stamp.url.AppendFormat(vocora::service::kLoginWebKeyQuery, Encoded(uid).GetString(), Encoded(openId).GetString(),
                         Encoded(openKey).GetString());
  stamp.startTick = GetTickCount();
  const int hTask = host->Get(this, stamp.url, GetLoginCookieHeader(), 0);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolLoginGetWebkey::GetLoginWebKey(), hTask = %d", hTask);
  m_pending.Keep(m_tasks, hTask, stamp);
  return hTask;
}

void CProtocolLoginGetWebkey::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  RequestStamp stamp;
  // A task that is no longer in the list ends here, with no report and no message.
  if (!m_pending.Take(m_tasks, hTask, stamp))
    return;
  int result = ret;
  LoginWebKeyInfo info;
  if (ret == 0) {
    Json::Value reply;
    ReplyEnvelope envelope;
    const Json::Value* data = nullptr;
    if (!ParseReply(strDownloadData, kMaxReplyBytes, reply) || !ReadEnvelope(reply, envelope))
      result = kResultWebKeyUnreadable;
    else if (envelope.code != 0)
      result = envelope.subcode ? envelope.subcode : envelope.code;
    else if (!ReadObjectOr(reply, "data", data) || !ReadText(*data, "wkey", info.strWebKey) ||
             info.strWebKey.IsEmpty() || info.strWebKey.GetLength() > 1024 ||
             !ReadSeconds(*data, "wkey_expire_in", info.strExpireTime) ||
             !ReadSeconds(*data, "wkey_renewal_after", info.strRequestInterval))
      result = kResultWebKeyUnreadable;
  }
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolLoginGetWebkey::OnTaskNotifyCompleted(), ret = %d", result);
  if (result != 0) {
    CReportProtocolCGI::GetInstance()->ReportProtocolCgiTech(stamp.url, result, int(TicksSince(stamp.startTick)));
    return;
  }
  PostNotifyRecord(WM_ON_GET_LOGIN_WEBKEY, 0, info);
}
