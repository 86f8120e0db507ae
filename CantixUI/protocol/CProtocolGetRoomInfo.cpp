/*
 * Queries a room and posts the server's code as text. ReadRoomCode is kept apart from the callback
 * because the kick retry request reads its reply with it too.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolGetRoomInfo.h>
#include <protocol/ProtocolReply.h>

using namespace ProtocolBase;

// An nResult of 0 means only that the reply was readable; the server's verdict is in strCode. With
// ret 0 and envelope code 7 it gives nResult 0 and "7"; with ret 5 it gives 5 and "5".
RoomCodeInfo CProtocolGetRoomInfo::ReadRoomCode(int ret, const CStringW& text) {
  RoomCodeInfo info;
  info.nResult = ret;
  if (ret == 0) {
    Json::Value reply;
    ReplyEnvelope envelope;
    if (ParseReply(text, kMaxReplyBytes, reply) && ReadEnvelope(reply, envelope)) {
      info.strCode.Format(L"%d", envelope.code);
      return info;
    }
    info.nResult = kResultRoomUnreadable;
  }
  info.strCode.Format(L"%d", info.nResult);
  return info;
}

int CProtocolGetRoomInfo::GetRoomInfo(const CStringW& roomId) {
  if (roomId.IsEmpty())
    return 0;
  CStringW url = MakeCgiUrl(vocora::service::kRoomInfoCgi, true);
  url.AppendFormat(vocora::service::kRoomInfoQuery, QueryValue(roomId).GetString());
  return StartCgi(this, m_tasks, L"protocol\\ProtocolGetRoomInfo", 30, url);
}

void CProtocolGetRoomInfo::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  const RoomCodeInfo info = ReadRoomCode(ret, strDownloadData);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolGetRoomInfo::OnTaskNotifyCompleted(), ret = %d, code = %s",
                    info.nResult, info.strCode.GetString());
  PostNotifyRecord(WM_PROTOCOL_GET_ROOMINFO, WPARAM(info.nResult), info);
}
