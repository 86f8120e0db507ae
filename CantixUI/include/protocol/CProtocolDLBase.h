#pragma once
// Base of a download request: the network host's download callback (first base) and the notify list; every
// callback does nothing by default.
#include <ZLNetwork/ZLNetworkWrapper.h>
#include <protocol/CProtocolSupportNotify.h>
#include <protocol/CProtocolTaskList.h>
#include <stdint.h>

namespace ProtocolBase {

class CProtocolDLBase : public ZLNetwork::CZLNetworkDLCallback, public CProtocolSupportNotify {
 public:
  CProtocolDLBase() : m_tasks(kDownloadHostKind) {}
  void OnTaskNotifyFileSize(int64_t fileSize, int hTask) override {}
  void OnTaskNotifyProgress(int64_t total, int64_t received, int hTask) override {}
  void OnTaskNotifyCompleted(int ret, int hTask, int bIsCache, int nHttpErrorCode) override {}

 protected:
  CProtocolTaskList m_tasks;
};

}  // namespace ProtocolBase

using ProtocolBase::CProtocolDLBase;
