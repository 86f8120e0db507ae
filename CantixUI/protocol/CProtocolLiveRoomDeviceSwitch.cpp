/*
 * Sends the device switch request for a room and posts the switch status from the reply. The start
 * method returns the task handle, or 0 if the room id is empty, and completion accepts only
 * handles held in m_tasks.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolLiveRoomDeviceSwitch.h>
#include <protocol/ProtocolReply.h>

using namespace ProtocolBase;

// Only roomId is required; an empty anchorId is still sent, as an empty parameter.
int CProtocolLiveRoomDeviceSwitch::GetUserFinance(const CStringW& roomId, const CStringW& anchorId) {
  if (roomId.IsEmpty())
    return 0;
  CStringW url;
  url.Format(L"%s&roomid=%s&anchorid=%s&ispc=1",
             MakeCgiUrl(vocora::service::kRoomDeviceSwitchCgi, true).GetString(), QueryValue(roomId).GetString(),
             QueryValue(anchorId).GetString());
  return StartCgi(this, m_tasks, L"protocol\\ProtocolLiveRoomDeviceSwitch", 16, url);
}

void CProtocolLiveRoomDeviceSwitch::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  DeviceSwitchInfo info;
  info.nResult = ret;
  if (ret == 0) {
    info.nResult = kResultRoomUnreadable;
    Json::Value reply;
    ReplyEnvelope envelope;
    const Json::Value* data = nullptr;
    // Read into a local, so nSwitchStatus changes only together with nResult 0.
    int status = 0;
    if (ParseReply(strDownloadData, 16u << 10, reply) && ReadEnvelope(reply, envelope)) {
      // A refusal with subcode 12 posts 12; with subcode 0 it posts kResultRoomUnreadable.
      if (envelope.code != 0)
        info.nResult = envelope.subcode ? envelope.subcode : kResultRoomUnreadable;
      else if (ReadObjectOr(reply, "data", data) && data->isObject() && ReadInt(*data, "iSwitchStatus", status)) {
        info.nSwitchStatus = status;
        info.nResult = 0;
      }
    }
  }
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolLiveRoomDeviceSwitch::OnTaskNotifyCompleted(), ret = %d, status = %d",
                    info.nResult, info.nSwitchStatus);
  PostNotifyRecord(WM_PROTOCOL_DEVICE_SWITCH, WPARAM(info.nResult), info);
}
