/*
 * Posts a local log bundle to the crash report service as a form holding its Base64 data, kind,
 * MD5 and file name. The completion writes the outcome to the log and posts no message.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/UrlEncoding.h>
#include <protocol/CProtocolUploadLogs.h>
#include <protocol/ProtocolReply.h>

#include <algorithm>

using namespace ProtocolBase;

int CProtocolUploadLogs::UploadVocoraLogs(const CStringW& path, int stuck) {
  std::string bytes;
  if (!ReadLocalFile(path, kMaxBundleBytes, bytes)) {
    melodex::WriteLog(melodex::kLogError, L"CProtocolUploadLogs::UploadVocoraLogs(), cannot read %s", path.GetString());
    return 0;
  }
  // Takes the part after the last separator of either kind. With separators last found at 7 and -1
  // the name starts at 8; with none, -1 + 1 keeps the whole path.
  CStringW name = path.Mid(std::max(path.ReverseFind(L'/'), path.ReverseFind(L'\\')) + 1);
  melodex::URLEncode(name);
  CStringW body;
  body.Format(vocora::service::kCrashReportBody, FormBase64(bytes).GetString(), stuck == 1 ? L"stuck_log" : L"sdk_log",
              Md5HexOf(bytes).GetString(), name.GetString());
  return StartPost(this, m_tasks, L"protocol\\ProtocolUploadLogs", 20,
                   MakeCgiUrl(vocora::service::kCrashReportCgi, true), body);
}

void CProtocolUploadLogs::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  // Remains -1 when the transfer failed or the reply could not be read, so both are logged as
  // errors.
  int code = -1;
  Json::Value reply;
  ReplyEnvelope envelope;
  if (ret == 0 && ParseReply(strDownloadData, 64u << 10, reply) && ReadEnvelope(reply, envelope))
    code = envelope.code;
  melodex::WriteLog(code == 0 ? melodex::kLogInfo : melodex::kLogError,
                    L"CProtocolUploadLogs::OnTaskNotifyCompleted(), ret = %d, code = %d", ret, code);
}
