/*
 * Fetches the server configuration, a two-level map of domains to string keys, and merges it into
 * the one held by the status manager. OnTaskNotifyCompleted lets ReadReply check the whole reply
 * first, so the shared map changes only after a full success. The record is posted either way.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixDataMgr/CantixDataMgrHelper.h>
#include <HBHost/IStatusMgrHost.h>
#include <protocol/CProtocolGetServerConf.h>
#include <protocol/ProtocolCommon.h>
#include <protocol/ProtocolReply.h>

using namespace ProtocolBase;

int CProtocolGetServerConf::GetServerConf() {
  ZLNetwork::IZLNetworkCgi* host = GetCgiHost(L"protocol\\ProtocolGetServerConf", 14);
  if (!host)
    return 0;
  const int hTask = host->Get(this, MakeCgiUrl(vocora::service::kServerConfCgi, true), GetLoginCookieHeader(), 0);
  m_tasks.Add(hTask);
  return hTask;
}

// Returns 0 or the value for nResult. The envelope codes are stored even when the server refuses,
// but info.config is filled only on success.
int CProtocolGetServerConf::ReadReply(const CStringW& text, ServerConfInfo& info) {
  Json::Value reply;
  ReplyEnvelope envelope;
  if (!ParseReply(text, kMaxReplyBytes, reply) || !ReadEnvelope(reply, envelope))
    return kResultServerConfUnreadable;
  info.nCode = envelope.code;
  info.nSubCode = envelope.subcode;
  // The code steps in for a subcode of 0, so code 9 with subcode 0 returns 9 and not success.
  if (envelope.code != 0)
    return envelope.subcode ? envelope.subcode : envelope.code;
  const Json::Value* data = nullptr;
  if (!ReadObjectOr(reply, "data", data) || !data->isObject() || data->size() > kMaxDomains)
    return kResultServerConfUnreadable;
  ServerConfigMap config;
  for (auto domain = data->begin(); domain != data->end(); ++domain) {
    if (!domain->isObject() || domain->size() > kMaxKeys)
      return kResultServerConfUnreadable;
    auto& keys = config[domain.name()];
    for (auto key = domain->begin(); key != domain->end(); ++key) {
      // One value that is not a string rejects the whole reply, including the domains already read
      // into the local map.
      if (!key->isString())
        return kResultServerConfUnreadable;
      keys[key.name()] = key->asString();
    }
  }
  info.config.swap(config);
  return 0;
}

void CProtocolGetServerConf::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  if (!m_tasks.Take(hTask))
    return;
  ServerConfInfo info;
  info.nResult = ret != 0 ? ret : ReadReply(strDownloadData, info);
  if (info.nResult == 0) {
    if (IStatusMgrHost* manager = GetStatusMgr(L"protocol\\ProtocolGetServerConf", 56)) {
      StatusConfigMap merged;
      // Read, merge, write back: the merge works on a local copy, and the manager sees the change
      // only through put_ConfigMap.
      manager->get_ConfigMap(&merged);
      CantixDataMgrHelper::MergeConfigMap(merged, info.config);
      manager->put_ConfigMap(merged);
    }
  }
  melodex::WriteLog(melodex::kLogInfo, L"CProtocolGetServerConf::OnTaskNotifyCompleted(), ret = %d, domains = %d",
                    info.nResult, int(info.config.size()));
  PostNotifyRecord(WM_PROTOCOL_SERVER_CONF, WPARAM(info.nResult), info);
}
