/*
 * Asks the image service about a local picture by the MD5 of its bytes, without sending the
 * picture. GetSongInfo reads the file and starts the request. The completion reads address and
 * exist flag, keeps the record in m_result and posts it as WM_PROTOCOL_IMAGE with the result code,
 * on failure too.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolPreUploadImage.h>
#include <protocol/ProtocolReply.h>

using namespace ProtocolBase;

int CProtocolPreUploadImage::GetSongInfo(const CStringW& file) {
  std::string bytes;
  if (!ReadLocalFile(file, kMaxImageBytes, bytes) || bytes.empty())
    return 0;
  CStringW url = MakeCgiUrl(vocora::service::kImageCgi, true);
  url.AppendFormat(vocora::service::kImagePreUploadQuery, Md5HexOf(bytes).GetString());
  return StartCgi(this, m_tasks, L"protocol\\ProtocolPreUploadImage", 18, url);
}

void CProtocolPreUploadImage::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  UploadResultInfo info;
  int result = ret;
  if (ret == 0) {
    // Stays the result unless a later step replaces it, so a break at any point of the parsing
    // counts as unreadable.
    result = kResultImageUnreadable;
    Json::Value reply;
    ReplyEnvelope envelope;
    const Json::Value* data = nullptr;
    // Fields are read into a copy, so a reply that fails halfway still posts an empty record.
    UploadResultInfo read = info;
    if (ParseReply(strDownloadData, 16u << 10, reply) && ReadEnvelope(reply, envelope)) {
      if (envelope.code != 0)
        result = envelope.subcode ? envelope.subcode : kResultImageUnreadable;
      else if (ReadObjectOr(reply, "data", data) && data->isObject() && ReadTextOr(*data, "img_url", read.strImgUrl) &&
               ReadIntOr(*data, "img_exist", 0, read.nNumber)) {
        info = read;
        result = 0;
      }
    }
  }
  m_result = info;
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolPreUploadImage::OnTaskNotifyCompleted(), ret = %d, exist = %d",
                    result, info.nNumber);
  PostNotifyRecord(WM_PROTOCOL_IMAGE, WPARAM(result), info);
}
