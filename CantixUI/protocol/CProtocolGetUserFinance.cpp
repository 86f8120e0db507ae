/*
 * Reads the user's flower and gem counts and posts them. Transport or format errors show in
 * nResult, while a refusal by the server leaves nResult at 0 and shows in nCode, so receivers need
 * to check both.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <protocol/CProtocolGetUserFinance.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolReply.h>
#include <protocol/ProtocolText.h>

using namespace ProtocolBase;

int CProtocolGetUserFinance::GetUserFinance() {
  ZLNetwork::IZLNetworkCgi* host = GetCgiHost(L"protocol\\ProtocolGetUserFinance", 14);
  if (!host)
    return 0;
  const int hTask = host->Get(this, MakeCgiUrl(vocora::service::kUserFinanceCgi, true), GetLoginCookieHeader(), 0);
  m_tasks.Add(hTask);
  return hTask;
}

void CProtocolGetUserFinance::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  UserFinanceInfo info;
  info.nResult = ret;
  if (ret == 0) {
    Json::Value reply;
    ReplyEnvelope envelope;
    const Json::Value* data = nullptr;
    // The key is a wide constant but JSON members are looked up by UTF-8 name. The local string
    // keeps the c_str() pointer valid below.
    const std::string gem = CStringWToUtf8(vocora::service::kFinanceGemKey);
    if (!ParseReply(strDownloadData, kMaxReplyBytes, reply) || !ReadEnvelope(reply, envelope) ||
        !ReadObjectOr(reply, "data", data)) {
      info.nResult = kResultUserFinanceUnreadable;
    } else {
      info.nCode = envelope.code;
      info.nSubCode = envelope.subcode;
      // The counts may sit in data or, when data is not an object, at the top level of the reply.
      const Json::Value& counts = data->isObject() ? *data : reply;
      // A negative count is treated as unreadable. Rebuilding the record drops a count already
      // read: flowers 5 and gems -1 post 0 and 0.
      if (envelope.code == 0 && (!ReadIntOr(counts, "flowernum", 0, info.nFlowerNum) ||
                                 !ReadIntOr(counts, gem.c_str(), 0, info.nGemNum) || info.nFlowerNum < 0 || info.nGemNum < 0))
        info = UserFinanceInfo{kResultUserFinanceUnreadable, envelope.code, envelope.subcode, 0, 0};
    }
  }
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolGetUserFinance::OnTaskNotifyCompleted(), ret = %d, code = %d",
                    info.nResult, info.nCode);
  PostNotifyRecordAsWParam(WM_PROTOCOL_USER_FINANCE, info, 0);
}
