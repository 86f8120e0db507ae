/*
 * Removes a finished task from the list, whatever its result or data.
 */
#include <protocol/CProtocolCgiBase.h>

namespace ProtocolBase {

void CProtocolCgiBase::OnTaskNotifyCompleted(int ret, CStringW strDownloadData, int hTask) {
  m_tasks.Take(hTask);
}

}  // namespace ProtocolBase
