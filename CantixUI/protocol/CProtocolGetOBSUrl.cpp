/*
 * Requests the push URL and push code of a room and posts them in an OBSUrlInfo record. The
 * request is refused for an empty room id; completion posts a record for failures as well.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolGetOBSUrl.h>
#include <protocol/ProtocolReply.h>

using namespace ProtocolBase;

int CProtocolGetOBSUrl::GetUserFinance(const CStringW& roomId) {
  if (roomId.IsEmpty())
    return 0;
  CStringW url = MakeCgiUrl(vocora::service::kRoomPushUrlCgi, true);
  url.AppendFormat(vocora::service::kRoomPushUrlQuery, QueryValue(roomId).GetString());
  return StartCgi(this, m_tasks, L"protocol\\ProtocolGetOBSUrl", 15, url);
}

void CProtocolGetOBSUrl::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  OBSUrlInfo info;
  info.nResult = ret;
  if (ret == 0) {
    // Set first, so that a step failing below leaves this result in place.
    info.nResult = kResultRoomUnreadable;
    Json::Value reply;
    ReplyEnvelope envelope;
    const Json::Value* data = nullptr;
    // Fields are read into a second record and copied only when both are present, so a reply with
    // a URL but no code posts neither.
    OBSUrlInfo read;
    if (ParseReply(strDownloadData, 16u << 10, reply) && ReadEnvelope(reply, envelope)) {
      if (envelope.code != 0)
        info.nResult = envelope.subcode ? envelope.subcode : kResultRoomUnreadable;
      else if (ReadObjectOr(reply, "data", data) && data->isObject() && ReadText(*data, "strUrl", read.strUrl) &&
               ReadText(*data, "strCode", read.strCode)) {
        info = read;
        info.nResult = 0;
      }
    }
  }
  // The push code is the room's stream key: not logged.
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolGetOBSUrl::OnTaskNotifyCompleted(), ret = %d", info.nResult);
  PostNotifyRecord(WM_PROTOCOL_OBS_URL, WPARAM(info.nResult), info);
}
