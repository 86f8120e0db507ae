/*
 * Looks up the album id of a song with one CGI request per call. GetAlbumID starts the request and
 * keeps its URL and start tick under the task handle; OnTaskNotifyCompleted takes that stamp back,
 * reads the reply into m_strAlbumMid, then reports and posts the result with the handle.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolGetAlbumID.h>
#include <protocol/ProtocolReply.h>

#include <win/thread.h>

#include "report/CReportProtocolCGI.h"

using namespace ProtocolBase;

int CProtocolGetAlbumID::GetAlbumID(const CStringW& mid) {
  if (!IsServiceId(mid))
    return 0;
  ZLNetwork::IZLNetworkCgi* host = GetCgiHost(L"protocol\\ProtocolGetAlbumID", 20);
  if (!host)
    return 0;
  RequestStamp stamp;
  stamp.url = MakeCgiUrl(vocora::service::kAlbumIdCgi, true);
  stamp.url.AppendFormat(vocora::service::kAlbumIdQuery, mid.GetString());
  stamp.startTick = GetTickCount();
  const int hTask = host->Get(this, stamp.url, GetLoginCookieHeader(), 0);
  m_pending.Keep(m_tasks, hTask, stamp);
  return hTask;
}

void CProtocolGetAlbumID::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  RequestStamp stamp;
  if (!m_pending.Take(m_tasks, hTask, stamp))
    return;
  int result = 0;
  if (ret != 0) {
    result = kResultAlbumIdNetwork;
  } else {
    Json::Value reply;
    ReplyEnvelope envelope;
    const Json::Value* data = nullptr;
    CStringW album;
    // The chain stops at the first failure, so data is set before it is dereferenced. An empty
    // album id is accepted as an answer, while a non-empty one must pass IsServiceId. On failure
    // m_strAlbumMid keeps its earlier value.
    if (!ParseReply(strDownloadData, kMaxReplyBytes, reply) || !ReadEnvelope(reply, envelope) ||
        envelope.code != 0 || !ReadObjectOr(reply, "data", data) || !ReadText(*data, "albummid", album) ||
        (!album.IsEmpty() && !IsServiceId(album)))
      result = kResultAlbumIdReply;
    else
      m_strAlbumMid = album;
  }
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolGetAlbumID::OnTaskNotifyCompleted(), hTask = %d, ret = %d", hTask,
                    result);
  CReportProtocolCGI::GetInstance()->ReportCgiDownloadAlbumId(stamp.url, result, int(TicksSince(stamp.startTick)));
  PostNotifyMessage(WM_PROTOCOL_ALBUM_ID, WPARAM(result), LPARAM(hTask));
}
