#pragma once
// Base of a POST request: the network host's POST callback (first base) and the notify list.
#include <ZLNetwork/ZLNetworkWrapper.h>
#include <protocol/CProtocolSupportNotify.h>
#include <protocol/CProtocolTaskList.h>
#include <stdint.h>

#include <win/cstring.h>

namespace ProtocolBase {

class CProtocolPostBase : public ZLNetwork::CZLNetworkPostCallback, public CProtocolSupportNotify {
 public:
  CProtocolPostBase() : m_tasks(kPostHostKind) {}
  void OnTaskNotifyFileSize(int64_t contentLength, int hTask) override {}
  void OnTaskNotifyProgress(int64_t total, int64_t received, int hTask) override {}
  // By default only lets go of the reply text (and of the task).
  void OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) override;

 protected:
  CProtocolTaskList m_tasks;
};

}  // namespace ProtocolBase

using ProtocolBase::CProtocolPostBase;
