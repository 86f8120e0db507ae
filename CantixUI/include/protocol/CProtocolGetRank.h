#pragma once
// The rank of a score: GET <CGI base>/fcgi-bin/fcg_rank_beat?<token>&method=get_tips&avg_score=<avg>&total_score=
// <total>&cantix_mid=<mid> with the login cookie block. One per process. Its reply posts 22838: wParam 0 and lParam
// the request's own RankInfo (not freed by the window; valid until the next reply), kResultRankFailed (the request
// failed, or the reply is unreadable) or the reply's subcode (a "code" other than 0), with lParam 0. UI thread.
#include <protocol/CProtocolCgiBase.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolRecords.h>

class CProtocolGetRank : public CProtocolCgiBase {
 public:
  static constexpr size_t kMaxReplyBytes = 64u << 10;

  static CProtocolGetRank* GetInstance();
  // The task handle; 0 when nothing was sent.
  int GetRank(const CStringW& mid, int averageScore, int totalScore);
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;
  const RankInfo& GetRankInfo() const { return m_info; }

 private:
  CProtocolGetRank() = default;
  RankInfo m_info;
};
