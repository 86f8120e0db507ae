#pragma once
// The tasks one request has running on one network host. A request adds a task when the host takes it, forgets it
// when its completion arrives, and cancels what is still running when it is stopped or destroyed, so the host never
// calls back into a request that is gone. Used on the request's (the UI) thread only.
#include <ZLNetwork/ZLNetworkWrapper.h>

#include <vector>

namespace ProtocolBase {

// Which network host a request's tasks belong to (the client's registry of services uses the same numbers).
enum HostKind { kCgiHostKind = 1, kDownloadHostKind = 2, kPostHostKind = 3 };

// Finds the live host of a kind without making one; null when there is none (before the first request, or after
// the hosts were destroyed at exit). The deliverable that links the protocol bases installs it once; until then a
// request's destructor cancels nothing.
typedef ZLNetwork::IZLNetworkCommon* (*HostFinder)(int kind);
void SetHostFinder(HostFinder finder);
ZLNetwork::IZLNetworkCommon* FindHost(int kind);

class CProtocolTaskList {
 public:
  explicit CProtocolTaskList(int hostKind) : m_hostKind(hostKind) {}
  ~CProtocolTaskList() { CancelAll(); }
  CProtocolTaskList(const CProtocolTaskList&) = delete;
  CProtocolTaskList& operator=(const CProtocolTaskList&) = delete;

  void Add(int hTask);
  // True when the task was this request's (and forgets it).
  bool Take(int hTask);
  bool Has(int hTask) const;
  bool Empty() const { return m_tasks.empty(); }
  // Cancels the task through its host when it is this request's, and forgets it.
  void Cancel(int hTask);
  void CancelAll();

 private:
  int m_hostKind;
  std::vector<int> m_tasks;
};

}  // namespace ProtocolBase
