/*
 * Tracks download ids and stops them through a network host found by kind. Ids enter with Add and
 * leave on completion or cancellation; 0 is never stored.
 */
#include <protocol/CProtocolTaskList.h>

#include <algorithm>
#include <atomic>

namespace ProtocolBase {

namespace {
std::atomic<HostFinder> g_finder{nullptr};
}

void SetHostFinder(HostFinder finder) {
  g_finder = finder;
}

ZLNetwork::IZLNetworkCommon* FindHost(int kind) {
  // One read of the atomic, so the pointer tested is the pointer called.
  HostFinder finder = g_finder;
  return finder ? finder(kind) : nullptr;
}

void CProtocolTaskList::Add(int hTask) {
  if (hTask && !Has(hTask))
    m_tasks.push_back(hTask);
}

bool CProtocolTaskList::Take(int hTask) {
  auto found = std::find(m_tasks.begin(), m_tasks.end(), hTask);
  if (!hTask || found == m_tasks.end())
    return false;
  m_tasks.erase(found);
  return true;
}

bool CProtocolTaskList::Has(int hTask) const {
  return hTask && std::find(m_tasks.begin(), m_tasks.end(), hTask) != m_tasks.end();
}

void CProtocolTaskList::Cancel(int hTask) {
  // Only an id still listed is stopped; a repeated cancel ends here.
  if (!Take(hTask))
    return;
  if (ZLNetwork::IZLNetworkCommon* host = FindHost(m_hostKind))
    host->StopZLDLDownload(hTask);
}

void CProtocolTaskList::CancelAll() {
  std::vector<int> tasks;
  // The list is empty before the first stop, so changes to it cannot disturb the loop.
  tasks.swap(m_tasks);
  ZLNetwork::IZLNetworkCommon* host = tasks.empty() ? nullptr : FindHost(m_hostKind);
  if (!host)
    return;
  for (int hTask : tasks)
    host->StopZLDLDownload(hTask);
}

}  // namespace ProtocolBase
