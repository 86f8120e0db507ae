/*
 * Sends the kick retry request for a room on behalf of the logged-in user and posts the server's
 * code. The login data is read from the status manager at each call, and the reply is read by
 * CProtocolGetRoomInfo::ReadRoomCode.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <HBHost/IStatusMgrHost.h>
#include <protocol/CProtocolGetRoomInfo.h>
#include <protocol/CProtocolLiveRoomKickRetry.h>

using namespace ProtocolBase;

int CProtocolLiveRoomKickRetry::GetRoomInfo(const CStringW& roomId, const CStringW& anchorId) {
  if (roomId.IsEmpty())
    return 0;
  IStatusMgrHost* manager = GetStatusMgr(L"protocol\\ProtocolLiveRoomKickRetry", 14);
  if (!manager)
    return 0;
  UserLoginInfo login;
  manager->get_UserLoginInfo(&login);
  if (login.strUid.IsEmpty())
    return 0;
  CStringW url = MakeCgiUrl(vocora::service::kRoomKickRetryCgi, true);
  // The arguments must follow the order of the placeholders in the query constant. All four are
  // strings, so the compiler would not notice a swap.
  url.AppendFormat(vocora::service::kRoomKickRetryQuery, QueryValue(roomId).GetString(),
                   QueryValue(anchorId).GetString(), QueryValue(login.strUid).GetString(),
                   QueryValue(login.strWebKey).GetString());
  return StartCgi(this, m_tasks, L"protocol\\ProtocolLiveRoomKickRetry", 27, url);
}

void CProtocolLiveRoomKickRetry::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  // An nResult of 0 means a readable reply; a refusal shows in strCode.
  const RoomCodeInfo info = CProtocolGetRoomInfo::ReadRoomCode(ret, strDownloadData);
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolLiveRoomKickRetry::OnTaskNotifyCompleted(), ret = %d, code = %s",
                    info.nResult, info.strCode.GetString());
  PostNotifyRecord(WM_PROTOCOL_ROOM_KICK_RETRY, WPARAM(info.nResult), info);
}
