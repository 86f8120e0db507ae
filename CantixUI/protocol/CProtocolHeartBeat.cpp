/*
 * Sends a room's heartbeat and posts the outcome, together with the interval the server wants if
 * it names one. Timing the next beat is left to the receiver of the message.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolHeartBeat.h>
#include <protocol/ProtocolReply.h>

using namespace ProtocolBase;

int CProtocolHeartBeat::SendHeartBeat(const CStringW& roomId) {
  if (roomId.IsEmpty())
    return 0;
  CStringW url;
  url.Format(L"%s&roomid=%s&type=0&visitor=1", MakeCgiUrl(vocora::service::kRoomHeartBeatCgi, true).GetString(),
             QueryValue(roomId).GetString());
  return StartCgi(this, m_tasks, L"protocol\\ProtocolHeartBeat", 15, url);
}

void CProtocolHeartBeat::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  HeartBeatInfo info;
  int result = ret;
  if (ret == 0) {
    // Stays in place when the reply cannot be used and the server gave no subcode.
    result = kResultRoomUnreadable;
    Json::Value reply;
    ReplyEnvelope envelope;
    const Json::Value* data = nullptr;
    int interval = 0;
    if (ParseReply(strDownloadData, 16u << 10, reply) && ReadEnvelope(reply, envelope) && envelope.code == 0 &&
        ReadObjectOr(reply, "data", data) && data->isObject()) {
      result = 0;
      // A missing or unusable interval leaves the room's own.
      if (ReadInt(*data, "iHeartBeatInterval", interval) && interval > 0) {
        // The flag tells a received interval from none: 30 is posted with bHasInterval 1, while 0
        // or -5 sets neither field and the heartbeat still counts as successful.
        info.nInterval = interval;
        info.bHasInterval = 1;
      }
    } else if (envelope.code != 0 && envelope.subcode != 0) {
      result = envelope.subcode;
    }
  }
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolHeartBeat::OnTaskNotifyCompleted(), ret = %d, interval = %d", result,
                    info.nInterval);
  PostNotifyRecord(WM_PROTOCOL_HEARTBEAT, WPARAM(result), info);
}
