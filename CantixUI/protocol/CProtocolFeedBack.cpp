/*
 * Posts a user's feedback as form fields and reports how the request went and how long it took.
 * SendFeedback keeps the address and start tick in m_sent under the task handle, and
 * OnTaskNotifyCompleted takes them out again for the report. The outcome goes to the log and the
 * report only; no window is told.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/UrlEncoding.h>
#include <protocol/CProtocolFeedBack.h>
#include <protocol/ProtocolReply.h>
#include <win/thread.h>

#include "report/CReportProtocolCGI.h"

using namespace ProtocolBase;

CProtocolFeedBack* CProtocolFeedBack::GetInstance() {
  // Lives to the end of the process: a feedback may still be on its way when its window is gone.
  static CProtocolFeedBack* instance = new CProtocolFeedBack;
  return instance;
}

int CProtocolFeedBack::SendFeedback(const CStringW& title, const CStringW& content) {
  // Lengths are checked before encoding, which can make the text longer. An empty title is allowed
  // because a default replaces it below.
  if (content.IsEmpty() || content.GetLength() > kMaxTextLength || title.GetLength() > kMaxTextLength)
    return 0;
  CStringW encodedContent = content;
  // Without encoding, an & in the user's text would end the field and start another.
  melodex::URLEncode(encodedContent);
  CStringW encodedTitle = title.IsEmpty() ? CStringW(L"用户反馈") : title;
  melodex::URLEncode(encodedTitle);
  CStringW body;
  body.Format(L"content=%s&title=%s", encodedContent.GetString(), encodedTitle.GetString());
  const CStringW url = MakeCgiUrl(vocora::service::kFeedbackCgi, true);
  const DWORD start = GetTickCount();
  const int task = StartPost(this, m_tasks, L"protocol\\ProtocolFeedBack", 24, url, body);
  if (task)
    m_sent[task] = Sent{url, start};
  return task;
}

void CProtocolFeedBack::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  // Stays -1 unless the transfer succeeded and the reply could be read, so a garbled reply with
  // ret 0 is reported as -1.
  int code = -1;
  Json::Value reply;
  ReplyEnvelope envelope;
  if (ret == 0 && ParseReply(strDownloadData, 64u << 10, reply) && ReadEnvelope(reply, envelope))
    code = envelope.code;
  melodex::WriteLog(code == 0 ? melodex::kLogInfo : melodex::kLogError,
                    L"CProtocolFeedBack::OnTaskNotifyCompleted(), ret = %d, code = %d", ret, code);
  const auto sent = m_sent.find(hTask);
  if (sent == m_sent.end())
    return;
  // A failed transfer reports its own error; a reply its code.
  CReportProtocolCGI::GetInstance()->ReportCgiFeedback(sent->second.url, ret != 0 ? ret : code,
                                                       int(GetTickCount() - sent->second.tick));
  m_sent.erase(sent);
}
