#pragma once
// The process-wide map from channel id to the companion that serves it and the callers that use it. One
// re-entrant lock guards the map and every entry; it is held only around map and entry access, never across
// socket traffic. A companion's channel socket has its own lock, held for one exchange on it.
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <win/types.h>

class CProcessCaller;

namespace melodex::channel {

// One running companion. Copies of the pointer keep the socket and the process handle open while in use.
struct Companion {
  HANDLE process = nullptr;
  DWORD threadId = 0;
  pid_t pid = 0;
  int control = -1;  // our end of the channel socket (its peer is at descriptor 3 in the companion)
  std::mutex controlLock;
  bool idle = false;  // the companion said "idle" (under controlLock)
  ~Companion();
  bool Ended() const;
};

struct ChannelEntry {
  std::shared_ptr<Companion> companion;
  std::set<CProcessCaller*> callers;
};

std::recursive_mutex& RegistryLock();
std::map<int, ChannelEntry>& Registry();

}  // namespace melodex::channel
