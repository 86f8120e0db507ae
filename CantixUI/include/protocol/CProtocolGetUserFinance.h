#pragma once
// The balances: GET <CGI base>/fcgi-bin/fcg_user_finance?<token> with the login cookie block. Every completion
// posts 22830 with wParam a new UserFinanceInfo (the window frees it): its result is 0, the network library's code
// or kResultUserFinanceUnreadable; "code" and "subcode" are the reply's. The counts are read from "data" (or from
// the top level of a reply without one). UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolRecords.h>

class CProtocolGetUserFinance : public CProtocolCgiBase {
 public:
  static constexpr size_t kMaxReplyBytes = 64u << 10;

  int GetUserFinance();
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
};
