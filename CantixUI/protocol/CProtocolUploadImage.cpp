/*
 * Uploads a picture as Base64 in a form body and posts the address the service gives it.
 * UploadImage sends size, MD5 and the cover's present address in the URL and keeps the cover under
 * the task id. OnTaskNotifyCompleted takes it back, sets the new address on success and posts
 * WM_PROTOCOL_IMAGE either way.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolUploadImage.h>
#include <protocol/ProtocolReply.h>

using namespace ProtocolBase;

int CProtocolUploadImage::UploadImage(const UploadResultInfo& cover) {
  std::string bytes;
  if (!ReadLocalFile(cover.strLocalFile, kMaxImageBytes, bytes) || bytes.empty())
    return 0;
  CStringW url = MakeCgiUrl(vocora::service::kImageCgi, true);
  url.AppendFormat(vocora::service::kImageUploadQuery, int(bytes.size()), Md5HexOf(bytes).GetString(),
                   QueryValue(cover.strImgUrl).GetString());
  CStringW body;
  body.Format(vocora::service::kImageUploadBody, FormBase64(bytes).GetString());
  const int hTask = StartPost(this, m_tasks, L"protocol\\ProtocolUploadImage", 22, url, body);
  // Keyed by task, so uploads running side by side each find their own cover again.
  if (hTask)
    m_covers[hTask] = cover;
  return hTask;
}

void CProtocolUploadImage::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  // Starting from the kept cover means a failed upload is posted with the caller's fields
  // unchanged.
  UploadResultInfo info = m_covers[hTask];
  m_covers.erase(hTask);
  int result = ret;
  if (ret == 0) {
    result = kResultImageUnreadable;
    Json::Value reply;
    ReplyEnvelope envelope;
    const Json::Value* data = nullptr;
    CStringW address;
    if (ParseReply(strDownloadData, 16u << 10, reply) && ReadEnvelope(reply, envelope)) {
      if (envelope.code != 0)
        result = envelope.subcode ? envelope.subcode : kResultImageUnreadable;
      else if (ReadObjectOr(reply, "data", data) && data->isObject() && ReadText(*data, "img_url", address)) {
        info.strImgUrl = address;
        result = 0;
      }
    }
  }
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolUploadImage::OnTaskNotifyCompleted(), ret = %d", result);
  PostNotifyRecord(WM_PROTOCOL_IMAGE, WPARAM(result), info);
}
