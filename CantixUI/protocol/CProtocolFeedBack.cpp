#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/UrlEncoding.h>
#include <protocol/CProtocolFeedBack.h>
#include <protocol/ProtocolReply.h>

using namespace ProtocolBase;

CProtocolFeedBack* CProtocolFeedBack::GetInstance() {
  // Lives to the end of the process: a feedback may still be on its way when its window is gone.
  static CProtocolFeedBack* instance = new CProtocolFeedBack;
  return instance;
}

int CProtocolFeedBack::SendFeedback(const CStringW& title, const CStringW& content) {
  if (content.IsEmpty() || content.GetLength() > kMaxTextLength || title.GetLength() > kMaxTextLength)
    return 0;
  CStringW encodedContent = content;
  melodex::URLEncode(encodedContent);
  CStringW encodedTitle = title.IsEmpty() ? CStringW(L"用户反馈") : title;
  melodex::URLEncode(encodedTitle);
  CStringW body;
  body.Format(L"content=%s&title=%s", encodedContent.GetString(), encodedTitle.GetString());
  return StartPost(this, m_tasks, L"protocol\\ProtocolFeedBack", 24, MakeCgiUrl(vocora::service::kFeedbackCgi, true),
                   body);
}

void CProtocolFeedBack::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  int code = -1;
  Json::Value reply;
  ReplyEnvelope envelope;
  if (ret == 0 && ParseReply(strDownloadData, 64u << 10, reply) && ReadEnvelope(reply, envelope))
    code = envelope.code;
  melodex::WriteLog(code == 0 ? melodex::kLogInfo : melodex::kLogError,
                    L"CProtocolFeedBack::OnTaskNotifyCompleted(), ret = %d, code = %d", ret, code);
}
