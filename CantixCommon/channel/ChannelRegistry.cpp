#include "channel/ChannelRegistry.h"

#include <unistd.h>

#include <win/sync.h>

namespace melodex::channel {

Companion::~Companion() {
  // Closing the socket tells the companion that nobody will call again; it ends by itself.
  if (control >= 0)
    close(control);
  if (process)
    CloseHandle(process);
}

bool Companion::Ended() const {
  return !process || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

std::recursive_mutex& RegistryLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::map<int, ChannelEntry>& Registry() {
  static auto* map = new std::map<int, ChannelEntry>;
  return *map;
}

}  // namespace melodex::channel
