#pragma once
// The user's feedback: POST <CGI base>/fcgi-bin/fcg_feedback?<token> with the body "content=<text>&title=<text>"
// (form-encoded in code page 936; an empty title goes as "用户反馈"). One per process; the caller does not wait:
// the result is logged and reported (the feedback CGI report, with the request's address and time). UI thread.
#include <protocol/CProtocolPostBase.h>
#include <protocol/ProtocolCommon.h>

#include <map>

class CProtocolFeedBack : public CProtocolPostBase {
 public:
  static constexpr int kMaxTextLength = 16 * 1024;

  static CProtocolFeedBack* GetInstance();
  // The task handle; 0 when nothing was sent (no POST host, an empty or overlong content).
  int SendFeedback(const CStringW& title, const CStringW& content);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;

 private:
  CProtocolFeedBack() = default;
  struct Sent {
    CStringW url;
    DWORD tick = 0;
  };
  std::map<int, Sent> m_sent;  // by task handle
};
