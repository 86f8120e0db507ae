/*
 * Drops a completed task from the list without using its result or data.
 */
#include <protocol/CProtocolPostBase.h>

namespace ProtocolBase {

void CProtocolPostBase::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  m_tasks.Take(hTask);
}

}  // namespace ProtocolBase
