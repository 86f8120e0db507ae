/*
 * Fetches the details of a shared work by its share id. GetOutputInfo remembers the id under the
 * task handle, because the completion callback brings only the handle, and OnTaskNotifyCompleted
 * puts it back into the posted record. m_tasks and m_shareIds must therefore change together.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolGetOutputInfo.h>
#include <protocol/ProtocolReply.h>

using namespace ProtocolBase;

int CProtocolGetOutputInfo::GetOutputInfo(const CStringW& shareId) {
  if (!IsServiceId(shareId)) {
    melodex::WriteLog(melodex::kLogError, L"CProtocolGetOutputInfo::GetOutputInfo(), refused share id");
    return 0;
  }
  CStringW url = MakeCgiUrl(vocora::service::kWorkDetailCgi, true);
  url.AppendFormat(vocora::service::kWorkDetailQuery, shareId.GetString());
  const int hTask = StartCgi(this, m_tasks, L"protocol\\ProtocolGetOutputInfo", 20, url);
  if (hTask)
    m_shareIds[hTask] = shareId;
  return hTask;
}

// Clears the ids along with the tasks, so no entry is left behind for a cancelled handle.
void CProtocolGetOutputInfo::StopTask() {
  m_tasks.CancelAll();
  m_shareIds.clear();
}

void CProtocolGetOutputInfo::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  OutputInfo info;
  // Read after Take has accepted the handle; operator[] would otherwise insert an empty id for an
  // unknown one.
  info.strShareId = m_shareIds[hTask];
  m_shareIds.erase(hTask);
  info.nResult = ret;
  if (ret == 0) {
    info.nResult = kResultOutputInfoUnreadable;
    Json::Value reply;
    ReplyEnvelope envelope;
    const Json::Value* data = nullptr;
    if (ParseReply(strDownloadData, kMaxReplyBytes, reply) && ReadEnvelope(reply, envelope)) {
      info.nCode = envelope.code;
      info.nSubCode = envelope.subcode;
      // Copied after the share id and both codes are set, so they survive when read replaces info.
      // If one field fails to read, info keeps the codes but none of the work's fields.
      OutputInfo read = info;
      if (envelope.code != 0) {
        info.nResult = envelope.subcode ? envelope.subcode : kResultOutputInfoUnreadable;
      } else if (ReadObjectOr(reply, "data", data) && data->isObject() && ReadText(*data, "uid", read.strUid) &&
                 ReadTextOr(*data, "content", read.strContent) && ReadText(*data, "cantix_mid", read.strMid) &&
                 ReadTextOr(*data, "singer_name", read.strSingerName) &&
                 ReadTextOr(*data, "song_name", read.strName) &&
                 ReadTextOr(*data, "singer_id", read.strSingerId) && ReadTextOr(*data, "playurl", read.strPlayUrl) &&
                 ReadTextOr(*data, "playurl_video", read.strPlayUrlVedio)) {
        info = read;
        info.nResult = 0;
      }
    }
  }
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolGetOutputInfo::OnTaskNotifyCompleted(), ret = %d", info.nResult);
  PostNotifyRecord(WM_PROTOCOL_OUTPUT_INFO, WPARAM(info.nResult), info);
}
