/*
 * Keeps one process-wide atomic counter that LockModule raises and UnlockModule lowers, without a
 * mutex.
 */
#include "src/ModuleCount.h"

#include <atomic>

namespace vocorabs {

namespace {
std::atomic<long> g_count{0};
}

void LockModule() {
  g_count.fetch_add(1);
}
void UnlockModule() {
  g_count.fetch_sub(1);
}
long ModuleCount() {
  return g_count.load();
}

}  // namespace vocorabs
