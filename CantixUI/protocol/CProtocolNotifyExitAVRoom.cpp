/*
 * Sends one GET with the login tokens, the room id and the anchor id, both URL encoded; an empty
 * room id starts nothing and returns 0.
 */
#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolNotifyExitAVRoom.h>

using namespace ProtocolBase;

int CProtocolNotifyExitAVRoom::SendNotifyExitAVRoom(const CStringW& roomId, const CStringW& anchorId) {
  if (roomId.IsEmpty())
    return 0;
  CStringW url = MakeCgiUrl(vocora::service::kRoomExitAVCgi, true);
  url.AppendFormat(vocora::service::kRoomExitAVQuery, QueryValue(roomId).GetString(), QueryValue(anchorId).GetString());
  return StartCgi(this, m_tasks, L"protocol\\ProtocolNotifyExitAVRoom", 12, url);
}
