/*
 * Asks the server how a song's average and total score rank. One shared instance serves the
 * callers, and a successful reply is stored in its m_info, whose address is posted with the
 * message. Receivers thus look at the object's own record and do not own it.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolGetRank.h>
#include <protocol/ProtocolReply.h>

using namespace ProtocolBase;

CProtocolGetRank* CProtocolGetRank::GetInstance() {
  // Lives to the end of the process: windows keep pointers to its record.
  static CProtocolGetRank* instance = new CProtocolGetRank;
  return instance;
}

int CProtocolGetRank::GetRank(const CStringW& mid, int averageScore, int totalScore) {
  if (!IsServiceId(mid))
    return 0;
  ZLNetwork::IZLNetworkCgi* host = GetCgiHost(L"protocol\\ProtocolGetRank", 22);
  if (!host)
    return 0;
  CStringW url = MakeCgiUrl(vocora::service::kRankCgi, true);
  url.AppendFormat(vocora::service::kRankQuery, averageScore, totalScore, mid.GetString());
  const int hTask = host->Get(this, url, GetLoginCookieHeader(), 0);
  m_tasks.Add(hTask);
  return hTask;
}

void CProtocolGetRank::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  // Stands for transport failures too: a non-zero ret is not passed on.
  int result = kResultRankFailed;
  if (ret == 0) {
    Json::Value reply;
    ReplyEnvelope envelope;
    if (ParseReply(strDownloadData, kMaxReplyBytes, reply) && ReadEnvelope(reply, envelope)) {
      const Json::Value* data = nullptr;
      RankInfo info;
      if (envelope.code != 0)
        result = envelope.subcode ? envelope.subcode : kResultRankFailed;
      else if (ReadObjectOr(reply, "data", data) && ReadInt(*data, "score_rank", info.nScoreRank) &&
               ReadText(*data, "tips", info.strTips) && ReadInt(*data, "is_champion", info.nIsChampion)) {
        // Written only once all three fields were read, so a failed request leaves the previous
        // rank in place.
        m_info = info;
        result = 0;
      }
    }
  }
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolGetRank::OnTaskNotifyCompleted(), ret = %d", result);
  // The pointer is 0 on failure, so a receiver must check WPARAM before using LPARAM.
  PostNotifyMessage(WM_PROTOCOL_RANK, WPARAM(result), result == 0 ? reinterpret_cast<LPARAM>(&m_info) : 0);
}
